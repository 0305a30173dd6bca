// The page dispatcher: from a page id to the generator that writes the
// page, the built-in images and texts, the frameset and the writer over the
// session's page buffer.
#include <cstring>

#include "core/lang.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "net/stream.h"
#include "services/http/own_names.h"
#include "services/servers/ipp.h"
#include "web/builtin_files.h"
#include "web/images.h"
#include "web/pages.h"
#include "web/web_session.h"

namespace {


using PageGenerator = void (*)(WebSession& session, PageWriter& out);

void not_found(WebSession& s, PageWriter& out) { error_404(out, s.page_name); }

void plain_text_head(PageWriter& out) {
  reply_head(out, "200 OK");
  out.puts("Content-Type: text/plain\r\n\r\n");
}

void image_page(WebSession& s, PageWriter& out) {
  if (s.page_id == kPageFavicon && edition_flags[kEditionLabelMaker]) return not_found(s, out);
  const BuiltinFile* file = page_image(s.page_id);
  if (!file) return not_found(s, out);  // this edition has no such image
  const char* type = s.page_id == kPageFavicon ? "image/x-icon" : "image/png";
  reply_head(out, "200 OK");
  out.printf("Content-type: %s\r\nContent-length: %zu\r\n\r\n", type, file->size);
  out.write(file->data, file->size);
}

// The licence texts carry the plain-text header: a reply without a status
// line is refused by browsers.
void licence_page(WebSession& s, PageWriter& out) {
  const char* name = strchr(page_name(s.page_id), '/');
  const BuiltinFile* file = name ? builtin_file(name + 1) : nullptr;
  if (!file) return not_found(s, out);
  plain_text_head(out);
  out.write(file->data, file->size);
}

void plain_text_page(WebSession&, PageWriter& out) { plain_text_head(out); }

// Print data by POST: the answer goes to the connection, not the buffer.
void printer_page(WebSession& s, PageWriter&) { s.post_printer(); }

// IPP carried by the web server: the IPP server answers on the connection.
void ipp_page(WebSession& s, PageWriter&) { ipp_web_request(s, s.client); }

constexpr bool kPageAllEditions = false;
constexpr bool kPageNotBaseline = true;

// The generator of each page id, and whether the baseline edition lacks it.
constexpr PageGenerator kGenerators[kPageCount] = {
#define PAGE_ROW_GENERATOR(name, path, access, generate, ...) generate,
    WEB_PAGES(PAGE_ROW_GENERATOR)
#undef PAGE_ROW_GENERATOR
};
constexpr bool kBaselineHides[kPageCount] = {
#define PAGE_ROW_EDITIONS(name, path, access, generate, editions) editions,
    WEB_PAGES(PAGE_ROW_EDITIONS)
#undef PAGE_ROW_EDITIONS
};

PageGenerator generator_of(int id) {
  if (id < 0 || id >= kPageCount) return not_found;
  if (edition_flags[kEditionBaseline] && kBaselineHides[id]) return not_found;
  return kGenerators[id];
}

// The pages that take fewer methods than the server, with those they
// take; each answers any other method itself (405, or the upload's
// preflight). Every other page serves any method as GET.
struct PageMethods {
  int first;
  int last;
  const char* allow;
};
constexpr PageMethods kPageMethods[] = {
    {kPagePrinterFirst, kPagePrinterLast, "POST"},
    {kPageCgiUpdate, kPageCgiUpdate, "POST"},
    {kPagePrintFile, kPagePrintFile, "POST, OPTIONS"},
    {kPageLoadParams, kPageLoadParams, "POST"},
    {kPageIpsecFilesUpload, kPageIpsecFilesUpload, "GET, HEAD, POST"},
};

const PageMethods* fewer_methods(int id) {
  for (const PageMethods& m : kPageMethods)
    if (id >= m.first && id <= m.last) return &m;
  return nullptr;
}

}  // namespace

void page_generate(WebSession& s, PageWriter& out, int id) { generator_of(id)(s, out); }

const char* page_methods(int id) {
  const PageMethods* m = fewer_methods(id);
  return m ? m->allow : kHttpServerMethods;
}

// The frameset is the dispatcher's own; the other pages are their
// generators'.
bool page_serves_any_method(int id) {
  return (id == kPageIndex || generator_of(id) != not_found) && !fewer_methods(id);
}

namespace {

int flush_to_client(void* context, const char* data, size_t len) {
  auto* s = static_cast<WebSession*>(context);
  return s->stream.write(data, static_cast<int>(len), 0) == static_cast<int>(len);
}

void write_frameset(PageWriter& out, const char* language, int main_page) {
  char links[kPageUrlSize], main[kPageUrlSize], footer[kPageUrlSize];
  page_url(links, sizeof links, kPageLinks, language);
  page_url(main, sizeof main, main_page, language);
  page_url(footer, sizeof footer, kPageCopyright, language);
  reply_head(out, "200 OK");
  out.puts("Content-type: text/html\r\n\r\n");
  out.puts("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
           "\"http://www.w3.org/TR/html4/frameset.dtd\">\n<HTML><HEAD>\n"
           "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">\n");
  out.printf("<TITLE>%s</TITLE></HEAD>\n", ui_text(kTextHomepageTitle));
  out.printf("<FRAMESET COLS=\"220,*\" FRAMEBORDER=\"0\" BORDER=\"0\">\n<FRAME SRC=\"%s\" NAME=\"Links\">\n", links);
  out.printf("<FRAMESET ROWS=\"*,48\" FRAMEBORDER=\"0\" BORDER=\"0\">\n<FRAME SRC=\"%s\" NAME=\"Main\">\n", main);
  out.printf("<FRAME SRC=\"%s\" NAME=\"Footer\" SCROLLING=\"no\">\n</FRAMESET>\n</FRAMESET></HTML>\n", footer);
}

}  // namespace

PageContext WebSession::page_context() {
  note_addresses();
  PageContext ctx;
  ctx.page_id = page_id;
  ctx.language = language;
  ctx.own_address = own_address;
  ctx.local_address = local_address;
  ctx.referer = referer[0] && own_url(referer, local_address) ? referer : "";
  ctx.allow_origin = allow_origin;
  ctx.tls = stream.tls != nullptr;
  return ctx;
}

PageWriter WebSession::page_writer() {
  return PageWriter(page, static_cast<size_t>(query - page), flush_to_client, this,
                    static_cast<size_t>(write_pos - page));
}

int WebSession::page_written(const PageWriter& out) {
  // After a flush the buffer starts afresh: the caller's position goes back
  // to the front and what is held now is all still to send.
  if (out.flushed()) write_pos = page;
  return static_cast<int>(page + out.length() - write_pos);
}

int WebSession::get_index(int main_page) {
  PageWriter out = page_writer();
  if (main_page <= 0 || main_page >= kPageUnknown) main_page = kPageHome;
  write_frameset(out, language, main_page);
  return page_written(out);
}

int WebSession::dispatch_page(int id) {
  if (id == kPageIndex) return get_index(kPageHome);
  PageWriter out = page_writer();
  generator_of(id)(*this, out);
  return page_written(out);
}
