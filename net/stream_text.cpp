// Connection stream: the line, token, URL and field readers of the text
// protocols. Each one looks only at bytes actually received.
#include <cstring>

#include "net/stream.h"

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t'; }

bool is_separator(int c) { return c == ' ' || c == '\t' || strchr("()<>@,;:\\\"/[]?={}", c); }

}  // namespace

int is_token_char(int c) { return c > 32 && c < 256 && !is_separator(c) ? 1 : 0; }

// CR (optionally with LF), or LF in non-strict mode; while header lines
// fold, not when a blank or TAB follows (a folded continuation). With too
// few bytes to see the following character it counts as a line end.
bool ConnectionStream::is_line_end(const uint8_t* p, int available) const {
  int next;
  if (p[0] == '\r') next = available > 1 && p[1] == '\n' ? 2 : 1;
  else if (p[0] == '\n' && !strict) next = 1;
  else return false;
  return !fold_lines || available <= next || !is_blank(p[next]);
}

// One line into the destination (null: skipped), line ends consumed and
// never stored: 1 when a line end was consumed, 0 at end of stream or, in
// strict mode, on a CR without LF or a bare LF that breaks the line.
int ConnectionStream::scan_line(char* destination, size_t size, int fold) {
  size_t n = 0;
  bool empty = true;  // an empty line ends a header block: nothing to fold
  auto keep = [&](int c) {
    empty = false;
    if (destination && n + 1 < size) destination[n++] = static_cast<char>(c);
  };
  auto finish = [&](int result) {
    if (destination && size > 0) destination[n] = '\0';
    return result;
  };
  for (;;) {
    int c = get_char();
    if (c < 0) return finish(0);
    if (!strict) {
      if (c == '\n') return finish(1);
      if (c == '\r') {
        int d = peek_char();
        if (d < 0) return finish(0);
        if (d == '\n') get_char();
        return finish(1);
      }
      keep(c);
      continue;
    }
    if (c == '\n' && bare_lf_breaks) return finish(0);
    if (c != '\r') {
      keep(c);
      continue;
    }
    if (get_char() != '\n') return finish(0);
    if (!fold || empty) return finish(1);
    int d = peek_char();
    if (d < 0) return finish(0);
    if (!is_blank(d)) return finish(1);
    get_char();  // the folding blank joins the continuation to this line
  }
}

char* ConnectionStream::read_line(char* destination, size_t size, int fold) {
  if (size == 0) return nullptr;
  return scan_line(destination, size, fold) ? destination : nullptr;
}

int ConnectionStream::skip_line(int fold) { return scan_line(nullptr, 0, fold); }

int ConnectionStream::read_token(char* destination, size_t size, int header) {
  if (size == 0) return 0;
  for (;;) {
    if (!fill() || is_line_end(buffer.cursor, buffer.length)) return 0;
    int c = *buffer.cursor;
    if (c > 32 && !(header && c == ':')) break;
    consume(1);
  }
  size_t n = 0;
  while (fill()) {
    int c = *buffer.cursor;
    if (header ? is_line_end(buffer.cursor, buffer.length) : c <= 32) break;
    if (n + 1 < size) destination[n++] = static_cast<char>(c);
    consume(1);
  }
  if (header) {
    while (n > 0 && is_blank(destination[n - 1])) --n;
  }
  destination[n] = '\0';
  return 1;
}

int ConnectionStream::read_word(char* destination, size_t size, int header, bool url) {
  if (size == 0) return 0;
  destination[0] = '\0';
  auto starts = [url](int c) { return is_token_char(c) || c == '/' || (url && c == ':'); };
  for (;;) {
    if (!fill() || is_line_end(buffer.cursor, buffer.length)) return 0;
    if (starts(*buffer.cursor)) break;
    consume(1);
  }
  if (header) return read_token(destination, size, 1);
  size_t n = 0;
  while (fill() && starts(*buffer.cursor)) {
    if (n + 1 < size) destination[n++] = static_cast<char>(*buffer.cursor);
    consume(1);
  }
  destination[n] = '\0';
  return 1;
}

int ConnectionStream::read_url(char* destination, size_t size, int header) {
  return read_word(destination, size, header, true);
}

int ConnectionStream::read_path(char* destination, size_t size, int header) {
  return read_word(destination, size, header, false);
}

// The rest of the line up to CR or NUL; ':' and '\' before the first kept
// character are dropped. At most size characters are examined (and
// consumed) and at most size - 1 kept; the text is always terminated.
int ConnectionStream::read_field(char* destination, size_t size) {
  if (size == 0) return 0;
  size_t examined = 0;
  size_t kept = 0;
  while (examined < size && fill()) {
    int c = *buffer.cursor;
    if (c == '\r' || c == '\0') break;
    consume(1);
    ++examined;
    if (kept == 0 && (c == ':' || c == '\\')) continue;
    if (kept + 1 < size) destination[kept++] = static_cast<char>(c);
  }
  destination[kept] = '\0';
  return static_cast<int>(kept);
}

int ConnectionStream::skip_to_char(int c) {
  for (;;) {
    if (!fill() || is_line_end(buffer.cursor, buffer.length)) return 0;
    int x = *buffer.cursor;
    consume(1);
    if (x == c) return 1;
  }
}

// Find the literal on the current line, also across received buffers, and
// consume through its end. A CR first leaves the current buffer unread.
int ConnectionStream::skip_past(const char* literal) {
  size_t len = strlen(literal);
  if (len == 0) return 1;
  size_t matched = 0;
  for (;;) {
    if (!fill()) return 0;
    for (int i = 0; i < buffer.length; ++i) {
      char c = static_cast<char>(buffer.cursor[i]);
      if (c == '\r') return 0;
      // On a mismatch fall back to the longest match that still fits.
      while (matched > 0 && literal[matched] != c) {
        size_t k = matched - 1;
        while (k > 0 && memcmp(literal, literal + matched - k, k) != 0) --k;
        matched = k;
      }
      if (literal[matched] == c) ++matched;
      if (matched == len) {
        consume(i + 1);
        return 1;
      }
    }
    consume(buffer.length);
  }
}

int ConnectionStream::at_line_end() {
  if (!fill()) return 0;
  int c = *buffer.cursor;
  return c == '\r' || (c == '\n' && !strict) ? 1 : 0;
}
