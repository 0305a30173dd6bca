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

size_t copy_printable(char* destination, const char* text, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    destination[n] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
  }
  destination[n] = '\0';
  return n;
}
