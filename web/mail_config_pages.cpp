// The mail client form (SMTP and POP3), the notification entry page, and
// the mail and SNMP trap notification forms of each printer port. The
// status boxes of a port come between begin and end fields, so that the
// form handler stores the sum of the ticked bits and clears the others. A
// port whose printer has its own services gets that printer's alert codes
// and page counters (mirrored from it) instead of the status bits; their
// texts come from the printer and are escaped.
#include <cstdio>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "print/port.h"
#include "print/velm_tables.h"
#include "services/mail/smtp.h"
#include "web/form_rows.h"
#include "web/form_token.h"
#include "web/html_helpers.h"
#include "web/pages.h"

namespace {

// Writes the mail and notification forms from the values in param_values; storing them is left to
// the form handler. The two per-port pages turn the page id into a port index and use port + 1 as
// the entry number, which names fields such as nf2_mail_mask1 and selects param_values.nf[1].
// Helpers write into a table that their caller has opened, mostly with cells left unclosed, so the
// order of calls fixes the layout. Recipient 1 is in the second column and recipient 2 in the
// third. The server, address and job history settings are shared by all ports; page counters and
// printer errors belong to one.
constexpr int kPageMailNotify = kPageConfigMailnf;  // config/mailnf.html: the first port
constexpr int kPageTrapNotify = kPageConfigSnmp;    // config/snmp.html and snmp1.html: the first port
// Port p has its trap page at this id plus p, so the links between ports count from here and not
// from kPageTrapNotify.
constexpr int kPageTrapNotify1 = kPageConfigSnmp + 1;

// The cap keeps the loops over port_kinds and the index from port_of_page below kMaxPrinterPorts,
// even if the product reports more.
int ports() {
  int n = static_cast<int>(product_params.printer_ports);
  return n < kMaxPrinterPorts ? n : kMaxPrinterPorts;
}

void form_end(WebSession& s, PageWriter& out, int back) {
  form_footer(out, s.page_context(), back, kPageUnknown, kPageUnknown);
}

// The host text goes through html, so a quote in it cannot end the VALUE attribute early.
void host_input(PageWriter& out, const char* name, HostParam& host, int size) {
  out.printf("<INPUT NAME=\"%s\" VALUE=\"", name);
  out.html(host.display(1)).printf("\" SIZE=%d MAXLENGTH=%d>\n", size, 255);
}

// The last cell is left open, so that the caller can add text or a box beside the number, as
// smtp_rows does with TLS.
void number_cell(PageWriter& out, int label, const char* name, unsigned value, int max_length) {
  out.printf("<TD>%s <TD><INPUT NAME=\"%s\" VALUE=\"%u\" ALIGN=RIGHT SIZE=4 MAXLENGTH=%d>\n", ui_text(label), name,
             value, max_length);
}

// Used by both the mail client page and the mail notification page. The field names are the same
// on both, so a save on either one changes the same server settings.
void smtp_rows(PageWriter& out) {
  out.puts("<DIV ALIGN=LEFT>");
  form_grey(out, ui_text(257));
  out.puts("</DIV>\n").puts(kFormTableStart);
  static constexpr int kWidths[] = {120, 150, 120, 150, 0};
  form_table_head(out, kWidths);
  out.printf("<TR><TD>%s <TD>", ui_text(258));
  host_input(out, "nf_smtp_srv", param_values.nf_smtp_srv, 18);
  number_cell(out, 259, "nf_smtp_port", param_values.nf_smtp_port, 5);
  // Lands in the port number's cell, which number_cell has left open.
  out.puts(" TLS ");
  html_checkbox(out, "nf_smtp_ssl", param_values.nf_smtp_ssl != 0);
  char value[kFormValueSize];
  out.printf("<TR><TD>%s<TD COLSPAN=3>", ui_text(260));
  form_input(out, "nf_smtp_sndr", form_value("nf_smtp_sndr", value, sizeof value), 18, 255);
  out.printf("\n<TR><TD>%s<TD COLSPAN=3><TEXTAREA NAME=nf_smtp_sign ROWS=3 COLS=36 MAXLENGTH=128>", ui_text(261));
  // The signature is escaped because a closing TEXTAREA tag in its text would otherwise end the
  // field.
  out.html(mail_signature()).puts("</TEXTAREA>\n");
  out.printf("<TR><TD COLSPAN=2>%s\n<TD>%s<TD>", ui_text(262), ui_text(263));
  html_checkbox(out, "nf_smtp_asp3", param_values.nf_smtp_asp3 != 0);
  form_input_row(out, ui_text(234), "nf_smtp_user", 18, 255);
  form_password_row(out, ui_text(219), "nf_smtp_pwd", 18, 128);
  out.puts("</TD></TR>").puts(kFormTableEnd);
}

// Unlike smtp_rows, this does not end its table, so anything written after the call still falls
// into the last row until form_end.
void pop3_rows(PageWriter& out) {
  out.puts("<HR><DIV ALIGN=LEFT>");
  form_grey(out, ui_text(264));
  out.puts("</DIV>").puts(kFormTableStart);
  static constexpr int kWidths[] = {120, 150, 120, 150, 0};
  form_table_head(out, kWidths);
  form_checkbox_row(out, ui_text(264), "nf_pop3");
  out.printf("<TR><TD>%s <TD>", ui_text(258));
  host_input(out, "nf_pop3_srv", param_values.nf_pop3_srv, 18);
  number_cell(out, 259, "nf_pop3_port", param_values.nf_pop3_port, 5);
  form_input_row(out, ui_text(234), "nf_pop3_user", 18, 255);
  form_password_row(out, ui_text(219), "nf_pop3_passwd", 18, 128);
  // The numbers are the stored values of nf_pop3_secure, and the single choice makes APOP and SSL
  // exclude each other. The array is rebuilt on every call; a static one would keep the first
  // label in the language of the first request.
  const FormOption kSecurity[] = {{0, ui_text(266)}, {1, "APOP"}, {2, "SSL"}};
  out.printf("<TR><TD>%s <TD>", ui_text(265));
  form_select(out, "nf_pop3_secure", kSecurity, 3, param_values.nf_pop3_secure);
  out.printf("<TD>%s<TD>", ui_text(267));
  html_checkbox(out, "nf_pop3_mdel", param_values.nf_pop3_mdel != 0);
  out.printf("<TR><TD>%s <TD><INPUT NAME=\"nf_pop3_poll\" VALUE=\"%u\" ALIGN=RIGHT SIZE=4 MAXLENGTH=4> %s\n",
             ui_text(268), param_values.nf_pop3_poll, ui_text(269));
  // MAXLENGTH allows four digits, so up to 9999 Kbyte can be typed. It restrains the browser only
  // and is no range check on what arrives.
  out.printf("<TD>%s <TD><INPUT NAME=\"nf_pop3_limit\" VALUE=\"%u\" ALIGN=RIGHT SIZE=4 MAXLENGTH=4> Kbyte\n",
             ui_text(270), param_values.nf_pop3_limit);
  out.puts("</TD></TR>");
}

// The first cell stays empty above the row labels, so the two heads stand over the columns that
// the recipient rows fill.
void recipient_head(PageWriter& out) {
  out.puts("<TR><TD><TD>");
  form_grey(out, ui_text(kTextRecipient));
  out.puts(" 1<TD>");
  form_grey(out, ui_text(kTextRecipient));
  out.puts(" 2\n");
}

// The links to the same page of every other non-serial port, the name of
// this one and the recipient heads again.
void port_switch_rows(WebSession& s, PageWriter& out, int port, int first_page) {
  PageContext ctx = s.page_context();
  out.puts("<tr><td colspan=\"3\" height=\"40\" align=\"center\"><hr /></td></tr>\n<TR><TD COLSPAN=3 ALIGN=CENTER>");
  for (int p = 0; p < ports(); ++p) {
    // Serial ports get no link. Skipping them does not renumber the rest: with port 1 serial, port
    // 2 still leads to first_page + 2.
    if (port_kinds[p] == PORT_SERIAL) continue;
    if (p) out.puts("&nbsp &nbsp &nbsp");
    html_page_link(out, ctx, first_page + p, port_name(p), false, ctx.language);  // a fixed class name
  }
  out.printf("\n<TR><TD>%s<TD>", ui_text(287));
  out.puts("<B><FONT COLOR=#808080>").html(port_name(port)).puts("</FONT></B>\n");
  // The heads are repeated because the rows below belong to the named port, while those above are
  // common to all ports.
  recipient_head(out);
}

// Gives names such as nf1_mailing_begin. Browsers send nothing for an unticked box, so without
// these fields a group with no ticks would look the same as a group that was not on the page.
void hidden_on(PageWriter& out, int entry, const char* suffix) {
  out.printf("<input type=hidden name=\"nf%d%s\" value=on>\n", entry, suffix);
}

// The printer's alert boxes of both recipients between the family's begin
// and end.
void alert_boxes(PageWriter& out, int entry, bool mail) {
  const PortNotify& nf = param_values.nf[entry - 1];
  char name[kFormNameSize];
  // The begin field has to precede the first box and the end field follow the last, because a
  // browser submits fields in page order.
  hidden_on(out, entry, mail ? "_mail_list_begin" : "_trap_list_begin");
  html_alert_list_boxes(out, form_member_name(name, "nf", entry, mail ? "_mail_list1" : "_trap_list1"),
                        mail ? nf.mail_list1 : nf.trap_list1);
  out.puts("<TD>");
  // The name buffer is filled again for recipient 2, which works because the boxes of recipient 1
  // are already written.
  html_alert_list_boxes(out, form_member_name(name, "nf", entry, mail ? "_mail_list2" : "_trap_list2"),
                        mail ? nf.mail_list2 : nf.trap_list2);
  hidden_on(out, entry, mail ? "_mail_list_end" : "_trap_list_end");
}

// The status boxes of both recipients between the family's begin and end,
// or the alert boxes for a printer with its own services.
void status_boxes(PageWriter& out, int entry, bool mail) {
  // The port index is entry - 1. The two groups have different field names and markers, so a form
  // carries either the alert codes or the status bits for this port.
  if (port_has_own_services(entry - 1)) return alert_boxes(out, entry, mail);
  const PortNotify& nf = param_values.nf[entry - 1];
  char name[kFormNameSize];
  hidden_on(out, entry, mail ? "_mailing_begin" : "_trap_mask_begin");
  // The mail flag picks the field name and the stored mask separately; both choices must agree, or
  // one kind's bits would be shown under the other's name.
  html_status_mask_boxes(out, form_member_name(name, "nf", entry, mail ? "_mail_mask1" : "_trap_mask1"),
                         mail ? nf.mail_mask1 : nf.trap_mask1);
  out.puts("<TD>");
  html_status_mask_boxes(out, form_member_name(name, "nf", entry, mail ? "_mail_mask2" : "_trap_mask2"),
                         mail ? nf.mail_mask2 : nf.trap_mask2);
  hidden_on(out, entry, mail ? "_mailing_end" : "_trap_mask_end");
}

// The unit may be a printer's own text: escaped.
void small_number_row(PageWriter& out, const char* name, unsigned value, int max_length, const char* unit) {
  // The empty first cell puts the number below the text of the row above and leaves the checkbox
  // column free.
  out.printf("<TR><TD><TD><INPUT NAME=\"%s\" VALUE=\"%u\" ALIGN=RIGHT SIZE=4 MAXLENGTH=%d> ", name, value,
             max_length);
  out.html(unit).puts("\n");
}

// r is the recipient, and any value but 1 is read as 2. The names have no port entry, as in
// nf_mAccHist1, because the report is set per recipient and not per port. The table is nested in
// the recipient's cell.
void job_history_rows(PageWriter& out, int r) {
  char name[kFormNameSize];
  out.puts("<TABLE><TR><TH WIDTH=5><TH WIDTH=5></TR><TR><TD>");
  html_checkbox(out, form_member_name(name, "nf_mAccHist", r, ""), r == 1 ? param_values.nf_mAccHist1 : param_values.nf_mAccHist2);
  out.printf("<TD> %s \n", ui_text(kTextJobHistoryReport));
  small_number_row(out, form_member_name(name, "nf_mAccHistTime", r, ""),
                   r == 1 ? param_values.nf_mAccHistTime1 : param_values.nf_mAccHistTime2, 4, ui_text(278));
  small_number_row(out, form_member_name(name, "nf_mAccHistCnt", r, ""),
                   r == 1 ? param_values.nf_mAccHistCnt1 : param_values.nf_mAccHistCnt2, 2, ui_text(279));
  out.puts(kFormTableEnd);
}

// Counter rows are looked up from 1, as in counter_select; a null result marks a row without a
// counter.
bool any_counter() {
  for (int i = 1; i < kVelmCounterRows; ++i)
    if (velm_counter(i)) return true;
  return false;
}

// The choice among the printer's own page counters, by their labels.
void counter_select(PageWriter& out, int entry, int r, int chosen) {
  out.printf("<td><select name=\"nf%d%s\"size=1>\n", entry, r == 1 ? "_mAccPCntIdx1" : "_mAccPCntIdx2");
  for (int i = 1; i < kVelmCounterRows; ++i) {
    const VelmCounter* c = velm_counter(i);
    if (!c) continue;
    // The option value is the row number and not the position in the list. If rows 1 and 3 have
    // counters, the values are 1 and 3, so a stored choice keeps its meaning when there are gaps.
    out.printf("<option value=%d %s>", i, i == chosen ? "selected" : "");
    out.html(c->label).puts("\n");
  }
  out.puts("</select>\n");
}

// The page-count unit: the chosen counter's own unit when it has one.
const char* count_unit(int entry, int chosen) {
  // The stored choice counts only for a port with its own services. A missing counter or an empty
  // unit gives null too, and the caller then uses its general unit text.
  const VelmCounter* c = port_has_own_services(entry - 1) ? velm_counter(chosen) : nullptr;
  return c && c->unit[0] ? c->unit : nullptr;
}

// Writes the nested table of one recipient: the box, what is counted, the time and the count. For
// entry 2 and recipient 1 the box is named nf2_mAccPCnt1.
void page_counter_rows(PageWriter& out, int entry, int r) {
  const PortNotify& nf = param_values.nf[entry - 1];
  int chosen = r == 1 ? nf.mAccPCntIdx1 : nf.mAccPCntIdx2;
  char name[kFormNameSize], suffix[24];
  out.puts("<TABLE><TR><TH WIDTH=5><TH WIDTH=5></TR><TR><TD>");
  snprintf(suffix, sizeof suffix, "_mAccPCnt%d", r);
  html_checkbox(out, form_member_name(name, "nf", entry, suffix), r == 1 ? nf.mAccPCnt1 : nf.mAccPCnt2);
  // There are three cases: a port without its own services gets the fixed text, one with counters
  // gets the choice, and one without any counter gets neither, which avoids an empty select.
  if (!port_has_own_services(entry - 1)) out.printf("<TD> %s \n", ui_text(kTextPageCounter));
  else if (any_counter()) counter_select(out, entry, r, chosen);
  snprintf(suffix, sizeof suffix, "_mAccPCntTime%d", r);
  small_number_row(out, form_member_name(name, "nf", entry, suffix), r == 1 ? nf.mAccPCntTime1 : nf.mAccPCntTime2,
                   4, ui_text(282));
  snprintf(suffix, sizeof suffix, "_mAccPCntCnt%d", r);
  // The unit follows the stored choice, so picking another counter in the browser does not change
  // it until the page is written again.
  const char* unit = count_unit(entry, chosen);
  small_number_row(out, form_member_name(name, "nf", entry, suffix), r == 1 ? nf.mAccPCntCnt1 : nf.mAccPCntCnt2,
                   4, unit ? unit : ui_text(280));
  out.puts(kFormTableEnd);
}

// One label with a box for each recipient. The names are passed whole because these settings carry
// no port number.
void recipient_rows(PageWriter& out, int label, const char* name1, bool on1, const char* name2, bool on2) {
  out.printf("<TR><TD>%s<TD>", ui_text(label));
  html_checkbox(out, name1, on1);
  out.puts("<TD>");
  html_checkbox(out, name2, on2);
}

// A port index the product does not have falls back to the first port.
int port_of_page(int index) { return index >= 0 && index < ports() ? index : 0; }

}  // namespace

void get_config_mail(WebSession& s, PageWriter& out) {
  config_page_start(s, out, ui_text(kTextMail), nullptr);
  smtp_rows(out);
  pop3_rows(out);
  // The settings form has to end before the next one begins, since HTML forms cannot be nested.
  form_end(s, out, kPageUnknown);
  char url[kPageUrlSize];
  page_url(url, sizeof url, kPagePop3Now, s.language);
  // A separate form, so that its button starts the mail check without submitting the fields above.
  // What was typed there but not saved is not used.
  out.printf("<FORM ACTION=\"%s\" METHOD=GET><BR>", url);
  // The second form needs its own token field, because a browser submits only the fields of the
  // form whose button was pressed.
  form_token_field(out);
  out.printf("<INPUT TYPE=SUBMIT VALUE=\"%s\"></FORM>\n", ui_text(kTextCheckMailNow));
}

void get_config_notify(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  config_page_start(s, out, ui_text(kTextNotification), nullptr);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {130, 130, 0};
  form_table_head(out, kWidths);
  out.puts("<TR><TD>");
  // Both links lead to the first port's page; the other ports are reached from there through
  // port_switch_rows.
  html_page_link(out, ctx, kPageMailNotify, ui_text(kTextMailNotification), true, ctx.language);
  out.puts("<TR><TD>");
  html_page_link(out, ctx, kPageTrapNotify, ui_text(kTextTrapNotification), true, ctx.language);
  form_end(s, out, kPageUnknown);
}

void get_config_mailnf(WebSession& s, PageWriter& out) {
  // Page ids follow the ports: kPageMailNotify + 2 is port 2, and so entry 3.
  int port = port_of_page(s.page_id - kPageMailNotify);
  int entry = port + 1;
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_form_open(out, ctx);
  html_page_title(out, ui_text(kTextConfiguration), ui_text(kTextNotification), ctx.local_address,
                  ui_text(kTextMailNotification));
  smtp_rows(out);
  out.puts("<HR>");
  hidden_on(out, entry, "_mailing_begin");
  form_grey(out, ui_text(kTextNotification));
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {150, 250, 250, 0};
  form_table_head(out, kWidths);
  recipient_head(out);
  recipient_rows(out, 284, "nf_mail_pr1", param_values.nf_mail_pr1, "nf_mail_pr2", param_values.nf_mail_pr2);
  char value[kFormValueSize];
  out.printf("<TR><TD>%s<TD><INPUT NAME=\"nf_mail_addr1\" VALUE=\"", ui_text(285));
  // One buffer serves both addresses, so the first must be written before the second is fetched.
  out.html(form_value("nf_mail_addr1", value, sizeof value)).puts("\" WIDTH=63><TD><INPUT NAME=\"nf_mail_addr2\" VALUE=\"");
  out.html(form_value("nf_mail_addr2", value, sizeof value)).puts("\" WIDTH=63>\n");
  out.printf("<tr valign=\"center\"><td>%s<td>", ui_text(286));
  job_history_rows(out, 1);
  out.puts(" <TD>");
  job_history_rows(out, 2);
  // With a single port there is nothing to switch between, and an empty label cell continues the
  // table. Otherwise the links, the port's name and new heads come first, and the label is written
  // again below them.
  if (ports() < 2) {
    out.puts("<tr valign=top><td><TD>");
  } else {
    port_switch_rows(s, out, port, kPageMailNotify);
    out.printf("<tr valign=top><td>%s<td>", ui_text(286));
  }
  // From here on the fields carry the entry number, so a save changes these settings for the shown
  // port only.
  page_counter_rows(out, entry, 1);
  out.puts(" <TD>");
  page_counter_rows(out, entry, 2);
  out.printf("<TR VALIGN=TOP><TD>%s<TD>", ui_text(kTextPrinterErrors));
  status_boxes(out, entry, true);
  form_end(s, out, kPageConfigNotify);
}

void get_config_snmp(WebSession& s, PageWriter& out) {
  // The first port has two page ids. kPageTrapNotify and kPageTrapNotify1 both give port 0, and
  // kPageTrapNotify1 + 1 gives port 1.
  int port = port_of_page(s.page_id == kPageTrapNotify ? 0 : s.page_id - kPageTrapNotify1);
  int entry = port + 1;
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextConfiguration), ui_text(kTextNotification), ctx.local_address,
                  ui_text(kTextTrapNotification));
  html_form_open(out, ctx);
  out.puts(kFormTableStart);
  static constexpr int kWidths[] = {150, 290, 290, 0};
  form_table_head(out, kWidths);
  recipient_head(out);
  out.printf("<TR><TD>%s<TD>", ui_text(kTextIpAddress));
  // The trap addresses carry no entry number: the two recipients are the same for every port, and
  // the boxes at the end decide which printer errors of this port are reported.
  host_input(out, "nf_trap_ip1", param_values.nf_trap_ip1, 15);
  out.puts("<TD>");
  host_input(out, "nf_trap_ip2", param_values.nf_trap_ip2, 15);
  char value[kFormValueSize];
  out.printf("<TR><TD>%s<TD>", ui_text(289));
  form_input(out, "nf_trap_com1", form_value("nf_trap_com1", value, sizeof value), 15, 15);
  out.puts("<TD>");
  form_input(out, "nf_trap_com2", form_value("nf_trap_com2", value, sizeof value), 15, 15);
  out.puts("\n");
  recipient_rows(out, 290, "nf_trap_aut1", param_values.nf_trap_aut1, "nf_trap_aut2", param_values.nf_trap_aut2);
  recipient_rows(out, 291, "nf_trap_pr1", param_values.nf_trap_pr1, "nf_trap_pr2", param_values.nf_trap_pr2);
  if (ports() > 1) port_switch_rows(s, out, port, kPageTrapNotify1);
  out.printf("<TR><TD VALIGN=TOP>%s<TD>\n", ui_text(kTextPrinterErrors));
  // false selects the trap names and masks; the same function writes the mail boxes on the other
  // page.
  status_boxes(out, entry, false);
  form_end(s, out, kPageConfigNotify);
}
