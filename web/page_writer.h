// The one bounded appender every page is written with. It fills the page
// area of the web session's buffer and never writes past it: when a piece
// does not fit, the writer hands what it holds to its flush function (the
// connection) and starts again at the front; without a flush function, or
// when the flush fails, the page is cut cleanly before that piece and
// nothing more is added.
#pragma once
#include <cstdarg>
#include <cstddef>

class PageWriter {
public:
  // Sends len bytes to the client; 1 on success.
  using FlushFn = int (*)(void* context, const char* data, size_t len);

  // used: bytes already at the front of the buffer that belong to the page.
  PageWriter(char* buffer, size_t capacity, FlushFn flush = nullptr, void* context = nullptr,
             size_t used = 0)
      : buf_(buffer), cap_(capacity), flush_(flush), flush_context_(context),
        len_(used < capacity ? used : capacity) {}

  PageWriter& puts(const char* text);
  PageWriter& write(const void* data, size_t len);
  __attribute__((format(printf, 2, 3))) PageWriter& printf(const char* fmt, ...);
  // Outside text (parameters, clients, printers, files) with &, <, >, " and '
  // written as entities; the _max form stops after max characters.
  PageWriter& html(const char* text);
  PageWriter& html_max(const char* text, size_t max);

  const char* data() const { return buf_; }
  size_t length() const { return len_; }          // bytes held now
  size_t total() const { return sent_ + len_; }   // bytes of the whole page
  size_t flushed() const { return sent_; }
  bool cut() const { return cut_; }
  // Hands what is held to the flush function now: 1 on success.
  int flush();

private:
  bool make_room(size_t len);

  char* buf_;
  size_t cap_;
  FlushFn flush_;
  void* flush_context_;
  size_t len_;
  size_t sent_ = 0;
  bool cut_ = false;
};
