// Page head and end, page URLs, error pages and the form end.
#include "web/page_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "core/flash.h"
#include "core/params.h"
#include "core/product.h"
#include "print/velm_tables.h"
#include "web/html_helpers.h"

namespace {

// Writes pages, links and form parts into a fixed buffer through PageWriter and searches the text
// for the expected HTML. The context supplies the addresses, the referer and the current page id
// that URLs and hidden fields are built from, and the global edition flags choose the style sheet.
// Tests that need another page put a new writer over the same buf, which overwrites the earlier
// text, so each page is checked or copied before the next is begun.
class PageFrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    memset(edition_flags, 0, sizeof edition_flags);
    ctx.own_address = "10.0.0.5";
    ctx.local_address = "10.0.0.5";
    // This id appears as the number 36 in the checks of the form footer.
    ctx.page_id = kPageConfigTcp;
  }
  void TearDown() override { memset(edition_flags, 0, sizeof edition_flags); }

  std::string text() const { return std::string(out.data(), out.length()); }

  char buf[16384];
  // No flush function is given, so the whole page has to fit in buf for a test to see all of it.
  PageWriter out{buf, sizeof buf};
  PageContext ctx;
};

bool has(const std::string& page, const std::string& piece) {
  return page.find(piece) != std::string::npos;
}

}  // namespace

TEST_F(PageFrameTest, PageUrlCarriesTheLanguage) {
  char url[kPageUrlSize];
  // The language goes before the extension, or at the end of a name that has none, as in the next
  // case. The result is the length without the closing zero.
  EXPECT_EQ(page_url(url, sizeof url, kPageConfigTcp, "de"), 19);
  EXPECT_STREQ(url, "/config/tcp_de.html");
  page_url(url, sizeof url, kPageConfigure, "fr");
  EXPECT_STREQ(url, "/cgibin/configure_fr");
  EXPECT_EQ(page_url(url, sizeof url, kPageMax, "en"), 0);
  EXPECT_STREQ(url, "");
  // Eight bytes hold "/config" and the closing zero, hence 7.
  EXPECT_EQ(page_url(url, 8, kPageConfigTcp, "de"), 7);  // cut to the buffer
}

TEST_F(PageFrameTest, HeaderWithoutRefreshHasTheStandardSheet) {
  // kPageUnknown as the target leaves no page to go to, so the head must carry no refresh.
  page_header(out, ctx, kPageUnknown, nullptr, false);
  std::string page = text();
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the page begins with this text.
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
                       "<!DOCTYPE html>",
                       0),
            0u);
  EXPECT_FALSE(has(page, "Refresh"));
  EXPECT_FALSE(has(page, "Access-Control"));
  EXPECT_TRUE(has(page, "#F1F1F1"));
  // The gap after "body" is where the onload attribute goes when the last argument is true.
  EXPECT_TRUE(has(page, "<body ><center>\n"));
}

TEST_F(PageFrameTest, StyleSheetFollowsTheEdition) {
  edition_flags[kEditionOem] = 1;
  page_header(out, ctx, kPageUnknown, nullptr, true);
  EXPECT_TRUE(has(text(), "#262626"));
  EXPECT_TRUE(has(text(), "onload=\"javascript:preCheck()\""));
  PageWriter both(buf, sizeof buf);
  edition_flags[kEditionBaseline] = 1;  // the baseline sheet wins
  page_header(both, ctx, kPageUnknown, nullptr, false);
  // text() would use the length of the first writer on a buffer that now holds another page, so
  // later pages are read through their own writer.
  std::string page(both.data(), both.length());
  EXPECT_TRUE(has(page, "#FEF5D1"));
  EXPECT_FALSE(has(page, "#262626"));
}

TEST_F(PageFrameTest, RefreshFollowsATrustedRefererElseTheOwnAddress) {
  // Scheme and host are taken from here, while the path is replaced by that of the target page.
  ctx.referer = "https://192.168.1.20/config/tcp_en.html";
  page_header(out, ctx, kPageStatusGeneral, nullptr, false);
  EXPECT_TRUE(has(text(), "CONTENT=\"5; url=https://192.168.1.20/status/general_en.html\">"));

  PageWriter own(buf, sizeof buf);
  // With no referer the URL falls back to own_address and the configured port.
  ctx.referer = "";
  param_values.http_port = 8080;
  page_header(own, ctx, kPageStatusWavelan, nullptr, false);
  EXPECT_TRUE(has(std::string(own.data(), own.length()),
                  "CONTENT=\"1; url=http://10.0.0.5:8080/status/wavelan_en.html\">"));

  PageWriter tls(buf, sizeof buf);
  // TLS switches to https and port 443, although http_port is still 8080.
  ctx.tls = true;
  page_header(tls, ctx, kPageConfigTcp, nullptr, false);
  EXPECT_TRUE(has(std::string(tls.data(), tls.length()),
                  "CONTENT=\"5; url=https://10.0.0.5:443/config/tcp_en.html\">"));
  // The fixture does not reset param_values, so the port is put back here for the tests that
  // follow.
  param_values.http_port = 80;
}

TEST_F(PageFrameTest, OutsideTextInTheHeadIsEscaped) {
  ctx.referer = "http://a\"><script>/x";
  ctx.allow_origin = "http://x\r\nSet-Cookie: a=<b>";
  page_header(out, ctx, kPageHome, "--><script>", false);
  std::string page = text();
  EXPECT_FALSE(has(page, "<script>"));
  // The host runs up to the slash before "x". Its quote becomes &quot;, so it cannot end the
  // CONTENT attribute early.
  EXPECT_TRUE(has(page, "url=http://a&quot;&gt;&lt;script&gt;/home_en.html"));
}

TEST_F(PageFrameTest, NotFoundPageEscapesTheName) {
  error_404(out, "<img src=x onerror=alert(1)>");
  std::string page = text();
  EXPECT_EQ(page.rfind("HTTP/1.1 404 Not found\r\nConnection: close\r\n", 0), 0u);
  EXPECT_TRUE(has(page, "/&lt;img src=x onerror=alert(1)&gt; has not been found on this server."));
  EXPECT_TRUE(has(page, "</body></html>\r\n\r\n"));
}

// Every error page speaks HTTP/1.1 with the close; a 405 names the
// methods its page takes.
TEST_F(PageFrameTest, ErrorStatusLines) {
  struct Case {
    // Lambdas without captures convert to this pointer type, which lets error functions with
    // different arguments share one table.
    void (*write)(PageWriter&);
    const char* head;
  } cases[] = {
      {[](PageWriter& o) { error_400(o); }, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-type"},
      {[](PageWriter& o) { error_403(o, "HTTPS access is required"); },
       "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-type"},
      {[](PageWriter& o) { error_405(o, "POST, OPTIONS"); },
       "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nAllow: POST, OPTIONS\r\nContent-type"},
  };
  for (const Case& c : cases) {
    PageWriter page(buf, sizeof buf);
    c.write(page);
    // Each head runs on to "Content-type", so an extra line before it, or a missing Allow line for
    // the 405, breaks the match.
    EXPECT_EQ(std::string(page.data(), page.length()).rfind(c.head, 0), 0u) << c.head;
  }
  PageWriter e403(buf, sizeof buf);
  error_403(e403, "HTTPS access is required");
  EXPECT_TRUE(has(std::string(e403.data(), e403.length()), "<H1>HTTPS access is required</H1>"));
}

TEST_F(PageFrameTest, FormFooterCases) {
  struct Case {
    // kPageUnknown leaves a button out. A keep page also replaces the current id in the hidden
    // page field: with 40 the field says 40, otherwise 36 from the context.
    int back, next, keep;
    const char* page_field;
    bool keep_button, next_button, back_button;
  } cases[] = {
      {kPageUnknown, kPageUnknown, kPageUnknown, "value=\"36\"", false, false, false},
      {kPageUnknown, kPageUnknown, 40, "value=\"40\"", true, false, false},
      {kPageUnknown, 41, kPageUnknown, "value=\"36\"", false, true, false},
      {kPageHome, 41, 40, "value=\"40\"", true, true, true},
  };
  for (const Case& c : cases) {
    PageWriter form(buf, sizeof buf);
    form_footer(form, ctx, c.back, c.next, c.keep);
    std::string page(form.data(), form.length());
    EXPECT_TRUE(has(page, std::string("<input type=hidden name=\"page\" ") + c.page_field));
    // Comparing with the flag also proves that a button which is not wanted is absent.
    EXPECT_EQ(has(page, "name=\"S_K_P\""), c.keep_button);
    EXPECT_EQ(has(page, "name=\"S_S_P\" value=\"Continue\""), c.next_button);
    EXPECT_EQ(has(page, "<input type=hidden name=\"next\" value=\"41\">"), c.next_button);
    EXPECT_EQ(has(page, "VALUE=\"Back\""), c.back_button);
    EXPECT_TRUE(has(page, "<FORM ACTION=\"/config/tcp_en.html\" METHOD=GET>"));  // reload
    // The closing text is 18 characters long: 14 of tags and two line ends.
    EXPECT_EQ(page.substr(page.size() - 18), "</body></html>\r\n\r\n");
  }
}

TEST_F(PageFrameTest, CheckboxesAndStatusMask) {
  html_checkbox(out, "lp1_banner", false);
  EXPECT_EQ(text(), "<INPUT NAME=\"lp1_banner\" TYPE=CHECKBOX  VALUE=\"on\">\n");
  PageWriter on(buf, sizeof buf);
  // Browsers send nothing for an unchecked box. The hidden "off" makes clearing a box that was on
  // visible to the server; a box that starts off needs none.
  html_checkbox(on, "lp1_banner", true);
  EXPECT_EQ(std::string(on.data(), on.length()),
            "<INPUT TYPE=HIDDEN NAME=\"lp1_banner\" VALUE=\"off\">\n"
            "<INPUT NAME=\"lp1_banner\" TYPE=CHECKBOX CHECKED VALUE=\"on\">\n");
  PageWriter mask(buf, sizeof buf);
  // As an int16_t this is -32768, yet the box must carry 32768. Only the top bit is set, so
  // exactly one box may be checked.
  html_status_mask_boxes(mask, "nf1_mask", static_cast<int16_t>(0x8000));
  std::string boxes(mask.data(), mask.length());
  size_t first = boxes.find("checked");
  EXPECT_EQ(boxes.find("checked", first + 1), std::string::npos);
  EXPECT_TRUE(has(boxes, "name=\"nf1_mask\" checked value=32768>Miscellaneous error <BR>"));
}

// The alert boxes offer the codes mirrored from the printer, and only those
// (a row not mirrored, or a code outside 1..63, has none), labelled with the
// printer's escaped text and checked as the stored list says.
TEST_F(PageFrameTest, AlertBoxesOfferTheMirroredCodes) {
  // The alert table is global and outside the fixture's reset, so the test clears it before and
  // after use.
  memset(velm_alerts, 0, sizeof velm_alerts);
  velm_alerts[0] = {0, 1, 0, "", 0, ""};
  velm_alerts[1] = {1, 1, 0, "Paper jam", 3, ""};
  velm_alerts[7] = {7, 0, 0, "<b>Fuser</b> & co", 0, ""};
  velm_alerts[63] = {63, 0, 0, "Last", 0, ""};
  // The code field is 0 although the row is 12, which makes it a row that was not mirrored.
  velm_alerts[12] = {0, 1, 0, "never mirrored", 0, ""};
  const struct {
    const char* list;
    bool checked[3];  // codes 1, 7, 63
  } cases[] = {
      {nullptr, {false, false, false}}, {"", {false, false, false}},     {"7", {false, true, false}},
      {"1,63,", {true, false, true}},   {"17,71,163", {false, false, false}}, {"x,1", {true, false, false}},
  };
  const int codes[] = {1, 7, 63};
  for (const auto& c : cases) {
    PageWriter boxes(buf, sizeof buf);
    html_alert_list_boxes(boxes, "nf1_mail_list1", c.list);
    std::string page(boxes.data(), boxes.length());
    SCOPED_TRACE(c.list ? c.list : "null");
    EXPECT_FALSE(has(page, "never mirrored"));
    EXPECT_FALSE(has(page, "value=0>"));
    EXPECT_TRUE(has(page, "value=7>&lt;b&gt;Fuser&lt;/b&gt; &amp; co <BR>\n"));
    for (int i = 0; i < 3; ++i) {
      // An unchecked box leaves two spaces before "value", so this exact text tells the two states
      // apart.
      std::string box = std::string("name=\"nf1_mail_list1\" ") + (c.checked[i] ? "checked" : "") + " value=" +
                        std::to_string(codes[i]) + ">";
      EXPECT_TRUE(has(page, box)) << box << " in " << page;
    }
  }
  EXPECT_EQ(velm_alert(0), nullptr);
  EXPECT_EQ(velm_alert(64), nullptr);
  EXPECT_EQ(velm_alert(12), nullptr);
  EXPECT_EQ(velm_alert(7), &velm_alerts[7]);
  memset(velm_alerts, 0, sizeof velm_alerts);
}

TEST_F(PageFrameTest, LanguageFlagsMatchTheImageLayout) {
  html_language_flags(out, "LEFT");
  std::string page = text();
  // The first area starts at 0 and the last ends at 498, the full width of flags.png.
  EXPECT_TRUE(has(page, "COORDS=\"0,0,48,30\" HREF=\"/index_en.html\" TARGET=\"_parent\""));
  EXPECT_TRUE(has(page, "COORDS=\"450,0,498,30\" HREF=\"/index_kr.html\""));
  EXPECT_TRUE(has(page, "<IMG SRC=\"flags.png\" USEMAP=\"#flags\" BORDER=0>"));
}

TEST_F(PageFrameTest, LinksNameTheRefererHostOnlyWhenTrusted) {
  // The https links keep this host but not its port: 8080 gives way to 443.
  ctx.referer = "http://printer.local:8080/links_en.html";
  html_page_link(out, ctx, kPageConfigProtection, "Protection", true, "en");
  // Without the secure flag the link stays relative, and a null language leaves the suffix out.
  html_page_link(out, ctx, kPageHome, "Home", false, nullptr);
  html_https_link(out, ctx, kPageConfigTcp, "TCP/IP", false);
  html_info_link(out, kPageInfo, "Info", true);
  EXPECT_EQ(text(),
            "<LI><A HREF=\"https://printer.local:443/config/protection_en.html\" TARGET=\"Main\">Protection</A>\n"
            "<A HREF=\"/home.html\" TARGET=\"Main\">Home</A>\n"
            "<a href=\"https://printer.local:443/index_en.html?mf=36\" target=\"_top\">TCP/IP</a>\n"
            "<LI><A HREF=\"/info\">Info</A>\n");
  PageWriter own(buf, sizeof buf);
  ctx.referer = "";
  html_https_link(own, ctx, kPageConfigTcp, "TCP/IP", true);
  EXPECT_TRUE(has(std::string(own.data(), own.length()), "<LI><a href=\"https://10.0.0.5:443/index_en.html?mf=36\""));
}
