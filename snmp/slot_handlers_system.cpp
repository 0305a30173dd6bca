// Special handlers of the device itself: clock and up time, the action
// variable, code mappings of settings, secrets shown masked, the vendor
// interface type, trap hosts, the mail poll countdown, signature and the
// service information.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "core/events.h"
#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "core/timer.h"
#include "net/link.h"
#include "print/port.h"
#include "services/address/sntp.h"
#include "services/mail/mail_client.h"
#include "services/mail/smtp.h"
#include "snmp/handler_slots.h"
#include "snmp/message.h"

namespace {

constexpr int kColumnUpTime = 3;
constexpr int kColumnClock = 4;
constexpr int kColumnChannelUp = 5;
constexpr int kColumnChannelIdle = 6;
constexpr int kTimeTextSize = 64;

// Action codes and what the action variable keeps afterwards.
constexpr int32_t kActionFactoryReset = 9;
constexpr int32_t kActionRestart = 10;
constexpr int32_t kActionFirstPage = 11;
constexpr int32_t kActionLastPage = 15;
constexpr int32_t kActionMailPoll = 64;
constexpr uint8_t kActionDone = 254;
constexpr uint8_t kActionStarted = 0;
constexpr uint8_t kActionRefused = 255;

constexpr int32_t kHpCapability = 0x33000009;
constexpr uint32_t kNetworkFibreType = 4;

uint8_t stored_byte(const SnmpVariable* v) { return *static_cast<const uint8_t*>(v->storage); }
const char* stored_text(const SnmpVariable* v) { return *static_cast<const char* const*>(v->storage); }
bool text_set(const char* text) { return text && *text; }

int read_byte(SnmpVariable* v, SnmpValue* value, int is_set, int32_t offset) {
  if (is_set) return kSnmpErrReadOnly;
  special_put_integer(value, stored_byte(v) + offset);
  return kSnmpErrNone;
}

// The column of a times variable: a scalar names it by the sub-identifier
// before its 0, a table entry (g.t.1.column.index) by its fourth.
int times_column(const SnmpVariable* v) {
  if (special_last(v) == 0) return special_second_last(v);
  return v->suffix_length >= 5 ? v->suffix[3] : 0;
}

// A status page or the mail poll, started: the action variable keeps
// whether it was.
int start_action(int32_t code, void* marker) {
  auto* stored = static_cast<uint8_t*>(marker);
  bool page = code >= kActionFirstPage && code <= kActionLastPage;
  bool started = page ? task_create(status_page_task, kStatusPageStackUnits, code - kActionFirstPage, kPageStatus,
                                    "SPg3") >= 0
                      : mail_poll_now(true);
  *stored = !started ? kActionRefused : page ? kActionStarted : kActionDone;
  return started ? kSnmpErrNone : kSnmpErrGenErr;
}

struct CodeWord {
  int32_t code;
  const char* word;
};
constexpr CodeWord kLanguages[] = {{0, "ASCII"},   {1, "PostScript"}, {2, "Tolmarine"}, {5, "Auto"},
                                   {6, "DATAMAX"}, {7, "Taldrix-Z"},  {9, "EPL2"}};
constexpr CodeWord kPsProtocols[] = {{0, "ASCII"}, {2, "BCP1"}, {4, "BCP2"}, {8, "TBCP"}};

// A code written as the setting's word; a code without a word is badValue.
template <int N>
int set_by_code(const SnmpVariable* v, int32_t code, const CodeWord (&table)[N]) {
  for (const CodeWord& c : table) {
    if (c.code == code) return snmp_set_param(v->name, c.word);
  }
  return kSnmpErrBadValue;
}

struct LinkType {
  int mode;
  int32_t copper;
  int32_t fibre;
};
constexpr LinkType kLinkTypes[] = {
    {kLink10Half, 11, 13},  {kLink10Full, 12, 14},  {kLink100Half, 16, 18},
    {kLink100Full, 17, 19}, {kLink1000Half, 30, 1}, {kLink1000Full, 31, 1},
};

}  // namespace

int special_placeholder(SnmpVariable*, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  special_put_text(value, "", 0);
  return kSnmpErrNone;
}

int special_times(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  switch (times_column(v)) {
    case kColumnUpTime: special_put_integer(value, static_cast<int32_t>(ticks_now())); return kSnmpErrNone;
    case kColumnClock: {
      char text[kTimeTextSize];
      tick_strftime(text, sizeof text, ticks_now(), "%FT%T%z %Z");
      special_put_text(value, text, sizeof text);
      return kSnmpErrNone;
    }
    case kColumnChannelUp:
    case kColumnChannelIdle: {
      Ticks since = *static_cast<const Ticks*>(v->storage);
      special_put_integer(value, static_cast<int32_t>((ticks_now() - since) / kTicksPerSecond));
      return kSnmpErrNone;
    }
    default: return kSnmpErrNoSuchName;
  }
}

// The destructive actions only reach here through a SET, which the agent
// allows to the write community alone.
int special_action(SnmpVariable* v, SnmpValue* value, int is_set) {
  auto* stored = static_cast<uint8_t*>(v->storage);
  if (!is_set) return read_byte(v, value, 0, 0);
  int32_t code = value->integer;
  if (code == kActionFactoryReset || code == kActionRestart) {
    if (snmp_set_judging()) return kSnmpErrNone;
    snmp_deferred_action = code == kActionFactoryReset ? SHUTDOWN_FACTORY_RESET : SHUTDOWN_RESTART_2;
    *stored = kActionDone;
    return kSnmpErrNone;
  }
  bool page = code >= kActionFirstPage && code <= kActionLastPage;
  // A page for a port that does not exist is a bad code like any other.
  // A SET refused while judged changes nothing, not even this marker.
  if ((!page && code != kActionMailPoll) || (page && code - kActionFirstPage >= printer_port_count())) {
    if (!snmp_set_judging()) *stored = kActionRefused;
    return kSnmpErrBadValue;
  }
  // A poll that would not run (POP3 off, no server, access control on),
  // or a page without a task slot for it, cannot be asked for: the SET
  // fails whole.
  if (snmp_set_judging()) return (page ? task_slot_free() : mail_poll_now(false)) ? kSnmpErrNone : kSnmpErrGenErr;
  return snmp_set_action(start_action, code, stored);
}

int special_net_short(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  uint16_t stored;
  memcpy(&stored, v->storage, sizeof stored);
  special_put_integer(value, ntohs(stored));
  return kSnmpErrNone;
}

int special_arp_state(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  special_put_integer(value, stored_byte(v) ? 3 : 2);
  return kSnmpErrNone;
}

int special_on_off(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return snmp_set_param(v->name, value->integer == 1 ? "1" : "0");
  special_put_integer(value, stored_byte(v) == 1 ? 1 : 2);
  return kSnmpErrNone;
}

int special_language(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!is_set) return read_byte(v, value, 0, 0);
  return set_by_code(v, value->integer, kLanguages);
}

int special_ps_protocol(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!is_set) return read_byte(v, value, 0, 0);
  return set_by_code(v, value->integer, kPsProtocols);
}

int special_switch(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!is_set) return read_byte(v, value, 0, 0);
  return snmp_set_param(v->name, value->integer == 1 ? "on" : "off");
}

int special_plus_one(SnmpVariable* v, SnmpValue* value, int is_set) { return read_byte(v, value, is_set, 1); }
int special_printer_number(SnmpVariable* v, SnmpValue* value, int is_set) { return read_byte(v, value, is_set, 1); }

int special_password(SnmpVariable* v, SnmpValue* value, int is_set) {
  static constexpr const char* kNames[] = {"passwd", "nf_pop3_passwd", "nf_smtp_pwd"};
  bool known = false;
  for (const char* n : kNames) known = known || (v->name && strcmp(v->name, n) == 0);
  if (!known) return kSnmpErrGenErr;
  if (is_set) return snmp_set_param(v->name, reinterpret_cast<const char*>(value->bytes));
  special_put_text(value, text_set(stored_text(v)) ? kParamSecretMask : "", v->max_length);
  return kSnmpErrNone;
}

// The variable reads the password's state, never the password; the two
// state texts written back (by a tool that saves and restores what it read)
// leave the password as it is rather than becoming it.
constexpr const char* kPasswordSetText = "SET";
constexpr const char* kPasswordNotSetText = "NOT_SET";

int special_hp_password(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) {
    const char* text = reinterpret_cast<const char*>(value->bytes);
    if (strcmp(text, kPasswordSetText) == 0 || strcmp(text, kPasswordNotSetText) == 0) return kSnmpErrNone;
    return snmp_set_param("passwd", text);
  }
  special_put_text(value, text_set(param_values.passwd) ? kPasswordSetText : kPasswordNotSetText, v->max_length);
  return kSnmpErrNone;
}

int special_hp_if_type(SnmpVariable*, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  int32_t type = 1;
  for (const LinkType& t : kLinkTypes) {
    if (t.mode != link_state.mode) continue;
    type = product_params.network_type == kNetworkFibreType ? t.fibre : t.copper;
  }
  special_put_integer(value, type);
  return kSnmpErrNone;
}

int special_hp_capability(SnmpVariable*, SnmpValue* value, int is_set) {
  if (!is_set) special_put_integer(value, kHpCapability);
  return kSnmpErrNone;
}

int special_trap_host(SnmpVariable* v, SnmpValue* value, int is_set) {
  auto* host = static_cast<HostParam*>(v->storage);
  if (!is_set) {
    host_resolve(host);
    memcpy(value->bytes, host->ipv4, 4);
    value->length = 4;
    value->type = kBerIpAddress;
    return kSnmpErrNone;
  }
  if (value->length != 4) return kSnmpErrBadValue;  // the agent let only an IpAddress through
  // The address the variable reads now changes nothing: a manager that
  // writes back what it read must not turn an unset host (or a name that
  // does not resolve, or an IPv6 host, all read as 0.0.0.0) into the
  // address 0.0.0.0, nor a resolving name into its address, and must not
  // restart the device for a setting read only at start.
  host_resolve(host);
  if (memcmp(value->bytes, host->ipv4, 4) == 0) return kSnmpErrNone;
  // 0.0.0.0 is how an unset host reads, so writing it clears the host: kept
  // as a text, it would still count as a host for the pages, the mail
  // sender's domain and the servers a DHCP lease offers.
  static constexpr uint8_t kUnset[4] = {};
  if (memcmp(value->bytes, kUnset, sizeof kUnset) == 0) return snmp_set_param(v->name, "");
  // The record names the address (the resolver's name, else its dotted
  // text); the parameter takes that name.
  // The live record is the parameter store's; a copy is named.
  HostParam named = *host;
  named.ipv6 = 0;
  memcpy(named.ipv4, value->bytes, 4);
  host_name_from_address(&named);
  char name[kSnmpTextMax + 1];
  snprintf(name, sizeof name, "%s", named.name);
  return snmp_set_param(v->name, name);
}

int special_hp_empty_text(SnmpVariable*, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  special_put_text(value, "", 0);
  return kSnmpErrNone;
}

int special_printer_port(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!is_set) return read_byte(v, value, 0, 1);
  if (value->integer < 1 || value->integer > printer_port_count()) return kSnmpErrBadValue;
  char text[4];
  snprintf(text, sizeof text, "%d", static_cast<int>(value->integer));
  return snmp_set_param(v->name, text);
}

int special_pop3_next(SnmpVariable*, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  int64_t left = mail_client.next_poll - ticks_now() / kTicksPerSecond;
  special_put_integer(value, left > 0 ? static_cast<int32_t>(left) : 0);
  return kSnmpErrNone;
}

int special_signature(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return snmp_set_param(v->name, reinterpret_cast<const char*>(value->bytes));
  const char* text = mail_signature();
  special_put_text(value, text ? text : "", kSnmpValueMax - 1);
  return kSnmpErrNone;
}

int special_service_info(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  char text[kSnmpValueMax];
  size_t n = print_hooks.service_page_text(text, sizeof text, 0, kLanguageText);
  text[n < sizeof text ? n : sizeof text - 1] = 0;
  special_put_text(value, text, v->max_length);
  return kSnmpErrNone;
}
