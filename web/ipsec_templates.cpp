// The IPsec template pages: service templates (which services a rule
// covers), SA templates (how the peer is authenticated) and IKE templates
// (the key exchange), each with the navigation between its four entries.
// The pre-shared key is never shown; the form keeps it unless a new one
// is typed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/ui_text_ids.h"
#include "net/security/ipsec_rules.h"
#include "web/html_helpers.h"
#include "web/ipsec_pages.h"
#include "web/pages.h"

namespace {

// Writes the page of one template entry, chosen by the session's page id, from the values in
// param_values. A handler calls template_page_start, which checks access and returns the entry
// number, then the family's row writer, then template_page_end with the same number. The row
// writer opens the table that template_page_end closes, and the hidden begin and end markers
// enclose the fields in between. Field names carry the entry number, as in ipsec_tmpl2_psk, and no
// stored value is changed here.
constexpr int kTemplates = 4;
constexpr int kPageServFirst = kPageIpsecServFirst;
constexpr int kPageSaFirst = kPageIpsecSaFirst;
constexpr int kPageIkeFirst = kPageIpsecIkeFirst;
// Each word is at once the label, the submitted value and the word looked up in the stored list,
// so a renamed one would no longer match lists already saved.
constexpr const char* kServiceNames[] = {"IPP", "LPR", "ICMP", "SNMP", "Socketprinting", "ThinPrint", "HTTP", "SNTP"};

// The four pages of a family have consecutive ids from first_page on. The prefix starts both the
// field names and the markers, and subtitle is a text id that is looked up when the page is
// written.
struct Family {
  const char* prefix;
  int first_page;
  int subtitle;
  const char* (*name)(int n);  // of entry n (1..4)
};

// Entries count from 1 in pages and field names but from 0 in the parameter arrays, so entry 1 is
// read from index 0.
const char* service_name(int n) { return param_values.iserv_tmpl[n - 1].name; }
const char* sa_name(int n) { return param_values.ipsec_tmpl[n - 1].name; }
const char* ike_name(int n) { return param_values.ipsec_key_exchange[n - 1].name; }

// template_page_start recognises this object by its address, so it has to be passed by reference;
// a copy would lose the lock on entry 1.
const Family kService{"iserv_tmpl", kPageServFirst, 185, service_name};
const Family kSa{"ipsec_tmpl", kPageSaFirst, 187, sa_name};
const Family kIke{"ipsec_key_exchange", kPageIkeFirst, 193, ike_name};

// Head, form start and the navigation; 0 when the page was refused.
int template_page_start(WebSession& s, PageWriter& out, const Family& f) {
  // The result counts from 1: page id first_page + 2 gives entry 3. The session must be on one of
  // the family's four pages, because n becomes an array index later.
  int n = s.page_id - f.first_page + 1;
  char subtitle[64];
  snprintf(subtitle, sizeof subtitle, "%s %d", ui_text(f.subtitle), n);
  // kPageUnknown leaves the session's page id as it is. On refusal the 403 page is already
  // written, and 0, which is no entry number, tells the handler to add nothing.
  if (!ipsec_page_head(s, out, kPageUnknown, kTextConfiguration, subtitle)) return 0;
  PageContext ctx = s.page_context();
  html_form_open(out, ctx);
  ipsec_hidden_marker(out, f.prefix, n, "_begin");
  ipsec_widths(out, {50, 150, 150, 150, 150});
  out.printf("<tr><td>%s</td>", ui_text(kTextNumber));
  for (int i = 1; i <= kTemplates; ++i) {
    char label[4];
    snprintf(label, sizeof label, "%d", i);
    out.puts("<td align=\"center\">");
    html_page_link(out, ctx, f.first_page + i - 1, label, false, nullptr);
    out.puts("</td>");
  }
  out.printf("</tr><tr><td>%s</td>", ui_text(kTextName));
  for (int i = 1; i <= kTemplates; ++i) {
    // A name may be null, which is shown as empty text.
    const char* name = f.name(i) ? f.name(i) : "";
    // The entry being edited gets an input field and the other three names are plain text, so a
    // save submits one name.
    if (i == n) {
      // Service template 1 is the fixed ALL entry, so its name cannot be edited. Browsers do not
      // submit disabled fields. Entry 1 of the other two families stays editable.
      bool locked = &f == &kService && n == 1;
      out.printf("<td><input name=\"%s%d%s\" %svalue=\"", f.prefix, n, "_name", locked ? "disabled " : "");
      out.html(name).puts("\" size=16 maxlength=16></td>\n");
    } else {
      out.puts("<td align=\"center\">").html(name).puts("</td>");
    }
  }
  out.puts("</tr></tbody></TABLE>\n<hr>");
  return n;
}

void template_page_end(WebSession& s, PageWriter& out, const Family& f, int n, int back) {
  out.puts("</tbody></TABLE>\n<br>");
  ipsec_hidden_marker(out, f.prefix, n, "_end");
  form_footer(out, s.page_context(), back, kPageUnknown, back);
}

// Leaves both the cell and the select open; the caller adds the options and then ends them. The
// size argument is raw attribute text, such as "size=2 multiple".
void select_open(PageWriter& out, const char* prefix, int n, const char* suffix, const char* size) {
  out.printf("<td><select name=\"%s%d%s\" %s style=\"width:150px;\">\n", prefix, n, suffix, size);
}

// labels[0] belongs to the value first, not to 0. With first 1, the value 2 takes labels[1]. A
// value outside the range marks no option as selected.
void number_options(PageWriter& out, int value, const char* const* labels, int first, int count) {
  for (int v = first; v < first + count; ++v) {
    out.printf("<option value=\"%d\"%s>%s</option>\n", v, v == value ? " selected" : "", labels[v - first]);
  }
}

struct ListOption {
  const char* label;
  const char* value;
};

// Every option found in the stored list is marked, so this suits selects that allow several
// choices.
void list_options(PageWriter& out, const char* stored, const ListOption* options, int count) {
  for (int i = 0; i < count; ++i) {
    out.printf("<option value=\"%s\"%s>%s</option>\n", options[i].value,
               ipsec_list_has(stored, options[i].value) ? " selected" : "", options[i].label);
  }
}

void service_boxes(PageWriter& out, int n) {
  const char* stored = param_values.iserv_tmpl[n - 1].services;
  // The box for ALL is ticked and disabled whatever the stored list holds, in line with the locked
  // name field.
  if (n == 1) {
    ipsec_widths(out, {80, 50});
    out.puts("<tr><td align=\"right\">ALL</td><td align=\"left\"><INPUT NAME=\"iserv_tmpl1_services\" disabled "
             "TYPE=CHECKBOX VALUE=\"ALL\" CHECKED>\n</tr>");
    return;
  }
  ipsec_widths(out, {100, 50, 100, 50, 100, 50, 100, 50});
  for (int i = 0; i < 8; ++i) {
    // Four label and box pairs fill the eight columns: i of 0 and 4 opens a row, 3 and 7 closes
    // it.
    if (i % 4 == 0) out.puts("<tr>");
    // The boxes of an entry share one field name and differ by value, so the ticked services
    // arrive as repeated fields.
    out.printf("<td align=\"right\">%s</td><td align=\"left\"><INPUT NAME=\"iserv_tmpl%d_services\" TYPE=CHECKBOX "
               "VALUE=\"%s\"%s>\n",
               kServiceNames[i], n, kServiceNames[i], ipsec_list_has(stored, kServiceNames[i]) ? " CHECKED" : "");
    if (i % 4 == 3) out.puts("</tr>");
  }
}

void sa_rows(PageWriter& out, const PageContext& ctx, int n) {
  const IpsecTemplate& t = param_values.ipsec_tmpl[n - 1];
  // The index is the stored certificate value: 0 shows the same text as the label of the key field
  // below, 1 the other kind.
  const char* kinds[] = {ui_text(186), ui_text(69)};
  ipsec_widths(out, {200, 150, 250});
  out.printf("<tr><td>%s</td>", ui_text(188));
  select_open(out, "ipsec_tmpl", n, "_certificate", "size=1");
  number_options(out, t.certificate, kinds, 0, 2);
  out.printf("</select></td><td></td>\n</tr><tr><td>%s</td><td align=\"left\">", ui_text(189));
  char name[32];
  snprintf(name, sizeof name, "ipsec_tmpl%d_verify", n);
  html_checkbox(out, name, t.verify);
  out.printf("</td><td></td>\n</tr><tr><td>%s</td>", ui_text(186));
  // A stored key is represented by the mask, so the user can tell that one is set; a null or empty
  // key gives an empty field.
  out.printf("<td><input name=\"ipsec_tmpl%d_psk\" value=\"%s\" size=16 maxlength=16></td>\n", n,
             t.psk && *t.psk ? kParamSecretMask : "");
  out.puts("<td></td></tr><tr><td>IKE</td>");
  select_open(out, "ipsec_tmpl", n, "_key_exchange", "size=1");
  out.printf("<option value=\"0\"%s>---</option>\n", t.key_exchange == 0 ? " selected" : "");
  for (int k = 1; k <= kTemplates; ++k) {
    const char* ike = ike_name(k);
    // An IKE template without a name is not offered. The others keep their own numbers: if entry 2
    // has no name, the third still has the value 3.
    if (!ike || !*ike) continue;
    out.printf("<option value=\"%d\"%s>", k, t.key_exchange == k ? " selected" : "");
    out.html(ike).puts("</option>\n");
  }
  out.puts("</select></td><td>");
  html_page_link(out, ctx, kPageIkeFirst, ui_text(190), false, nullptr);
  out.puts("</td></tr>\n");
}

const char* const kGroups[] = {"modp768", "modp1024", "modp1536", "modp2048",
                               "modp3072", "modp4096", "modp6144", "modp8192"};
// The extra first label makes 0 mean no group, so that 1 is modp768 here as well as in kGroups,
// which is numbered from 1.
const char* const kPfs[] = {"---", "modp768", "modp1024", "modp1536", "modp2048",
                            "modp3072", "modp4096", "modp6144", "modp8192"};
// The position is the submitted option number, so reordering would change the meaning of numbers
// already stored.
const char* const kPh1Enc[] = {"des", "3des", "aes"};
const char* const kPh1Hash[] = {"md5", "sha1"};
const ListOption kModes[] = {{"MAIN", "main"}, {"AGGRESSIVE", "aggressive"}};
// The label and the stored word can differ: des64 is saved as des_iv64.
const ListOption kPh2Enc[] = {{"3des", "3des"}, {"des", "des"},           {"aes", "aes"},
                              {"des64", "des_iv64"}, {"des32", "des_iv32"}, {"none", "null_enc"}};
const ListOption kPh2Auth[] = {{"md5", "hmac_md5"}, {"sha1", "hmac_sha1"}, {"none", "non_auth"}};

// A stored phase-1 name ("aes") or number as the option number.
int option_of(const char* stored, const char* const* names, int count) {
  // Names are compared before the number is tried, because atoi would read "3des" as 3 instead of
  // option 1. A stored "2" matches no name and becomes 2; null or an unknown word without leading
  // digits gives 0.
  for (int i = 0; i < count; ++i) {
    if (stored && strcmp(stored, names[i]) == 0) return i;
  }
  return stored ? atoi(stored) : 0;
}

void label(PageWriter& out, int text, bool first) { out.printf("%s<td align=\"right\">%s</td>", first ? "<tr>" : "", ui_text(text)); }
// The empty cell fills the narrow third column of a half row, where the lifetime rows put their
// unit.
void close_select(PageWriter& out) { out.puts("</select></td><td></td>"); }

void lifetime(PageWriter& out, int n, const char* suffix, int value) {
  out.printf("<td><input name=\"ipsec_key_exchange%d%s\" value=\"%d\" size=10 maxlength=10 style=\"width:150px;\"></td>",
             n, suffix, value);
}

void ike_algorithm_rows(PageWriter& out, int n, const IpsecKeyExchange& k);

void ike_rows(PageWriter& out, int n) {
  const IpsecKeyExchange& k = param_values.ipsec_key_exchange[n - 1];
  const char* p = "ipsec_key_exchange";
  // Transport is the one mode offered, so its option 0 is always the selected one.
  const char* transport[] = {ui_text(191)};
  // Two halves of label, field and narrow cell: phase 1 on the left, phase 2 on the right.
  ipsec_widths(out, {200, 150, 50, 200, 150, 50});
  out.printf("<tr><td></td><td align=\"center\">%s</td><td></td><td></td><td align=\"center\">%s</td><td></td></tr>",
             ui_text(194), ui_text(195));
  label(out, 196, true);
  select_open(out, p, n, "_modes", "size=2 multiple");
  list_options(out, k.modes, kModes, 2);
  close_select(out);
  label(out, 197, false);
  select_open(out, p, n, "_encapsulation_mode", "size=1");
  number_options(out, 0, transport, 0, 1);
  close_select(out);
  out.puts("</tr>\n");
  label(out, 198, true);
  select_open(out, p, n, "_dh_group", "size=1");
  number_options(out, k.dh_group, kGroups, 1, 8);
  close_select(out);
  label(out, 198, false);
  select_open(out, p, n, "_pfs_group", "size=1");
  number_options(out, k.pfs_group, kPfs, 0, 9);
  close_select(out);
  out.puts("</tr>\n");
  ike_algorithm_rows(out, n, k);
}

// Phase 1 takes a single algorithm, submitted as a number, while phase 2 takes several, submitted
// as the words of the option lists.
void ike_algorithm_rows(PageWriter& out, int n, const IpsecKeyExchange& k) {
  const char* p = "ipsec_key_exchange";
  label(out, 199, true);
  select_open(out, p, n, "_encryption_algo_ph1", "size=1");
  number_options(out, option_of(k.encryption_algo_ph1, kPh1Enc, 3), kPh1Enc, 0, 3);
  close_select(out);
  label(out, 199, false);
  select_open(out, p, n, "_encryption_algo_ph2", "size=5 multiple");
  list_options(out, k.encryption_algo_ph2, kPh2Enc, 6);
  close_select(out);
  out.puts("</tr>\n");
  label(out, 200, true);
  select_open(out, p, n, "_hash_algo_ph1", "size=1");
  number_options(out, option_of(k.hash_algo_ph1, kPh1Hash, 2), kPh1Hash, 0, 2);
  close_select(out);
  label(out, 201, false);
  select_open(out, p, n, "_auth_algo_ph2", "size=3 multiple");
  list_options(out, k.auth_algo_ph2, kPh2Auth, 3);
  close_select(out);
  out.puts("</tr>\n");
  label(out, 202, true);
  lifetime(out, n, "_lifetime_ph1", k.lifetime_ph1);
  out.printf("<td>%s</td><td align=\"right\">%s</td><td align=\"left\">", ui_text(203), ui_text(204));
  char name[40];
  snprintf(name, sizeof name, "ipsec_key_exchange%d_with_ah", n);
  html_checkbox(out, name, k.with_ah);
  out.puts("</td><td></td></tr>\n");
  // Three empty cells move the phase 2 lifetime into the right half, since the row above uses that
  // half for the AH box.
  out.printf("<tr><td></td><td></td><td></td><td align=\"right\">%s</td>", ui_text(205));
  lifetime(out, n, "_lifetime_ph2", k.lifetime_ph2);
  out.printf("\n<td>%s</td></tr>\n<tr><td></td><td></td><td></td><td></td></tr>\n", ui_text(203));
}

}  // namespace

void get_config_iserv_tmpl(WebSession& s, PageWriter& out) {
  int n = template_page_start(s, out, kService);
  if (!n) return;
  service_boxes(out, n);
  template_page_end(s, out, kService, n, kPageIpsecRules);
}

void get_config_ipsec_tmpl(WebSession& s, PageWriter& out) {
  int n = template_page_start(s, out, kSa);
  if (!n) return;
  sa_rows(out, s.page_context(), n);
  template_page_end(s, out, kSa, n, kPageIpsecRules);
}

void get_config_ipsec_ike(WebSession& s, PageWriter& out) {
  int n = template_page_start(s, out, kIke);
  if (!n) return;
  ike_rows(out, n);
  // The way back leads to the first SA template, whose page links here, and not to the rules as
  // for the other two families.
  template_page_end(s, out, kIke, n, kPageSaFirst);
}
