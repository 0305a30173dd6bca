// Until the page generators are in place: every page the table knows
// answers a plain placeholder, the others the 404 page.
#include "web/page_writer.h"
#include "web/session.h"

int WebSession::get_index(int main_page) {
  PageWriter out(write_pos, page_room());
  out.printf("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html><body>index %d %s</body></html>\n",
             main_page, language);
  return static_cast<int>(out.length());
}

int WebSession::dispatch_page(int id) {
  if (id == kPageIndex) return get_index(kPageHome);
  PageWriter out(write_pos, page_room());
  if (id > kPageIppLast || id == kPageNoName1 || id == kPageNoName4) {
    error_404(out, page_name);
  } else {
    out.printf("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html><body>page %d %s</body></html>\n", id,
               language);
  }
  return static_cast<int>(out.length());
}
