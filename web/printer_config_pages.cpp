// The configuration forms of the printer ports, the eight logical printers,
// the ThinPrint client and the LRS secure-print settings. Port and logical
// printer rows are read from the live values: a product shows some of them
// to the store only for the ports it has, and the page shows what is in
// effect either way.
#include <cstdio>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "print/peripheral.h"
#include "print/port.h"
#include "web/form_rows.h"
#include "web/html_helpers.h"
#include "web/pages.h"

namespace {

// Both numbers are compared with product_params.hw_project. Either one also keeps the port page
// from ending early on a product that reports no printer ports.
constexpr int kProjectEcp = 298;      // ECP row, no PJL or port mode
constexpr int kProjectEcpPjl = 314;   // ECP row as well
constexpr int kLpPages = 8;

// The port count is capped at kMaxPrinterPorts, and the loops over ports here take their bound
// from it, so a larger product value cannot push an index past that limit.
int ports() {
  int n = static_cast<int>(product_params.printer_ports);
  return n < kMaxPrinterPorts ? n : kMaxPrinterPorts;
}

bool project(uint32_t hw) { return product_params.hw_project == hw; }

bool own_services(int port) { return port_has_own_services(port) != 0; }

// False when there are no ports. It decides whether the panel row is written at all, while
// own_services then decides for each port within that row.
bool any_own_services() {
  for (int p = 0; p < ports(); ++p)
    if (own_services(p)) return true;
  return false;
}

// One row of check boxes, one per port, of a switch member of PortParams.
void port_checkbox_row(PageWriter& out, int label, const char* suffix, uint8_t PortParams::*member,
                       bool (*shown)(int)) {
  // The TR and TD end tags are left out throughout these rows, as HTML allows: the next cell or
  // row closes the one before.
  out.printf("<TR><TD>%s", ui_text(label));
  for (int p = 0; p < ports(); ++p) {
    // The cell is opened before the port is tested, so a port without this switch leaves an empty
    // cell and the later boxes stay under their own headings.
    out.puts("<TD>");
    if (shown && !shown(p)) continue;
    // Form names count ports from 1 and param_values.pp from 0: the box for pp[0] is named with
    // number 1.
    char name[kFormNameSize];
    html_checkbox(out, form_member_name(name, "pp", p + 1, suffix), param_values.pp[p].*member != 0);
  }
  out.puts("\n");
}

// Writes one selection per port, with 1 for unidirectional and 0 for bidirectional. If port_mode
// holds another value neither option is marked, and a browser then shows the first one,
// unidirectional.
void port_mode_row(PageWriter& out) {
  out.printf("<TR><TD>%s", ui_text(142));
  for (int p = 0; p < ports(); ++p) {
    char name[kFormNameSize];
    int mode = param_values.pp[p].port_mode;
    out.printf(
        "<TD ALIGN=CENTER><SELECT NAME=\"%s\" SIZE=1>\n<OPTION VALUE=%d %s>%s\n<OPTION VALUE=%d %s>%s\n"
        "</SELECT>\n",
        form_member_name(name, "pp", p + 1, "_port_mode"), 1, mode == 1 ? "SELECTED" : "", ui_text(kTextUnidirectional),
        0, mode == 0 ? "SELECTED" : "", ui_text(kTextBidirectional));
  }
  out.puts("\n");
}

void form_end(WebSession& s, PageWriter& out) {
  form_footer(out, s.page_context(), kPageUnknown, kPageUnknown, kPageUnknown);
}

// The caller supplies the buffer and must keep it until the name has been written out. Here n is
// the printer's number from 1, not its index in param_values.lp.
const char* lp_name(char* buffer, int n, const char* suffix) { return form_member_name(buffer, "lp", n, suffix); }

void lp_checkbox_row(PageWriter& out, int label, int n, const char* suffix, uint8_t value) {
  char name[kFormNameSize];
  out.printf("<TR><TD>%s<TD>", ui_text(label));
  html_checkbox(out, lp_name(name, n, suffix), value != 0);
}

// A null value gives an empty field. The value goes through out.html instead of the printf that
// writes the label and name.
void lp_text_row(PageWriter& out, int label, int n, const char* suffix, const char* value) {
  char name[kFormNameSize];
  out.printf("<TR><TD COLSPAN=2>%s<TD COLSPAN=2><INPUT NAME=\"%s\" VALUE=\"", ui_text(label),
             lp_name(name, n, suffix));
  out.html(value ? value : "").puts("\" SIZE=38 MAXLENGTH=256></TR>\n");
}

// The page ids of the logical printers must be consecutive, since link n leads to
// kPageConfigLprinter1 + n - 1; get_config_lprinter turns the id back into n the same way.
void lp_page_links(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  out.puts(kFormTableStart).puts("<TR>");
  for (int n = 1; n <= kLpPages; ++n) {
    char label[4];
    snprintf(label, sizeof label, "%d", n);
    out.puts("<TD WIDTH=15>");
    html_page_link(out, ctx, kPageConfigLprinter1 + n - 1, label, false, ctx.language);
  }
  out.puts("</TR>").puts(kFormTableEnd);
}

// The submitted value is one higher than the stored port: prt_port 1 marks the option with
// VALUE=2. The LRS page's printer selection, in contrast, submits its number counted from 0.
void lp_port_row(PageWriter& out, int n, const LogicalPrinter& lp) {
  char name[kFormNameSize];
  out.printf("<TR><TD>%s<TD><SELECT NAME=\"%s\" SIZE=1>\n", ui_text(kTextPortLabel), lp_name(name, n, "_prt_port"));
  for (int p = 0; p < ports(); ++p) {
    out.printf("<OPTION VALUE=%d %s>", p + 1, lp.prt_port == p ? "SELECTED" : "");
    out.html(port_name(p)).puts("\n");
  }
  out.puts("</SELECT>\n");
}

void lp_option_rows(PageWriter& out, int n, const LogicalPrinter& lp) {
  char name[kFormNameSize];
  lp_checkbox_row(out, 300, n, "_hexdump", lp.hexdump);
  // These options have no VALUE, so the browser submits their visible text, "ASCII" or
  // "PostScript". Changing or translating that text would change what the form sends.
  out.printf("<TR><TD>%s<TD><SELECT NAME=\"%s\" SIZE=1><OPTION %s>%s<OPTION %s>%s</SELECT>\n", ui_text(301),
             lp_name(name, n, "_mode"), lp.mode == kModeAscii ? "SELECTED" : "", "ASCII",
             lp.mode == kModePostScript ? "SELECTED" : "", "PostScript");
  lp_checkbox_row(out, 302, n, "_crlf", lp.crlf);
  out.printf("<TR><TD>%s<TD ALIGN=LEFT><INPUT NAME=\"%s\" VALUE=\"%d\" SIZE=4 MAXLENGTH=4>\n", ui_text(303),
             lp_name(name, n, "_tcp_port"), lp.tcp_port);
  lp_checkbox_row(out, 304, n, "_banner", lp.banner);
  lp_checkbox_row(out, 305, n, "_binary_ps", lp.binary_ps);
  lp_checkbox_row(out, 306, n, "_ascii_ps", lp.ascii_ps);
  // With a single port there is nothing to choose, so the field is absent from the submitted form
  // as well.
  if (ports() > 1) lp_port_row(out, n, lp);
}

}  // namespace

void get_config_pprinter(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextPrinterPort), nullptr);
  // Without ports the page ends here, except for the two ECP projects, which still get their row
  // labels. form_end is called on this path too, as config_page_start has already begun the page.
  if (ports() == 0 && !project(kProjectEcp) && !project(kProjectEcpPjl)) return form_end(s, out);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {300, 100, 100, 0};
  form_table_head(out, kWidths);
  out.puts("<tr><td>");
  // The port count is tested in the loop condition, so a single port gets no heading and only the
  // empty first cell is written.
  for (int p = 0; ports() > 1 && p < ports(); ++p) out.puts("<th align=\"left\">").html(port_name(p)).puts("</th>");
  out.puts("\n");
  // A null test function means that each port gets a check box.
  port_checkbox_row(out, 138, "_1284_4", &PortParams::dot4, nullptr);
  if (any_own_services()) port_checkbox_row(out, 139, "_panel", &PortParams::panel, own_services);
  // Project 298 gets the ECP row without PJL and port mode, project 314 gets all three, and any
  // other project gets PJL and port mode without ECP.
  if (!project(kProjectEcp)) port_checkbox_row(out, 140, "_pjl", &PortParams::pjl, nullptr);
  if (project(kProjectEcp) || project(kProjectEcpPjl)) port_checkbox_row(out, 141, "_ecp", &PortParams::ecp, nullptr);
  if (!project(kProjectEcp)) port_mode_row(out);
  form_end(s, out);
}

// config/lprinter.html (no number of its own) shows the first printer.
void get_config_lprinter(WebSession& s, PageWriter& out) {
  // The first printer's page id gives 1 and the id two above it gives 3. An id below the first
  // gives less than 1 and is raised to 1, which keeps the index n - 1 from going negative.
  int n = s.page_id - kPageConfigLprinter1 + 1;
  if (n < 1) n = 1;
  char subtitle[64];
  snprintf(subtitle, sizeof subtitle, "%s %d", ui_text(kTextLogicalPrinter), n);
  config_page_start(s, out, ui_text(kTextLogicalPrinters), subtitle);
  lp_page_links(s, out);
  const LogicalPrinter& lp = param_values.lp[n - 1];
  out.puts(kFormTableStart);
  lp_text_row(out, 296, n, "_job_start", lp.job_start);
  lp_text_row(out, 297, n, "_job_end", lp.job_end);
  lp_text_row(out, 298, n, "_search", lp.search);
  lp_text_row(out, 299, n, "_replace", lp.replace);
  // The OEM edition shows just the four text fields above.
  if (!edition_flags[kEditionOem]) lp_option_rows(out, n, lp);
  form_end(s, out);
}

void get_config_thinprint(WebSession& s, PageWriter& out) {
  config_page_start(s, out, "ThinPrint&#174;", nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {80, 10, 10, 240, 0};
  form_table_head(out, kWidths);
  form_input_row(out, ui_text(313), "tp_port", 7, 5);
  form_checkbox_row(out, ui_text(314), "tp_bandwidth");
  // There is no TR here: the bandwidth value continues the row of the check box before it. The
  // cast makes the argument match %ld whatever integer type the parameter has.
  out.printf("<TD><INPUT NAME=\"%s\" VALUE=\"%ld\" ALIGN=\"RIGHT\" SIZE=7 MAXLENGTH=7> <TD>[bit/s]\n",
             "tp_bandwidthval", static_cast<long>(param_values.tp_bandwidthval));
  out.puts(kFormTableEnd);
  out.puts("<HR>\n<DIV ALIGN=LEFT>");
  form_grey(out, ui_text(315));
  out.puts("</DIV>\n").puts(kFormTableStart);
  static constexpr int kTpWidths[] = {20, 100, 100, 100, 0};
  form_table_head(out, kTpWidths);
  out.printf("<TR><TD>ID<TD>%s<TD>%s<TD>%s\n", ui_text(kTextPrinter), ui_text(316), ui_text(317));
  out.puts("<TR HEIGHT=\"0\" BGCOLOR=\"grey\"><TD COLSPAN=\"4\"></TR>\n");
  // All eight logical printers are listed, however many ports the product has. The three fields of
  // a row share one name buffer, so each must be written before the next name is built.
  for (int n = 1; n <= kLpPages; ++n) {
    const LogicalPrinter& lp = param_values.lp[n - 1];
    char name[kFormNameSize];
    out.printf("<TR><TD><B>%d</B><TD>", n);
    form_input(out, lp_name(name, n, "_prt_name"), lp.prt_name ? lp.prt_name : "", 15, 32);
    out.puts("<TD>");
    form_input(out, lp_name(name, n, "_prt_class"), lp.prt_class ? lp.prt_class : "", 7, 7);
    out.puts("<TD>");
    form_input(out, lp_name(name, n, "_prt_driver"), lp.prt_driver ? lp.prt_driver : "", 15, 64);
    out.puts("\n");
  }
  form_end(s, out);
}

// The LRS rows are hidden from the store: the page shows their values and
// a save of them is refused there.
void get_config_lrs(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextLrs), nullptr);
  out.puts(kFormTableStart);
  out.printf("<TR><TD>%s<TD><INPUT NAME=\"lrs_key\" VALUE=\"", ui_text(307));
  // Each byte is written as a decimal character reference, so a quote in the key becomes &#34; and
  // does not end the VALUE attribute. The unsigned cast keeps bytes above 127 positive: 0xE9 gives
  // 233, not -23.
  for (const char* c = param_values.lrs_key ? param_values.lrs_key : ""; *c; ++c)
    out.printf("&#%d;", static_cast<unsigned char>(*c));
  out.puts("\" SIZE=64 MAXLENGTH=256></TR>\n");
  static constexpr FormOption kTypes[] = {{16, "AES 16"}, {24, "AES 24"}, {32, "AES 32"}};
  out.printf("<TR><TD>%s<TD>", ui_text(308));
  // The 3 is the number of entries in kTypes and must change along with the table.
  form_select(out, "lrs_type", kTypes, 3, param_values.lrs_type);
  out.printf("<TR><TD>%s<TD><INPUT NAME=\"lrs_port\" VALUE=\"%u\" SIZE=5 MAXLENGTH=5>\n", ui_text(309),
             param_values.lrs_port);
  out.printf("<TR><TD>%s<TD><SELECT NAME=\"lrs_printer_port\" SIZE=1>\n", ui_text(kTextLogicalPrinterChoice));
  // The value counts from 0 and the visible text from 1: a stored 2 marks the option shown as 3.
  for (int n = 1; n <= kLpPages; ++n)
    out.printf("<OPTION VALUE=%d%s>%d</OPTION>\n", n - 1, param_values.lrs_printer_port == n - 1 ? " SELECTED" : "", n);
  out.puts("</SELECT>\n");
  out.printf("<TR><TD>%s<TD>", ui_text(311));
  // The box shows whether a key text is present, not the text itself. The pointer is tested first,
  // so null and an empty string both leave it unchecked.
  html_checkbox(out, "lrs_install_key", param_values.lrs_install_key && param_values.lrs_install_key[0]);
  out.printf("<TR><TD>%s<TD>", ui_text(312));
  html_checkbox(out, "lrs_change_key", param_values.lrs_change_key && param_values.lrs_change_key[0]);
  out.puts(kFormTableEnd);
  // This page writes its own ending instead of calling form_end. The hidden field sends the page
  // id along with the form, so it has to come before the closing FORM tag below.
  out.printf("<input type=hidden name=\"page\" value=\"%d\">\n", s.page_id);
  out.printf("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n<tr><th align=right valign=baseline>"
             "<input type=submit value=\"%s\"><br><br></th>\n<th width=250 align=left valign=baseline>"
             "<input type=reset value=\"%s\"></th></FORM>\n<TH WIDTH=250 ALIGN=RIGHT VALIGN=BASELINE>",
             ui_text(kTextSave), ui_text(kTextCancel));
  // The form is already closed at this point, so the reload button lies outside it, in the last
  // cell of the button table.
  reload_button(out, s.page_context());
  out.puts("</TH></tbody></TABLE>\n");
  page_footer(out);
}
