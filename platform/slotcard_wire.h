// The slot-card stand-in and the printer simulator: every node is a UNIX
// stream socket. A connection's first byte says what it carries: the node's
// bytes as they are, or the node's slot requests, one fixed record each way.
// Both ends share the host, so fields are in host order.
#pragma once
#include <cstdint>

constexpr uint8_t kSlotWireData = 'D';
constexpr uint8_t kSlotWireRequests = 'R';

// A request code of the driver, or this one for fsync.
constexpr uint32_t kSlotWireFsync = 1;

struct SlotWireRequest {
  uint32_t request;
  uint32_t value;
};

struct SlotWireReply {
  int32_t result;  // 0, or -errno
  uint32_t value;
};

// The names of the nodes under the root's /dev, in SlotNode order.
constexpr const char* kSlotNodePaths[] = {
    "/dev/epsb/data",         "/dev/epsb/opcmd",          "/dev/epsb/mncmd",     "/dev/dot4/epsb/print",
    "/dev/dot4/epsb/control", "/dev/dot4/epsb/mib",       "/dev/dot4/epsb/trap",
};
