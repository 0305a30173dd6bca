// Multipart bodies: boundary lines, part headers, the named part's data.
#include "web/multipart.h"

#include <strings.h>

#include <cstring>

namespace {

// Walks a multipart body from one boundary line to the next until a part's headers carry the
// wanted name. multipart_find delimits the headers and data, header_names judges the headers, and
// both search through the length-bounded find. The result points into the caller's body, so it is
// valid only as long as that buffer.
constexpr const char* kHeaderEnd = "\r\n\r\n";
constexpr const char* kDisposition = "content-disposition:";

const char* find(const char* from, const char* end, const char* text, size_t n) {
  if (from >= end || n == 0) return nullptr;
  return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), text, n));
}

// 1 when the header block [start, end) has a Content-Disposition line with
// the parameter name="<name>" (not filename=).
bool header_names(const char* start, const char* end, const char* name) {
  size_t name_n = strlen(name);
  for (const char* line = start; line < end;) {
    const char* eol = find(line, end, "\r\n", 2);
    if (!eol) eol = end;
    size_t n = static_cast<size_t>(eol - line);
    size_t key_n = strlen(kDisposition);
    if (n > key_n && strncasecmp(line, kDisposition, key_n) == 0) {
      for (const char* p = find(line, eol, "name=\"", 6); p; p = find(p + 1, eol, "name=\"", 6)) {
        // Rejects the name=" inside filename=", where an 'e' stands before it.
        bool whole_word = p > line && (p[-1] == ' ' || p[-1] == ';');
        const char* value = p + 6;
        // For the name cert, more than four bytes must remain in the line and the fifth must be
        // the quote, so certs does not match.
        if (whole_word && static_cast<size_t>(eol - value) > name_n && memcmp(value, name, name_n) == 0 &&
            value[name_n] == '"')
          return true;
      }
    }
    line = eol + 2;
  }
  return false;
}

}  // namespace

int multipart_find(const char* body, size_t length, const char* boundary, const char* name, MultipartPart* part) {
  size_t bn = strlen(boundary);
  const char* end = body + length;
  if (bn == 0 || length < bn || memcmp(body, boundary, bn) != 0) return 0;
  const char* at = body;  // at a boundary line
  for (;;) {
    const char* line_end = find(at + bn, end, "\r\n", 2);
    if (!line_end || (end - (at + bn) >= 2 && memcmp(at + bn, "--", 2) == 0)) return 0;
    const char* header = line_end + 2;
    // Searching from the CR LF of the boundary line also finds the blank line of a part without
    // headers.
    const char* header_end = find(line_end, end, kHeaderEnd, 4);
    if (!header_end) return 0;
    const char* data = header_end + 4;
    // The data ends at CR LF and the next boundary.
    const char* next = data;
    for (;;) {
      next = find(next, end, "\r\n", 2);
      if (!next) return 0;
      // The length test comes first and keeps memcmp inside the body.
      if (static_cast<size_t>(end - next - 2) >= bn && memcmp(next + 2, boundary, bn) == 0) break;
      next += 2;
    }
    if (header_names(header, header_end, name)) {
      part->data = data;
      part->length = static_cast<size_t>(next - data);
      return 1;
    }
    at = next + 2;
  }
}
