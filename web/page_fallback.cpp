// A few pages of the page table, enough to serve requests until the whole
// table and its generators are in place.
#include <strings.h>

#include <cstdio>

#include "core/textbuf.h"
#include "web/session.h"

namespace {

struct FallbackPage {
  const char* name;
  int id;
  int access;
};

constexpr FallbackPage kPages[] = {
    {"index.html", 0, kAccessOpen},           {"home.html", 3, kAccessOpen},
    {"status/general.html", 24, kAccessDefault}, {"cgibin/configure", 106, kAccessStrict},
    {"info/file", 130, kAccessDefault},       {"printer/lp1", 131, kAccessOpen},
    {"printer/lp2", 132, kAccessOpen},        {"printer/lp3", 133, kAccessOpen},
    {"printer/lp4", 134, kAccessOpen},        {"printer/lp5", 135, kAccessOpen},
    {"printer/lp6", 136, kAccessOpen},        {"printer/lp7", 137, kAccessOpen},
    {"printer/lp8", 138, kAccessOpen},
};

const FallbackPage* by_id(int id) {
  for (const FallbackPage& p : kPages)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

int page_lookup(const char* name) {
  for (const FallbackPage& p : kPages)
    if (strcasecmp(p.name, name) == 0) return p.id;
  return kPageUnknown;
}

int page_access(int page_id) {
  const FallbackPage* p = by_id(page_id);
  return p ? p->access : kAccessOpen;
}

int WebSession::get_index(int main_page) {
  TextBuf out(write_pos, page_room());
  out.printf("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html><body>index %d %s</body></html>\n",
             main_page, language);
  return static_cast<int>(out.length());
}

int WebSession::dispatch_page(int id) {
  if (id == kPageIndex) return get_index(3);
  TextBuf out(write_pos, page_room());
  const FallbackPage* p = by_id(id);
  if (!p) {
    out.puts("HTTP/1.0 404 Not found\r\nContent-type: text/html\r\n\r\n<html><body>404</body></html>\n");
  } else {
    out.printf("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html><body>page %d %s</body></html>\n", id,
               language);
  }
  return static_cast<int>(out.length());
}
