// Page head and end, page URLs, error pages, title block and form end.
#include "web/page_frame.h"

#include "web/form_token.h"

#include <cstdio>
#include <cstring>

#include "core/flash.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "services/http/http_session.h"
#include "web/builtin_files.h"
#include "web/form_token.h"

namespace {

// Builds the parts that pages share: reply headers, the HTML head and end, page addresses, error
// replies and the opening and closing of forms. A normal page calls page_header, writes its
// content and ends with page_footer; a form page calls html_form_open and ends with form_footer,
// which closes both form and page. The error functions write a complete reply and must not follow
// a page_header. Links, form targets and refreshes get their paths from page_url.
constexpr const char* kPageBackground = "#F1F1F1";
constexpr int kHttpsPort = 443;
constexpr size_t kRefererMax = 128;

// The baseline flag is tested first and wins over the OEM flag when both are set.
const char* style_sheet() {
  if (edition_flags[kEditionBaseline]) return builtin_text("style_baseline.css");
  if (edition_flags[kEditionOem]) return builtin_text("style_oem.css");
  return builtin_text("style_standard.css");
}

// Seconds until the browser reloads the page. The general status page waits 25 once the flash
// writer reports that it has finished, and 5 until then.
int refresh_delay(int id) {
  if (id == kPageStatusGeneral) return flash_writer_status() == FLASH_WRITTEN ? 25 : 5;
  if (id == kPageStatusWavelan || id == kPageUpdate1) return 1;
  return 5;
}

// The Referer's "host[:port]" (after "//", up to the next '/'), or null.
const char* referer_authority(const char* referer, size_t* length) {
  const char* slashes = referer ? strstr(referer, "//") : nullptr;
  if (!slashes || strchr(referer, '/') != slashes) return nullptr;
  const char* start = slashes + 2;
  *length = strcspn(start, "/");
  return *length ? start : nullptr;
}

// The refresh address names the host and port by which the browser reached the device, taken from
// the Referer. Without a usable one it falls back to the device's own address, with the scheme and
// port of the present connection.
void refresh_element(PageWriter& out, const PageContext& ctx, int id) {
  char url[kPageUrlSize];
  page_url(url, sizeof url, id, ctx.language);
  out.printf("<META HTTP-EQUIV=\"Refresh\" CONTENT=\"%d; url=", refresh_delay(id));
  size_t length = 0;
  if (referer_authority(ctx.referer, &length)) {
    // Scheme, "//" and the authority of the page the request came from.
    size_t cut = static_cast<size_t>(strstr(ctx.referer, "//") - ctx.referer) + 2 + length;
    out.html_max(ctx.referer, cut < kRefererMax ? cut : kRefererMax);
  } else if (ctx.tls) {
    out.printf("https://%s:%d", ctx.own_address, kHttpsPort);
  } else {
    out.printf("http://%s:%d", ctx.own_address, param_values.http_port);
  }
  out.printf("%s\">\n", url);
}

// Allow has to come before the blank line that ends the headers. The title is written unescaped,
// so callers pass fixed or translated text, never the request's. The body stays open for
// page_footer.
void error_head(PageWriter& out, const char* status, const char* title, const char* allow = nullptr) {
  reply_head(out, status);
  if (allow) out.printf("Allow: %s\r\n", allow);
  out.puts("Content-type: text/html\r\nPragma: no-cache\r\n\r\n");
  out.printf("<HTML><HEAD><TITLE>%s</TITLE></HEAD><BODY BGCOLOR=\"%s\">\r\n<H1>%s</H1>\r\n", title,
             kPageBackground, title);
}

void hidden_field(PageWriter& out, const char* name, int value) {
  out.printf("<input type=hidden name=\"%s\" value=\"%d\">\n", name, value);
}

// The buttons of the four cases: keep and next decide what a submit does.
void form_buttons(PageWriter& out, const PageContext& ctx, int next, int keep) {
  // The hidden page field tells the submit which form it belongs to: keep if one is given,
  // otherwise the current page.
  hidden_field(out, "page", keep != kPageUnknown ? keep : ctx.page_id);
  if (keep != kPageUnknown) {
    out.printf("<input type=submit name=\"S_K_P\" value=\"%s\">\n", ui_text(kTextSave));
  } else {
    out.printf("<input type=submit value=\"%s\">\n", ui_text(kTextSave));
  }
  if (next != kPageUnknown) {
    hidden_field(out, "next", next);
    out.printf("<input type=submit name=\"S_S_P\" value=\"%s\">\n", ui_text(kTextContinue));
  }
  out.puts("<br><br></th>\n");
}

}  // namespace

// Returns the length written, without the NUL. An id out of range gives an empty string and 0.
int page_url(char* out, size_t size, int id, const char* language) {
  if (size == 0) return 0;
  if (id < 0 || id > kPageUnknown) {
    out[0] = '\0';
    return 0;
  }
  const char* name = page_name(id);
  size_t length = strlen(name);
  constexpr const char* kHtml = ".html";
  constexpr size_t kHtmlLength = 5;
  // Names without ".html" (cgibin targets) take the suffix at their end.
  bool html = length >= kHtmlLength && strcmp(name + length - kHtmlLength, kHtml) == 0;
  // The language goes before the suffix: config/snmp.html in en becomes /config/snmp_en.html.
  int n = snprintf(out, size, "/%.*s_%s%s", static_cast<int>(html ? length - kHtmlLength : length),
                   name, language, html ? kHtml : "");
  // snprintf reports the length it wanted, so a truncated address is reported as size - 1, the
  // length actually stored.
  return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}

// Gives the host without its port, since secure_page_url appends the HTTPS port itself:
// printer:8080 becomes printer.
int link_host(char* out, size_t size, const PageContext& ctx) {
  size_t length = 0;
  const char* authority = referer_authority(ctx.referer, &length);
  int n = authority ? snprintf(out, size, "%.*s", static_cast<int>(strcspn(authority, ":/")), authority)
                    : snprintf(out, size, "%s", ctx.own_address);
  return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}

// Leaves the headers open: the caller adds its own and then the blank line. Nothing follows the
// date here, so http_date_line must supply its own line end.
void reply_head(PageWriter& out, const char* status) {
  char date[kHttpDateLineSize];
  http_date_line(date, sizeof date);
  out.printf("HTTP/1.1 %s\r\nConnection: close\r\n%s", status, date);
}

void page_header(PageWriter& out, const PageContext& ctx, int refresh_id, const char* comment,
                 bool onload) {
  reply_head(out, ctx.status);
  out.puts("Content-type: text/html\r\nPragma: no-cache\r\n");
  if (ctx.allow_origin && ctx.allow_origin[0]) {
    out.puts("Access-Control-Allow-Origin: ").html(ctx.allow_origin).puts("\r\n");
  }
  out.puts("\r\n<!DOCTYPE html>\r\n<HTML><HEAD>\n");
  if (comment) out.puts("<!--").html(comment).puts("-->\n");
  out.puts("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">\n");
  if (refresh_id != kPageUnknown) refresh_element(out, ctx, refresh_id);
  // With onload set the page must define preCheck() itself. The body and a centred block stay open
  // for the caller.
  out.printf(" <STYLE type=\"text/css\"><!--\n%s--></STYLE>\n </head><body %s><center>\n",
             style_sheet(), onload ? "onload=\"javascript:preCheck()\"" : "");
}

void page_footer(PageWriter& out) { out.puts("</body></html>\r\n\r\n"); }

void error_400(PageWriter& out) {
  error_head(out, "400 Bad Request", "400 Bad Request");
  page_footer(out);
}

void error_405(PageWriter& out, const char* allow) {
  error_head(out, "405 Method Not Allowed", "405 Method Not Allowed", allow);
  page_footer(out);
}

void error_413(PageWriter& out) {
  error_head(out, "413 Payload Too Large", "413 Payload Too Large");
  page_footer(out);
}

void error_403(PageWriter& out, const char* message) {
  reply_head(out, "403 Forbidden");
  out.puts("Content-type: text/html\r\nPragma: no-cache\r\n\r\n");
  out.printf("<HTML> 403 Forbidden <HEAD>\r\n<TITLE> Forbidden </TITLE></HEAD> <BODY BGCOLOR=\"%s\">\r\n<H1>",
             kPageBackground);
  // The message is escaped, and null gives an empty heading.
  out.html(message ? message : "").puts("</H1>\r\n");
  page_footer(out);
}

void error_404(PageWriter& out, const char* page) {
  char title[kPageUrlSize];
  snprintf(title, sizeof title, "404 %s", ui_text(kTextNotFound));
  error_head(out, "404 Not found", title);
  // The page name can come from the request, so it goes through html() here and stays out of the
  // title.
  out.puts("/").html(page ? page : "").printf(" %s\n", ui_text(kTextNotFoundLine));
  page_footer(out);
}

void html_page_title(PageWriter& out, const char* left, const char* right, const char* address,
                     const char* subtitle) {
  out.puts("<table width=\"100%\" border=\"0\" cellpadding=\"2\">");
  out.printf("<tr class=\"b1\"><th align=\"left\">%s</th><th align=\"right\">%s</th></tr>\n", left, right);
  out.printf("<tr><td align=\"left\"><B><FONT COLOR=#808080>%s</FONT></B> ", ui_text(kTextPrintServer));
  out.html(address).puts("</td><td align=\"right\">");
  if (subtitle) out.printf("<B><FONT COLOR=#808080>%s</FONT></B>", subtitle);
  out.puts("</td>\n</tbody></TABLE>\n <hr>\n");
}

namespace {

// The forms with a password or key field: they are sent over HTTPS
// whichever way their page came.
bool form_carries_secret(int id) {
  return id == kPageConfigMail || id == kPageConfigWavlan || id == kPageConfigAuthenticate ||
         id == kPageConfigProtection || (id >= kPageIpsecSaFirst && id < kPageIpsecSaFirst + 4);
}

// The forms whose values stay out of URLs: a password, key or community
// goes in the body of a POST. The trap pages (config/snmp.html and one a
// port, up to the protection page) carry the trap communities.
bool form_posts(int id) {
  // A half-open range over page ids: the order of the ids decides which pages count as trap pages,
  // so a new id placed between these two also turns to POST.
  bool traps = id >= kPageConfigSnmp && id < kPageConfigProtection;
  return form_carries_secret(id) || traps;
}

}  // namespace

int secure_page_url(char* out, size_t size, const PageContext& ctx, int id) {
  if (size == 0) return 0;
  int n = 0;
  if (!ctx.tls) {
    char host[kPageUrlSize];
    link_host(host, sizeof host, ctx);
    n = snprintf(out, size, "https://%s:%d", host, kHttpsPort);
    // A prefix that does not fit is dropped whole, and page_url overwrites it from the start. This
    // also keeps n below size, so the remaining size passed on is at least 1.
    if (n < 0 || static_cast<size_t>(n) >= size) n = 0;
  }
  return n + page_url(out + n, size - static_cast<size_t>(n), id, ctx.language);
}

// Every form goes to the same kPageConfigure target; the hidden page field from form_buttons tells
// the forms apart.
void html_form_action(PageWriter& out, const PageContext& ctx) {
  char url[kSecureUrlSize];
  if (form_carries_secret(ctx.page_id)) secure_page_url(url, sizeof url, ctx, kPageConfigure);
  else page_url(url, sizeof url, kPageConfigure, ctx.language);
  out.html(url);
}

const char* html_form_method(const PageContext& ctx) { return form_posts(ctx.page_id) ? "POST" : "GET"; }

void html_form_open(PageWriter& out, const PageContext& ctx) {
  out.puts("<FORM ACTION=\"");
  html_form_action(out, ctx);
  out.printf("\" METHOD=%s>\n", html_form_method(ctx));
  // Written after the FORM tag, so that the token is submitted with the form's fields.
  form_token_field(out);
}

void html_button_form(PageWriter& out, const PageContext& ctx, int id, const char* label,
                      const char* name) {
  char url[kPageUrlSize];
  page_url(url, sizeof url, id, ctx.language);
  out.printf("<FORM ACTION=\"%s\" METHOD=GET>", url);
  // Only buttons that lead to a page with write access carry the form token.
  if (page_access(id) == kAccessWrite) form_token_field(out);
  out.printf("<INPUT TYPE=SUBMIT VALUE=\"%s\"", label);
  if (name) out.printf(" NAME=\"%s\"", name);
  out.puts("></FORM>\n");
}

void reload_button(PageWriter& out, const PageContext& ctx) {
  html_button_form(out, ctx, ctx.page_id, ui_text(kTextReload), nullptr);
}

// Closes the table the page opened for its fields, then lays the buttons out in a new one. It ends
// the page as well, so no page_footer may follow.
void form_footer(PageWriter& out, const PageContext& ctx, int back, int next, int keep) {
  out.puts("</tbody></TABLE>\n<hr><TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  out.puts("<tr><th align=right valign=baseline>");
  form_buttons(out, ctx, next, keep);
  // The form ends in the cell of the cancel button, because reload and back are forms of their own
  // and HTML does not allow nested forms.
  out.printf("<th width=250 align=left valign=baseline><input type=reset value=\"%s\">%s</th>",
             ui_text(kTextCancel), "</FORM>\n");
  out.puts("<TH WIDTH=250 ALIGN=RIGHT VALIGN=BASELINE>");
  reload_button(out, ctx);
  if (back != kPageUnknown) {
    out.puts("</TH><TH VALIGN=BASELINE ALIGN=LEFT>");
    html_button_form(out, ctx, back, ui_text(kTextBack), nullptr);
  }
  out.puts("</TH></tbody></TABLE>\n");
  page_footer(out);
}
