// The channel records of a kernel IEEE 1284.4 port: which of its print and
// stream channels are open and since when, and who feeds them. The port
// marks a channel open and closed; the raw port's direct path records its
// client and the time data last moved; the SNMP agent reads them.
#pragma once
#include <cstdint>

#include "core/timer.h"

struct KernelChannel {
  int open;                // cleared by the port when it closes the channel
  Ticks opened;            // tick of the opening
  uint32_t ipv4;           // client of the direct path, network order
  uint16_t port;           // its TCP port, host order
  uint32_t last_transfer;  // low 32 bits of the tick
};

constexpr int kKernelPrintChannel = 0;
constexpr int kKernelStreamChannels = 8;
constexpr int kKernelChannels = 1 + kKernelStreamChannels;  // print, then stream 1..8

// The record of channel index (0 print, 1..8 streams), or null.
KernelChannel* kernel_channel(int index);
void kernel_channels_clear();
void kernel_channel_mark(int index, int open);
