// The printer-slot bus driver: the card's seven nodes (data, the two
// one-byte command nodes and the kernel IEEE 1284.4 nodes), read and written
// without waiting, and the driver's one-byte slot requests.
//
// On the device the nodes are the driver's character devices; under a
// simulated root each is a socket of the printer simulator, served by the
// stand-in (slotcard_standin.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

enum class SlotNode { kData, kOpcmd, kMncmd, kD4Print, kD4Control, kD4Mib, kD4Trap };
constexpr int kSlotNodeCount = 7;

// Slot requests on the mncmd node, each with one byte in or out.
constexpr unsigned long kSlotSetControl = 0xC0044509;  // bit 7: card ready
constexpr unsigned long kSlotGetControl = 0xC004450A;
constexpr unsigned long kSlotRequestB = 0xC004450B;
constexpr unsigned long kSlotGetStatus = 0xC004450C;   // bit 0: see the card
constexpr unsigned long kSlotRequestD = 0xC004450D;
constexpr unsigned long kSlotRequestE = 0xC004450E;
constexpr unsigned long kSlotRequestF = 0xC004450F;
constexpr unsigned long kSlotRequest10 = 0xC0044510;
// On the IEEE 1284.4 print node: 1 and then 0 bracket the opening bytes.
constexpr unsigned long kSlotPrintBracket = 0xC0044401;

// The node's platform path ("/dev/epsb/data" ...).
const char* slot_node_path(SlotNode node);

// Open a node read-write and non-blocking: a descriptor the poller may
// watch, or -1 with errno (EAGAIN: the driver is not ready, try again).
int slot_open(SlotNode node);
void slot_close(int fd);
// Bytes moved, or -1 with errno (EAGAIN: nothing now; ENODEV or ENOLINK:
// the node is gone).
int slot_read(int fd, void* buffer, size_t size);
int slot_write(int fd, const void* data, size_t size);
// A slot request with its byte (read and written back): 0, or -1 with errno.
int slot_request(int fd, unsigned long request, uint8_t* value);
// 0 once the driver has passed on what was written, or -1 with errno.
int slot_fsync(int fd);
