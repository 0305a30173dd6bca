// The label-printer discovery responder, task "zebra" on UDP `zebra_port`
// (group 224.0.1.55): discover replies, set-address and restart commands.
#pragma once
#include <cstdint>

#include "core/timer.h"

constexpr int kZebraStack = 512;
constexpr int kZebraCommunitySize = 32;
constexpr int kZebraPortsMax = 4;
constexpr int kZebraReplyMax = 358 + 18 * kZebraPortsMax;
constexpr int kZebraKnownMax = 180;
constexpr Ticks kZebraSuppressTicks = 30000;
constexpr uint8_t kZebraScrambleStep = 0x2B;
// Stands in the second community field when a device password is set: the
// password itself never leaves the device.
constexpr const char* kZebraPasswordMarker = "********";

// What a request asks of the device.
enum ZebraAction : int { kZebraNone = 0, kZebraReply = 1, kZebraSetAddress = 2, kZebraRestart = 3 };

// Where a request came from: address (network order) and port.
struct ZebraClient {
  uint32_t address;
  uint16_t port;
};

// Read a request from a client: the action, and for a set-address command
// the new address (network order). Keeps the suppression state.
int zebra_request(const uint8_t* request, int length, const ZebraClient& from, uint32_t* address);
// The discovery reply into out (kZebraReplyMax bytes): its length.
int zebra_build_reply(uint8_t* out);
void zebra_scramble(uint8_t* field, uint8_t key);
// Forget a suppressed client.
void zebra_reset();
void zebra_task(intptr_t, intptr_t);
