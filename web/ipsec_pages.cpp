// The IPsec pages, served over HTTPS only: the status with the SAD and SPD
// listings and the IKE log, the main switch, the rules, the address
// templates and the page that loads or deletes the configuration files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/lang.h"
#include "core/params.h"
#include "core/ui_text_ids.h"
#include "net/security/ipsec.h"
#include "platform/paths.h"
#include "web/form_token.h"
#include "web/html_helpers.h"
#include "web/ipsec_pages.h"
#include "web/pages.h"

namespace {

// Renders the IPsec status and configuration pages. Every page starts with ipsec_page_head, which
// writes the header or a 403 answer, and goes on only when that returns true. The forms are then
// built from param_values between html_form_open and form_footer. Many helpers leave a table, row
// or cell open for the next one to close, so their order is part of the markup. The status page
// sends its long outputs through static buffers and flushes as it goes.
constexpr size_t kLogPiece = 48128;
constexpr int kPageRules = kPageIpsecRules;
constexpr int kPageAddrTemplates = kPageIpsecAddrTemplates;
constexpr int kPageServTemplate1 = kPageIpsecServFirst;
constexpr int kPageSaTemplate1 = kPageIpsecSaFirst;

// The largest count that template_select may be given, because its label array is sized from it.
constexpr int kAddrTemplates = 8;
constexpr int kTemplates = 4;

}  // namespace

// Opens a table and sets its column widths with a first row of empty header cells. The caller has
// to close both tbody and table.
void ipsec_widths(PageWriter& out, std::initializer_list<int> list) {
  out.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody>\n<TR>");
  for (int w : list) out.printf("<TH WIDTH=%d>", w);
  out.puts("</TR>\n");
}

namespace {

void grey_bold(PageWriter& out, const char* text) {
  out.printf("<DIV ALIGN=LEFT>%s%s%s</DIV>\n", "<B><FONT COLOR=#808080>", text, "</FONT></B>");
}

}  // namespace

// Must run before any other output. On false the answer is already complete and the caller has to
// return without writing more.
bool ipsec_page_head(WebSession& s, PageWriter& out, int own_id, int left, const char* subtitle,
                     const char* status) {
  // Tested before the header is written, so that the refusal can be the whole answer.
  if (!s.tls) {
    error_403(out, "HTTPS access is required");
    return false;
  }
  // Set before page_context is called, so that a context depending on the id sees the page's own.
  // kPageUnknown keeps the id of the request.
  if (own_id != kPageUnknown) s.page_id = own_id;
  PageContext ctx = s.page_context();
  ctx.status = status;
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(left), "IPsec", ctx.local_address, subtitle);
  return true;
}

// Joins family, number and suffix into the field name: "iaddr_tmpl", 2 and "_begin" give
// iaddr_tmpl2_begin with the value "on".
void ipsec_hidden_marker(PageWriter& out, const char* family, int n, const char* suffix) {
  out.printf("<input type=hidden name=\"%s%d%s\" value=\"%s\">\n", family, n, suffix, "on");
}

namespace {

// The listing is our setkey's output, yet it is escaped like any outside text.
void listing(PageWriter& out, int label, const char* argument) {
  // One static buffer serves every call, so listings must be written one after the other and never
  // at the same time.
  static char text[kIpsecListingSize];
  out.printf("<tr><th>%s</th><td><pre>", ui_text(label));
  // Emptied first, so that a call without output shows an empty cell and not the previous listing.
  text[0] = '\0';
  call_setkey(text, sizeof text, argument);
  out.html(text);
  // Sends this listing on before the next one is produced.
  out.flush();
  out.puts("</pre></td></tr>\n");
}

void racoon_log(PageWriter& out) {
  int fd = open(PlatformPath(kRacoonLog), O_RDONLY);
  if (fd < 0) {
    // %m is the C library's extension that prints the text for errno and takes no argument. The
    // page continues without a log.
    fprintf(stderr, "%s() open(\"%s\"): %m\n", "get_status_ipsec", kRacoonLog);
    return;
  }
  out.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody><tr><td><pre>");
  static char piece[kLogPiece + 1];
  ssize_t n;
  // The end of the file and a read error both end the loop; what was read until then stays on the
  // page.
  while ((n = read(fd, piece, kLogPiece)) > 0) {
    // The read is limited to kLogPiece and the array is one byte longer, so the terminator fits
    // even after a full piece.
    piece[n] = '\0';
    out.html_max(piece, static_cast<size_t>(n));
    // Flushed after each piece, so a long log goes out in steps.
    out.flush();
  }
  close(fd);
  out.puts("</pre></td></tr></tbody></TABLE>\n");
}

// Begins by closing the cell the caller left open and leaves its own cell open, which lets several
// selects follow each other in a row.
void rule_select(PageWriter& out, const char* name, int width, int value, const char* const* labels, int count) {
  out.printf("</td><td><select name=\"%s\" size=1 style=\"width:%dpx;\">\n", name, width);
  for (int v = 0; v < count; ++v) {
    // A null label is skipped but keeps its number: "---", null and "B" give options 0 and 2, so
    // submitted values still match the table positions.
    if (!labels[v]) continue;
    out.printf("<option value=\"%d\"%s>", v, v == value ? " selected" : "");
    out.html(labels[v]).puts("\n");
  }
  out.puts("</select>\n");
}

// "---" and the named templates of a family.
template <typename T>
void template_select(PageWriter& out, const char* name, int value, const T* table, int count) {
  const char* labels[kAddrTemplates + 1] = {"---"};
  // Entry 0 means no template, and table[i] is offered as value i + 1. A null or empty name
  // becomes a null label, which rule_select leaves out.
  for (int i = 0; i < count; ++i) labels[i + 1] = table[i].name && table[i].name[0] ? table[i].name : nullptr;
  rule_select(out, name, 200, value, labels, count + 1);
}

void exceptions_table(PageWriter& out) {
  struct Exception {
    const char* name;
    uint8_t value;
    const char* label;
  };
  // Built on each call, because the values are the current settings.
  const Exception rows[] = {{"ipsec_bonjour", param_values.ipsec_bonjour, "Bonjour"},
                            {"ipsec_dhcp", param_values.ipsec_dhcp, "DHCP"},
                            {"ipsec_ftp", param_values.ipsec_ftp, "FTP"},
                            {"ipsec_netbios", param_values.ipsec_netbios, "NetBIOS"},
                            {"ipsec_slp", param_values.ipsec_slp, "SLP"}};
  grey_bold(out, ui_text(169));
  ipsec_widths(out, {50, 100, 50, 100, 50, 100, 50, 100});
  out.puts("<tr><td align=\"right\">");
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    html_checkbox(out, rows[i].name, rows[i].value);
    bool last = i + 1 == sizeof rows / sizeof rows[0];
    // Both formats take the one label; the last one ends the row, the others open the cell for the
    // next checkbox.
    out.printf(last ? "</td><td>%s</td></tr>\n" : "</td><td>%s</td><td align=\"right\">", rows[i].label);
  }
  out.puts("</tbody></TABLE>\n<hr>\n");
}

// n counts from 1. The row starts by closing the one before it, which for n = 1 is the heading row
// that rules_table leaves open; the last rule is closed there as well.
void rule_row(PageWriter& out, int n) {
  const IpsecRule& r = param_values.ipsec_rule[n - 1];
  // The position in this array is the action's stored value, so the order must not change.
  const char* actions[] = {ui_text(165), ui_text(166), ui_text(167)};
  // The longest name has 21 characters plus the digits of n, so even a ten-digit number fits.
  char name[40];
  out.printf("</td></tr><tr><td>%d</td><td>", n);
  snprintf(name, sizeof name, "ipsec_rule%d_enabled", n);
  html_checkbox(out, name, r.enabled);
  snprintf(name, sizeof name, "ipsec_rule%d_iaddr_tmpl", n);
  template_select(out, name, r.iaddr_tmpl, param_values.iaddr_tmpl, kAddrTemplates);
  snprintf(name, sizeof name, "ipsec_rule%d_iserv_tmpl", n);
  template_select(out, name, r.iserv_tmpl, param_values.iserv_tmpl, kTemplates);
  snprintf(name, sizeof name, "ipsec_rule%d_action", n);
  rule_select(out, name, 150, r.action, actions, 3);
  snprintf(name, sizeof name, "ipsec_rule%d_ipsec_tmpl", n);
  template_select(out, name, r.ipsec_tmpl, param_values.ipsec_tmpl, kTemplates);
}

void rules_table(PageWriter& out, const PageContext& ctx) {
  grey_bold(out, ui_text(170));
  ipsec_widths(out, {120, 50, 200, 200, 150, 220});
  // The last heading cell stays open on purpose, since rule_row begins with its closing tags.
  out.printf("<tr><td>%s</td><td></td><td>%s</td><td>%s</td><td>%s</td><td>%s", ui_text(171), ui_text(172),
             ui_text(173), ui_text(174), ui_text(175));
  for (int n = 1; n <= kIpsecRules; ++n) rule_row(out, n);
  out.printf("</td></tr><tr><td>%s</td><td></td><td>%s</td><td>%s</td>", ui_text(176), "All IP addresses",
             "All services");
  // The default action offers just the first two of the rule actions, under the same numbers 0 and
  // 1.
  const char* defaults[] = {ui_text(165), ui_text(166)};
  out.puts("<td>");
  rule_select(out, "ipsec_def_action", 150, param_values.ipsec_def_action, defaults, 2);
  out.puts("</td><td></td></tr><tr><td></td><td></td><td>");
  html_page_link(out, ctx, kPageAddrTemplates, ui_text(177), false, nullptr);
  out.puts("</td><td>");
  html_page_link(out, ctx, kPageServTemplate1, ui_text(178), false, nullptr);
  out.puts("</td><td></td><td>");
  html_page_link(out, ctx, kPageSaTemplate1, ui_text(179), false, nullptr);
  out.puts("</td></tr></tbody></TABLE>\n<br>");
}

// A locked field is disabled, and browsers don't submit disabled inputs. The size also limits the
// input length, and a null value shows as an empty field.
void address_input(PageWriter& out, int n, const char* suffix, const char* value, int size, bool locked) {
  out.printf("<td><input name=\"%s%d%s\" %svalue=\"", "iaddr_tmpl", n, suffix, locked ? "disabled " : "");
  out.html(value ? value : "").printf("\" size=%d maxlength=%d></td>", size, size);
}

// One file row: deletion when the file exists, else an upload form.
void ipsec_file_row(PageWriter& out, const PageContext& ctx, int label, const char* key, const char* path) {
  out.printf("\n<tr><td>%s</td>", ui_text(label));
  struct stat st;
  // The test uses the mapped platform path, while the hidden field below carries the path as the
  // table gives it.
  if (stat(PlatformPath(path), &st) == 0) {
    out.printf("<td><form action=\"/cgibin/ipsec_files_%s\">\n", ctx.language);
    // The token field has to stand inside this form to be submitted with the deletion.
    form_token_field(out);
    out.printf("<input type=hidden name=\"delete\" value=\"%s\">", path);
    out.printf("<td><input type=submit value=%s></form></td></tr>", ui_text(kTextDelete));
    return;
  }
  char action[kPageUrlSize];
  snprintf(action, sizeof action, "/cgibin/ipsec_files_%s", ctx.language);
  out.puts("<td>");
  form_open_upload(out, action);
  out.printf("<input type=file name=\"%s\" size=\"40\">\n", key);
  out.printf("<td><input type=submit value=%s>&nbsp;<input type=reset value=%s></form></td></tr>", ui_text(210),
             ui_text(kTextCancel));
}

}  // namespace

// Passes kPageUnknown, so the page id of the request stays. The page has no form and therefore
// ends with page_footer.
void get_status_ipsec(WebSession& s, PageWriter& out) {
  if (!ipsec_page_head(s, out, kPageUnknown, kTextStatus, nullptr)) return;
  ipsec_widths(out, {100, 250});
  // setkey prints the security associations for -D and the policies for -DP.
  listing(out, 157, "-D");
  listing(out, 158, "-DP");
  out.printf("<tr><th>%s</th></tr>", ui_text(159));
  // The table is closed here because racoon_log opens one of its own.
  out.puts("</tbody></TABLE>\n");
  racoon_log(out);
  out.puts("<br><hr>");
  reload_button(out, s.page_context());
  page_footer(out);
}

void get_config_ipsec(WebSession& s, PageWriter& out) {
  if (!ipsec_page_head(s, out, kPageConfigIpsec, kTextConfiguration, nullptr)) return;
  PageContext ctx = s.page_context();
  html_form_open(out, ctx);
  ipsec_widths(out, {100, 50});
  out.printf("<tr><td align=\"left\">%s</td><td>", "IPsec");
  html_checkbox(out, "ipsec", param_values.ipsec);
  out.printf("</td></tr>\n<tr><td align=\"left\">%s</td><td>", ui_text(162));
  html_checkbox(out, "ipsec_testmode", param_values.ipsec_testmode);
  out.puts("</td></tr></tbody></TABLE>\n<hr>\n");
  ipsec_widths(out, {250, 150});
  // Selects the radio button: 0 stands for the rules page linked beside it, 1 for the
  // configuration files. Another value selects neither.
  int config = param_values.ipsec_config;
  out.printf("<tr><td><input type=\"radio\"  name=\"%s\" value=\"%d\"%s>%s", "ipsec_config", 0,
             config == 0 ? "checked" : "", ui_text(160));
  out.puts("</td><td>");
  html_page_link(out, ctx, kPageRules, ui_text(163), false, nullptr);
  out.printf("</td></tr><tr><td><input type=\"radio\"  name=\"%s\" value=\"%d\"%s>%s", "ipsec_config", 1,
             config == 1 ? "checked" : "", ui_text(161));
  out.puts("</td><td>");
  html_page_link(out, ctx, kPageIpsecFiles, ui_text(164), false, nullptr);
  out.puts("</td></tr></tbody></TABLE>\n<br>");
  form_footer(out, ctx, kPageUnknown, kPageUnknown, kPageUnknown);
}

// The exceptions come first and the rules second, both in one form, so a single submit carries
// them together.
void get_config_ipsec_rules(WebSession& s, PageWriter& out) {
  if (!ipsec_page_head(s, out, kPageRules, kTextConfiguration, ui_text(168))) return;
  PageContext ctx = s.page_context();
  html_form_open(out, ctx);
  exceptions_table(out);
  rules_table(out, ctx);
  form_footer(out, ctx, kPageConfigIpsec, kPageUnknown, kPageRules);
}

void get_config_iaddr_tmpl(WebSession& s, PageWriter& out) {
  if (!ipsec_page_head(s, out, kPageAddrTemplates, kTextConfiguration, ui_text(180))) return;
  PageContext ctx = s.page_context();
  html_form_open(out, ctx);
  ipsec_widths(out, {50, 150, 150, 150, 150});
  out.printf("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\n", ui_text(kTextNumber),
             ui_text(kTextName), ui_text(182), ui_text(183), ui_text(184));
  for (int n = 1; n <= kAddrTemplates; ++n) {
    const IpsecAddrTemplate& t = param_values.iaddr_tmpl[n - 1];
    // The first three templates are shown but can't be edited; input starts at number 4.
    bool locked = n <= 3;
    // Browsers submit fields in document order, so the begin marker arrives before a template's
    // fields and the end marker after them. For locked templates only the two markers are sent.
    ipsec_hidden_marker(out, "iaddr_tmpl", n, "_begin");
    out.printf("<tr><td>%d</td>\n", n);
    address_input(out, n, "_name", t.name, 18, locked);
    address_input(out, n, "_ip_remote", t.ip_remote, 18, locked);
    address_input(out, n, "_ip6_local", t.ip6_local, 44, locked);
    address_input(out, n, "_ip6_remote", t.ip6_remote, 44, locked);
    out.puts("</tr>\n");
    ipsec_hidden_marker(out, "iaddr_tmpl", n, "_end");
  }
  out.puts("</tbody></TABLE>\n<br>");
  form_footer(out, ctx, kPageRules, kPageUnknown, kPageRules);
}

void get_config_ipsec_files(WebSession& s, PageWriter& out) { ipsec_files_page(s, out, nullptr); }

// Serves both the plain page, with a null failure, and the answer to a failed load, where the
// failure supplies the status and the reason shown above the table.
void ipsec_files_page(WebSession& s, PageWriter& out, const IpsecLoadFailure* failure) {
  const char* status = failure ? failure->status : "200 OK";
  if (!ipsec_page_head(s, out, kPageIpsecFiles, kTextConfiguration, ui_text(212), status)) return;
  PageContext ctx = s.page_context();
  if (failure) out.printf("<font color=red>%s %s</font><BR>\n", ui_text(kTextDownloadError), failure->reason);
  out.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody>");
  for (const IpsecUserFile& f : kIpsecUserFiles) ipsec_file_row(out, ctx, f.label, f.key, f.path);
  out.printf("\n%s", "</tbody></TABLE>\n");
  // The main form opens only now, because each file row brings its own form and HTML forms can't
  // be nested.
  html_form_open(out, ctx);
  // Opened for form_footer, which closes a table before it writes its own part.
  out.puts("<TABLE><tbody>");
  form_footer(out, ctx, kPageConfigIpsec, kPageUnknown, kPageIpsecFiles);
}
