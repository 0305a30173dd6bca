// Task "Bonjour": the mDNS responder's probe, announce and answer loop on
// 224.0.0.251:5353, its start, the goodbye at shutdown and its status block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/timer.h"

constexpr const char* kBonjourTaskName = "Bonjour";
constexpr int kBonjourStack = 1280;
constexpr Ticks kMdnsPollTicks = 10;
constexpr Ticks kMdnsNamesWait = 50;
constexpr int kMdnsNamesWaits = 40;

class MdnsResponder;

// Start task "Bonjour" unless one runs; only the task started last runs
// on. Its id, or -1.
int bonjour_start();
void bonjour_task(intptr_t, intptr_t);
// A port's printer changed: its names are remade and, when they differ,
// probed and announced afresh.
void bonjour_names_changed(int port);
// Goodbye records for every advertised instance, when the responder runs
// (shutdown).
void bonjour_goodbye();
// The status block: mode 2 HTML, 1 nothing, else text; its length.
constexpr size_t kBonjourStatusSize = 4096;  // eight escaped instance names
int bonjour_status(char* out, size_t size, int mode);
// How long the task waits for a message: until the soonest pending answer
// or the second announcement is due (a tick at least; 0 would wait without
// limit), the poll while it probes, else without limit.
Ticks mdns_receive_timeout(const MdnsResponder& r);
// The responder, null before the first start.
MdnsResponder* mdns_responder();
