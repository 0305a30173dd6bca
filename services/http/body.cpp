// The request body (plain, chunked, multipart) and the response writers.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/stream.h"
#include "platform/clock.h"
#include "services/address/sntp.h"
#include "services/http/http_session.h"

namespace {

constexpr int kSkipPiece = 512;
// Lines of a multipart body looked at before its first part's data.
constexpr int kMultipartLineSize = 128;

}  // namespace

// Without a length an HTTP/1.0 body runs to the client's close; an
// HTTP/1.1 request has none (RFC 9112 6.3).
int HttpSession::body_due() const {
  if (content_length < 0) return http11 ? 0 : INT_MAX;
  return static_cast<int>(content_length - body_read);
}

int HttpSession::read_chunk_head() {
  if (body_done || body_error) return 0;
  if (!first_chunk && (stream.get_char() != '\r' || stream.get_char() != '\n')) {
    body_error = body_done = 1;  // chunk data not followed by CR LF
    return 0;
  }
  first_chunk = 0;
  // A size line must start with a hex digit: read_hex takes no digit as 0,
  // which would make a blank or garbled line the last chunk and end the
  // body early as if it were whole.
  if (!isxdigit(stream.peek_char())) {
    body_error = body_done = 1;
    return 0;
  }
  long size = stream.read_hex(0);
  if (size < 0 || size > INT_MAX || stream.end_of_stream || !end_chunk_line()) {
    body_error = body_done = 1;
    return 0;
  }
  chunk_left = static_cast<int>(size);
  if (size > 0) return 1;
  skip_trailer();
  body_done = 1;
  return 0;
}

// After the size only extensions (';' first, blanks before it) may come,
// and the line ends in CR LF (RFC 9112 7.1): "0x10" or a bare CR after the
// size would otherwise end the body early or start the data elsewhere.
bool HttpSession::end_chunk_line() {
  while (stream.peek_char() == ' ' || stream.peek_char() == '\t') stream.get_char();
  int c = stream.peek_char();
  return (c == ';' || c == '\r') && stream.skip_line(0);
}

void HttpSession::skip_trailer() {
  for (;;) {
    if (stream.at_line_end()) {
      stream.skip_line(0);
      return;
    }
    if (!stream.skip_line(0)) return;
  }
}

// A view of the current chunk's bytes in the receive buffer.
int HttpSession::chunk_view(IoBuffer* view) {
  if (chunk_left == 0 && !read_chunk_head()) return 0;
  if (!stream.peek(view, 0)) {
    body_error = 1;
    return 0;
  }
  if (view->length > chunk_left) view->length = chunk_left;
  return 1;
}

// Past the first boundary line and the part's header lines.
int HttpSession::start_multipart() {
  if (multipart_started_) return !body_error;
  multipart_started_ = 1;
  char line[kMultipartLineSize];
  size_t n = strlen(boundary);
  bool found = false;
  while (!found && stream.read_line(line, sizeof line, 0)) found = n > 0 && strncmp(line, boundary, n) == 0;
  bool header_ended = false;
  while (found && !header_ended && stream.read_line(line, sizeof line, 0)) header_ended = line[0] == '\0';
  if (!header_ended) body_error = 1;
  return header_ended ? 1 : 0;
}

int HttpSession::peek_body(IoBuffer* view) {
  // A body in a coding not understood has no end known here: none is read.
  if (transfer_coding == kValueUnknownCoding) return 0;
  if (transfer_coding == kValueChunked) return chunk_view(view);
  if (content_type == kValueMultipart) return start_multipart() && stream.peek(view, 0);
  int due = body_due();
  if (due <= 0 || body_error) return 0;
  if (!stream.peek(view, 0)) {
    // The connection ended before its Content-Length did: the body came
    // short, as a client killed mid-document leaves it.
    if (content_length >= 0 && stream.end_of_stream) body_error = 1;
    return 0;
  }
  if (view->length > due) view->length = due;
  return 1;
}

// The viewed bytes leave the stream. The caller owns the buffer only when
// they are all that is left of it; else out stays a view, valid until the
// next read.
int HttpSession::take_body(IoBuffer* out) {
  if (content_type == kValueMultipart && transfer_coding != kValueChunked) return 0;
  if (!peek_body(out)) return 0;
  int n = out->length;
  bool whole = n == stream.buffer.length;
  stream.peek(out, whole ? 1 : 0);
  out->length = n;
  stream.skip(n);
  body_read += n;
  if (transfer_coding == kValueChunked) chunk_left -= n;
  return 1;
}

int HttpSession::read_body(void* destination, int n) {
  auto* d = static_cast<uint8_t*>(destination);
  int copied = 0;
  IoBuffer view;
  while (copied < n && peek_body(&view)) {
    int k = view.length < n - copied ? view.length : n - copied;
    memcpy(d + copied, view.cursor, static_cast<size_t>(k));
    stream.skip(k);
    copied += k;
    body_read += k;
    if (transfer_coding == kValueChunked) chunk_left -= k;
  }
  return copied;
}

int HttpSession::skip_body(int n) {
  uint8_t scratch[kSkipPiece];
  int skipped = 0;
  while (skipped < n) {
    int want = n - skipped < kSkipPiece ? n - skipped : kSkipPiece;
    int got = read_body(scratch, want);
    if (got <= 0) break;
    skipped += got;
  }
  return skipped;
}

int64_t HttpSession::body_left() const { return content_length + header_bytes - stream.bytes_read; }

char* HttpSession::take_whole_body(bool* no_memory) {
  *no_memory = false;
  if (content_length <= 0) return nullptr;
  auto* body = static_cast<char*>(malloc(static_cast<size_t>(content_length)));
  if (!body) {
    *no_memory = true;
    if (body_left() > 0) stream.discard(body_left());
    return nullptr;
  }
  int got = 0;
  for (int n; got < content_length && (n = stream.read(body + got, content_length - got)) > 0;) got += n;
  body_read += got;
  if (got < content_length) {
    free(body);
    return nullptr;
  }
  return body;
}

bool HttpSession::has_body() const {
  return content_length > 0 || transfer_coding == kValueChunked || (method == kHttpPost && content_length < 0 && !http11);
}

int HttpSession::body_length() {
  if (content_type != kValueMultipart) return transfer_coding == kValueChunked ? kHttpChunkedLength : content_length;
  if (content_length <= 0) return -1;
  // Past the part's content come CR LF, the boundary, "--" and CR LF.
  int64_t n = body_left() - static_cast<int64_t>(strlen(boundary)) - 6;
  return n < 0 ? -1 : static_cast<int>(n);
}

uint32_t HttpSession::read_be(int n) {
  uint8_t bytes[4];
  if (read_body(bytes, n) < n) {
    body_error = 1;
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | bytes[i];
  return v;
}

uint32_t HttpSession::read_u8() { return read_be(1); }
uint32_t HttpSession::read_u16() { return read_be(2); }
uint32_t HttpSession::read_u32() { return read_be(4); }

size_t http_date_line(char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (sntp_synced_tick() == 0) return 0;
  timeval now;
  clock_now(&now);
  time_t seconds = now.tv_sec;
  tm utc;
  if (!gmtime_r(&seconds, &utc)) return 0;
  return strftime(out, size, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc);
}

// An interim reply (1xx) goes without a Date; every final one has it.
void HttpSession::status_line(int index) {
  char date[kHttpDateLineSize] = "";
  if (index != kStatusContinue && index != kStatusSwitching) http_date_line(date, sizeof date);
  stream.spool_printf("HTTP/1.1 %s\r\n%s", http_status_text(index), date);
}

void HttpSession::header_line(int id, int value) {
  if (id == kHttpContentLength) stream.spool_printf("%s: %d\r\n", http_header_text(id), value);
  else stream.spool_printf("%s: %s\r\n", http_header_text(id), http_value_text(value));
}

void HttpSession::end_headers() { stream.spool_write("\r\n", 2); }

void HttpSession::reply_empty(int status_index, const char* allow) {
  status_line(status_index);
  if (allow) stream.spool_printf("%s: %s\r\n", http_header_text(kHttpAllow), allow);
  header_line(kHttpConnection, kValueClose);
  header_line(kHttpContentLength, 0);
  end_headers();
}

void HttpSession::put_be(uint32_t v, int n) {
  uint8_t bytes[4];
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  stream.spool_write(bytes, n);
}

void HttpSession::put_u8(uint32_t v) { put_be(v, 1); }
void HttpSession::put_u16(uint32_t v) { put_be(v, 2); }
void HttpSession::put_u32(uint32_t v) { put_be(v, 4); }
