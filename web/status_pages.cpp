// The read-only pages under status/: the device, its printer ports, the
// job history and the IPv6 addresses. Every value a printer or client gave
// is escaped on its way into the page.
#include "web/pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/timer.h"
#include "net/address.h"
#include "net/if.h"
#include "net/link.h"
#include "net/utils.h"
#include "print/job.h"
#include "print/port.h"
#include "services/address/sntp.h"
#include "services/mail/mail_client.h"
#include "web/html_helpers.h"
#include "web/status_pjl.h"

namespace {

constexpr int kTextGeneral = 51;
constexpr int kTextStatus = 56;
constexpr int kTextPrinterPort = 58;
constexpr int kTextMail = 59;
constexpr int kTextJobHistory = 60;
constexpr int kTextOk = 36;
constexpr int kTextPrinterModel = 105;
constexpr int kTextManufacturer = 97;
constexpr int kTextPortStatus = 106;
constexpr int kTextIpv6Addresses = 129;
constexpr int kTextCleanHistory = 367;
constexpr size_t kDateSize = 49;
constexpr size_t kLinkTextSize = 64;
constexpr size_t kHistorySize = 32768;
constexpr size_t kRouteSize = 8192;
constexpr int kPortColumnWidth = 200;

// Printer status bits in the order they are listed; the second group is
// shown in red.
struct StatusBit {
  uint16_t bit;
  int text;
  bool alarm;
};
constexpr StatusBit kStatusBits[] = {
    {0x40, 48, false},  {0x80, 49, false},  {0x200, 40, false}, {0x2, 45, true},   {0x8, 46, true},
    {0x4, 47, true},    {0x10, 43, true},   {0x1, 44, true},    {0x20, 109, true}, {0x8000, 37, true},
    {0x100, 41, true},  {0x400, 39, true},  {0x4000, 38, true}, {0x1000, 111, true},
};

void status_head(WebSession& s, PageWriter& out, const char* title) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextStatus), title, ctx.local_address, nullptr);
}

void status_end(WebSession& s, PageWriter& out) {
  reload_button(out, s.page_context());
  page_footer(out);
}

void row(PageWriter& out, int label, const char* value) {
  out.printf("<TR><TD> %s<TD> ", ui_text(label));
  out.html(value).puts("\n");
}

void mac_text(char* out, size_t size) {
  const uint8_t* m = product_params.ethaddr0;
  snprintf(out, size, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void general_rows(PageWriter& out) {
  char text[kProductTextMax + 1];
  row(out, 79, product_params.default_name);
  mac_text(text, sizeof text);
  row(out, 80, text);
  product_serial_text(text, sizeof text);
  row(out, 81, text);
  row(out, 82, product_params.product_name);
  row(out, 83, param_values.sys_descr ? param_values.sys_descr : "");
  row(out, 84, software_params.version);
  snprintf(text, sizeof text, "%u.%u", product_params.hw_major, product_params.hw_minor);
  row(out, 85, text);
  char link[kLinkTextSize] = "";
  net_linkStr(link, sizeof link, 1);
  row(out, 86, link);
  if (edition_flags[kEditionBaseline]) return;
  char date[kDateSize] = "";
  tick_strftime(date, sizeof date, ticks_now(), "%FT%T%z %Z");
  row(out, 87, date);
}

void port_status_cell(PageWriter& out, int port) {
  out.puts("<TD VALIGN=TOP>");
  uint16_t status = port_status(port);
  if (status == 0) {
    out.printf("%s", ui_text(kTextOk));
    return;
  }
  for (const StatusBit& b : kStatusBits) {
    if (!(status & b.bit)) continue;
    if (b.alarm) {
      out.printf("<FONT COLOR=\"RED\"> %s </FONT><BR>", ui_text(b.text));
    } else {
      out.printf(" %s<BR>", ui_text(b.text));
    }
  }
}

int shown_ports(int* ports) {
  int count = 0;
  for (int p = 0; p < static_cast<int>(product_params.printer_ports) && p < kMaxPrinterPorts; ++p)
    if (port_kinds[p] != PORT_SERIAL) ports[count++] = p;
  return count;
}

void port_text_row(PageWriter& out, int label, const int* ports, int count, const char* (*value)(int)) {
  out.printf("<TR><TD>%s", ui_text(label));
  for (int i = 0; i < count; ++i) {
    const char* v = value(ports[i]);
    out.puts("<TD>").html(v ? v : "");
  }
  out.puts("\n");
}

}  // namespace

void get_status_general(WebSession& s, PageWriter& out) {
  status_head(s, out, ui_text(kTextGeneral));
  out.puts("<BR><table border=\"0\" cellpadding=\"2\" width=\"80%\"><tbody valign=\"center\">\n");
  general_rows(out);
  out.puts("</tbody></TABLE>\n<HR>");
  status_end(s, out);
}

void get_status_pport(WebSession& s, PageWriter& out) {
  status_head(s, out, ui_text(kTextPrinterPort));
  int ports[kMaxPrinterPorts] = {};
  int count = shown_ports(ports);
  out.puts("<table border=\"0\" cellpadding=\"2\"><tbody valign=\"top\">\n<TR><TH WIDTH=200>");
  for (int i = 0; i < count; ++i) out.printf("<TH WIDTH=%d>", kPortColumnWidth);
  out.puts("</TR>\n");
  if (count > 1) {
    out.puts("<TR><TD>");
    for (int i = 0; i < count; ++i) out.puts("<TH ALIGN=LEFT>").html(port_name(ports[i]));
    out.puts("\n");
  }
  port_text_row(out, kTextPrinterModel, ports, count, port_model);
  port_text_row(out, kTextManufacturer, ports, count, port_manufacturer);
  out.printf("<TR><TD VALIGN=TOP>%s", ui_text(kTextPortStatus));
  for (int i = 0; i < count; ++i) port_status_cell(out, ports[i]);
  out.puts("\n");
  if (pjl_rows_apply(ports, count)) {
    out.printf("<TR HEIGHT=\"0\"  BGCOLOR=\"grey\">  <TD COLSPAN=\"%d\"> </TR>\n", count + 1);
    pjl_status_rows(out, ports, count);
  }
  out.puts("</tbody></TABLE>\n<HR>");
  status_end(s, out);
}

// Discovery and mail report their state through their own blocks; until
// those are here the pages show the frame only.
void get_status_bonjour(WebSession& s, PageWriter& out) {
  status_head(s, out, "Bonjour");
  status_end(s, out);
}

void get_status_mail(WebSession& s, PageWriter& out) {
  status_head(s, out, ui_text(kTextMail));
  char block[kMailStatusBlockSize];
  out.write(block, mail_status_page(block, sizeof block, kMailStatusHtml));
  status_end(s, out);
}

void get_status_jobs(WebSession& s, PageWriter& out) {
  status_head(s, out, ui_text(kTextJobHistory));
  char* history = static_cast<char*>(malloc(kHistorySize));
  if (history) {
    int last = 0;
    size_t n = job_history_page(history, kHistorySize, kJobHistoryHtml, &last, -1);
    out.write(history, n);
    free(history);
  }
  PageContext ctx = s.page_context();
  out.puts("<hr><TABLE WIDTH=\"100%\"><TR><TD ALIGN=LEFT>");
  html_button_form(out, ctx, kPageClearHistory, ui_text(kTextCleanHistory), nullptr);
  out.puts("</TD><TD ALIGN=RIGHT>");
  status_end(s, out);
}

void get_status_ipv6(WebSession& s, PageWriter& out) {
  status_head(s, out, "IPv6");
  out.puts("<table border=\"0\" cellpadding=\"2\"><tbody valign=\"top\">\n<TR><TH WIDTH=130><TH WIDTH=130></TR>\n");
  if (param_values.ipv6) {
    out.printf("<TR><TD>%s<TD>", ui_text(kTextIpv6Addresses));
    address_list.clear();
    address_list.load(net_active_if());
    for (Node* n = address_list.head()->next; n != address_list.head(); n = n->next) {
      auto* entry = static_cast<AddressEntry*>(n->data);
      if (entry->address.ss_family != AF_INET6) continue;
      out.html(sock_ntop(reinterpret_cast<const sockaddr*>(&entry->address), 0)).puts("<br>");
    }
    char* routes = static_cast<char*>(malloc(kRouteSize));
    if (routes) {
      int n = ipv6_route_html(routes, kRouteSize, 2);
      out.write(routes, n > 0 ? static_cast<size_t>(n) : 0);
      free(routes);
    }
  }
  out.puts("</TD></TR></tbody></TABLE>\n<BR><hr>");
  status_end(s, out);
}
