// Buffers, the task semaphore and the back-channel ring.
#include "core/buffer.h"

#include <cstdlib>
#include <cstring>

#include "core/kernel.h"

namespace {

// Holds print data and back-channel bytes on their way between cooperative tasks, and takes no
// lock around its own state. A buffer record is plain data whose flags pick, through a table, the
// function that takes its block back, so of several copies only one may be released. The semaphore
// queues task ids in a ring and passes the lock on by mailbox message. In the byte ring, bytes
// enter at write_, new regions are handed out from mark_, and space comes free only as read_ moves
// or the tail is dropped.
struct ReleaseRow {
  uint32_t flag;
  BufferRelease release;
};

// Memory of the buffer's own: an aligned block holds the cursor, and the
// base is not freed besides; otherwise the base came from malloc.
void free_aligned(IoBuffer* b) {
  // The cursor may have moved inside the block, so its low 11 bits are cleared to find the start:
  // 0x12345 gives 0x12000. It must still lie within the block.
  free(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(b->cursor) & ~uintptr_t{kAlignedBlock - 1}));
}
void free_base(IoBuffer* b) { free(b->base); }

// Checked first to last; the first flag a buffer has decides who takes it
// back. Pools register in front of the two rows of plain memory.
ReleaseRow release_table[kBufferReleaseRows] = {{kBufAligned, free_aligned}, {kBufMalloc, free_base}};
int release_rows = 2;

}  // namespace

int buffer_release_register(uint32_t flag, BufferRelease release) {
  for (int i = 0; i < release_rows; ++i) {
    if (release_table[i].flag == flag) {
      release_table[i].release = release;
      return 1;
    }
  }
  if (release_rows >= kBufferReleaseRows) return 0;
  // Rows move up from the last one, so none is overwritten before it is copied. The newest flag is
  // then checked first.
  for (int i = release_rows; i > 0; --i) release_table[i] = release_table[i - 1];
  release_table[0] = {flag, release};
  ++release_rows;
  return 1;
}

int IoBuffer::alloc(int32_t n) {
  // malloc(0) may return null, so at least one byte is requested and null can only mean failure. A
  // block already held must be released before this call, as base is overwritten.
  base = static_cast<uint8_t*>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
  cursor = base;
  length = 0;
  if (!base) {
    capacity = 0;
    flags = 0;
    return 0;
  }
  capacity = n;
  flags = kBufMalloc;
  return 1;
}

void IoBuffer::release() {
  for (int i = 0; i < release_rows; ++i) {
    if (flags & release_table[i].flag) {
      release_table[i].release(this);
      flags &= ~release_table[i].flag;
      return;
    }
  }
}

void IoBuffer::take(IoBuffer* source) {
  // Must come before the copy, which overwrites the only pointers to the old block. The source has
  // to be a different record.
  release();
  *this = *source;
  source->flags = 0;
  source->length = 0;
}

IoBuffer IoBuffer::view(const void* data, int32_t n) {
  IoBuffer b;
  b.cursor = b.base = static_cast<uint8_t*>(const_cast<void*>(data));
  b.length = b.capacity = n;
  b.flags = 0;
  return b;
}

template <int W>
void SemaphoreOf<W>::push(int id) {
  ids_[write_] = id;
  write_ = (write_ + 1) % kRing;
  ++queued_;
}

template <int W>
int SemaphoreOf<W>::pop() {
  int id = ids_[read_];
  read_ = (read_ + 1) % kRing;
  --queued_;
  return id;
}

template <int W>
int SemaphoreOf<W>::acquire(Ticks timeout) {
  // The count includes this caller even when it must wait; wait() takes it back on failure.
  if (++count_ == 1) return 1;
  return wait(timeout);
}

template <int W>
int SemaphoreOf<W>::wait(Ticks timeout) {
  int self = task_self();
  if (self < 0 || queued_ >= W) {
    --count_;
    return 0;
  }
  push(self);
  // On success signal() has already removed this task from the queue. With A holding and B waiting
  // the count is 2; A's signal makes it 1, which is now B's.
  if (task_receive(kSemHandOverKey, timeout) != -1) return 1;
  // Timed out or aborted: leave the queue, keeping the others in order.
  for (int n = queued_; n > 0; --n) {
    // One full turn of the ring: with 4, 7, 9 queued and 7 giving up, 4 and 9 are pushed back in
    // order.
    int id = pop();
    if (id == self) {
      --count_;
    } else {
      push(id);
    }
  }
  return 0;
}

template <int W>
void SemaphoreOf<W>::signal() {
  int before = count_--;
  if (before >= 2 && queued_ > 0) task_send(pop(), kSemHandOverKey, 0);
}

// The member bodies are visible only here, so another queue size needs its own line or it will not
// link.
template class SemaphoreOf<8>;
template class SemaphoreOf<4>;

void BackChannelRing::clear() {
  write_ = read_ = mark_ = buf_;
  count_ = 0;
  chunk_write_ = chunk_read_ = chunk_count_ = 0;
  last_chunk_ = nullptr;
}

uint8_t* BackChannelRing::advance(uint8_t* p, int n) const {
  p += n;
  while (p >= buf_ + kCapacity + 1) p -= kCapacity + 1;
  return p;
}

void BackChannelRing::record_chunk(uint8_t* at, int n) {
  // A region that starts again at buf_ is never adjacent to one ending at the buffer's end, so
  // each record stays contiguous.
  if (last_chunk_ && last_chunk_->data + last_chunk_->length == at && chunk_count_ > 0) {
    last_chunk_->length += n;
    return;
  }
  if (chunk_count_ >= kChunks) return;  // the bytes are held, only unrecorded
  chunks_[chunk_write_] = {at, n};
  last_chunk_ = &chunks_[chunk_write_];
  chunk_write_ = (chunk_write_ + 1) % (kChunks + 1);
  ++chunk_count_;
}

int BackChannelRing::put_byte(uint8_t b) {
  if (count_ > kCapacity - 1) return 0;
  *write_ = b;
  write_ = advance(write_, 1);
  ++count_;
  return 1;
}

int BackChannelRing::put(const uint8_t* data, int n) {
  int stored = 0;
  while (stored < n && put_byte(data[stored])) ++stored;
  return stored;
}

int BackChannelRing::take_chunk(InputChunk* out) {
  if (chunk_count_ == 0) return 0;
  *out = chunks_[chunk_read_];
  // The caller has its copy now; extending this record later would lose the added bytes.
  if (last_chunk_ == &chunks_[chunk_read_]) last_chunk_ = nullptr;
  chunk_read_ = (chunk_read_ + 1) % (kChunks + 1);
  --chunk_count_;
  return 1;
}

int BackChannelRing::take_new(InputChunk* out) {
  if (mark_ < write_) {
    *out = {mark_, static_cast<int>(write_ - mark_)};
    mark_ = write_;
    return 1;
  }
  // A wrapped region takes two calls: with mark_ at offset 8000 and write_ at 100, the first gives
  // 193 bytes and the second 100.
  if (write_ < mark_) {
    *out = {mark_, static_cast<int>(buf_ + kCapacity + 1 - mark_)};
    mark_ = buf_;
    return 1;
  }
  return 0;
}

void BackChannelRing::drop_tail(int n) {
  if (n > count_) n = count_;
  if (n < 0) n = 0;
  write_ -= n;
  if (write_ < buf_) write_ += kCapacity + 1;
  count_ -= n;
  // A mark left beyond the new end would look like a wrapped region, and take_new would hand out
  // dropped bytes.
  mark_ = write_;
  if (count_ == 0) clear();
}

void BackChannelRing::consume_to(const uint8_t* position) {
  if (position == buf_ + kCapacity + 1) position = buf_;
  if (position < buf_ || position > buf_ + kCapacity) return;
  int distance = static_cast<int>(position - read_);
  if (distance < 0) distance += kCapacity + 1;
  // A position beyond the held bytes is ignored. Across the wrap, read_ at 8190 and position at 2
  // give -8188 + 8193 = 5.
  if (distance > count_) return;
  read_ = const_cast<uint8_t*>(position);
  count_ -= distance;
}

uint8_t BackChannelRing::take_byte() {
  uint8_t b = *read_;
  // On an empty ring the result is a stale byte and nothing moves, so callers check count() first.
  if (count_ == 0) return b;
  read_ = advance(read_, 1);
  --count_;
  return b;
}

int BackChannelRing::read(uint8_t* destination, int n) {
  int copied = 0;
  while (copied < n && count_ > 0) {
    int run = static_cast<int>(buf_ + kCapacity + 1 - read_);
    if (run > count_) run = count_;
    if (run > n - copied) run = n - copied;
    memcpy(destination + copied, read_, static_cast<size_t>(run));
    copied += run;
    consume_to(advance(read_, run));
  }
  return copied;
}

int BufferRing::push(const IoBuffer& b) {
  if (count_ > kMax - 1) return 0;
  slots_[write_] = b;
  write_ = (write_ + 1) % (kMax + 1);
  ++count_;
  bytes_ += b.length;
  return 1;
}

IoBuffer* BufferRing::front() { return count_ ? &slots_[read_] : nullptr; }

void BufferRing::pop() {
  if (!count_) return;
  // Only the unwritten rest is subtracted: of 1000 bytes with 400 consumed, 600 remain to take
  // off.
  bytes_ -= slots_[read_].length;
  read_ = (read_ + 1) % (kMax + 1);
  --count_;
}

void BufferRing::consume_front(int32_t n) {
  IoBuffer* b = front();
  if (!b || n <= 0 || n > b->length) return;
  b->cursor += n;
  b->length -= n;
  bytes_ -= n;
}

const char* str_casefind(const char* text, const char* pattern) {
  if (!text || !pattern || !*text) return nullptr;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const char* t = text; *t; ++t) {
    const char* a = t;
    const char* p = pattern;
    while (*p && *a && fold(*a) == fold(*p)) {
      ++a;
      ++p;
    }
    // An empty pattern matches at the first character, but empty text has already returned null.
    if (!*p) return t;
  }
  return nullptr;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
