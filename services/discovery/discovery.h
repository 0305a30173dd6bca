// The discovery tasks' start after the address set-up, and the checks they
// share on settings that outside requests may change.
#pragma once
#include <cstdint>

#include "core/timer.h"

class Socket;

// "ZConf" or "Bonjour", then "zebra" and "SlpD".
void discovery_start();

// An address a request may give the device (network order): not 0.0.0.0,
// a broadcast, multicast or loopback address.
bool discovery_address_usable(uint32_t address);
// A mask of contiguous one bits from the top, not empty (network order).
bool discovery_mask_usable(uint32_t mask);
// Whether sender (network order) lies in the device's subnet.
bool discovery_in_subnet(uint32_t sender);
// Whether a discovery reply may go to sender (network order). Within the
// device's subnet always. Beyond it the sender may be forged by anyone,
// and the reply is many times the request: such replies share a small
// budget (kFarReplyBurst, then one per kFarReplyEvery), plenty for tools
// that search other subnets and of no use to flood a host with.
constexpr int kFarReplyBurst = 4;
constexpr Ticks kFarReplyEvery = kTicksPerSecond / 2;
bool discovery_reply_allowed(uint32_t sender);
// A full budget again (at start).
void discovery_reset_budget();
// The socket of a discovery task (SLP, label discovery) on port, joined to
// the groups. Its replies leave through it: a second socket bound to the
// same port would take the requests that come while it exists, and lose
// them when it closes. They may go through a router (tools that search
// from another subnet).
Socket* discovery_socket(const uint32_t* group, const uint32_t* group2, int port, const char* name);
// Send a reply to the sender of the datagram last received on s: whether
// all of it left.
bool discovery_reply(Socket* s, const uint8_t* reply, int length);
// The device's firmware version from the release word.
void discovery_version(int* major, int* minor, int* build);
