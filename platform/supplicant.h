// The supplicant program the WLAN control runs: the platform's own, or the
// one a simulated device root provides in its sbin/ (a stand-in that speaks
// the control protocol, or a link to the real program).
#pragma once
#include <cstddef>

constexpr char kSupplicantSystemProgram[] = "/sbin/wpa_supplicant";

// The program's path in buf; returns buf.
const char* supplicant_program(char* buf, size_t size);
