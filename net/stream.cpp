// Connection stream: life cycle, refill, the byte readers, writing and the
// response spool.
#include "net/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/security/tls.h"
#include "net/socket.h"
#include "platform/paths.h"

namespace {

constexpr const char* kSpoolTemplate = "/var/tmp/httpd-temp.XXXXXX";

// Format into `text` (kStreamFormatSize bytes): the length kept, or -1.
__attribute__((format(printf, 2, 0))) int format_text(char* text, const char* format, va_list ap) {
  int n = vsnprintf(text, kStreamFormatSize, format, ap);
  if (n < 0) return -1;
  return n < kStreamFormatSize ? n : kStreamFormatSize - 1;
}

}  // namespace

ConnectionStream::~ConnectionStream() {
  spooled_ = 0;  // an unsent spool is dropped
  in_file_ = false;
  if (spool_fd_ >= 0) ::close(spool_fd_);
  spool_fd_ = -1;
  if (socket) close();
  free(hold_);
}

void ConnectionStream::attach(Socket* s, IoBuffer* initial) {
  socket = s;
  if (initial) buffer.take(initial);
  end_of_stream = 0;
  send_failed = 0;
  interim_ = nullptr;
  bytes_read = 0;
  bytes_written = 0;
  read_timeout = 0;
}

// Bytes the peer sent in the clear behind its request for TLS are already
// in the buffer: read after the handshake they would pass for bytes that
// came over TLS, so no session starts over them. Nor over a session that
// stands: it would be lost, its memory with it.
int ConnectionStream::start_session(int profile, int client) {
  if (!socket || tls || buffer.length > 0) return 0;
  tls = client ? ssl_connect(profile, socket, tls_host) : ssl_accept(profile, socket);
  return tls ? 1 : 0;
}

int ConnectionStream::upgrade_ssl23(int client) { return start_session(kTlsProfileAny, client); }

int ConnectionStream::start_tls(int client) { return start_session(kTlsProfileDefault, client); }

void ConnectionStream::drop_tls() {
  if (tls) ssl_close(tls);
  tls = nullptr;
}

void ConnectionStream::close() { finish(true); }

// A client that sent a whole request and nothing after it sends no more,
// so no byte of it meets the closed socket and resets the reply: no wait
// for its end. TLS still waits, for the peer answers our close notification.
void ConnectionStream::close_after_request() { finish(tls || buffer.length > 0); }

void ConnectionStream::finish(bool linger) {
  if (socket) replay_spool(0);  // a lost spool resets the connection instead
  if (socket) {
    drop_tls();
    // Past the peer's end nothing is left to drain, and the close sends our
    // end as the shutdown would.
    if (linger && !socket->peer_ended()) socket->disconnect();
    socket_free(socket);
    socket = nullptr;
  }
  buffer.release();
  buffer = IoBuffer{};
  // Nothing more can be sent: the memory block goes until the next reply.
  spooled_ = 0;
  in_file_ = false;
  free(hold_);
  hold_ = nullptr;
}

void ConnectionStream::reset() {
  if (socket) {
    drop_tls();
    socket->close(1, 0);
    socket_free(socket);
    socket = nullptr;
  }
  buffer.release();
  buffer = IoBuffer{};
}

void ConnectionStream::set_deadline(Ticks within) { deadline = ticks_now() + (within > 0 ? within : 1); }

// The wait a refill may take: the read timeout, cut to what is left before
// the deadline; -1 once the deadline has passed.
Ticks ConnectionStream::wait_limit() const {
  if (deadline == 0) return read_timeout;
  Ticks left = deadline - ticks_now();
  if (left <= 0) return -1;
  return read_timeout > 0 && read_timeout < left ? read_timeout : left;
}

int ConnectionStream::refill() {
  bytes_read += buffer.length;
  buffer.release();
  buffer = IoBuffer{};
  if (!socket) {
    end_of_stream = 1;
    return 0;
  }
  if (interim_) send(interim_, static_cast<int>(strlen(interim_)), 0, false);
  Ticks limit = wait_limit();
  if (limit < 0) {
    end_of_stream = 1;
    wait_result = kStreamWaitTimeout;
    return 0;
  }
  wait_result = extra_wait_events;
  int r = tls ? ssl_recv(tls, &buffer, limit, &wait_result) : socket->receive(&buffer, limit, &wait_result);
  if (r > 0) wait_result = 0;
  if (r < 0) {
    end_of_stream = 1;
    if (r == kSockTimedOut) wait_result = kStreamWaitTimeout;
    else if (r == kSockIoError) wait_result = kStreamWaitIoError;
    else wait_result = 0;
  }
  return end_of_stream ? 0 : 1;
}

// Refill until the buffer holds data: false at end of stream, or when one
// of the owner's extra events interrupted the wait (see wait_result).
bool ConnectionStream::fill() {
  if (read_cap > 0 && bytes_read >= read_cap) return false;
  while (buffer.length == 0) {
    if (end_of_stream || !refill()) return false;
    if (buffer.length == 0) return false;  // an extra event arrived
  }
  return true;
}

void ConnectionStream::consume(int n) {
  if (record) keep_recorded(n);
  buffer.cursor += n;
  buffer.length -= n;
  bytes_read += n;
}

void ConnectionStream::keep_recorded(int n) {
  int room = record->capacity - static_cast<int>(record->cursor + record->length - record->base);
  int k = n < room ? n : room;
  if (k > 0) memcpy(record->cursor + record->length, buffer.cursor, static_cast<size_t>(k));
  record->length += k > 0 ? k : 0;
  if (k < n) record_short = 1;
}

void ConnectionStream::skip(int n) {
  while (buffer.length < n) {
    n -= buffer.length;
    if (end_of_stream || !refill() || buffer.length == 0) return;
  }
  consume(n);
}

int64_t ConnectionStream::discard(int64_t n) {
  int64_t dropped = 0;
  while ((n < 0 || dropped < n) && fill()) {
    int64_t left = n - dropped;
    int k = n < 0 || buffer.length <= left ? buffer.length : static_cast<int>(left);
    consume(k);
    dropped += k;
  }
  return dropped;
}

int ConnectionStream::peek(IoBuffer* out, int take_ownership) {
  if (!fill()) return 0;
  *out = buffer;
  if (take_ownership) {
    buffer.flags = 0;
  } else {
    out->flags = 0;
  }
  return 1;
}

int ConnectionStream::take_buffer(IoBuffer* out, int take_ownership) {
  if (end_of_stream || !refill()) return 0;
  // An extra event ended the wait: a second refill would overwrite it in
  // wait_result, where the owner looks for it.
  if (buffer.length == 0) return 0;
  return peek(out, take_ownership);
}

int ConnectionStream::read(void* destination, int n) {
  auto* d = static_cast<uint8_t*>(destination);
  int copied = 0;
  while (copied < n && fill()) {
    int k = buffer.length < n - copied ? buffer.length : n - copied;
    memcpy(d + copied, buffer.cursor, static_cast<size_t>(k));
    consume(k);
    copied += k;
  }
  return copied == 0 && n > 0 ? -1 : copied;
}

bool ConnectionStream::input_ended() const {
  return end_of_stream || (!tls && socket && socket->peer_ended());
}

int ConnectionStream::peek_char() { return fill() ? *buffer.cursor : -1; }

int ConnectionStream::get_char() {
  if (!fill()) return -1;
  int c = *buffer.cursor;
  consume(1);
  return c;
}

// Too many digits consume the whole number, so the caller that refuses it
// stands on what follows.
long ConnectionStream::read_hex(long value) {
  bool overflow = value < 0;
  while (fill()) {
    int c = *buffer.cursor;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    if (value > (LONG_MAX - digit) / 16) overflow = true;
    if (!overflow) value = value * 16 + digit;
    consume(1);
  }
  return overflow ? kStreamHexOverflow : value;
}

// Writes wait for the peer with the stream's timeout (or the socket
// default when it has none), so a peer that stops reading ends the write.
int ConnectionStream::write(const void* data, int length, int no_wait) { return send(data, length, no_wait, false); }

int ConnectionStream::write_final(const void* data, int length) { return send(data, length, 0, true); }

void ConnectionStream::send_head_only(bool on) {
  head_only_ = on;
  head_sent_ = 0;
  head_end_matched_ = 0;
  head_at_ = 0;
  head_interim_ = 0;
}

int ConnectionStream::send(const void* data, int length, int no_wait, bool final) {
  if (!socket) return -1;
  if (length == 0) return 0;
  if (head_only_) return send_head(static_cast<const uint8_t*>(data), length, no_wait, final);
  return send_raw(data, length, no_wait, final);
}

// The part of data up to the end of the head goes out; the rest is taken
// and dropped. An interim reply (a status of 1xx) is a head of its own:
// the final reply's head follows it.
int ConnectionStream::send_head(const uint8_t* data, int length, int no_wait, bool final) {
  static constexpr char kHeadEnd[] = "\r\n\r\n";
  static constexpr int kStatusDigitAt = 9;  // "HTTP/1.x " then the status
  int n = 0;
  while (n < length && !head_sent_) {
    uint8_t c = data[n++];
    if (head_at_ == kStatusDigitAt) head_interim_ = c == '1';
    if (head_at_ <= kStatusDigitAt) ++head_at_;
    head_end_matched_ = c == kHeadEnd[head_end_matched_] ? head_end_matched_ + 1 : c == '\r' ? 1 : 0;
    if (head_end_matched_ < 4) continue;
    if (!head_interim_) head_sent_ = 1;
    head_end_matched_ = head_at_ = head_interim_ = 0;
  }
  int r = n > 0 ? send_raw(data, n, no_wait, final) : 0;
  if (r < n) return r;
  bytes_written += length - n;
  return length;
}

int ConnectionStream::send_raw(const void* data, int length, int no_wait, bool final) {
  interim_ = nullptr;  // what goes out now is the interim reply or comes in its place
  Ticks timeout = read_timeout > 0 ? read_timeout : kWriteTimeout;
  int r = tls     ? ssl_send(tls, data, length, no_wait, timeout)
          : final ? socket->write_final(data, length, timeout)
                  : socket->write(data, length, no_wait, timeout);
  if (r > 0) bytes_written += r;
  if (r < 0 || (!no_wait && r < length)) send_failed = 1;
  return r;
}

// The text is formatted on the task's own stack: the write may wait, and
// another task may format meanwhile.
int ConnectionStream::printf(const char* format, ...) {
  char text[kStreamFormatSize];
  va_list ap;
  va_start(ap, format);
  int n = format_text(text, format, ap);
  va_end(ap);
  return n < 0 ? -1 : write(text, n, 0);
}

int spool_create() {
  PlatformPath mapped(kSpoolTemplate);
  char name[sizeof(PlatformPath)];
  snprintf(name, sizeof name, "%s", mapped.c_str());
  int fd = mkstemp(name);
  if (fd < 0) {
    perror("mkstemp");
    return -1;
  }
  if (unlink(name) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectionStream::spool_write(const void* data, int length) {
  if (length < 0) return -1;
  if (!hold_) hold_ = static_cast<uint8_t*>(malloc(kReplyHold));
  if (!hold_) return -1;
  if (!in_file_ && spooled_ + length > kReplyHold && !spool_spill()) {
    spool_lost_ = true;
    return -1;
  }
  if (in_file_) {
    ssize_t n = ::write(spool_fd_, data, static_cast<size_t>(length));
    if (n > 0) spooled_ += n;
    if (n != length) spool_lost_ = true;
    return static_cast<int>(n);
  }
  memcpy(hold_ + spooled_, data, static_cast<size_t>(length));
  spooled_ += length;
  return length;
}

// The reply outgrew the memory block: what it holds goes first into the
// spool file, and the rest of the reply follows it there.
bool ConnectionStream::spool_spill() {
  if (spool_fd_ < 0) spool_fd_ = spool_create();
  if (spool_fd_ < 0) return false;
  if (lseek(spool_fd_, 0, SEEK_SET) < 0 || ftruncate(spool_fd_, 0) < 0) return false;
  auto held = static_cast<ssize_t>(spooled_);
  if (held > 0 && ::write(spool_fd_, hold_, static_cast<size_t>(held)) != held) return false;
  in_file_ = true;
  return true;
}

int ConnectionStream::spool_printf(const char* format, ...) {
  char text[kStreamFormatSize];
  va_list ap;
  va_start(ap, format);
  int n = format_text(text, format, ap);
  va_end(ap);
  return n < 0 ? -1 : spool_write(text, n);
}

// A reply that lost a piece on its way into the spool (no room for the
// file) would go out cut, or without the head that is written after its
// body: none of it is sent, and the peer sees a reset rather than a reply
// it could take for whole.
int ConnectionStream::drop_lost_spool() {
  spool_lost_ = false;
  spooled_ = 0;
  if (in_file_ && (lseek(spool_fd_, 0, SEEK_SET) < 0 || ftruncate(spool_fd_, 0) < 0)) {
    ::close(spool_fd_);
    spool_fd_ = -1;
  }
  in_file_ = false;
  reset();
  return -1;
}

int ConnectionStream::replay_spool(int64_t offset) {
  if (spool_lost_) return drop_lost_spool();
  if (offset < 0 || offset > spooled_) return -1;
  if (in_file_) return replay_file(offset);
  int n = static_cast<int>(spooled_ - offset);
  spooled_ = offset;
  if (n == 0) return 0;
  if (write(hold_ + offset, n, 0) < n) {
    perror("Write TempFile Response!");
    return -1;
  }
  return 0;
}

// Read in pieces of the memory block, which the spilled reply left free.
int ConnectionStream::replay_file(int64_t offset) {
  int result = lseek(spool_fd_, offset, SEEK_SET) < 0 ? -1 : 0;
  while (result == 0) {
    ssize_t n = ::read(spool_fd_, hold_, kReplyHold);
    if (n == 0) break;
    if (n < 0) {
      perror("Reading TempFile");
      result = -1;
    } else if (write(hold_, static_cast<int>(n), 0) < n) {
      perror("Write TempFile Response!");
      result = -1;
    }
  }
  // Empty from offset on, for the next reply on the same connection.
  spooled_ = offset;
  if (lseek(spool_fd_, offset, SEEK_SET) < 0 || ftruncate(spool_fd_, offset) < 0) result = -1;
  if (offset == 0) in_file_ = false;
  return result;
}

int ConnectionStream::replay_spool_head_first(int64_t head) {
  if (spool_lost_) return drop_lost_spool();
  if (head < 0 || head > spooled_) return -1;
  if (in_file_) {
    int result = replay_file(head);
    return replay_file(0) < 0 ? -1 : result;
  }
  // In memory the head is moved to the front, and both go out in one write.
  std::rotate(hold_, hold_ + head, hold_ + spooled_);
  return replay_spool(0);
}
