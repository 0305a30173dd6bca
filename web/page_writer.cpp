// The bounded page appender.
#include "web/page_writer.h"

#include <cstdio>
#include <cstring>

#include "core/html.h"

int PageWriter::flush() {
  if (!flush_ || cut_) return 0;
  if (len_ && !flush_(flush_context_, buf_, len_)) {
    cut_ = true;
    return 0;
  }
  sent_ += len_;
  len_ = 0;
  return 1;
}

bool PageWriter::make_room(size_t len) {
  if (cut_) return false;
  if (cap_ - len_ >= len) return true;
  if (flush() && cap_ >= len) return true;
  cut_ = true;
  return false;
}

PageWriter& PageWriter::write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  // Pieces larger than the whole buffer go through in buffer-sized parts.
  while (len > cap_ && flush_ && !cut_) {
    size_t part = cap_ - len_;
    memcpy(buf_ + len_, p, part);
    len_ += part;
    p += part;
    len -= part;
    flush();
  }
  if (!make_room(len)) return *this;
  memcpy(buf_ + len_, p, len);
  len_ += len;
  return *this;
}

PageWriter& PageWriter::puts(const char* text) { return text ? write(text, strlen(text)) : *this; }

// Formatted straight into the room left, where the text nearly always
// fits; only text that does not is formatted again once room is made.
PageWriter& PageWriter::printf(const char* fmt, ...) {
  if (cut_) return *this;
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int need = vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
  va_end(ap);
  bool fits = need >= 0 && static_cast<size_t>(need) < cap_ - len_;
  if (!fits && need >= 0 && make_room(static_cast<size_t>(need) + 1)) {
    vsnprintf(buf_ + len_, cap_ - len_, fmt, again);
    fits = true;
  }
  if (fits) len_ += static_cast<size_t>(need);
  va_end(again);
  return *this;
}

// The characters between entities go in runs.
PageWriter& PageWriter::html_max(const char* text, size_t max) {
  for (size_t i = 0; text && i < max && text[i] && !cut_;) {
    size_t end = i;
    while (end < max && text[end] && !html_entity(text[end])) ++end;
    if (end > i) {
      write(text + i, end - i);
      i = end;
    } else {
      puts(html_entity(text[i++]));
    }
  }
  return *this;
}

PageWriter& PageWriter::html(const char* text) { return html_max(text, static_cast<size_t>(-1)); }
