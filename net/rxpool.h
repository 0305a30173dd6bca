// Receive buffers of sockets: one block of fixed-size buffers mapped at the
// first read, so print data never goes through the heap on its way from a
// connection to a printer. A buffer carries kBufRxPool and goes back to the
// pool on release; the pages of all but the first few are given back to
// the system once the pool has stayed whole for a while.
#pragma once

#include "core/buffer.h"

// One read, and one URB to a USB printer: a large job's system calls, URBs
// and TCP window updates, and with them most of its CPU per megabyte, fall
// as a read grows.
constexpr int32_t kRxBufferSize = 131072;
// A printer's bulk-out credits (32) and the streams that read meanwhile.
constexpr int kRxBuffers = 40;
// Buffers whose pages stay with the pool between jobs: a small job's reads
// and the port's writes of them (256 KB).
constexpr int kRxBuffersKept = 2;

// 1: *out owns a pool buffer (empty, capacity kRxBufferSize); 0: the pool
// is used up or could not be made, and the caller allocates for itself.
int rxpool_get(IoBuffer* out);
// Give a pool buffer back (IoBuffer::release does).
void rxpool_put(IoBuffer* buffer);
// Buffers now in the pool (made ones only).
int rxpool_available();
