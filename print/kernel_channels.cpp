// The kernel channel records.
#include "print/kernel_channels.h"

#include <cstring>

namespace {

KernelChannel channels[kKernelChannels];

}  // namespace

KernelChannel* kernel_channel(int index) {
  return index >= 0 && index < kKernelChannels ? &channels[index] : nullptr;
}

void kernel_channels_clear() { memset(channels, 0, sizeof channels); }

void kernel_channel_mark(int index, int open) {
  KernelChannel* c = kernel_channel(index);
  if (!c) return;
  // Marking an open channel open again restarts its tick, and closing zeroes it; client and
  // transfer fields stay until kernel_channels_clear wipes the whole array.
  c->open = open;
  c->opened = open ? ticks_now() : 0;
}
