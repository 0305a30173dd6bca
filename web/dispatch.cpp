// The page dispatcher: from a page id to the generator that writes the
// page, the built-in images and texts, the frameset and the writer over the
// session's page buffer.
#include <cstdio>
#include <cstring>

#include "core/lang.h"
#include "core/product.h"
#include "net/if.h"
#include "net/stream.h"
#include "web/builtin_files.h"
#include "web/session.h"
#include "web/support.h"

namespace {

constexpr int kTextHomepageTitle = 50;
constexpr const char* kPlainTextHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

using PageGenerator = void (*)(WebSession& session, PageWriter& out);

// Which built-in image a page shows; the first row whose condition holds
// wins, a null file means the page has no image in that variant. Pages
// without a row show the file of their own name.
enum class ImageCase { kAlways, kLabel, kOem, kOemLabelMaker, kBaseline, kLogoProduct, kOtherProduct, kWlanActive };

struct ImageVariant {
  int page;
  ImageCase when;
  const char* file;
};

constexpr ImageVariant kImageVariants[] = {
    {5, ImageCase::kLabel, "logo_label.png"},
    {5, ImageCase::kOem, "logo1_oem.png"},
    {5, ImageCase::kOtherProduct, "logo1_plain.png"},
    {5, ImageCase::kWlanActive, "logo1_wlan.png"},
    {5, ImageCase::kAlways, "logo1_standard.png"},
    {6, ImageCase::kLabel, "logo_label.png"},
    {6, ImageCase::kOemLabelMaker, "logo2_oem_label.png"},
    {6, ImageCase::kOem, "logo2_oem.png"},
    {6, ImageCase::kBaseline, "logo2_baseline.png"},
    {6, ImageCase::kLogoProduct, "logo2_logo.png"},
    {6, ImageCase::kAlways, "logo2_standard.png"},
    {7, ImageCase::kAlways, nullptr},
    {8, ImageCase::kLabel, "logo4_label.png"},
    {8, ImageCase::kAlways, nullptr},
    {kPageFavicon, ImageCase::kOem, "favicon_oem.ico"},
    {kPageFavicon, ImageCase::kAlways, "favicon_standard.ico"},
};

bool image_case_holds(ImageCase when) {
  switch (when) {
    case ImageCase::kAlways: return true;
    case ImageCase::kLabel: return edition_flags[kEditionLabel];
    case ImageCase::kOem: return edition_flags[kEditionOem];
    case ImageCase::kOemLabelMaker: return edition_flags[kEditionOem] && edition_flags[kEditionLabelMaker];
    case ImageCase::kBaseline: return edition_flags[kEditionBaseline];
    case ImageCase::kLogoProduct: return is_logo_product(&product_params);
    case ImageCase::kOtherProduct: return !is_logo_product(&product_params);
    case ImageCase::kWlanActive: return net_wlan_mode() == 1;
  }
  return false;
}

const BuiltinFile* image_file(int id) {
  for (const ImageVariant& v : kImageVariants) {
    if (v.page != id || !image_case_holds(v.when)) continue;
    return v.file ? builtin_file(v.file) : nullptr;
  }
  return builtin_file(page_name(id));
}

void not_found(WebSession& s, PageWriter& out) { error_404(out, s.page_name); }

void image_page(WebSession& s, PageWriter& out) {
  if (s.page_id == kPageFavicon && edition_flags[kEditionLabelMaker]) return not_found(s, out);
  const BuiltinFile* file = image_file(s.page_id);
  if (!file) return;  // this variant has no image: nothing is sent
  const char* type = s.page_id == kPageFavicon ? "image/x-icon" : "image/png";
  out.printf("HTTP/1.0 200 OK\r\nContent-type: %s\r\nContent-length: %zu\r\n\r\n", type, file->size);
  out.write(file->data, file->size);
}

// The licence texts carry the plain-text header: a reply without a status
// line is refused by browsers.
void licence_page(WebSession& s, PageWriter& out) {
  const char* name = strchr(page_name(s.page_id), '/');
  const BuiltinFile* file = name ? builtin_file(name + 1) : nullptr;
  if (!file) return not_found(s, out);
  out.puts(kPlainTextHeader).write(file->data, file->size);
}

void plain_text_page(WebSession&, PageWriter& out) { out.puts(kPlainTextHeader); }

// Print data by POST: the answer goes to the connection, not the buffer.
void printer_page(WebSession& s, PageWriter&) { s.post_printer(); }

// Pages the baseline edition does not have.
bool baseline_hides(int id) {
  return id == 28 || id == 29 || id == 33 || id == 34 || (id >= 59 && id <= 62) || (id >= 64 && id <= 75) ||
         (id >= 78 && id <= 87);
}

struct PageRoute {
  int first;
  int last;
  PageGenerator generate;
};

// The generators by page id range. Pages without a row (their generators
// come with their own units) answer as the unknown page.
constexpr PageRoute kRoutes[] = {
    {kPageLogo1, kPageFlags, image_page},
    {kPageLicenceFirst, kPageLicenceLast, licence_page},
    {kPageRawParams, kPageRawParams, plain_text_page},
    {kPageInfoFile, kPageInfoFile, plain_text_page},
    {kPagePrinterFirst, kPagePrinterLast, printer_page},
};

PageGenerator generator_of(int id) {
  if (edition_flags[kEditionBaseline] && baseline_hides(id)) return not_found;
  for (const PageRoute& r : kRoutes) {
    if (id >= r.first && id <= r.last) return r.generate;
  }
  return not_found;
}

int flush_to_client(void* context, const char* data, size_t len) {
  auto* s = static_cast<WebSession*>(context);
  return s->stream.write(data, static_cast<int>(len), 0) == static_cast<int>(len);
}

void write_frameset(PageWriter& out, const char* language, int main_page) {
  char links[kPageUrlSize], main[kPageUrlSize], footer[kPageUrlSize];
  page_url(links, sizeof links, kPageLinks, language);
  page_url(main, sizeof main, main_page, language);
  page_url(footer, sizeof footer, kPageCopyright, language);
  out.puts("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n");
  out.puts("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
           "\"http://www.w3.org/TR/html4/frameset.dtd\">\n<HTML><HEAD>\n"
           "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">\n");
  out.printf("<TITLE>%s</TITLE></HEAD>\n", ui_text(kTextHomepageTitle));
  out.printf("<FRAMESET COLS=\"220,*\" FRAMEBORDER=\"0\" BORDER=\"0\">\n<FRAME SRC=\"%s\" NAME=\"Links\">\n", links);
  out.printf("<FRAMESET ROWS=\"*,48\" FRAMEBORDER=\"0\" BORDER=\"0\">\n<FRAME SRC=\"%s\" NAME=\"Main\">\n", main);
  out.printf("<FRAME SRC=\"%s\" NAME=\"Footer\" SCROLLING=\"no\">\n</FRAMESET>\n</FRAMESET></HTML>\n", footer);
}

}  // namespace

PageContext WebSession::page_context() const {
  PageContext ctx;
  ctx.page_id = page_id;
  ctx.language = language;
  ctx.own_address = own_address;
  ctx.local_address = local_address;
  ctx.referer = referer[0] && same_host(referer) ? referer : "";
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
