// The small value types that carry print data and back-channel bytes between
// receivers, the job table and the printer ports, and the lock that
// serialises tasks on a port.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/timer.h"

// Ownership flags of an IoBuffer; a record with none is a view. Each pool's
// owner registers how a buffer with its flag goes back.
constexpr uint32_t kBufFrame = 0x1;       // a frame of the network receive pool
constexpr uint32_t kBufMalloc = 0x20;     // base came from malloc
constexpr uint32_t kBufAligned = 0x400;   // cursor lies in a 2048-aligned block
constexpr uint32_t kBufDot4 = 0x800;      // an IEEE 1284.4 pool packet
constexpr uint32_t kBufShared = 0x2000;   // the shared receive-buffer pool
constexpr uint32_t kBufRxPool = 0x4000;   // the socket receive-buffer pool
constexpr size_t kAlignedBlock = 2048;

// A block of data handed from a producer to a consumer; whoever holds it last
// releases it. The record itself lives in the caller's frame, ring or table.
struct IoBuffer {
  uint8_t* cursor = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  uint8_t* base = nullptr;
  uint32_t flags = 0;

  // Own a fresh malloc block of n bytes: 1, or 0 with a null cursor.
  int alloc(int32_t n);
  // Give the block back the way its ownership flag says (the first in the
  // release table); a view is left alone.
  void release();
  // Release what this record owns and take over `source`, which keeps a
  // plain empty view.
  void take(IoBuffer* source);
  // A view of someone else's bytes.
  static IoBuffer view(const void* data, int32_t n);
};

// Gives a pool's buffer back to its pool (the flag is cleared afterwards).
using BufferRelease = void (*)(IoBuffer* buffer);
constexpr int kBufferReleaseRows = 6;
// The release function of the pool that marks its buffers with `flag`,
// registered by the pool's owner when it sets the pool up: 1, or 0 when the
// table is full.
int buffer_release_register(uint32_t flag, BufferRelease release);

// Counting lock for cooperative tasks built on the task mailbox (key 2 hands
// the lock over). count: 0 free, 1 held, n > 1 held with n - 1 wanting it.
template <int kWaiters>
class SemaphoreOf {
public:
  int acquire(Ticks timeout);
  int wait(Ticks timeout);  // slow path, for callers that raised count
  void signal();
  // Raise the count without waiting (callers that then call wait()).
  void raise() { ++count_; }
  int count() const { return count_; }
  int queued() const { return queued_; }

private:
  static constexpr int kRing = kWaiters + 1;
  int32_t count_ = 0;
  int write_ = 0;
  int read_ = 0;
  int32_t queued_ = 0;
  int32_t ids_[kRing] = {};

  void push(int id);
  int pop();
};

using Semaphore = SemaphoreOf<8>;
using SmallSemaphore = SemaphoreOf<4>;

constexpr uint32_t kSemHandOverKey = 2;

// The receive ring of a printer port device with records of received chunks.
struct InputChunk {
  uint8_t* data;
  int length;
};

class BackChannelRing {
public:
  static constexpr int kCapacity = 8192;
  static constexpr int kChunks = 16;

  BackChannelRing() { clear(); }
  void clear();
  // Store one received byte; 0 when the ring is full (the byte is dropped).
  // Chunk records are made when the bytes are dispatched, not here.
  int put_byte(uint8_t b);
  // Store received bytes; returns how many were stored.
  int put(const uint8_t* data, int n);
  // Record a dispatched region, extending the last record when adjacent;
  // a region that finds every record in use stays unrecorded.
  void record_chunk(uint8_t* at, int n);
  // The next region written since the last hand-out: 1 and {ptr, len}, or 0.
  int take_new(InputChunk* out);
  void drop_tail(int n);
  void consume_to(const uint8_t* position);
  uint8_t take_byte();
  // Copy up to n bytes from the read position into destination and consume
  // them; the count copied (less when the ring runs empty).
  int read(uint8_t* destination, int n);
  int count() const { return count_; }
  const uint8_t* read_pos() const { return read_; }
  const uint8_t* write_pos() const { return write_; }
  const uint8_t* buffer_start() const { return buf_; }
  const uint8_t* buffer_end() const { return buf_ + kCapacity + 1; }
  int chunk_count() const { return chunk_count_; }
  // Take the oldest chunk record: 1 and the chunk, or 0.
  int take_chunk(InputChunk* out);

private:
  uint8_t* advance(uint8_t* p, int n) const;

  uint8_t* write_;
  uint8_t* read_;
  int count_;
  uint8_t buf_[kCapacity + 1];
  InputChunk chunks_[kChunks + 1];
  int chunk_write_, chunk_read_, chunk_count_;
  InputChunk* last_chunk_;
  uint8_t* mark_;
};

// The queue of at most eight buffers a port class holds for writing.
class BufferRing {
public:
  static constexpr int kMax = 8;
  int push(const IoBuffer& b);  // 1 queued, 0 full
  IoBuffer* front();            // oldest, or null
  void pop();                   // drop the oldest (the caller released it)
  void consume_front(int32_t n);  // n bytes of the oldest were written
  int count() const { return count_; }
  int64_t bytes() const { return bytes_; }
  bool full() const { return count_ >= kMax; }

private:
  int write_ = 0;
  int read_ = 0;
  int count_ = 0;
  IoBuffer slots_[kMax + 1];
  int64_t bytes_ = 0;
};

// A bounded text member of a port device (model, manufacturer, device ID).
template <size_t N>
struct IdString {
  char text[N] = {};
  size_t len = 0;
  // Copies up to 63 characters (the port device's short texts), or fewer
  // when the string itself is smaller.
  void assign(const char* s, size_t max_chars = 63) {
    size_t limit = max_chars < N - 1 ? max_chars : N - 1;
    len = 0;
    while (s && s[len] && len < limit) {
      text[len] = s[len];
      ++len;
    }
    text[len] = '\0';
  }
  const char* c_str() const { return text; }
};

// ASCII case-insensitive substring search (only A-Z fold).
const char* str_casefind(const char* text, const char* pattern);

// The value of a hexadecimal digit of either case, -1 for anything else.
int hex_digit(char c);
