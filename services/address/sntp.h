// The SNTP client (task "ntpd"), the time base that turns a tick into local
// time, and the time zone, set at start and followed by the task after.
#pragma once
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "core/timer.h"

constexpr int kSntpPacketSize = 48;
constexpr int kSntpPort = 123;
constexpr int kNtpdStackUnits = 1024;
constexpr uint32_t kNtpUnixOffset = 2208988800u;  // 1900 to 1970 in seconds

// What a good reply gives.
struct SntpTime {
  uint32_t ntp_seconds;
  uint32_t fraction;
  int64_t unix_seconds;
};

// The client's request with the transmit time `now` (Unix time).
void sntp_build_request(uint8_t* out, const timeval& now);
// Results of a reply check besides 1 (the server's time) and 0 (no answer
// to our request).
constexpr int kSntpNoTime = -1;   // an answer without a usable time
constexpr int kSntpRefused = -2;  // a kiss-o'-death telling us to stop asking

// Check a reply of length bytes to the request whose transmit timestamp
// was `sent` (8 bytes).
int sntp_check_reply(const uint8_t* reply, int length, const uint8_t* sent, SntpTime* out);
// NTP seconds (either era) to Unix seconds.
int64_t sntp_unix_seconds(uint32_t ntp_seconds);

// A reply to the last request sent: sets the clock and the time base (1);
// otherwise as the check says.
int sntp_accept_reply(const uint8_t* reply, int length);
// Make a server's time the device's as of now: the time base and the clock.
void sntp_record_sync(const SntpTime& t);
// Local time of a tick through strftime: the length, or 0 with an empty
// string before the first synchronisation.
size_t tick_strftime(char* out, size_t size, Ticks tick, const char* format)
    __attribute__((format(strftime, 4, 0)));
// The time base's synchronisation point (0 ticks: never synchronised).
Ticks sntp_synced_tick();

// Choose the zone (time_zone, else from sntp_tzone) and set TZ. A zone
// chosen from sntp_tzone is the live time_zone only, and is chosen anew
// from the hours at each call.
void sntp_set_time_zone();
// At network start: task "ntpd" and the time zone, when sntp is on.
void sntp_init();
void ntpd_task(intptr_t, intptr_t);
