// Receive buffers of sockets: one block of fixed-size buffers made at the
// first read and kept, so print data never goes through the heap on its
// way from a connection to a printer. A buffer carries kBufRxPool and goes
// back to the pool on release.
#pragma once

#include "core/buffer.h"

constexpr int32_t kRxBufferSize = 65536;
// A printer's bulk-out credits (32) and the streams that read meanwhile.
constexpr int kRxBuffers = 40;

// 1: *out owns a pool buffer (empty, capacity kRxBufferSize); 0: the pool
// is used up or could not be made, and the caller allocates for itself.
int rxpool_get(IoBuffer* out);
// Give a pool buffer back (IoBuffer::release does).
void rxpool_put(IoBuffer* buffer);
// Buffers now in the pool (made ones only).
int rxpool_available();
