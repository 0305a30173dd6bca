// IPv4 link-local addresses: task "ZConf" takes a free address in
// 169.254/16 when no other is set, checked with ARP probes, announced, and
// then hands over to the mDNS responder. The DHCP client falls back to it
// when it loses its lease.
#pragma once
#include <cstdint>

#include "core/timer.h"

constexpr int kZconfTries = 255;
constexpr int kZconfQuickTries = 10;      // tries before the pause between tries
constexpr Ticks kZconfSlowGap = 110;      // pause between tries from then on
constexpr Ticks kZconfProbeTicks = 148;   // 4 probes, 33 ticks apart
constexpr Ticks kZconfAnnounceGap = 33;
// Once every candidate was taken, one more try at most once a minute.
constexpr Ticks kZconfRetryTicks = 60 * kTicksPerSecond;
constexpr Ticks kZconfBonjourWait = 25;
constexpr int kZconfBonjourWaits = 10;

// Replace *address with the next candidate; a choice is now under way.
void zconf_pick_address(uint32_t* address);
// Start task "ZConf" (a second one ends at once while a choice runs): the
// task id, or -1. The entry for the DHCP client when its lease is gone.
int linklocal_start();
void zconf_task(intptr_t, intptr_t);

// What the choice does on the link; tests replace it.
struct ZconfLink {
  // 1 when the candidate answers an ARP probe (is in use).
  int (*probe)(uint32_t candidate);
  // One ARP announcement of the device's own address.
  void (*announce)();
};
extern ZconfLink zconf_link;
