// Bounded text writer.
#include "core/textbuf.h"

#include <cstdio>
#include <cstring>

TextBuf& TextBuf::vprintf(const char* fmt, va_list ap) {
  if (len_ + 1 >= size_) {
    truncated_ = truncated_ || size_ == 0 || fmt[0] != '\0';
    return *this;
  }
  int n = vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
  if (n < 0) return *this;
  if (static_cast<size_t>(n) >= size_ - len_) {
    truncated_ = true;
    len_ = size_ - 1;
  } else {
    len_ += static_cast<size_t>(n);
  }
  return *this;
}

TextBuf& TextBuf::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  return *this;
}

TextBuf& TextBuf::puts(const char* text) { return printf("%s", text); }

TextBuf& TextBuf::commit(size_t written) {
  if (size_ == 0) return *this;
  size_t room = size_ - len_ - 1;
  if (written > room) {
    truncated_ = true;
    written = room;
  }
  len_ += written;
  buf_[len_] = '\0';
  return *this;
}

bool is_ascii(const char* text) {
  for (; *text; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at text (1 for ASCII), or 0
// when its first byte starts none: no overlong forms, surrogates or values
// past U+10FFFF.
size_t utf8_length(const unsigned char* t) {
  unsigned char c = t[0];
  if (c < 0x80) return 1;
  size_t n;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (t[1] < low || t[1] > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (!continuation(t[i])) return 0;
  }
  return n;
}

// The length of the UTF-8 character a lead byte starts: 1 for ASCII and
// for bytes that start none.
size_t lead_length(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

char printable_byte(unsigned char c) { return c < 32 || c == 127 ? ' ' : static_cast<char>(c); }

}  // namespace

size_t copy_utf8_printable(char* destination, const char* text, size_t size) {
  if (size == 0) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text ? text : "");
  size_t in = 0;
  size_t out = 0;
  while (t[in]) {
    size_t n = utf8_length(t + in);
    size_t put = n ? n : 1;
    if (out + put + 1 > size) break;
    if (n == 0) {
      destination[out++] = '?';
    } else if (n == 1) {
      destination[out++] = printable_byte(t[in]);
    } else {
      memcpy(destination + out, t + in, n);
      out += n;
    }
    in += put;
  }
  destination[out] = '\0';
  return out;
}

size_t utf8_whole_prefix(const char* text, size_t n) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  size_t lead = n;  // past the continuation bytes at the end (three at most)
  while (lead > 0 && n - lead < 3 && continuation(t[lead - 1])) --lead;
  if (lead == 0) return n;
  return n - (lead - 1) < lead_length(t[lead - 1]) ? lead - 1 : n;
}

size_t copy_printable(char* destination, const char* text, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    destination[n] = printable_byte(c);
  }
  destination[n] = '\0';
  return n;
}
