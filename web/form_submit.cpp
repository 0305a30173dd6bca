// The configuration forms (sent by GET to cgibin/configure) and the small
// action targets: the settings of a form are judged field by field and
// stored together or not at all (a ParamBatch); the disposition says what
// the device does once the answer is sent.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "net/ipfilter.h"
#include "net/socket.h"
#include "net/utils.h"
#include "print/job.h"
#include "services/mail/mail_client.h"
#include "web/form_decode.h"
#include "web/form_rows.h"
#include "web/html_helpers.h"
#include "web/pages.h"

namespace {

constexpr int kIpSetByHttp = 12;
constexpr int kNotifyEntries = 8;
constexpr size_t kListSize = 128;
constexpr size_t kWepKeySize = 64;
constexpr size_t kParamNameSize = 32;
constexpr int kTextInvalidParameter = 344;
constexpr const char* kListShutsOutSender = "Not saved: the allowed hosts would not include this computer";
constexpr const char* kListShutsOutWhy = ", which could then no longer reach the print server.";
constexpr const char* kListShutsOutRemedy =
    "Add its address (or *) to the list, or save the list from a computer the list includes.";

// The check-box families of the notification pages: a begin field clears,
// the boxes add, an end field stores. Kept per request.
struct NotifyAccumulator {
  unsigned trap_mask[2];
  unsigned mail_mask[2];
  char trap_list[2][kListSize];
  char mail_list[2][kListSize];
};

struct FormState {
  NotifyAccumulator notify[kNotifyEntries];
  int wep_mode;  // wvlan_keymod: 1 5 chars, 2 10 hex, 3 13 chars, 4 26 hex
  char wep_key[kWepKeySize];
  ParamBatch* batch;  // the form's values, stored once all are judged
  char refused[kRefusedNamesSize];  // the fields whose values a setting refused
};

// A field of the form into the batch: 0 when gathered. A value its setting
// refuses is named for the answer; a name that is no setting here (a
// button, a field of the page, a hidden row) and the mask shown for a
// stored secret pass in silence.
int form_set(FormState& state, const char* name, const char* value) {
  if (!params_refuses(name, value)) return state.batch->add(name, value);
  form_note_name(state.refused, sizeof state.refused, name);
  return -3;
}

enum class NotifyOp : uint8_t { MASK_BEGIN, MASK_ADD, MASK_END, LIST_BEGIN, LIST_ADD, LIST_END };

struct NotifyField {
  const char* suffix;
  NotifyOp op;
  bool mail;  // mail family, else trap
  int index;  // 0 or 1 for the adding fields
};

constexpr NotifyField kNotifyFields[] = {
    {"_trap_mask_begin", NotifyOp::MASK_BEGIN, false, 0}, {"_trap_mask1", NotifyOp::MASK_ADD, false, 0},
    {"_trap_mask2", NotifyOp::MASK_ADD, false, 1},        {"_trap_mask_end", NotifyOp::MASK_END, false, 0},
    {"_mailing_begin", NotifyOp::MASK_BEGIN, true, 0},    {"_mail_mask1", NotifyOp::MASK_ADD, true, 0},
    {"_mail_mask2", NotifyOp::MASK_ADD, true, 1},         {"_mailing_end", NotifyOp::MASK_END, true, 0},
    {"_trap_list_begin", NotifyOp::LIST_BEGIN, false, 0}, {"_trap_list1", NotifyOp::LIST_ADD, false, 0},
    {"_trap_list2", NotifyOp::LIST_ADD, false, 1},        {"_trap_list_end", NotifyOp::LIST_END, false, 0},
    {"_mail_list_begin", NotifyOp::LIST_BEGIN, true, 0},  {"_mail_list1", NotifyOp::LIST_ADD, true, 0},
    {"_mail_list2", NotifyOp::LIST_ADD, true, 1},         {"_mail_list_end", NotifyOp::LIST_END, true, 0},
};

void store_pair(FormState& state, int entry, const char* family, const char* value1, const char* value2) {
  char name[kParamNameSize];
  snprintf(name, sizeof name, "nf%d_%s1", entry, family);
  form_set(state, name, value1);
  snprintf(name, sizeof name, "nf%d_%s2", entry, family);
  form_set(state, name, value2);
}

// A list grows by "value," while it has room; a longer list is cut, never
// overrun.
void list_append(char* list, const char* value) {
  size_t used = strlen(list);
  if (used + strlen(value) + 2 > kListSize) return;
  snprintf(list + used, kListSize - used, "%s,", value);
}

void notify_apply(FormState& state, int entry, const NotifyField& f, const char* value) {
  NotifyAccumulator& acc = state.notify[entry - 1];
  unsigned* mask = f.mail ? acc.mail_mask : acc.trap_mask;
  char(*list)[kListSize] = f.mail ? acc.mail_list : acc.trap_list;
  char text[2][16];
  switch (f.op) {
    case NotifyOp::MASK_BEGIN: mask[0] = mask[1] = 0; return;
    case NotifyOp::MASK_ADD: mask[f.index] = (mask[f.index] + strtoul(value, nullptr, 10)) & 0xFFFF; return;
    case NotifyOp::MASK_END:
      snprintf(text[0], sizeof text[0], "%u", mask[0]);
      snprintf(text[1], sizeof text[1], "%u", mask[1]);
      store_pair(state, entry, f.mail ? "mail_mask" : "trap_mask", text[0], text[1]);
      mask[0] = mask[1] = 0;
      return;
    case NotifyOp::LIST_BEGIN: list[0][0] = list[1][0] = '\0'; return;
    case NotifyOp::LIST_ADD: list_append(list[f.index], value); return;
    case NotifyOp::LIST_END: store_pair(state, entry, f.mail ? "mail_list" : "trap_list", list[0], list[1]); return;
  }
}

// "nf<N><suffix>" with a known suffix: 1 when handled here. Entry numbers
// outside 1..8 are ignored.
bool notify_field(FormState& state, const char* name, const char* value) {
  if (strncmp(name, "nf", 2) != 0 || name[2] < '1' || name[2] > '0' + kNotifyEntries) return false;
  for (const NotifyField& f : kNotifyFields) {
    if (strcmp(name + 3, f.suffix) != 0) continue;
    int entry = name[2] - '0';
    notify_apply(state, entry, f, value);
    return true;
  }
  return false;
}

bool all_hex(const char* text) {
  for (; *text; ++text)
    if (!isxdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

}  // namespace

// The WEP key of the form's entry mode, hexadecimal keys with "0x" in
// front; any other length, character or mode gives the empty key.
const char* wep_key_check(int mode, const char* value, char* work, size_t size) {
  static constexpr size_t kLengths[] = {0, 5, 10, 13, 26};
  if (mode < 1 || mode > 4 || strlen(value) != kLengths[mode]) return "";
  bool hex = mode == 2 || mode == 4;
  if (hex ? !all_hex(value) : !is_ascii(value)) return "";
  if (!hex) return value;
  snprintf(work, size, "0x%s", value);
  return work;
}

namespace {

void set_language(WebSession& s, const char* value) {
  char code[3] = {value[0], value[0] ? value[1] : '\0', '\0'};
  if (!lang_code_ok(code)) return;
  snprintf(s.language, sizeof s.language, "%s", code);
}

// Passwords whose pages are served over TLS only: sent in the clear to the
// form target they would travel the same way, so they are ignored there.
constexpr const char* kTlsOnlyFields[] = {"passwd", "eap_auth_pwd"};

bool needs_tls(const char* name) {
  for (const char* field : kTlsOnlyFields)
    if (strcmp(name, field) == 0) return true;
  return false;
}

// One pair: the special fields first, then the batch. A new address is set
// by HTTP when it is stored.
void apply_form_field(WebSession& s, FormState& state, const char* name, const char* value) {
  if (!s.tls && needs_tls(name)) return;
  if (notify_field(state, name, value)) return;
  if (strcmp(name, "wvlan_keymod") == 0) state.wep_mode = atoi(value);
  if (strncmp(name, "wifi_wepkey", 11) == 0 && name[11] >= '1' && name[11] <= '4' && !name[12]) {
    if (value[0] == '*') return;  // the page shows a stored key as stars: keep it
    value = wep_key_check(state.wep_mode, value, state.wep_key, sizeof state.wep_key);
  }
  if (strcmp(name, "language") == 0) set_language(s, value);
  if (form_set(state, name, value) == 0 && strcmp(name, "ip_addr") == 0) {
    char by[8];
    snprintf(by, sizeof by, "%d", kIpSetByHttp);
    state.batch->add_with_previous("ip_set_by", by);
  }
}

// A page a kept form may show: a page of the interface, never a form target
// or upload (they would act again on what is left of the query).
bool showable_page(int id) {
  return id > kPageIndex && id < kPageUnknown && strncmp(page_name(id), "cgibin/", 7) != 0;
}

void heading_page(WebSession& s, PageWriter& out, int refresh, int text, const char* status = "200 OK") {
  PageContext ctx = s.page_context();
  ctx.status = status;
  page_header(out, ctx, refresh, nullptr, false);
  out.printf("<H1>%s</H1>\n", ui_text(text));
  page_footer(out);
}

// A form whose allowed hosts, as it leaves them, would not let in the host
// that sends it: from the next start that host could reach no page to mend
// it. The query is read from a copy, as reading decodes in place.
bool shuts_out_sender(const WebSession& s) {
  char* copy = strdup(s.query);
  if (!copy) return false;
  SenderListChange change;
  char *name, *value;
  for (char* q = copy; size_t n = form_next_pair(q, &name, &value); q += n) change.note(name, value);
  free(copy);
  return change.shuts_out(reinterpret_cast<const sockaddr*>(&s.client.remote));
}

// The fields whose values were not taken, and the way back to the form.
void refused_page(WebSession& s, PageWriter& out, const char* names, int page) {
  PageContext ctx = s.page_context();
  ctx.status = "400 Bad Request";
  page_header(out, ctx, kPageUnknown, nullptr, false);
  out.printf("<H1>%s</H1>\n<font color=red>", ui_text(kTextInvalidParameter));
  out.html(names).puts("</font><BR>\n");
  if (showable_page(page)) html_page_link(out, ctx, page, ui_text(kTextBack), false, ctx.language);
  page_footer(out);
}

// Mail polling does not run (POP3 off, no server, or access control on):
// no mail can be checked now, and the answer says so.
void mail_inactive_page(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  ctx.status = "409 Conflict";
  page_header(out, ctx, kPageUnknown, nullptr, false);
  out.printf("<H1>%s</H1>\n<font color=red>%s: %s</font><BR>\n", ui_text(kTextCheckMailNow), ui_text(kTextPop3Status),
             ui_text(kTextMailNotActive));
  html_page_link(out, ctx, kPageConfigMail, ui_text(kTextBack), false, ctx.language);
  page_footer(out);
}

}  // namespace

void form_shut_out_page(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  ctx.status = "409 Conflict";
  page_header(out, ctx, kPageUnknown, nullptr, false);
  out.puts("<font color=red>").html(kListShutsOutSender).puts(" (");
  out.html(sock_ntop(reinterpret_cast<const sockaddr*>(&s.client.remote), 0));
  out.puts(")").html(kListShutsOutWhy).puts("</font><BR>\n").html(kListShutsOutRemedy).puts("<BR>\n");
  html_page_link(out, ctx, kPageConfigProtection, ui_text(kTextProtection), false, ctx.language);
  page_footer(out);
}

void get_cgibin_configure(WebSession& s, PageWriter& out) {
  if (!s.query[0]) return heading_page(s, out, kPageUnknown, kTextInvalidPassword);
  // Nothing of such a form is stored; the device keeps running.
  if (shuts_out_sender(s)) return form_shut_out_page(s, out);
  auto* state = static_cast<FormState*>(calloc(1, sizeof(FormState)));
  if (!state) return error_400(out);
  ParamBatch batch;
  state->batch = &batch;
  s.disposition = kDispositionRestart;
  int page = kPageUnknown, next = kPageUnknown;
  char *name, *value;
  for (char* q = s.query; size_t n = form_next_pair(q, &name, &value); q += n) {
    apply_form_field(s, *state, name, value);
    if (strcmp(name, "page") == 0) page = form_page_number(value, kPageUnknown);
    if (strcmp(name, "next") == 0) next = form_page_number(value, kPageUnknown);
    if (strcmp(name, "S_K_P") == 0) s.disposition = kDispositionNone;
    if (strcmp(name, "S_S_P") == 0) {
      s.disposition = kDispositionNone;
      page = next;
    }
  }
  // A refused value stores none of the form; a store that cannot take them
  // all stores none either. Either is reported instead of a restart that
  // would hide it.
  int stored = state->refused[0] ? 0 : batch.commit();
  bool failed = stored < 0;
  if (failed || state->refused[0]) s.disposition = kDispositionNone;
  // A save that changes nothing needs no restart to take effect: the
  // connections and jobs under way are kept, and it is answered as a save
  // without restart (the page again), since nothing restarts. A value
  // stored before and not yet in force still needs the restart.
  if (s.disposition == kDispositionRestart && stored == 0 && !batch.awaits_start()) {
    s.disposition = kDispositionNone;
  }
  bool saved = s.disposition == kDispositionRestart;
  const char* previous = lang_select(s.language);
  if (failed) {
    // The status tells a script that reads only it.
    heading_page(s, out, kPageUnknown, kTextMemoryFault, "500 Internal Server Error");
  } else if (state->refused[0]) {
    refused_page(s, out, state->refused, page);
  } else if (saved) {
    heading_page(s, out, page, kTextRestarting);
  } else {
    s.page_id = showable_page(page) ? page : kPageUnknown;
    page_generate(s, out, s.page_id);
  }
  if (previous) lang_select(previous);
  free(state);
}

void get_cgibin_restart(WebSession& s, PageWriter& out) {
  s.disposition = kDispositionRestart;
  heading_page(s, out, kPageStatusGeneral, kTextRestarting);
}

void get_cgibin_default(WebSession& s, PageWriter& out) {
  s.disposition = kDispositionDefaults;
  heading_page(s, out, kPageStatusGeneral, kTextResetting);
}

void get_cgibin_clrhistory(WebSession& s, PageWriter& out) {
  job_clear_finished();
  s.page_id = kPageStatusJobs;
  page_generate(s, out, kPageStatusJobs);
}

void get_cgibin_pop3now(WebSession& s, PageWriter& out) {
  if (!mail_poll_now(true)) return mail_inactive_page(s, out);
  s.page_id = kPageConfigMail;
  page_generate(s, out, kPageConfigMail);
}
