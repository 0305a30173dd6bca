// The WLAN and 802.1X pages: the connection and site survey, the scan
// request, the WLAN form (optionally filled from a surveyed network) and
// the wired 802.1X form. Every SSID, flag text and STATUS value comes from
// the air or the supplicant and is escaped; stored secrets show as stars.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/ui_text_ids.h"
#include "net/if.h"
#include "net/link.h"
#include "net/wlan.h"
#include "web/form_rows.h"
#include "web/form_token.h"
#include "web/html_helpers.h"
#include "web/pages.h"
#include "web/support.h"

namespace {

// Room for one value taken out of the supplicant's STATUS text, the SSID, or the USB ids, with its
// closing NUL.
constexpr int kFieldSize = 64;
constexpr int kPageRootCert = 33;

// Hides the six 802.1X rows, then shows those the chosen method needs; alloff 1 leaves them all
// hidden. The numbers are the option values of eap_type_row: 3 (MD5) shows user and password, 5
// (TTLS) adds inner, anonymous and add-on, 6 (PEAP) and 7 (FAST) show all six. The ids have to
// match those eap_section_html writes; show() passes over an id the page lacks.
const char kChkAuth[] =
    "function show(id,on){var e=document.getElementById(id);if(e)e.style.display=on?'':'none';}\n"
    "function chkAuth(alloff){\n"
    " var rows=['wifi_auth_user','wifi_auth_pass','wifi_auth_opt','wifi_auth_inner','wifi_auth_ano','wifi_auth_add'];\n"
    " for(var i=0;i<rows.length;i++)show(rows[i],0);\n"
    " if(alloff==1)return;\n"
    " var t=document.two.eap_auth_type.value;\n"
    " if(t==3){show('wifi_auth_user',1);show('wifi_auth_pass',1);}\n"
    " if(t==6||t==7)show('wifi_auth_opt',1);\n"
    " if(t>=5&&t<=7){show('wifi_auth_user',1);show('wifi_auth_pass',1);show('wifi_auth_inner',1);\n"
    "  show('wifi_auth_ano',1);show('wifi_auth_add',1);}\n"
    "}\n";

const char kPreCheckWlan[] =
    "function preCheck(){\n"
    " var rows=['wifi_ssid','wifi_roa1','wifi_roaming','wifi_roamthold','wifi_roamivalshort','wifi_roamivallong',\n"
    "  'wifi_roa2','wifi_enc','wifi_authhr','wifi_auth','wepkeyid','wepkeyas','wepkey1','wepkey2','wepkey3',\n"
    "  'wepkey4','wifi_psk'];\n"
    " for(var i=0;i<rows.length;i++)show(rows[i],0);\n"
    " var f=document.two;\n"
    " if(f.wifi_mode.value!=1){chkAuth(1);return;}\n"
    " show('wifi_ssid',1);show('wifi_roa1',1);show('wifi_roaming',1);show('wifi_roa2',1);\n"
    " var r=document.getElementById('wifi_roam').checked;\n"
    " show('wifi_roamthold',r);show('wifi_roamivalshort',r);show('wifi_roamivallong',r);\n"
    " show('wifi_enc',1);show('wifi_authhr',1);show('wifi_auth',1);\n"
    " var e=f.wifi_encrypt.value;\n"
    " if(e==1||e==2){show('wepkeyid',1);show('wepkeyas',1);show('wepkey1',1);show('wepkey2',1);\n"
    "  show('wepkey3',1);show('wepkey4',1);}\n"
    " if(e>=3&&f.eap_auth_type.value==1)show('wifi_psk',1);\n"
    " chkAuth(0);\n"
    "}\n";

// pre_check has to define preCheck(), which the select boxes and the roaming check box call by
// that name on both forms.
void scripts(PageWriter& out, const char* pre_check) {
  out.printf("<script type=\"text/javascript\">\n%s%s</script>\n", kChkAuth, pre_check);
}

// A plain substring test, so an unclosed part such as "[WEP" matches any flag that begins that
// way. A null text has nothing.
bool has(const char* text, const char* part) { return text && strstr(text, part); }

// Leaves the second cell open: the caller writes the field and closes cell and row. The id is what
// the scripts show and hide. The label goes out unescaped, so it has to be the device's own text.
void row_start(PageWriter& out, const char* id, const char* label) {
  out.printf("<tr id=\"%s\"><td>%s</td><td>", id, label);
}

// Ends the cell and row that row_start opened. The value is escaped, so a quote in an SSID cannot
// end the attribute; null shows as an empty field.
void text_input(PageWriter& out, const char* name, const char* value, int size, int max, bool password = false) {
  out.printf("<input %sname=\"%s\" size=%d maxlength=%d value=\"", password ? "type=password " : "", name, size, max);
  out.html(value ? value : "").puts("\"></td></tr>\n");
}

void option(PageWriter& out, int value, bool selected, const char* label) {
  out.printf("<option value=\"%d\"%s>%s</option>\n", value, selected ? " selected" : "", label);
}

// With pre_check set, a new choice runs preCheck() again, so the visible rows follow it.
void select_start(PageWriter& out, const char* name, bool pre_check) {
  out.printf("<select name=\"%s\"%s>\n", name, pre_check ? " onchange=\"preCheck()\"" : "");
}

// A number setting as the next start applies it: the forms show what a
// save keeps.
int stored_number(const char* name) {
  // Text that does not start with a number gives 0 through atoi.
  char value[kFormValueSize];
  return atoi(form_value(name, value, sizeof value));
}

// The option values are 1 for none and 3 to 7 for kMethods[v - 3], so 6 is PEAP. With a preset the
// stored method is not marked: if it was 6, no option is selected and the browser falls back to
// the first, "---".
void eap_type_row(PageWriter& out, bool preset) {
  static const char* const kMethods[] = {"MD5", "TLS", "TTLS", "PEAP", "FAST"};
  int type = stored_number("eap_auth_type");
  row_start(out, "wifi_auth", ui_text(kTextAuthentication));
  select_start(out, "eap_auth_type", true);
  option(out, 1, type == 1, "---");
  for (int v = 3; v <= 7; ++v) {
    const char* label = v == 3 && net_wlan_mode() == 0 ? "EAP-MD5" : kMethods[v - 3];
    option(out, v, !preset && type == v, label);
  }
  out.puts("</select></td></tr>\n");
}

// The option value is the index in labels, so count must not exceed the array's length. A stored
// value outside 0 to count - 1 marks no option, and the browser then shows the first.
void numbered_select(PageWriter& out, const char* id, int label, const char* name, int value,
                     const char* const* labels, int count) {
  row_start(out, id, ui_text(label));
  select_start(out, name, false);
  for (int v = 0; v < count; ++v) option(out, v, value == v, labels[v]);
  out.puts("</select></td></tr>\n");
}

// The 802.1X rows of both forms.
void eap_section_html(PageWriter& out, bool preset) {
  // The position in each list is the number that is stored, so a new entry belongs at the end,
  // with the count passed to numbered_select raised to match.
  static const char* const kInner[] = {"---", "PEAPLABEL0", "PEAPLABEL1", "PEAPV0", "PEAPV1", "FASTPROV1"};
  static const char* const kOpt[] = {"---", "CHAP", "MS-CHAPv2", "PAP", "EPA-MD5", "EPA-TLS"};
  // One buffer serves the lookups in turn, so each text has to be written out before the next
  // form_value call.
  char value[kFormValueSize];
  eap_type_row(out, preset);
  row_start(out, "wifi_auth_user", ui_text(234));
  text_input(out, "eap_auth_name", form_value("eap_auth_name", value, sizeof value), 32, 64);
  row_start(out, "wifi_auth_pass", ui_text(219));
  // The password itself never reaches the page: stars tell that one is stored, an empty field that
  // none is.
  const char* pwd = param_values.eap_auth_pwd;
  text_input(out, "eap_auth_pwd", pwd && *pwd ? kParamSecretMask : "", 32, 64, true);
  // The server pinned while no CA is installed; emptied, the next is pinned.
  row_start(out, "wifi_auth_pin", ui_text(kTextPinnedServer));
  text_input(out, "eap_server_hash", form_value("eap_server_hash", value, sizeof value), 64, 64);
  // Row ids and field names cross over here: row wifi_auth_opt holds the field eap_auth_inner (the
  // PEAP and FAST choices, shown for methods 6 and 7), and row wifi_auth_inner holds eap_auth_opt
  // (shown for 5 to 7). The script goes by the row ids, so renaming one side alone would show the
  // wrong row.
  numbered_select(out, "wifi_auth_opt", 235, "eap_auth_inner", stored_number("eap_auth_inner"), kInner, 6);
  numbered_select(out, "wifi_auth_inner", 236, "eap_auth_opt", stored_number("eap_auth_opt"), kOpt, 6);
  row_start(out, "wifi_auth_ano", ui_text(237));
  // Written out here and not through text_input, which would close the row before the hint in
  // brackets.
  out.puts("<input name=\"eap_auth_anonymous_name\" size=32 maxlength=64 value=\"");
  out.html(form_value("eap_auth_anonymous_name", value, sizeof value));
  out.printf("\"> (%s)</td></tr>\n", ui_text(238));
  row_start(out, "wifi_auth_add", ui_text(239));
  out.puts("<input name=\"eap_auth_wpa_addon\" size=32 maxlength=128 value=\"");
  out.html(form_value("eap_auth_wpa_addon", value, sizeof value));
  out.printf("\"> (%s)</td></tr>\n", ui_text(240));
}

// The form has to be called "two", since the scripts reach its fields through document.two. Form
// and table stay open for the rows that follow.
void form_table(PageWriter& out, const PageContext& ctx, bool on_reset) {
  out.puts("<form name=\"two\" action=\"");
  html_form_action(out, ctx);
  out.printf("\" method=\"%s\"%s>\n", html_form_method(ctx), on_reset ? " onReset=\"javascript:chkAuth(0)\"" : "");
  form_token_field(out);
  out.puts("<TABLE WIDTH=\"80%\" BORDER=\"0\" CELLPADDING=\"2\"><tbody>\n<TR><TH WIDTH=220><TH WIDTH=650></TR>\n");
}

void status_row(PageWriter& out, int label, const char* value) {
  out.printf("<TR><TD>%s</TD><TD>", ui_text(label));
  out.html(value).puts("</TD></TR>\n");
}

// reply may be the empty string with n zero or less, when the supplicant gave no status. Signal,
// network name and access point address appear only when the stored mode is 1 and net_wlan_mode()
// is 1 too; otherwise the bare state is shown.
void connection_rows(PageWriter& out, const char* reply, int n) {
  char field[kFieldSize], ssid[kFieldSize];
  wlan_status_state(reply, n, field, sizeof field);
  if (param_values.wifi_mode == 1 && net_wlan_mode() == 1) {
    int level, snr, noise;
    // Without a level the bar is 0 and level is not read. The percentage picks the image: 60 gives
    // wlan060.png.
    int percent = wvlan_get_level(reply, n, &level, &snr, &noise) ? wvlan_level_percent(level) : 0;
    out.printf("<TR><TD>%s</TD><TD> ", ui_text(88));
    out.html(field).printf(" &nbsp; <img src=\"/wlan%03d.png\" border=0></TD></TR>\n", percent);
    wlan_status_ssid(reply, n, ssid, sizeof ssid);
    const uint8_t* b = wlan_state.bssid;
    out.printf("<TR><TD>%s (AP) </TD><TD>", ui_text(kTextCurrentNetworkName));
    out.html(ssid).printf(" (%02x:%02x:%02x:%02x:%02x:%02x) </TD></TR>\n", b[0], b[1], b[2], b[3], b[4], b[5]);
    // Reuses field, which is possible because the state in it has already been written.
    wlan_status_p2p_addr(reply, n, field, sizeof field);
    status_row(out, 90, field);
  } else {
    status_row(out, 88, field);
  }
  wlan_status_uuid(reply, n, field, sizeof field);
  status_row(out, 91, field);
}

// The signal and roaming rows need a live connection; the WPS state and the USB ids are shown
// without one.
void link_rows(PageWriter& out, const char* reply, int n) {
  if (wlan_state.led_state == kWlanConnected) {
    int level, snr, noise;
    wvlan_get_level(reply, n, &level, &snr, &noise);
    out.printf("<TR><TD>%s / SNR / %s</TD><TD> %d / %d / %d</TD></TR>\n", ui_text(kTextLevel), ui_text(93), level, snr,
               noise);
    // The first connection is not counted: connections at 3 prints 2.
    out.printf("<TR><TD>%s / %s</TD><TD> %s / %d</TD></TR>\n", ui_text(94), ui_text(95),
               param_values.wifi_roaming ? "on" : "off", wlan_state.connections - 1);
  }
  status_row(out, 96, wlan_state.wps_running ? "on" : "off");
  char ids[kFieldSize];
  wlan_usb_ids(ids, sizeof ids);
  status_row(out, 97, ids);
}

// n is the network's place in the station list, counted from 1. The button is called "preset" and
// carries n, so pressing it in the survey's GET form asks for the WLAN form with preset=n, which
// preset_number reads. Ad hoc networks get a bare number and cannot be copied.
void survey_row(PageWriter& out, const WifiStation* s, int n) {
  const char* mode = "Infrastructure";
  if (has(s->flags, "[IBSS]")) {
    out.printf("<tr><td style=\"text-align:center;font-size:small;color:darkgrey \"> %d </td>", n);
    mode = "AdHoc ";
  } else {
    out.printf("<tr><td><input type=\"submit\" value=\"%d\" name=\"preset\" title=\"%s\"></td>", n,
               "Copy these values into the wireless configuration page");
    if (has(s->flags, "[P2P]")) mode = "SoftAP ";
  }
  out.printf("<td align=\"center\" title=\"%d / %d /%d\"><img src=\"/wlan%03d.png\" border=0><td>", s->level, s->snr,
             s->noise, wvlan_level_percent(s->level));
  // A network that hides its name has an empty SSID and gets a fixed text in its place.
  out.html(s->ssid[0] ? s->ssid : ui_text(104)).puts("<td>").html(s->flags);
  out.printf("<td>%s[%2d/%d]</tr>\n", mode, s->channel, s->frequency);
}

void survey(PageWriter& out, const PageContext& ctx) {
  // The language goes into the target as a suffix, which WebSession::url_language takes off again.
  out.printf("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", page_name(kPageConfigWavlan), ctx.language);
  out.puts("<TABLE WIDTH=\"95%\" BORDER=\"0\" CELLPADDING=\"2\"><tbody>\n");
  out.printf("<TR class=\"b1\"><TH colspan=5>%s</TH></TR>\n", ui_text(99));
  out.printf("<TR><TH>%s<TH>%s<TH>%s<TH>%s<TH>%s</TR>\n", ui_text(kTextNumber), ui_text(kTextLevel), ui_text(101),
             ui_text(kTextEncryption), ui_text(103));
  // The lock is held for the whole walk, since the rows read the list's own nodes. If it cannot be
  // had, the table keeps its headings and has no rows.
  if (wlan_lock("get_status_wavelan", 1)) {
    // Ad hoc rows count as well, so a number stays the position in the list.
    int n = 1;
    for (const WifiStation* s = wlan_state.stations; s; s = s->next) survey_row(out, s, n++);
    wlan_unlock("get_status_wavelan");
  }
  out.puts("</tbody></TABLE>\n</FORM>\n");
}

// The surveyed network n of the query's "preset=n", or null.
int preset_number(const char* query) {
  // query is null when the session got no page buffer. The result is 0 for no preset, which also
  // covers a number below 1 or above the station count: with 5 stations, preset=3 gives 3 and
  // preset=6 gives 0.
  const char* p = query ? strstr(query, "preset=") : nullptr;
  if (!p) return 0;
  int n = atoi(p + 7);
  return n >= 1 && n <= wlan_state.station_count ? n : 0;
}

void mode_row(PageWriter& out, const WifiStation* preset) {
  // A surveyed network counts as infrastructure when it carries no flags at all or has [ESS].
  // Without a preset the stored mode decides, and any value but 1 shows as SoftAp.
  bool infrastructure = preset ? (!preset->flags[0] || has(preset->flags, "[ESS]")) : param_values.wifi_mode == 1;
  row_start(out, "wifi_mode_row", ui_text(kTextMode));
  select_start(out, "wifi_mode", true);
  option(out, 1, infrastructure, "Infrastructure");
  option(out, 4, !infrastructure, "SoftAp");
  out.puts("</select></td></tr>\n");
}

// The id lets preCheck() hide the rule together with the rows it sets apart.
void separator(PageWriter& out, const char* id) { out.printf("<tr id=\"%s\"><td colspan=2><hr></td></tr>\n", id); }

void number_row(PageWriter& out, const char* id, int label, const char* name, int value) {
  row_start(out, id, ui_text(label));
  out.printf("<input name=\"%s\" size=3 maxlength=2 value=\"%d\"></td></tr>\n", name, value);
}

void roaming_rows(PageWriter& out) {
  separator(out, "wifi_roa1");
  row_start(out, "wifi_roaming", "Roaming");
  // A cleared check box sends nothing, so while roaming is on this hidden field carries the "off".
  // With the box still checked both are sent, "off" first and "on" after it, so the hidden field
  // has to stay ahead of the box.
  if (param_values.wifi_roaming) out.puts("<input type=hidden name=\"wifi_roaming\" value=\"off\">");
  // The box has its own id, wifi_roam, because wifi_roaming is the id of the row; preCheck() reads
  // the box's state through it.
  out.printf("<input type=checkbox id=\"wifi_roam\" name=\"wifi_roaming\" value=\"on\"%s onclick=\"preCheck()\">"
             "</td></tr>\n", param_values.wifi_roaming ? " checked" : "");
  number_row(out, "wifi_roamthold", 243, "wifi_roamthold", param_values.wifi_roamthold);
  number_row(out, "wifi_roamivalshort", 244, "wifi_roamivalshort", param_values.wifi_roamivalshort);
  number_row(out, "wifi_roamivallong", 245, "wifi_roamivallong", param_values.wifi_roamivallong);
  separator(out, "wifi_roa2");
}

void encryption_row(PageWriter& out, const WifiStation* preset) {
  static const char* const kPlain[] = {"WPA (TKIP)", "WPA (AES)", "WPA2 (TKIP)", "WPA2 (AES)", "WPA (AES/TKIP)",
                                       "WPA2 (AES/TKIP)", "WPA (AUTO)"};
  // A preset gets a guess from its flags: 2 for any flag starting with "[WEP", else 9, which is
  // kPlain[6], "WPA (AUTO)".
  int selected = preset ? (has(preset->flags, "[WEP") ? 2 : 9) : param_values.wifi_encrypt;
  row_start(out, "wifi_enc", ui_text(kTextEncryption));
  select_start(out, "wifi_encrypt", true);
  option(out, 0, selected == 0, "---");
  char label[64];
  snprintf(label, sizeof label, "WEP (%s)", ui_text(246));
  option(out, 1, selected == 1, label);
  snprintf(label, sizeof label, "WEP (%s)", ui_text(247));
  option(out, 2, selected == 2, label);
  // The values 3 to 9 stand for kPlain[0] to kPlain[6]. preCheck() relies on this split: 1 and 2
  // are WEP, 3 and up WPA.
  for (int v = 3; v <= 9; ++v) option(out, v, selected == v, kPlain[v - 3]);
  out.puts("</select></td></tr>\n");
}

void wep_rows(PageWriter& out, bool preset) {
  row_start(out, "wepkeyid", ui_text(248));
  select_start(out, "wifi_keyid", false);
  for (int k = 1; k <= 4; ++k) {
    char label[8];
    snprintf(label, sizeof label, "KEY%d", k);
    option(out, k, param_values.wifi_keyid == k, label);
  }
  out.puts("</select></td></tr>\n");
  row_start(out, "wepkeyas", ui_text(251));
  select_start(out, "wvlan_keymod", false);
  // A key has two lengths in two notations: 5 characters or 10 hex digits make 40 bits, 13 or 26
  // make 104, and WEP's 24-bit initialization vector brings these to 64 and 128. The option value
  // is the index plus 1.
  const struct { int text; const char* bits; int digits; } kModes[] = {{249, "64bit", 5}, {250, "64bit", 10},
                                                                       {249, "128bit", 13}, {250, "128bit", 26}};
  for (int m = 0; m < 4; ++m) {
    out.printf("<OPTION VALUE=\"%d\" >%s %s (%d digits)\n", m + 1, ui_text(kModes[m].text), kModes[m].bits,
               kModes[m].digits);
  }
  out.puts("</select></td></tr>\n");
  // In the order of the field names: keys[0] belongs to wifi_wepkey1.
  const char* keys[] = {param_values.wifi_wepkey1, param_values.wifi_wepkey2, param_values.wifi_wepkey3,
                        param_values.wifi_wepkey4};
  for (int k = 0; k < 4; ++k) {
    char id[16], label[64], name[16];
    snprintf(id, sizeof id, "wepkey%d", k + 1);
    snprintf(label, sizeof label, "%s %d", ui_text(252), k + 1);
    snprintf(name, sizeof name, "wifi_wepkey%d", k + 1);
    row_start(out, id, label);
    // Stars stand for a stored key. With a preset the field is empty, because the stored keys
    // belong to the network configured so far.
    text_input(out, name, !preset && keys[k] && *keys[k] ? kParamSecretMask : "", 32, 28);
  }
}

// A null preset fills the form from the stored settings. With one, name, mode and encryption come
// from the survey, the secrets of the old network are left blank, apart from the 802.1X password,
// and roaming and the key number stay as stored.
void wlan_rows(PageWriter& out, const WifiStation* preset) {
  mode_row(out, preset);
  char label[64];
  snprintf(label, sizeof label, "%s (SSID)", ui_text(kTextNetworkName));
  row_start(out, "wifi_ssid", label);
  // 32 bytes is the longest SSID that 802.11 allows.
  text_input(out, "wifi_name", preset ? preset->ssid : param_values.wifi_name, 32, 32);
  roaming_rows(out);
  encryption_row(out, preset);
  wep_rows(out, preset != nullptr);
  row_start(out, "wifi_psk", "PSK");
  const char* psk = param_values.wifi_psk;
  text_input(out, "wifi_psk", !preset && psk && *psk ? kParamSecretMask : "", 32, 64);
  separator(out, "wifi_authhr");
  eap_section_html(out, preset != nullptr);
}

void scanning_heading(PageWriter& out) {
  // Enough for any 32-bit number: "-2147483648" is 11 characters, plus the NUL.
  char count[12];
  snprintf(count, sizeof count, "%d", wlan_state.station_count);
  out.puts("<H2> ");
  html_text_fill(out, ui_text(98), count);
  out.puts("</H2> ");
}

}  // namespace

void get_status_wavelan(WebSession& s, PageWriter& out) {
  // Asked once and kept, so header, survey and scan request agree even if the results age while
  // the page is being written.
  bool fresh = wlan_results_fresh();
  PageContext ctx = s.page_context();
  // get_cgibin_scanwifi ends here too, under its own page id; the context has to name the status
  // page in both cases.
  ctx.page_id = kPageStatusWavelan;
  page_header(out, ctx, fresh ? kPageUnknown : kPageStatusWavelan, nullptr, false);
  html_page_title(out, ui_text(kTextStatus), ui_text(kTextWireless), ctx.local_address, nullptr);
  IoBuffer reply;
  int n = wlan_status(&reply);
  // text points into reply, so reply is released only after the last row that reads it.
  const char* text = n > 0 ? reinterpret_cast<const char*>(reply.cursor) : "";
  out.puts("<table border=\"0\" cellpadding=\"2\"><tbody valign=\"bottom\">\n<TR><TH WIDTH=300><TH></TR>\n");
  connection_rows(out, text, n);
  link_rows(out, text, n);
  reply.release();
  out.puts("</tbody></TABLE>\n<HR>");
  if (fresh) survey(out, ctx);
  else scanning_heading(out);
  // Without fresh results a new survey starts; the page refreshes until it is in.
  if (!fresh && !wlan_scan_in_progress()) wlan_scan();
  out.puts("<HR>");
  reload_button(out, ctx);
  page_footer(out);
}

void get_cgibin_scanwifi(WebSession& s, PageWriter& out) {
  // Starting the scan first is enough: the status page sees it in progress and does not start
  // another. Results that are still fresh are shown without a new scan.
  if (!wlan_results_fresh() && !wlan_scan_in_progress()) wlan_scan();
  get_status_wavelan(s, out);
}

void get_config_wavelan(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, true);
  scripts(out, kPreCheckWlan);
  html_page_title(out, ui_text(kTextConfiguration), ui_text(kTextWireless), ctx.local_address, nullptr);
  // This button has a form of its own, closed before form_table opens the main one, since HTML
  // forms cannot nest.
  out.printf("<FORM ACTION=\"/%s_%s\"><INPUT TYPE=SUBMIT STYLE=\"font-size:large\" "
             "VALUE=\"Take a setting from the wireless site survey\"></FORM>\n",
             page_name(kPageStatusWavelan), ctx.language);
  form_table(out, ctx, true);
  // With 0, or when the lock is not to be had, preset is null and the form shows the stored
  // settings.
  int n = preset_number(s.query);
  // The preset network stays locked until its rows are written.
  const WifiStation* preset = n && wlan_lock("get_config_wavelan", 1) ? wlan_station_at(n) : nullptr;
  wlan_rows(out, preset);
  if (n && preset) wlan_unlock("get_config_wavelan");
  form_footer(out, ctx, kPageUnknown, kPageUnknown, kPageUnknown);
}

void get_config_authenticate(WebSession& s, PageWriter& out) {
  // The form takes the 802.1X password, so it is not even shown over plain HTTP.
  if (!s.tls) return error_403(out, "HTTPS access is required");
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, true);
  // This form has no WLAN rows to hide, but the method's select box still calls preCheck(), so it
  // passes straight on to chkAuth().
  scripts(out, "function preCheck(){ chkAuth(0); }\n");
  html_page_title(out, ui_text(kTextConfiguration), ui_text(kTextAuthentication), ctx.local_address, nullptr);
  form_table(out, ctx, true);
  eap_section_html(out, false);
  out.puts("<tr><td colspan=2><hr></td></tr>\n<tr><td colspan=2>");
  html_page_link(out, ctx, kPageRootCert, ui_text(kTextCaCertificates), false, nullptr);
  out.puts("</td></tr>\n");
  form_footer(out, ctx, kPageUnknown, kPageUnknown, kPageUnknown);
}
