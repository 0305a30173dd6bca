// The diagnostic pages under info/ (English only, reached by typing their
// addresses): the frame with its navigation, the general page, and the
// sections of the units that own the data, each written into a scratch
// buffer and copied into the page. The directory browser is info_dir.cpp.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/flash.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/signals.h"
#include "core/start_options.h"
#include "core/timer.h"
#include "net/if.h"
#include "net/link.h"
#include "net/socket.h"
#include "net/wlan.h"
#include "platform/paths.h"
#include "print/job.h"
#include "print/port.h"
#include "services/address/dns.h"
#include "services/address/sntp.h"
#include "services/servers/lpd.h"
#include "services/status/text_status.h"
#include "web/form_rows.h"
#include "web/html_helpers.h"
#include "web/info_dir.h"
#include "web/pages.h"

namespace {

// Builds the info pages and the NAT form. get_info writes the frame, then the directory browser or
// the section that info_section picks by page id, then the footer. Data owned by other units
// arrives through section, which lends them a heap buffer and copies out what they filled; the
// rest is written straight to the PageWriter. get_info_nat stands apart: it has its own header and
// ends with a form footer.
constexpr size_t kSectionSize = 49152;  // the printer section's own room as well
constexpr size_t kDateSize = 48;
// Upper limit for the part of /proc/version that is read; a longer text is cut there.
constexpr size_t kVersionRead = 200;
constexpr size_t kLineSize = 128;
constexpr const char* kProjectVersion = "printserverd 1.0";
// Filled in by the compiler, so it is the day this source was last compiled.
constexpr const char* kProjectDate = __DATE__;
constexpr int kTicksPerSecondInfo = 100;
constexpr const char* kTableStart = "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n";

struct InfoLink {
  int id;
  const char* label;
};
// The navigation bar in its display order. An id also needs a case in info_section, or its page
// shows only the frame and footer. Labels may hold markup, as the bold one does.
constexpr InfoLink kInfoLinks[] = {
    {121, "DNS"},  {112, "<b>General</b>"}, {127, "Inetd"},         {128, "Jobs"},
    {123, "LPD"},  {114, "Memory"},         {118, "Network"},       {115, "ProductParams"},
    {116, "Parameters"}, {124, "Printer"},  {113, "Tasks"},
};

void info_frame(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  out.puts("<H1>Print Server: ").html(ctx.local_address).puts("</H1>\n<H2>QVN Info Pages </H2>\n");
  out.printf("%s<TR><TD>", kTableStart);
  html_info_link(out, kPageIndex, "<b>Home</b>", false);
  // Written by hand because this link carries a query: the "/" after the question mark starts the
  // browser at the root.
  out.printf("|<TD><a href=\"/%s?/\">%s</a>\n", page_name(kPageInfoDir), "Directory /");
  for (const InfoLink& l : kInfoLinks) {
    out.puts("|<TD>");
    html_info_link(out, l.id, l.label, false);
  }
  out.puts(kFormTableEnd);
}

// A section writer of another unit, through a scratch buffer.
template <typename Writer>
void section(PageWriter& out, Writer write) {
  char* buffer = static_cast<char*>(malloc(kSectionSize));
  // Without memory the section is left out and the rest of the page still appears.
  if (!buffer) return;
  long n = static_cast<long>(write(buffer, kSectionSize));
  // A writer may report more than it could store, as snprintf does, so the length is clamped:
  // 50000 becomes 49152. Zero or a negative result writes nothing.
  if (n > 0) out.write(buffer, static_cast<size_t>(n) < kSectionSize ? static_cast<size_t>(n) : kSectionSize);
  free(buffer);
}

// The label goes out as it stands and may contain markup; only the value is escaped.
void row(PageWriter& out, const char* label, const char* value) {
  out.printf("<TR><TD> %s<TD> ", label);
  out.html(value).puts("\n");
}

// Splits whole seconds into days, hours, minutes and seconds: 9000000 ticks are 90000 seconds and
// print as 1:01.00.00. Fractions of a second are dropped.
void duration_row(PageWriter& out, const char* label, Ticks ticks) {
  long seconds = static_cast<long>(ticks / kTicksPerSecondInfo);
  out.printf("<TR><TD>%s<TD> %ld:%02ld.%02ld.%02ld\n", label, seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
             seconds % 60);
}

void date_row(PageWriter& out, const char* label, Ticks tick) {
  // Starts empty, so the cell is blank if no date gets written.
  char date[kDateSize + 1] = "";
  tick_strftime(date, sizeof date, tick, "%FT%T%z %Z");
  out.printf("<TR><TD>%s<TD>", label);
  out.html(date).puts("\n");
}

// The kernel's version text in three rows: before its first '(', from
// there up to the first '#', and the rest; a text without them in one.
void kernel_version_rows(PageWriter& out) {
  FILE* f = fopen("/proc/version", "r");
  if (!f) return;
  char text[kVersionRead + 1] = {};
  size_t n = fread(text, 1, kVersionRead, f);
  fclose(f);
  // At most kVersionRead bytes were read and the array has one more, so this index is in range
  // even for a full read.
  text[n] = '\0';
  // strcspn returns the text's length when there is no newline, and then this only rewrites the
  // terminator.
  text[strcspn(text, "\n")] = '\0';
  const char* open = strchr(text, '(');
  // The '#' is searched only behind the parenthesis, so the lengths below can't be negative. A
  // missing '(' or '#' both leave hash null.
  const char* hash = open ? strchr(open, '#') : nullptr;
  if (!hash) {
    out.puts("<TR><TD>Linux version<TD> ").html(text).puts("\n");
    return;
  }
  // From "Linux version 4.9.0 (gcc) #1 SMP" this row takes the first 20 characters, the next one
  // "(gcc) " and the last "#1 SMP".
  out.puts("<TR><TD>Linux version<TD> ").html_max(text, static_cast<size_t>(open - text)).puts("\n");
  out.puts("<TR><TD><TD width=\"460px\"> ").html_max(open, static_cast<size_t>(hash - open)).puts("\n");
  out.puts("<TR><TD><TD> ").html(hash).puts("\n");
}

void counter_row(PageWriter& out) {
  int life = 0, crash = 0, alive = 0;
  read_counter(kLifeFile, &life);
  read_counter(kCrashFile, &crash);
  read_counter(kAliveFile, &alive);
  // The value in parentheses is one less than the counter read, but not below 0: 3 shows as 2, and
  // 0 shows as 0.
  out.printf("<TR><TD> Life/Crash counter <TD> %d/%d (%d)\n", life, crash, alive > 0 ? alive - 1 : 0);
}


// Writes the identity, version and run time rows into one table. The banner comes last because it
// is a block of its own that belongs behind the closed table.
void general_section(PageWriter& out) {
  out.printf("<HR><H3>General Information</H3>\n%s", kTableStart);
  out.puts("<TR><TD width=\"230px\"> Print server model<TD> ").html(product_params.product_name).puts("\n");
  out.printf("<TR><TD> %s<TD> %s", "Hardware address", mac_ntop(product_params.ethaddr0));
  // The remainders keep each group at its fixed number of digits, so a serial number of 123456
  // prints as 23456.
  out.printf("\n<TR><TD> %s<TD> %03u %04u %02u %05u\n", "Serial number", product_params.hw_project % 1000,
             product_params.year % 10000, product_params.month % 100, product_params.serial_no % 100000);
  row(out, "Software version", software_params.version);
  row(out, "nk7 version", software_params.build_tag);
  out.printf("<TR><TD> %s<TD> %u.%u\n", "Hardware version", product_params.hw_major, product_params.hw_minor);
  out.puts("<TR><TD> OpenSSL version <TD> ").html(OpenSSL_version(OPENSSL_VERSION)).puts("\n");
  counter_row(out);
  duration_row(out, "Alive time (Days:hh.mm.ss)", ticks_now());
  // Ticks count from the cold start, which is tick 0 in the date rows below, so subtracting the
  // start tick leaves the time since the last restart.
  duration_row(out, "Restart time (Days:hh.mm.ss)", ticks_now() - ticks_at_start());
  out.printf("<TR><TD>Signal SIGPIPE counter<TD> %d\n", signals_pipe_count());
  date_row(out, "Coldstart at", 0);
  date_row(out, "Warmstart at", ticks_at_start());
  out.printf("<TR><TD>Project version<TD> %s\n<TR><TD>Project date<TD> %s\n", kProjectVersion, kProjectDate);
  kernel_version_rows(out);
  out.printf("<TR> \n%s", kFormTableEnd);
  update_banner(out);
}

// A text file copied into a preformatted cell, escaped.
void file_section(PageWriter& out, const char* heading, const char* path, const char* indent) {
  out.printf("<HR><H3>%s</H3>\n%s<tr><td><pre>\n", heading, kTableStart);
  // A file that can't be opened leaves an empty cell, and the table is closed either way.
  if (FILE* f = fopen(path, "r")) {
    char line[kLineSize];
    while (fgets(line, sizeof line, f)) out.puts(indent).html(line);
    fclose(f);
  }
  out.printf("</pre></td></tr>%s", kFormTableEnd);
}

// The parameter export is escaped: its values are settings anyone with the
// form may have written.
void params_section(PageWriter& out) {
  out.printf("<hr><h3>Parameters</h3>\n%s<tr><td><pre>\n", kTableStart);
  char* text = static_cast<char*>(malloc(kParamsExportSize));
  // When the allocation fails the cell stays empty, but the closing tags still follow.
  if (text) {
    params_export(text, kParamsExportSize, 0, 0, nullptr);
    out.html(text);
    free(text);
  }
  out.printf("</pre></td></tr>%s", kFormTableEnd);
}

// The printer section has the whole page buffer's room of its own: what is
// written so far goes to the client first.
void printer_section(PageWriter& out) {
  out.flush();
  section(out, [](char* b, size_t n) { return port_status_html(b, n); });
}

// "%03d.%03d.%03d.%03d"; one static buffer, valid until the next call.
const char* padded_address(const Ipv4Addr& address) {
  static char text[kIpv4TextSize];
  uint32_t network_order;
  // Copies the four bytes in their stored order, which gives a network order value on any CPU and
  // needs no alignment of the source.
  memcpy(&network_order, address.b, sizeof network_order);
  ipv4_ntop(network_order, text, 1);
  return text;
}

// Chooses the section by page id. The small lambdas bring writers with different parameter lists
// to the one (buffer, size) form that section calls.
void info_section(WebSession& s, PageWriter& out) {
  switch (s.page_id) {
    case kPageInfo: return general_section(out);
    case 113: return section(out, [](char* b, size_t n) { return task_stat_page(b, n, 2); });
    case 114: return file_section(out, "Memory Statistic", "/proc/meminfo", "");
    case 115: return file_section(out, "Product Parameters", PlatformPath("/proc/product_params"), "    ");
    case 116: return params_section(out);
    case 118:
      section(out, [](char* b, size_t n) { return net_wlan_stats(b, n, 2); });
      // The MII registers follow as a second section with a fresh buffer, except when the WLAN
      // mode is 1.
      if (net_wlan_mode() != 1) section(out, [](char* b, size_t n) { return mii_regs_html(b, n, 2); });
      return;
    case 121: return section(out, [](char* b, size_t n) { return dns_info_html(b, n, 2); });
    case 123: return section(out, [](char* b, size_t n) { return lpd_info_html(b, n, kLpdInfoSection); });
    case 124: return printer_section(out);
    case 127: return section(out, [](char* b, size_t n) { return socket_manager.status_html(b, n, 2); });
    case 128: return section(out, [](char* b, size_t n) { return job_accounting_page(b, n); });
    default: return;  // pages without a section of their own
  }
}

}  // namespace

// Writes nothing unless an update is being received, is being written or has failed, so a page can
// call it unconditionally.
void update_banner(PageWriter& out) {
  int status = flash_writer_status();
  if (status == FLASH_RECEIVING || status == FLASH_WRITING) {
    out.puts("<CENTER><H1><FONT COLOR=RED>*** Firmware update running ***</FONT></H1>\n</CENTER>");
  } else if (status == FLASH_WRITE_FAILED) {
    out.puts("<CENTER><BLINK><H1><FONT COLOR=RED>*** Firmware update failed, please retry ***</FONT></H1></BLINK>\n"
             "</CENTER>");
  }
}

// The frame must come first, since it writes the page header; the footer follows even when the
// section wrote nothing.
void get_info(WebSession& s, PageWriter& out) {
  info_frame(s, out);
  if (s.page_id == kPageInfoDir) info_dir_section(s, out);
  else info_section(s, out);
  page_footer(out);
}

void get_info_nat(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, "Configuration", "NAT", ctx.local_address, nullptr);
  html_form_open(out, ctx);
  // Shared by both tables below, so that their columns line up.
  static constexpr int kWidths[] = {20, 100, 20, 100, 100, 0};
  out.puts(kTableStart);
  form_table_head(out, kWidths);
  out.printf("<TR> <TD> %s &nbsp; <TD> <INPUT NAME=\"%s\" VALUE=\"%d\" ALIGN=\"RIGHT\" SIZE=\"4\" MAXLENGTH=\"5\"><TD> "
             "</TR>\n",
             "HTTP port", "http_port", param_values.http_port);
  out.printf("<TR><TD>%s <TD> <INPUT NAME=\"nat_local\" VALUE=\"%s\"  ALIGN=RIGHT SIZE=15 MAXLENGTH=15>\n",
             "NAT Local IP", padded_address(param_values.nat_local));
  // Kept in a separate printf from the local address: padded_address reuses one static buffer, so
  // two calls in one argument list would print the same address twice.
  out.printf("<TD> <TD> %s <TD> &nbsp; <INPUT NAME=\"nat_remote\" VALUE=\"%s\"  ALIGN=RIGHT SIZE=15 MAXLENGTH=15></TR>\n",
             "NAT Remote IP", padded_address(param_values.nat_remote));
  out.printf("</TD></TR>%s\n <HR> \n%s", kFormTableEnd, kTableStart);
  form_table_head(out, kWidths);
  out.printf("<TR align=\"center\" CELLPADDING=\"4\"> <TH> <TH> %s <TH> &nbsp; <TH>%s <TH> %s\n", "Local Port",
             "Remote Port", "Protocols");
  out.puts("<TR HEIGHT=\"0\"  BGCOLOR=\"grey\">  <TD COLSPAN=\"5\"> </TR>\n");
  // Members count from 1 in the form and in the field names, while the array starts at 0.
  for (int n = 1; n <= param_family_members(ParamFamily::NAT); ++n) {
    const NatForward& f = param_values.nat[n - 1];
    char name[kFormNameSize];
    out.printf("<TR align=\"center\"> <TD> %d <TD> <INPUT NAME=\"%s\" VALUE=\"%d\" ALIGN=RIGHT SIZE=4 MAXLENGTH=5>\n", n,
               form_member_name(name, "nat", n, "_src"), f.src);
    // The name buffer is rewritten for every field, so each name has to be printed before the next
    // is formed.
    out.printf("<TD>  &rarr; <TD> <INPUT NAME=\"%s\" VALUE=\"%d\" ALIGN=RIGHT SIZE=4 MAXLENGTH=5>\n",
               form_member_name(name, "nat", n, "_dst"), f.dst);
    out.puts("<TD> TCP");
    html_checkbox(out, form_member_name(name, "nat", n, "_tcp"), f.tcp != 0);
    out.puts(" &nbsp; UDP");
    html_checkbox(out, form_member_name(name, "nat", n, "_udp"), f.udp != 0);
  }
  // Ends the row that the last pass of the loop left open.
  out.printf("</TR>%s<BR>NAT for UDP port 1063 is statically enabled.<BR><p>", kFormTableEnd);
  out.puts(kTableStart);  // form_footer closes a table first
  form_footer(out, ctx, kPageUnknown, kPageUnknown, kPageUnknown);
}
