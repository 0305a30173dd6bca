// The records between the parallel port stand-in and the printer
// simulator, one per SOCK_SEQPACKET record: a header, then `length` bytes.
// Every request is answered by one record; both ends share the host, so
// fields are in host order.
#pragma once
#include <cstdint>

enum ParportWireOp : uint32_t {
  kPpClaim = 1,
  kPpRelease,
  kPpStatus,     // -> result: status byte
  kPpNegotiate,  // arg: mode -> 0 or -errno
  kPpMode,       // -> result: mode
  kPpPhase,      // -> result: phase
  kPpRead,       // arg: most bytes wanted -> result: count; data
  kPpWrite,      // data -> result: bytes taken or -errno
};

struct ParportWireHeader {
  uint32_t op;
  int32_t arg;     // requests: argument; replies: result (count or -errno)
  uint32_t length; // data bytes after the header
  uint32_t pad;
};

constexpr uint32_t kParportWireMax = 16384;
