// The pieces every page shares: the response and document head, the end,
// page URLs in a language, the error pages, the title block and the end of
// a configuration form. Texts by id come from ui_text in the current
// language (the request's); every value from a client, a parameter, a
// printer or a file goes through PageWriter::html.
#pragma once
#include <cstddef>

#include "web/page_table.h"
#include "web/page_writer.h"

// What the writers read of the request being answered.
struct PageContext {
  int page_id = kPageUnknown;     // the page being shown
  const char* language = "en";    // two letters
  const char* own_address = "";   // ip_addr as dotted text
  const char* local_address = ""; // the address the request arrived on
  // The Referer only when its host names this device, else "": refresh
  // targets and link hosts follow it.
  const char* referer = "";
  const char* allow_origin = "";  // repeated as Access-Control-Allow-Origin
  bool tls = false;
  const char* status = "200 OK";  // of the reply: a page can tell of a failure
};

constexpr size_t kPageUrlSize = 80;

// "/" + the page name with its ".html" turned into "_<language>.html";
// "" for ids above kPageUnknown. Returns the length.
int page_url(char* out, size_t size, int id, const char* language);

// The HTTP header and document head up to the opened body. No refresh
// element when refresh_id is kPageUnknown; comment may be null.
void page_header(PageWriter& out, const PageContext& ctx, int refresh_id, const char* comment,
                 bool onload);
void page_footer(PageWriter& out);

// The status line and the header lines every reply carries: our version,
// the one the interim replies carry, and the close (one request per
// connection).
void reply_head(PageWriter& out, const char* status);

void error_400(PageWriter& out);
void error_403(PageWriter& out, const char* message);
void error_404(PageWriter& out, const char* page);
// allow: the methods the page takes.
void error_405(PageWriter& out, const char* allow);
void error_413(PageWriter& out);

// The title block: section and page title, the device line and a subtitle.
void html_page_title(PageWriter& out, const char* left, const char* right, const char* address,
                     const char* subtitle);
constexpr size_t kSecureUrlSize = 2 * kPageUrlSize + 16;

// The URL of page id for a form that carries a password or key: absolute
// over HTTPS when the form's page came over plain HTTP. Returns the length.
int secure_page_url(char* out, size_t size, const PageContext& ctx, int id);
// The target of a configuration form: cgibin/configure, over HTTPS for a
// page whose form carries a password or key.
void html_form_action(PageWriter& out, const PageContext& ctx);
// The method of the page's configuration form: POST for a form with a
// password, key or community, whose values must stay out of URLs, else GET.
const char* html_form_method(const PageContext& ctx);
// The opening of a configuration form with its token field.
void html_form_open(PageWriter& out, const PageContext& ctx);
// The end of a configuration form: hidden page/next fields and the buttons
// (kPageUnknown means none for back, next and keep), then the page footer.
void form_footer(PageWriter& out, const PageContext& ctx, int back, int next, int keep);
void reload_button(PageWriter& out, const PageContext& ctx);
void html_button_form(PageWriter& out, const PageContext& ctx, int id, const char* label,
                      const char* name);

// The host a link names: the (trusted) Referer's host, else the own
// address. Returns the length written into out.
int link_host(char* out, size_t size, const PageContext& ctx);
