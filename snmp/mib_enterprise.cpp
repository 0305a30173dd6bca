// The maker's private subtree 1.3.6.1.4.1.maker.2, generated from the
// parameter table: each parameter section is a group g; its plain rows are
// the scalars g.k.0 in table order, the rows of a family (logical printers,
// printer ports, ...) the columns of table g.(100 + family).1.column.member,
// whose column 1 is the read-only member index. Rows hidden on this device
// are left out. Group 2 also holds the printer ports' status words.
#include "snmp/mib_enterprise.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/params.h"
#include "print/lp.h"
#include "print/port_config.h"
#include "snmp/enterprise.h"
#include "snmp/handler_slots.h"

namespace {

struct FamilyFacts {
  const char* prefix;
  int members;
  bool in_row;  // the IPsec families name their rows differently; not shown
};
constexpr FamilyFacts kFamilies[] = {
    {nullptr, 1, false},
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) {prefix, members, (in_row) != 0},
#include "core/param_rows.def"
};
constexpr int kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];
constexpr int kMaxMembers = 24;

constexpr int kParamVariables = 0
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...) +param_family_members(ParamFamily::fam)
#include "core/param_rows.def"
    ;
constexpr int kIndexVariables = kFamilyCount * kMaxMembers;
constexpr uint8_t kPortFactColumns[] = {3, 15, 16, 17, 24};
constexpr int kPortVariables = (2 + sizeof kPortFactColumns) * kPortCount + 2;
// The job history: 22.1.0 the count, 22.2.1.column.row.
constexpr uint8_t kJobGroup = 22;
constexpr int kJobColumns = 11;
constexpr int kJobRows = 64;
constexpr uint8_t kJobTextColumns[] = {4, 5, 7};
// The device's own values beside the parameters.
constexpr uint8_t kActionGroup = 8;
constexpr uint8_t kTimeGroup = 21;
constexpr uint8_t kTimeScalar = 4;
constexpr uint8_t kPop3Group = 16;
constexpr uint8_t kPop3NextScalar = 26;
constexpr uint8_t kServiceInfoScalar = 37;
constexpr uint8_t kRdzvGroup = 6;
constexpr uint8_t kRdzvTable = 21;
constexpr uint8_t kRdzvCurrentColumn = 11;
constexpr uint8_t kWlanGroup = 11;
constexpr uint8_t kWlanFirstStatus = 90;
constexpr const char* kWlanStatusNames[] = {"wvlan_level",        "wvlan_speed",        "wvlan_status",
                                            "wvlan_manufacturer", "wvlan_current_name", "wvlan_pcmcia_serial"};
constexpr int kWlanStatusCount = sizeof kWlanStatusNames / sizeof kWlanStatusNames[0];
constexpr int kOwnVariables = 4 + 1 + kJobColumns * kJobRows + kPortCount + kWlanStatusCount;
constexpr int kCapacity = kParamVariables + kIndexVariables + kPortVariables + kOwnVariables;
constexpr uint16_t kOwnTextSize = 255;
constexpr int kNameSize = 32;

struct SectionGroup {
  const char* section;
  uint8_t group;
  uint8_t first_scalar = 1;  // the scalars below it are the device's own values (counts, actions)
  uint8_t reserved = 0;      // a scalar number the device's own value takes
};
// Sections not listed here are not shown over SNMP.
constexpr SectionGroup kGroups[] = {
    {"# General Parameters", 1},         {"# Printer Port Parameters", 2, 2}, {"# Logical Printer Parameters", 3, 2},
    {"# TCP/IP Parameters", 4},          {"# Bonjour Parameter", 6},        {"# Notification Parameters", 7},
    {"# Dynamic Update Parameters", 8, 10}, {"# Wireless Parameters", 11},  {"# EAP Authentication Parameters", 12},
    {"# DNS Parameters", 13},            {"# Protection Parameters", 14},   {"# SMTP Parameters", 15},
    {"# POP3 Parameters", 16},           {"# SNTP Parameters", 21, 1, 4},
};
// Parameters that only the device itself changes.
constexpr const char* kReadOnlyParams[] = {"ip_set_by"};

SnmpVariable vars[kCapacity];
char names[kParamVariables][kNameSize];
int32_t small_numbers[kMaxMembers + 1];
int32_t port_count;
int32_t printer_count = kLogicalPrinters;
uint8_t action_code;
uint8_t computed;  // storage of values a handler computes

struct Builder {
  int count = 0;
  int names_used = 0;
  uint8_t group = 0;
  uint8_t scalars = 0;
  uint8_t reserved = 0;
  uint8_t columns[kFamilyCount] = {};

  SnmpVariable* add(std::initializer_list<uint8_t> suffix) {
    SnmpVariable* v = &vars[count++];
    *v = {};
    for (uint8_t b : suffix) v->suffix[v->suffix_length++] = b;
    return v;
  }
};

const SectionGroup* group_of(const char* section) {
  for (const SectionGroup& g : kGroups) {
    if (strcmp(g.section, section) == 0) return &g;
  }
  return nullptr;
}

// Parameters shown through a special handler rather than as stored.
struct ShownBy {
  const char* name;
  uint8_t special;
  uint8_t type;
};
constexpr ShownBy kShownBy[] = {
    {"passwd", kSpecialPassword, kBerText},         {"nf_pop3_passwd", kSpecialPassword, kBerText},
    {"nf_smtp_pwd", kSpecialPassword, kBerText},    {"wifi_wepkey1", kSpecialWlan, kBerText},
    {"wifi_wepkey2", kSpecialWlan, kBerText},       {"wifi_wepkey3", kSpecialWlan, kBerText},
    {"wifi_wepkey4", kSpecialWlan, kBerText},       {"wifi_psk", kSpecialWlan, kBerText},
    {"eap_auth_pwd", kSpecialWlan, kBerText},       {"nf_trap_ip1", kSpecialTrapHost, kBerIpAddress},
    {"nf_trap_ip2", kSpecialTrapHost, kBerIpAddress}, {"nf_smtp_sign", kSpecialSignature, kBerText},
};

const ShownBy* shown_by(const char* name) {
  for (const ShownBy& s : kShownBy) {
    if (strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

bool read_only(const char* name) {
  for (const char* n : kReadOnlyParams) {
    if (strcmp(n, name) == 0) return true;
  }
  return false;
}

int shown_members(ParamFamily family) {
  if (family == ParamFamily::PP || family == ParamFamily::NF) return printer_port_count();
  return kFamilies[static_cast<int>(family)].members;
}

// Type, width, storage and handler of a parameter's variable.
void describe(SnmpVariable* v, const ParamRow* row, void* value) {
  v->storage = value;
  v->access = read_only(v->name) ? kAccessReadOnly : kAccessReadWrite;
  if (const ShownBy* s = shown_by(v->name)) {
    // The handler reads the value slot itself (a text pointer or a host).
    v->special = s->special;
    v->type = s->type;
    v->max_length = static_cast<uint16_t>(s->type == kBerIpAddress ? 4 : row->max);
    return;
  }
  switch (row->type) {
    case PT_TEXT:
      v->type = kBerText;
      v->max_length = static_cast<uint16_t>(row->max);
      v->storage = const_cast<char*>(*static_cast<const char* const*>(value));
      break;
    case PT_IPV4: v->type = kBerIpAddress, v->max_length = 4; break;
    case PT_PORT: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialPrinterPort; break;
    case PT_MODE: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialLanguage; break;
    case PT_SWITCH: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialSwitch; break;
    case PT_NUMBER: v->type = kBerInteger, v->max_length = 2; break;
    default: v->type = kBerInteger, v->max_length = 4; break;
  }
}

void set_read_only(SnmpVariable* v, void* storage, uint8_t max_length) {
  v->storage = storage;
  v->type = kBerInteger;
  v->access = kAccessReadOnly;
  v->max_length = max_length;
}

void add_index_column(Builder& b, uint8_t table, int members) {
  for (int m = 1; m <= members; ++m) {
    SnmpVariable* v = b.add({b.group, table, kEnterpriseEntry, kEnterpriseIndexColumn, static_cast<uint8_t>(m)});
    set_read_only(v, &small_numbers[m], 4);
  }
}

void add_row(Builder& b, const ParamRow* row) {
  int f = static_cast<int>(row->family);
  if (kFamilies[f].in_row) return;
  if (row->family == ParamFamily::PLAIN) {
    if (++b.scalars == b.reserved) ++b.scalars;
    SnmpVariable* v = b.add({b.group, b.scalars, 0});
    v->name = row->name;
    describe(v, row, param_value_at(row->offset));
    return;
  }
  uint8_t table = static_cast<uint8_t>(kEnterpriseTableBase + f);
  int members = shown_members(row->family);
  if (b.columns[f] == 0) add_index_column(b, table, members);
  uint8_t column = static_cast<uint8_t>(kEnterpriseIndexColumn + ++b.columns[f]);
  for (int m = 0; m < members; ++m) {
    char* name = names[b.names_used++];
    snprintf(name, kNameSize, "%s%d%s", kFamilies[f].prefix, m + 1, row->name);
    uint32_t position;
    if (!params_lookup(name, &position)) continue;
    SnmpVariable* v = b.add({b.group, table, kEnterpriseEntry, column, static_cast<uint8_t>(m + 1)});
    v->name = name;
    describe(v, row, param_value_at(position));
  }
}

// 2.1.0 the number of printer ports, 3.1.0 of logical printers, and per
// port its index and status word (2.2.1.1.p, 2.2.1.2.p), all read-only.
void add_device_facts(Builder& b) {
  port_count = printer_port_count();
  set_read_only(b.add({kEnterprisePortGroup, 1, 0}), &port_count, 4);
  set_read_only(b.add({3, 1, 0}), &printer_count, 4);
  for (int p = 0; p < port_count; ++p) {
    uint8_t row = static_cast<uint8_t>(p + 1);
    set_read_only(b.add({kEnterprisePortGroup, kEnterprisePortTable, kEnterpriseEntry, kEnterpriseIndexColumn, row}),
                  &small_numbers[row], 4);
    set_read_only(
        b.add({kEnterprisePortGroup, kEnterprisePortTable, kEnterpriseEntry, kEnterprisePortStatusColumn, row}),
        &lp_session(p)->last_status, 2);
  }
}

void set_computed(SnmpVariable* v, uint8_t special, uint8_t type, uint8_t access = kAccessReadOnly) {
  v->storage = &computed;
  v->special = special;
  v->type = type;
  v->access = access;
  v->max_length = type == kBerText ? kOwnTextSize : 4;
}

// The printer facts of each port: 2.2.1.column.port.
void add_port_facts(Builder& b) {
  for (int p = 0; p < port_count; ++p) {
    uint8_t port = static_cast<uint8_t>(p + 1);
    for (uint8_t column : kPortFactColumns) {
      SnmpVariable* v = b.add({kEnterprisePortGroup, kEnterprisePortTable, kEnterpriseEntry, column, port});
      set_computed(v, kSpecialPortFacts, column == kPortFactColumns[0] ? kBerInteger : kBerText);
    }
    SnmpVariable* name = b.add({kRdzvGroup, kRdzvTable, kEnterpriseEntry, kRdzvCurrentColumn, port});
    set_computed(name, kSpecialRdzvName, kBerText);
  }
}

bool is_job_text(uint8_t column) {
  for (uint8_t c : kJobTextColumns) {
    if (c == column) return true;
  }
  return false;
}

void add_job_history(Builder& b) {
  set_computed(b.add({kJobGroup, 1, 0}), kSpecialJobHistory, kBerInteger);
  for (uint8_t c = 1; c <= kJobColumns; ++c) {
    for (uint8_t r = 1; r <= kJobRows; ++r) {
      set_computed(b.add({kJobGroup, 2, kEnterpriseEntry, c, r}), kSpecialJobHistory,
                   is_job_text(c) ? kBerText : kBerInteger);
    }
  }
}

// The action variable, the clock, the mail poll countdown, the service
// information and the WLAN status values.
void add_device_values(Builder& b) {
  SnmpVariable* action = b.add({kActionGroup, 1, 0});
  set_computed(action, kSpecialAction, kBerInteger, kAccessReadWrite);
  action->storage = &action_code;
  action->max_length = 1;
  set_computed(b.add({kTimeGroup, kTimeScalar, 0}), kSpecialTimes, kBerText);
  set_computed(b.add({kPop3Group, kPop3NextScalar, 0}), kSpecialPop3Next, kBerInteger);
  set_computed(b.add({1, kServiceInfoScalar, 0}), kSpecialServiceInfo, kBerText);
  for (int i = 0; i < kWlanStatusCount; ++i) {
    SnmpVariable* v = b.add({kWlanGroup, static_cast<uint8_t>(kWlanFirstStatus + i), 0});
    bool number = i == 0 || i == 2;
    set_computed(v, kSpecialWlan, number ? kBerInteger : kBerText);
    v->name = kWlanStatusNames[i];
  }
  add_port_facts(b);
  add_job_history(b);
}

}  // namespace

SnmpVariable* mib_enterprise_build(int* count) {
  for (int i = 0; i <= kMaxMembers; ++i) small_numbers[i] = i;
  Builder b;
  for (const ParamRow* row = param_table; row->name; ++row) {
    if (row->type == PT_SECTION || row->type == PT_FIRST_SECTION) {
      const SectionGroup* g = (row->flags & PF_HIDDEN) ? nullptr : group_of(row->name);
      b.group = g ? g->group : 0;
      b.scalars = g ? static_cast<uint8_t>(g->first_scalar - 1) : 0;
      b.reserved = g ? g->reserved : 0;
      memset(b.columns, 0, sizeof b.columns);
      continue;
    }
    if (b.group && !(row->flags & PF_HIDDEN)) add_row(b, row);
  }
  add_device_facts(b);
  add_device_values(b);
  *count = b.count;
  return vars;
}
