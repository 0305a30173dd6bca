// Every event bit of the task kernel in one table. A bit means what poster
// and waiter agree on, so some values carry two names on purpose: the
// waiting tasks never wait for both meanings at once. The shared values are
// marked "shared".
#pragma once
#include <cstdint>

// The kernel's own bits.
constexpr uint32_t EV_TIMEOUT = 0x1;         // a timed wait ran out
constexpr uint32_t EV_PACKET = 0x2;          // a buffer was queued in the packet ring
constexpr uint32_t EV_FD = 0x100;            // a descriptor the task waits on is ready
constexpr uint32_t EV_FD_ERROR = 0x200;      // awaited beside EV_FD; never posted
constexpr uint32_t EV_FD_CLOSED = 0x400;     // awaited beside EV_FD; never posted
constexpr uint32_t EV_MAILBOX = 0x800000;    // a mailbox message or wake-up
constexpr uint32_t EV_ABORT = 0x2000000;     // the job was canceled: ends a receive at once

// Shared with EV_TIMEOUT: the port monitor looks at the ports now.
constexpr uint32_t EV_PORTS_LOOK = EV_TIMEOUT;

// Shared with EV_PRINTER_EOJ: the flash writer thread ended (to the task
// that waits for it).
constexpr uint32_t EV_FLASH_WRITER = 0x1000;

// Printer ports and buffers.
constexpr uint32_t EV_PORT_DONE = 0x4;       // a queued port buffer was completed
constexpr uint32_t EV_THINPRINT = 0x4;       // shared: a shared-pool buffer came back
constexpr uint32_t EV_BUFPOOL_TURN = 0x10;   // the shared pool is free for the task first in line
constexpr uint32_t EV_PORT_OWN_DONE = 0x800;  // with EV_PORT_DONE: the writer's own buffer
constexpr uint32_t EV_PRINTER_EOJ = 0x1000;  // end of job in the PostScript back channel
constexpr uint32_t EV_SLOT_READY = 0x10000;  // a printer-slot card node became ready
constexpr uint32_t EV_PORTD_STOP = 0x400000;  // stop request to the port monitor
constexpr uint32_t EV_BUTTON_STOP = 0x400000;  // shared: stop request to "buttond"
constexpr uint32_t EV_DOT4_CREDIT = EV_MAILBOX;  // shared: IEEE 1284.4 credit arrived
constexpr uint32_t EV_PORT_INPUT = 0x4000000;  // back-channel data pending on a port
constexpr uint32_t EV_PORT_FREED = 0x20;  // a port session closed: receivers waiting for it retry

// Jobs.
constexpr uint32_t EV_JOB_WAKE = EV_ABORT;    // shared: a receiver's job was canceled
constexpr uint32_t EV_JOB_COUNTED = 0x20000000;  // a finished job was counted ("Accounting")
constexpr uint32_t EV_MAIL_POLL = 0x20000000;    // shared: poll mail now ("EMail")

// Network.
constexpr uint32_t EV_FRAME_SENT = 0x8;          // a raw frame has left
constexpr uint32_t EV_SOCK_WRITABLE = 0x200000;  // a socket can take data
constexpr uint32_t EV_ADDRESS_APPLIED = 0x1000000;  // a new IPv4 address was applied
constexpr uint32_t EV_SOCK_READABLE = 0x4000000;  // shared with EV_PORT_INPUT: socket data
constexpr uint32_t EV_ARP_REPLY = 0x10000000;    // an ARP reply concerns the device
constexpr uint32_t EV_LINK_CHANGE = 0x40000000;  // the wired link changed or WLAN associated

// Settings.
constexpr uint32_t EV_SETTINGS_CHANGED = 0x80000;  // a live setting changed (to every task awaiting it)
