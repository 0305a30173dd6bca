// The SLP responder, task "SlpD" on UDP 427: SLPv1 service requests for
// "service:x-qvnps:" (which can also set the address, mask and gateway) and
// SLPv2 attribute requests.
#pragma once
#include <cstdint>

constexpr int kSlpStack = 2048;
constexpr uint16_t kSlpPort = 427;
constexpr int kSlpRequestMin = 13;
constexpr int kSlpFieldMax = 1024;   // longest predicate, furthest offset looked at
constexpr int kSlpReplyMax = 1400;
constexpr uint16_t kSlpLifetime = 10800;
constexpr int kSlpKeyMax = 50;
constexpr int kSlpValueMax = 120;

// The settings a request asks for (network order); applied only after the
// reply went out.
struct SlpChange {
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
};

// The reply to an SLPv1 SrvRqst into out: its length, or 0 when the request
// gets none. *change names what is to be set (zero members: nothing).
int slp_v1_service_reply(const uint8_t* request, int length, uint8_t* out, int size, SlpChange* change);
// The reply to an SLPv2 AttrRqst: its length, or 0 (also for one listing
// the device as a previous responder, or a multicast one in another
// scope). A unicast one in another scope gets SCOPE_NOT_SUPPORTED.
int slp_v2_attribute_reply(const uint8_t* request, int length, uint8_t* out, int size);
// Either of the two by the request's version and function; 0 for others.
int slp_reply(const uint8_t* request, int length, uint8_t* out, int size, SlpChange* change);
void slp_task(intptr_t, intptr_t);
