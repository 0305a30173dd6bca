// The read-only pages under status/: the device, the job history and the
// IPv6 addresses (the printer ports have a file of their own). Every value
// a client gave is escaped on its way into the page.
#include "web/pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/timer.h"
#include "core/ui_text_ids.h"
#include "net/address.h"
#include "net/if.h"
#include "net/link.h"
#include "net/utils.h"
#include "print/job.h"
#include "services/address/sntp.h"
#include "services/discovery/mdns_task.h"
#include "services/mail/mail_client.h"
#include "web/html_helpers.h"

namespace {

constexpr size_t kDateSize = 49;
constexpr size_t kLinkTextSize = 64;
// The history and route buffers come from the heap; when malloc fails, the page is still sent,
// just without that block.
constexpr size_t kHistorySize = 32768;
constexpr size_t kRouteSize = 8192;

// Each page function here calls this first and status_end last, and writes its own content between
// the two.
void status_head(WebSession& s, PageWriter& out, const char* title) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextStatus), title, ctx.local_address, nullptr);
}

void status_end(WebSession& s, PageWriter& out) {
  reload_button(out, s.page_context());
  page_footer(out);
}

// The value is escaped here, so callers pass plain text, never markup. The cells have no end tags:
// in HTML the next TD or TR closes them.
void row(PageWriter& out, int label, const char* value) {
  out.puts("<TR><TD> ").puts(ui_text(label)).puts("<TD> ").html(value).puts("\n");
}

// The text takes 17 characters and the end mark, so a buffer under 18 bytes would get a cut
// address.
void mac_text(char* out, size_t size) {
  const uint8_t* m = product_params.ethaddr0;
  snprintf(out, size, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// One buffer serves several rows, so each value must go through row() before the next one
// overwrites it.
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
  // Starting out empty gives a blank cell if the call writes nothing.
  char link[kLinkTextSize] = "";
  net_linkStr(link, sizeof link, 1);
  row(out, 86, link);
  // Leaves before the date row, so a row added below this line would also be absent when this flag
  // is set.
  if (edition_flags[kEditionBaseline]) return;
  char date[kDateSize] = "";
  tick_strftime(date, sizeof date, ticks_now(), "%FT%T%z %Z");
  row(out, 87, date);
}

}  // namespace

void get_status_general(WebSession& s, PageWriter& out) {
  status_head(s, out, ui_text(kTextGeneral));
  out.puts("<BR><table border=\"0\" cellpadding=\"2\" width=\"80%\"><tbody valign=\"center\">\n");
  general_rows(out);
  out.puts("</tbody></TABLE>\n<HR>");
  status_end(s, out);
}

void get_status_bonjour(WebSession& s, PageWriter& out) {
  status_head(s, out, "Bonjour");
  char block[kBonjourStatusSize];
  // Both arguments are evaluated before write runs, so it sees the filled block together with the
  // length that the filling call returned.
  out.write(block, bonjour_status(block, sizeof block, 2));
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
  // The right-hand cell is left open on purpose of layout: the reload button, which status_end
  // writes first, lands in it beside the clear button.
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
    // The list outlives this call, so it is emptied first to keep entries of an earlier load off
    // the page.
    address_list.clear();
    address_list.load(net_active_if());
    // The list is a ring whose head carries no address: the walk ends on coming back to it, and an
    // empty ring gives no lines.
    for (Node* n = address_list.head()->next; n != address_list.head(); n = n->next) {
      auto* entry = static_cast<AddressEntry*>(n->data);
      if (entry->address.ss_family != AF_INET6) continue;
      out.html(sock_ntop(reinterpret_cast<const sockaddr*>(&entry->address), 0)).puts("<br>");
    }
    char* routes = static_cast<char*>(malloc(kRouteSize));
    if (routes) {
      int n = ipv6_route_html(routes, kRouteSize, 2);
      // A negative result must not reach the cast, where it would become a huge length; it writes
      // nothing instead.
      out.write(routes, n > 0 ? static_cast<size_t>(n) : 0);
      free(routes);
    }
  }
  out.puts("</TD></TR></tbody></TABLE>\n<BR><hr>");
  status_end(s, out);
}
