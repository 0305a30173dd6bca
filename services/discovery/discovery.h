// The discovery tasks' start after the address set-up, and the checks they
// share on settings that outside requests may change.
#pragma once
#include <cstdint>

// "ZConf" or "Bonjour", then "zebra" and "SlpD".
void discovery_start();

// An address a request may give the device (network order): not 0.0.0.0,
// a broadcast, multicast or loopback address.
bool discovery_address_usable(uint32_t address);
// A mask of contiguous one bits from the top, not empty (network order).
bool discovery_mask_usable(uint32_t mask);
// The device's firmware version from the release word.
void discovery_version(int* major, int* minor, int* build);
