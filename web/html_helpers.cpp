// Check boxes, status mask boxes, language flags and page links.
#include "web/html_helpers.h"

#include <cstdio>
#include <cstring>

#include "core/lang.h"
#include "core/ui_text_ids.h"
#include "print/velm_tables.h"
#include "web/support.h"

namespace {

constexpr int kHttpsPort = 443;
constexpr size_t kHostSize = 128;
constexpr int kFlagPitch = 50;  // flags.png: one flag every 50 pixels
constexpr int kFlagWidth = 48;
constexpr int kFlagHeight = 30;

// The printer status bits in the order the boxes stand, with their texts.
constexpr struct {
  int bit;
  // The ids rise steadily but the bits do not (0x8 has 46, 0x4 has 47), so each row carries both.
  int text;
} kStatusBoxes[] = {
    {0x8000, 37}, {0x4000, 38}, {0x400, 39}, {0x200, 40}, {0x100, 41}, {0x20, 42}, {0x10, 43},
    {0x1, 44},    {0x2, 45},    {0x8, 46},   {0x4, 47},   {0x40, 48},  {0x80, 49},
};

// Pages reached over HTTPS from the navigation: IPsec, protection and
// authentication.
bool https_page(int id) {
  return (id >= 38 && id <= 57) || id == kPageConfigProtection || id == kPageConfigAuthenticate;
}

}  // namespace

// The hidden field stands before the box because browsers send fields in document order: a box
// left checked sends off, then on, and the later value has to count. A box shown clear has no
// hidden field and, left clear, sends nothing.
void html_checkbox(PageWriter& out, const char* name, bool checked) {
  if (checked) out.printf("<INPUT TYPE=HIDDEN NAME=\"%s\" VALUE=\"off\">\n", name);
  out.printf("<INPUT NAME=\"%s\" TYPE=CHECKBOX %s VALUE=\"on\">\n", name, checked ? "CHECKED" : "");
}

void html_status_mask_boxes(PageWriter& out, const char* name, int mask) {
  for (const auto& box : kStatusBoxes) {
    // The boxes share one name and each sends its bit in decimal, for the receiver to add up: mask
    // 0x300 checks 0x200 and 0x100, which come back as 512 and 256, together 768.
    out.printf("<input type=checkbox name=\"%s%s\" %s value=%d>%s <BR>\n", "", name,
               (mask & box.bit) ? "checked" : "", box.bit, ui_text(box.text));
  }
}

void html_alert_list_boxes(PageWriter& out, const char* name, const char* list) {
  for (int code = 1; code < kVelmAlertRows; ++code) {
    const VelmAlert* alert = velm_alert(code);
    // Codes without an alert get no box; the codes after them keep their numbers.
    if (!alert) continue;
    out.printf("<input type=checkbox name=\"%s%s\" %s value=%d>", "", name, list_contains(list, code) ? "checked" : "",
               code);
    // This text comes from the printer, so it is escaped, unlike the labels from ui_text().
    out.html(alert->text).puts(" <BR>\n");
  }
}

void html_language_flags(PageWriter& out, const char* align) {
  out.puts("<TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0>\n");
  out.printf("<TR><TD ALIGN=%s HEIGHT=20>%s</TD></TR>\n", align, ui_text(kTextChooseLanguage));
  out.puts("<TR><TD><MAP NAME=\"flags\">\n");
  for (int i = 0; i < kUiLanguageCount; ++i) {
    // Flag 2 spans x 100 to 148, and the two pixels up to the next flag link nowhere. The picture
    // must hold the flags in the order of ui_languages.
    int x = kFlagPitch * i;
    out.printf("<AREA SHAPE=RECT COORDS=\"%d,0,%d,%d\" HREF=\"/index_%s.html\" TARGET=\"_parent\">\n", x,
               x + kFlagWidth, kFlagHeight, ui_languages[i].code);
  }
  out.puts("</MAP>\n<IMG SRC=\"flags.png\" USEMAP=\"#flags\" BORDER=0>\n");
  out.puts("</TD></TR></TABLE>\n");
}

void html_page_link(PageWriter& out, const PageContext& ctx, int id, const char* label,
                    bool list_item, const char* language) {
  if (list_item) out.puts("<LI>");
  out.puts("<A HREF=\"");
  // Only these pages get scheme, host and port in front of the path; other links stay on the
  // connection the page came by.
  if (https_page(id)) {
    char host[kHostSize];
    link_host(host, sizeof host, ctx);
    out.puts("https://").html(host).printf(":%d", kHttpsPort);
  }
  if (language) {
    char url[kPageUrlSize];
    page_url(url, sizeof url, id, language);
    out.puts(url);
  } else {
    out.printf("/%s", page_name(id));
  }
  out.printf("\" TARGET=\"Main\">%s</A>\n", label);
}

void html_https_link(PageWriter& out, const PageContext& ctx, int id, const char* label,
                     bool list_item) {
  char host[kHostSize];
  link_host(host, sizeof host, ctx);
  if (list_item) out.puts("<LI>");
  out.puts("<a href=\"https://").html(host);
  // The target _top replaces the whole frame set, since the index page is loaded anew; the page id
  // travels along in mf.
  out.printf(":%d/index_%s.html?mf=%d\" target=\"_top\">%s</a>\n", kHttpsPort, ctx.language, id, label);
}

void html_info_link(PageWriter& out, int id, const char* label, bool list_item) {
  if (list_item) out.puts("<LI>");
  out.printf("<A HREF=\"/%s\">%s</A>\n", page_name(id), label);
}

// Other percent signs are passed over: in "50% of %s" the search moves on to the second. One at
// the very end is followed by the terminator, so the search ends with null.
void html_text_fill(PageWriter& out, const char* text, const char* value) {
  const char* mark = strchr(text, '%');
  while (mark && mark[1] != 's' && mark[1] != 'd') mark = strchr(mark + 1, '%');
  if (!mark) {
    out.puts(text);
    return;
  }
  // The two characters of the mark are skipped; later marks stay in the text as they are. The
  // value goes out unescaped, so the caller passes it ready for HTML.
  out.write(text, static_cast<size_t>(mark - text)).puts(value).puts(mark + 2);
}
