// A bounded text writer over a caller's buffer: appends never write past the
// buffer and the text is always terminated; what does not fit is cut.
#pragma once
#include <cstdarg>
#include <cstddef>

// Copies text into destination (size bytes, terminator included) with every
// control character as a blank, so a value from outside cannot break the
// line-based files and mails it may end up in; what does not fit is cut.
// The copy's length.
size_t copy_printable(char* destination, const char* text, size_t size);
// As copy_printable, for a text shown as UTF-8 (a job's name, user, host):
// each byte that is no part of a well-formed UTF-8 character becomes a '?',
// and a cut keeps whole characters. A null text copies as empty.
size_t copy_utf8_printable(char* destination, const char* text, size_t size);
// The length of text's first n bytes without a last UTF-8 character they
// hold only part of: where a byte-counted cut of UTF-8 text may end.
size_t utf8_whole_prefix(const char* text, size_t n);
// True when every byte of the text is below 0x80.
bool is_ascii(const char* text);

class TextBuf {
public:
  TextBuf(char* buffer, size_t size) : buf_(buffer), size_(size) {
    if (size_) buf_[0] = '\0';
  }
  __attribute__((format(printf, 2, 3))) TextBuf& printf(const char* fmt, ...);
  __attribute__((format(printf, 2, 0))) TextBuf& vprintf(const char* fmt, va_list ap);
  TextBuf& puts(const char* text);
  // Lets a writer of its own fill the room after the text: `room` takes at
  // most that many bytes, terminator included; `commit` takes what it wrote.
  char* tail(size_t* room) {
    *room = size_ > len_ ? size_ - len_ : 0;
    return buf_ + len_;
  }
  TextBuf& commit(size_t written);
  size_t length() const { return len_; }
  bool truncated() const { return truncated_; }
  const char* c_str() const { return buf_; }

private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
  bool truncated_ = false;
};
