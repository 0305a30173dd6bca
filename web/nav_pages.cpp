// The navigation frame, the home page, the manuals and open-source pages
// and the footer. The links of the navigation are one table of rows, each
// with the condition under which the edition and device show it.
#include "web/pages.h"

#include <cstring>

#include "core/lang.h"
#include "core/maker.h"
#include "core/params.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "net/if.h"
#include "print/peripheral.h"
#include "print/port.h"
#include "web/html_helpers.h"
#include "web/support.h"

namespace {

// Our own pages for the contacts of core/maker.h.
constexpr const char* kMakerBaselineDocs = "http://www.hestrel.example/docs/baseline/";
constexpr const char* kMakerGuarantee = "http://www.hestrel.example/guarantee/";
constexpr const char* kMakerSupportContacts = "http://www.hestrel.example/support/";
constexpr const char* kMakerSalesContacts = "http://www.hestrel.example/sales/";
constexpr const char* kOpenSourceMail = "opensource@hestrel.example";

// One block of the OEM home page; title is a ui_text id. A null office makes oem_regions print the
// dealer notice and skip mail and web, so those may be null in such a row and must be set in the
// others.
struct Region {
  int title;
  const char* office;  // firm and cities; null for the dealer notice
  const char* mail;
  const char* web;
};
constexpr Region kOemRegions[] = {
    {21, "Hestrel Europe &ndash; Northbay, Westhaven", "emea@hestrel.example", "http://emea.hestrel.example/"},
    {24, "Hestrel Americas &ndash; Eastport, Lakeview", "americas@hestrel.example",
     "http://americas.hestrel.example/"},
    {25, nullptr, nullptr, nullptr},
};

// The condition of a navigation row. gate_open evaluates it while the frame is being written, so a
// changed parameter or interface shows up when the frame is next loaded, with no state kept here.
enum class Gate : uint8_t {
  ALWAYS,
  WLAN,          // a WLAN interface exists
  IPV6,          // parameter ipv6 on
  IPSEC,         // parameter ipsec on
  NOT_BASELINE,  // edition flag 13 clear
  NOT_OEM,       // edition flag 9 clear
};

// A row takes its wording from one of two places: a nonzero text is a ui_text id and label stays
// null, while text 0 uses label, which is the same in every language. A row with text 0 and a null
// label would hand a null string to html_page_link.
struct NavLink {
  int id;
  int text;           // 0: label holds the text
  const char* label;
  Gate gate;
};

// Rows appear in table order. The IPv6 and IPsec status pages are listed only while their
// parameter is on; their configuration pages below are ungated, so they stay reachable while the
// feature is off.
constexpr NavLink kStatusLinks[] = {
    {kPageStatusGeneral, 51, nullptr, Gate::ALWAYS},
    {kPageStatusWavelan, 57, nullptr, Gate::WLAN},
    {kPageStatusPport, 58, nullptr, Gate::ALWAYS},
    {kPageStatusIpv6, 0, "IPv6", Gate::IPV6},
    {kPageStatusIpsec, 0, "IPsec", Gate::IPSEC},
    {kPageStatusBonjour, 0, "Bonjour", Gate::ALWAYS},
    {kPageStatusMail, 59, nullptr, Gate::NOT_BASELINE},
    {kPageStatusJobs, 60, nullptr, Gate::NOT_BASELINE},
};

// These rows come before the protection link. That link is written by html_https_link rather than
// html_page_link, so it cannot be a row here and splits the configuration list into two tables.
constexpr NavLink kConfigLinks[] = {
    {kPageConfigGeneral, 51, nullptr, Gate::ALWAYS},
    {kPageConfigWavlan, 57, nullptr, Gate::WLAN},
    {kPageConfigPprinter, 58, nullptr, Gate::NOT_OEM},
    {kPageConfigTcp, 62, nullptr, Gate::ALWAYS},
    {kPageConfigIpv6, 63, nullptr, Gate::ALWAYS},
    {kPageConfigIpsec, 0, "IPsec", Gate::ALWAYS},
    {kPageConfigBonjour, 0, "Bonjour", Gate::ALWAYS},
    {kPageConfigDns, 64, nullptr, Gate::NOT_BASELINE},
    {kPageConfigMail, 59, nullptr, Gate::NOT_BASELINE},
    {kPageConfigThinprint, 0, "ThinPrint&#174;", Gate::NOT_BASELINE},
    {kPageConfigNtp, 65, nullptr, Gate::NOT_BASELINE},
    {kPageConfigNotify, 66, nullptr, Gate::NOT_BASELINE},
};

// After the protection link, which reopens the interface over HTTPS.
constexpr NavLink kConfigLinksAfterProtection[] = {
    {kPageConfigLprinter1, 68, nullptr, Gate::NOT_BASELINE},
    {kPageConfigCerts, 69, nullptr, Gate::NOT_BASELINE},
};

bool flag(EditionFlag f) { return edition_flags[f] != 0; }

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new Gate missing here. The return after it hides a row whose gate matches no case.
bool gate_open(Gate gate) {
  switch (gate) {
    case Gate::ALWAYS: return true;
    case Gate::WLAN: return net_wlan_mode() != 0;
    case Gate::IPV6: return param_values.ipv6 != 0;
    case Gate::IPSEC: return param_values.ipsec != 0;
    case Gate::NOT_BASELINE: return !flag(kEditionBaseline);
    case Gate::NOT_OEM: return !flag(kEditionOem);
  }
  return false;
}

// The table is taken by reference to keep its length N in the type; passed as a plain pointer, it
// could not be looped over this way.
template <size_t N>
void nav_links(PageWriter& out, const PageContext& ctx, const NavLink (&links)[N]) {
  for (const NavLink& link : links) {
    if (!gate_open(link.gate)) continue;
    html_page_link(out, ctx, link.id, link.text ? ui_text(link.text) : link.label, true, ctx.language);
  }
}

// Closes the list before it and opens the next one, so a UL must already be open when it is
// called. get_links opens the first and closes the last; each heading in between keeps the pairs
// balanced.
void nav_heading(PageWriter& out, int text) { out.printf("<BR></UL><H3>%s</H3><UL>\n", ui_text(text)); }

// The two label editions get no logo. The plain edition's logo links to the maker's site; another
// edition shows a picture by WLAN mode if there is one: mode 1 gives tdxwlan.png, any other
// nonzero mode tdxlan.png.
void nav_logo(PageWriter& out) {
  if (flag(kEditionLabel) || flag(kEditionLabelMaker)) return;
  if (edition_is_plain(edition_flags)) {
    out.printf("<A HREF=\"%s\" TARGET=\"_blank\"><IMG SRC=\"logo1.png\" BORDER=\"0\"></A>\n", kMakerWeb);
  } else if (net_wlan_mode() != 0) {
    out.printf("<img src=\"tdx%slan.png\" border=\"0\">\n", net_wlan_mode() == 1 ? "w" : "");
  } else {
    out.puts("<IMG SRC=\"logo1.png\" BORDER=\"0\">\n");
  }
}

// Both conditions concern port 0 and both must hold before nav_general offers the link to the
// printer's own pages.
bool printer_has_own_pages() {
  return port_has_http(0) && port_has_own_services(0);
}

// The baseline edition has one address for every language, so it is tested first. Otherwise en and
// jp have their own directories, and any other language, de included, gets the de one.
const char* manuals_url(const char* language) {
  if (flag(kEditionBaseline)) return kMakerBaselineDocs;
  if (strcmp(language, "en") == 0) return "http://www.hestrel.example/en/downloads/";
  if (strcmp(language, "jp") == 0) return "http://www.hestrel.example/jp/downloads/";
  return "http://www.hestrel.example/de/downloads/";
}

void nav_general(PageWriter& out, const PageContext& ctx) {
  html_page_link(out, ctx, kPageHome, ui_text(kTextHome), true, ctx.language);
  if (printer_has_own_pages())
    out.printf("<LI><A HREF=/%s/ TARGET=\"_blank\">%s</A>\n", "peripheral", ui_text(kTextPrinter));
  // The manuals entry has three outcomes. OEM without the label maker flag links to the local
  // manuals page; an edition with neither the label nor the OEM flag links to the maker's site;
  // the rest, such as OEM with the label maker flag, show no entry.
  if (flag(kEditionOem) && !flag(kEditionLabelMaker)) {
    html_page_link(out, ctx, kPageManuals, ui_text(kTextManuals), true, ctx.language);
  } else if (!flag(kEditionLabel) && !flag(kEditionOem)) {
    out.printf("<LI><A HREF=\"%s\" TARGET=\"_blank\">%s</A>\n", manuals_url(ctx.language),
               ui_text(kTextManuals));
  }
  if (!flag(kEditionOem)) html_page_link(out, ctx, kPageOpensrc, ui_text(kTextOpenSource), true, ctx.language);
}

void nav_actions(PageWriter& out, const PageContext& ctx) {
  nav_heading(out, kTextActions);
  html_page_link(out, ctx, kPageActionRestart, ui_text(kTextRestart), true, ctx.language);
  html_page_link(out, ctx, kPageActionDefault, ui_text(kTextDefaults), true, ctx.language);
  // Baseline goes straight to the kPageUpdate1 page, the other editions to kPageUpdate; the
  // wording changes along with the target.
  if (flag(kEditionBaseline)) {
    html_page_link(out, ctx, kPageUpdate1, ui_text(kTextStandardUpdate), true, ctx.language);
  } else {
    html_page_link(out, ctx, kPageUpdate, ui_text(kTextDownloadArea), true, ctx.language);
  }
}

void label_rows(PageWriter& out) {
  out.puts("&nbsp;<br><TABLE BORDER=\"0\" WIDTH=\"600\"><tbody>\n");
  // An own-label edition shows the manufacturer and model of the printer on port 0 in place of the
  // maker's logo and contacts. Both names go through html(), unlike the fixed texts written with
  // printf.
  if (flag(kEditionLabelOwn)) {
    out.puts("<tr height=\"100\"><td align=center><font size=7>").html(port_manufacturer(0));
    out.puts("</font></td></tr>\n<tr height=\"100\"><td align=center><font size=5>").html(port_model(0));
    out.puts("</font></td></tr>\n");
  } else {
    out.puts("<tr><td><IMG SRC=\"logo2.png\" BORDER=\"0\"></td></tr>\n");
    out.printf("<tr><td>%s<br>%s<br>%s</td></tr>\n", ui_text(kTextMakerFirm), ui_text(kTextMakerAddress), kMakerPhone);
    out.puts("<tr><td><IMG SRC=\"logo4.png\" BORDER=\"0\"></td></tr>\n");
    out.printf("<tr><td>%s <a href=\"mailto:%s\">%s</a> %s <a href=\"%s\" target=\"_blank\">%s</a></td></tr>\n",
               ui_text(22), kMakerMail, kMakerMail, ui_text(23), kMakerSupportContacts, kMakerSupportContacts);
    out.printf("<tr><td>%s <a href=\"mailto:%s\">%s</a> %s <a href=\"%s\" target=\"_blank\">%s</a></td></tr>\n",
               ui_text(22), kOpenSourceMail, kOpenSourceMail, ui_text(23), kMakerWeb, kMakerWeb);
  }
  out.puts("</tbody></TABLE>\n");
}

// Writes rows only; get_home supplies the table around them. The numbers count up from 1 in table
// order, so reordering kOemRegions renumbers the page.
void oem_regions(PageWriter& out) {
  int number = 1;
  for (const Region& r : kOemRegions) {
    out.printf("<tr><th width=20 align=left><h3>%d</h3></th><th align=left><h3>%s</h3></th></tr>\n", number++,
               ui_text(r.title));
    // Leaves before the row that prints office, mail and web, which are null for the dealer
    // notice.
    if (!r.office) {
      out.printf("<tr><td></td><td>%s</td></tr>\n", ui_text(kTextDealerNotice));
      continue;
    }
    out.printf("<tr><td></td><td>%s<br>%s <a href=\"mailto:%s\">%s</a><br>%s <a href=\"%s\" "
               "target=\"_blank\">%s</a></td></tr>\n",
               r.office, ui_text(22), r.mail, r.mail, ui_text(23), r.web, r.web);
  }
}

// The address appears twice, as link target and as visible text, and is written unescaped. Pass
// constants such as those above; a configurable address needs html(), as info_notice does it.
void contact_link_row(PageWriter& out, int label, const char* url) {
  out.printf("<tr><td colspan=3><b>%s</b> <a href=\"%s\" target=\"_blank\">%s</a></td></tr>\n", ui_text(label),
             url, url);
}

void maker_contacts(PageWriter& out) {
  // Both branches leave a cell open for the language flags, which is closed right after them. The
  // plain edition spans all three columns with it; the others use one column for the logo and two
  // for the flags.
  if (edition_is_plain(edition_flags)) {
    out.puts("<TR valign=\"middle\"><TD height=\"60\" COLSPAN=\"3\" align=\"left\">");
  } else {
    out.puts("<TR valign=bottom><TD height=\"180\"><IMG SRC=\"logo2.png\" BORDER=\"0\"></TD><TD COLSPAN=2>\n");
  }
  html_language_flags(out, "LEFT");
  out.puts("</TD></TR>\n<tr><td height=\"20\">&nbsp;</td></tr>\n");
  out.printf("<tr><td colspan=3><b>%s</b><br>%s<br>%s</td></tr>\n", ui_text(kTextMakerFirm), ui_text(kTextMakerAddress),
             ui_text(29));
  out.printf("<tr><td colspan=3><table border=0><tr><td>%s</td><td>%s</td></tr><tr><td>%s</td><td>%s</td></tr>"
             "<tr><td>%s</td><td>%s</td></tr></table></td></tr>\n",
             ui_text(30), kMakerPhone, ui_text(31), kMakerFax, ui_text(32), kMakerSupport);
  out.printf("<tr><td colspan=3><table border=0><tr><td>%s</td><td><a href=\"mailto:%s\">%s</a></td></tr>"
             "<tr><td>%s</td><td><a href=\"%s\" target=\"_blank\">%s</a></td></tr></table></td></tr>\n",
             ui_text(22), kMakerMail, kMakerMail, ui_text(23), kMakerWeb, kMakerWeb);
  contact_link_row(out, 33, kMakerGuarantee);
  contact_link_row(out, 34, kMakerSupportContacts);
  contact_link_row(out, 35, kMakerSalesContacts);
}

bool web_url(const char* url) {
  return strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0;
}

// The owner's notice: both values are settings, so both are escaped, and
// only a web address becomes a link (no javascript: or data: targets).
void info_notice(PageWriter& out) {
  const char* text = param_values.info_txt ? param_values.info_txt : "";
  const char* url = param_values.info_url ? param_values.info_url : "";
  // With neither value set, not even the rule is written. A text without an address ends after the
  // text; an address without a text still gets the rule and an empty bold element.
  if (!text[0] && !url[0]) return;
  out.puts("<hr><br><b>").html(text).puts("</b>\n");
  if (!url[0]) return;
  if (!web_url(url)) {
    out.puts("<br>").html(url).puts("\n");
    return;
  }
  out.puts("<br><a href=\"").html(url).puts("\" target=\"_blank\">").html(url).puts("</a>\n");
}

}  // namespace

// Writes the frame from top to bottom. page_header leaves a centred block open, which is closed
// here after the logo, and the H3 stays open until the optional WLAN picture has been placed in
// it. kPageUnknown as refresh id means that the frame does not reload itself.
void get_links(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  nav_logo(out);
  out.printf("</CENTER>\n<H3>%s", ui_text(kTextGeneral));
  // nav_logo writes nothing for the label maker edition, so its WLAN picture goes into the first
  // heading: wlan.png for mode 1, lan.png for another nonzero mode.
  if (flag(kEditionLabelMaker) && net_wlan_mode() != 0)
    out.printf("<img src=\"%slan.png\" border=\"0\" align=\"right\">\n", net_wlan_mode() == 1 ? "w" : "");
  out.puts("</H3><UL PLAIN>\n");
  nav_general(out, ctx);
  nav_heading(out, kTextStatus);
  nav_links(out, ctx, kStatusLinks);
  nav_heading(out, kTextConfiguration);
  nav_links(out, ctx, kConfigLinks);
  html_https_link(out, ctx, kPageConfigProtection, ui_text(kTextProtection), true);
  nav_links(out, ctx, kConfigLinksAfterProtection);
  nav_actions(out, ctx);
  out.puts("</UL>\n");
  page_footer(out);
}

// The label flag is tested before the OEM flag and wins when both are set. label_rows writes a
// complete table of its own, while oem_regions and maker_contacts write only rows for the table
// opened here. The owner's notice follows in every edition.
void get_home(WebSession& s, PageWriter& out) {
  page_header(out, s.page_context(), kPageUnknown, nullptr, false);
  if (flag(kEditionLabel)) label_rows(out);
  out.puts("&nbsp;<br><TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody>\n");
  if (flag(kEditionLabel)) {
    // the label edition's contacts stand above
  } else if (flag(kEditionOem)) {
    // OEM with the label maker flag names no contacts, so the table stays empty.
    if (!flag(kEditionLabelMaker)) oem_regions(out);
  } else {
    maker_contacts(out);
  }
  out.puts("</tbody></TABLE>\n");
  info_notice(out);
  page_footer(out);
}

// The page that nav_general links for OEM editions without the label maker flag. The home address
// is built in the session's language, so following it from the text does not switch languages.
void get_manuals(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextGeneral), ui_text(kTextManuals), ctx.local_address, nullptr);
  char home[kPageUrlSize];
  page_url(home, sizeof home, kPageHome, ctx.language);
  out.printf("<TABLE><tr><td width=600>%s<p>\n", ui_text(76));
  html_text_fill(out, ui_text(77), home);
  out.puts("</td></tr></TABLE>\n");
  page_footer(out);
}

// Apart from the left title, the page's own wording is fixed English whatever the session's
// language. The mail address comes from kOpenSourceMail, which label_rows also prints, so both
// change together.
void get_opensrc(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextGeneral), "Open Source Software", ctx.local_address, nullptr);
  out.puts("<TABLE><tr><td width=860 align=left>\n<h4> Disclaimer </h4>\n"
           "<p>This product was developed by Hestrel Corporation and uses software licensed under various "
           "open-source licences.</p>\n<p>The software listed below is used unchanged or modified, in whole or "
           "in part; its licences are provided below.</p>\n<h4> GNU Licenses </h4>\n"
           "<p>Hestrel Corporation will provide the corresponding source code on request. Send the request by "
           "post to Hestrel Corporation, Open Source, 12 Harbour Road, Northbay, or by e-mail to ");
  out.printf("<a href=\"mailto:%s\">%s</a>. ", kOpenSourceMail, kOpenSourceMail);
  out.puts("Name the product and its firmware version and give your contact details; we charge for the data "
           "carrier, shipping and handling. This offer holds for three years.</p>\n"
           "<p><a href=\"licenses/lgplv21.txt\" target=\"licence\">GNU LESSER GENERAL PUBLIC LICENSE Version 2.1 "
           "(LGPL v2.1)</a><br>glibc<br>libintl</p>\n"
           "<p><a href=\"licenses/gplv2.txt\" target=\"licence\">GNU GENERAL PUBLIC LICENSE Version 2 (GPL v2)</a>"
           "<br>U-Boot<br>Linux kernel</p>\n<h4> Further Licenses </h4>\n"
           "<p><a href=\"licenses/openSSLtoolkit.txt\" target=\"licence\">OpenSSL toolkit</a><br>"
           "<a href=\"licenses/wpasupplicant.txt\" target=\"licence\">wpa_supplicant</a></p>\n"
           "</td></tr></TABLE>\n");
  page_footer(out);
}

void get_copyright(WebSession& s, PageWriter& out) {
  page_header(out, s.page_context(), kPageUnknown, nullptr, false);
  out.puts("<hr><small>&copy; Hestrel Corporation. All rights reserved.</small>\n");
  page_footer(out);
}
