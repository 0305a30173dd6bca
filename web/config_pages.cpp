// The configuration forms of the device's general, IPv4, IPv6, DNS, time,
// Bonjour and protection settings. Each field carries the name of the
// parameter it sets; cgibin/configure stores what comes back.
#include <cstdio>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "net/address.h"
#include "net/if.h"
#include "print/port.h"
#include "services/address/time_zones.h"
#include "web/form_rows.h"
#include "web/html_helpers.h"
#include "web/pages.h"

namespace {

// Writes one settings form per get_config function, all along the same path: config_page_start
// opens the page and form, form_table_head sets the columns, the rows follow and form_end writes
// the footer. Most rows look up their stored text by parameter name through the form_rows helpers;
// others take param_values directly. Edition flags and product parameters decide which rows
// appear, so a form may lack fields that another edition has.
constexpr const char* kHttpsRequired = "HTTPS access is required";
constexpr int kAllowedHosts = 8;

struct ModeOption {
  int mode;
  const char* text;
  bool label_printer;  // left out of the label edition
};
// The table order is the order of the list on the page; mode is what param_values.sp_mode is
// compared with.
constexpr ModeOption kStatusPageModes[] = {
    {kModeAuto, "Auto", false},        {kModeAscii, "ASCII", false},      {kModePostScript, "PostScript", false},
    {kModeDatamax, "DATAMAX", true},   {kModeTaldrixZ, "Taldrix-Z", true}, {9, "EPL2", true},
};

bool flag(EditionFlag f) { return edition_flags[f] != 0; }

void form_end(WebSession& s, PageWriter& out) {
  form_footer(out, s.page_context(), kPageUnknown, kPageUnknown, kPageUnknown);
}

void status_page_mode_row(PageWriter& out) {
  out.printf("<TR><TD>%s<TD><SELECT NAME=\"sp_mode\" SIZE=1>\n", ui_text(130));
  for (const ModeOption& m : kStatusPageModes) {
    // With the label flag set only Auto, ASCII and PostScript are offered.
    if (m.label_printer && flag(kEditionLabel)) continue;
    // The option has no VALUE, so the browser sends its visible text: changing a text in the table
    // also changes what is posted as sp_mode.
    out.printf("<OPTION %s>%s\n", param_values.sp_mode == m.mode ? "SELECTED" : "", m.text);
  }
  out.puts("</SELECT>\n");
}

void language_row(PageWriter& out) {
  // The parameter may be null; the empty text keeps strncmp from reading through a null pointer.
  const char* current = param_values.language ? param_values.language : "";
  out.printf("<TR><TD>%s<TD><SELECT NAME=\"language\" SIZE=1>\n", ui_text(132));
  for (const UiLanguage& l : ui_languages) {
    // Only the first two characters count, so a stored "de-AT" would still select the code "de".
    out.printf("<OPTION VALUE=\"%s\" %s>%s\n", l.code, strncmp(current, l.code, 2) == 0 ? "SELECTED" : "",
               l.name);
  }
  out.puts("</SELECT>\n");
}

// The row helpers leave their last cell and row open; this closes them and therefore comes after
// the last row, before form_end.
void network_tail(PageWriter& out) { out.puts("</TD></TR>"); }

}  // namespace

void get_config_general(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextGeneral), nullptr);
  out.puts("<BR>\n<table border=\"0\" cellpadding=\"2\" width=\"80%\"><tbody valign=\"center\">\n");
  // The 0 ends the list for form_table_head and is no column; each width array on these pages
  // needs it.
  static constexpr int kWidths[] = {200, 250, 0};
  form_table_head(out, kWidths);
  form_input_row(out, ui_text(83), "sys_descr", 32, 128);
  if (!flag(kEditionOem)) status_page_mode_row(out);
  if (!flag(kEditionBaseline)) form_input_row(out, ui_text(131), "info_txt", 32, 64);
  language_row(out);
  form_checkbox_row(out, ui_text(133), "hp_jetadmin");
  // The monitor switch is offered only when the product has more than one printer port and is not
  // the OEM edition.
  if (!flag(kEditionOem) && product_params.printer_ports > 1) {
    out.printf("<TR><TD>%s<TD>", ui_text(135));
    html_checkbox(out, "epson_monitor", param_values.epson_monitor != 0);
  }
  out.printf("<TR><TD>%s<TD ALIGN=LEFT><INPUT NAME=\"job_rcvtmout\" VALUE=\"%d\" SIZE=4 MAXLENGTH=4>\n",
             ui_text(136), param_values.job_rcvtmout);
  form_end(s, out);
}

void get_config_tcp(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextTcpIp), nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {200, 400, 0};
  form_table_head(out, kWidths);
  form_input_row(out, ui_text(kTextIpAddress), "ip_addr", 15, 15);
  // form_input_row leaves its cell open, so the blank and the note on how the address was set land
  // beside the address field. Another row put in between would move the note to that row.
  out.puts("&nbsp;");
  if (param_values.ip_set_by != 0) out.printf("(%s)", ip_set_by_text(param_values.ip_set_by, kTextUtf8));
  form_input_row(out, ui_text(kTextSubnetMask), "ip_mask", 15, 15);
  form_input_row(out, ui_text(kTextGateway), "ip_gate", 15, 15);
  form_input_row(out, ui_text(146), "sys_name", 32, 64);
  form_input_row(out, ui_text(147), "sys_location", 32, 64);
  form_input_row(out, ui_text(148), "sys_contact", 32, 64);
  form_checkbox_row(out, ui_text(149), "ip_dhcp");
  if (!flag(kEditionBaseline)) form_checkbox_row(out, ui_text(150), "ip_bootp");
  form_checkbox_row(out, ui_text(151), "ip_zconf");
  if (!flag(kEditionBaseline)) form_checkbox_row(out, ui_text(152), "ip_auto_gate");
  network_tail(out);
  form_end(s, out);
}

// The IPv6 rows are read from the live values: products without IPv6 keep
// them hidden from the store, and the page still shows what is in effect.
void get_config_ipv6(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextIpv6), nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {130, 130, 0};
  form_table_head(out, kWidths);
  // Only the switch is left out of the baseline edition; the address, gateway and prefix rows
  // below are written in every edition.
  if (!flag(kEditionBaseline)) {
    out.puts("<TR><TD>IPv6<TD>");
    html_checkbox(out, "ipv6", param_values.ipv6 != 0);
  }
  // Both address texts may be null in param_values, and the empty text then gives an empty field.
  form_input_value_row(out, ui_text(153), "ipv6_addr", param_values.ipv6_addr ? param_values.ipv6_addr : "", 40, 40);
  form_input_value_row(out, ui_text(154), "ipv6_gate", param_values.ipv6_gate ? param_values.ipv6_gate : "", 40, 40);
  char length[8];
  // The row helper takes text, so the number is printed first: 64 becomes "64". The buffer holds
  // seven digits and the terminator.
  snprintf(length, sizeof length, "%u", param_values.ipv6_plen);
  form_input_value_row(out, ui_text(155), "ipv6_plen", length, 5, 5);
  out.printf("<TR><TD>%s<TD>", ui_text(156));
  html_checkbox(out, "ipv6_auto", param_values.ipv6_auto != 0);
  network_tail(out);
  form_end(s, out);
}

void get_config_dns(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextDns), nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {130, 130, 0};
  form_table_head(out, kWidths);
  form_checkbox_row(out, ui_text(kTextDns), "dns");
  form_input_row(out, ui_text(254), "dns_domain", 15, 255);
  form_input_row(out, ui_text(255), "dns_primary", 15, 15);
  form_input_row(out, ui_text(256), "dns_secondary", 15, 15);
  network_tail(out);
  form_end(s, out);
}

void get_config_ntp(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextTime), nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {130, 130, 0};
  form_table_head(out, kWidths);
  form_checkbox_row(out, ui_text(272), "sntp");
  form_input_row(out, ui_text(273), "sntp_server", 15, 255);
  out.printf("<TR><TD>%s<TD><SELECT NAME=\"time_zone\" SIZE=1>\n", ui_text(274));
  const char* current = param_values.time_zone ? param_values.time_zone : "";
  // Option groups cannot nest, so each header first closes the group before it. The flag skips
  // that for the first header, and the check after the loop closes the last group.
  bool open = false;
  for (const TimeZone& zone : kTimeZones) {
    if (zone.is_header()) {
      if (open) out.puts("</optgroup>\n");
      out.puts("<optgroup label=\"").html(zone.offset).puts("\">\n");
      open = true;
      continue;
    }
    const char* name = zone.display_name();
    // The whole display name is compared, and as the option has no VALUE that same name is what
    // the browser posts. The time_zone parameter must therefore hold the display name for its
    // option to be selected again.
    out.puts("<option label=\"").html(name).printf("\" %s>", strcmp(name, current) == 0 ? "selected" : "");
    out.html(name).puts("\n");
  }
  if (open) out.puts("</optgroup>\n");
  out.puts("</SELECT>\n");
  network_tail(out);
  form_end(s, out);
}

void get_config_bonjour(WebSession& s, PageWriter& out) {
  config_page_start(s, out, "Bonjour", nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {140, 150, 0};
  form_table_head(out, kWidths);
  form_checkbox_row(out, "Bonjour", "bonjour");
  int ports = static_cast<int>(product_params.printer_ports);
  // The switch is read once from the stored text; unless it is "on", the loop below writes no name
  // rows.
  bool names = form_switch_on("bonjour");
  // The rows stop at the product's port count or at kMaxPrinterPorts, whichever is smaller.
  for (int p = 0; names && p < ports && p < kMaxPrinterPorts; ++p) {
    char name[kFormNameSize];
    char value[kFormValueSize];
    // Ports count from 0 but parameter names from 1: p = 0 gives "pp1_rdzv_name".
    form_member_name(name, "pp", p + 1, "_rdzv_name");
    out.printf("<TR><TD>%s ", ui_text(kTextBonjourName));
    // The port is named in the label only when there are two or more to tell apart.
    if (ports >= 2) out.html(port_name(p));
    out.puts("</TD><TD>");
    form_input(out, name, form_value(name, value, sizeof value), 32, 63);
    out.puts("</TD></TR>\n");
  }
  form_end(s, out);
}

// The password travels only over TLS: over plain HTTP the page is refused.
void get_config_protection(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  // This test has to stay ahead of config_page_start: error_403 writes a reply of its own, which
  // cannot follow a page already begun.
  if (!ctx.tls) return error_403(out, kHttpsRequired);
  config_page_start(s, out, ui_text(kTextProtection), nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {130, 0};
  form_table_head(out, kWidths);
  form_password_row(out, ui_text(219), "passwd", 16, 16);
  if (!flag(kEditionBaseline)) {
    form_checkbox_row(out, ui_text(292), "access_control");
    // The fields run from "ip1_sender" to "ip8_sender", and n is also the number shown in the
    // label.
    for (int n = 1; n <= kAllowedHosts; ++n) {
      char name[kFormNameSize];
      char value[kFormValueSize];
      form_member_name(name, "ip", n, "_sender");
      out.printf("<TR><TD>%s %d<TD>", ui_text(293), n);
      form_input(out, name, form_value(name, value, sizeof value), 15, 255);
    }
    form_checkbox_row(out, ui_text(294), "http");
  }
  // The link to the authentication page is written only while net_wlan_mode() gives 0.
  if (net_wlan_mode() == 0) {
    out.puts("<tr><td colspan=\"3\" height=\"40\" align=\"center\"><hr /></td></tr>\n");
    out.puts(kFormTableEnd).puts(kFormTableStart);
    html_page_link(out, ctx, kPageConfigAuthenticate, ui_text(kTextAuthentication), false, ctx.language);
  }
  network_tail(out);
  form_end(s, out);
}
