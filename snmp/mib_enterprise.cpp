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
constexpr int kPortVariables = 2 * kPortCount + 2;
constexpr int kCapacity = kParamVariables + kIndexVariables + kPortVariables;
constexpr int kNameSize = 32;

struct SectionGroup {
  const char* section;
  uint8_t group;
};
// Sections not listed here are not shown over SNMP.
constexpr SectionGroup kGroups[] = {
    {"# General Parameters", 1},         {"# Printer Port Parameters", 2},  {"# Logical Printer Parameters", 3},
    {"# TCP/IP Parameters", 4},          {"# Bonjour Parameter", 6},        {"# Notification Parameters", 7},
    {"# Dynamic Update Parameters", 8},  {"# Wireless Parameters", 11},     {"# EAP Authentication Parameters", 12},
    {"# DNS Parameters", 13},            {"# Protection Parameters", 14},   {"# SMTP Parameters", 15},
    {"# POP3 Parameters", 16},           {"# SNTP Parameters", 21},
};
// Parameters that only the device itself changes.
constexpr const char* kReadOnlyParams[] = {"ip_set_by"};

SnmpVariable vars[kCapacity];
char names[kParamVariables][kNameSize];
int32_t small_numbers[kMaxMembers + 1];
int32_t port_count;
int32_t printer_count = kLogicalPrinters;

struct Builder {
  int count = 0;
  int names_used = 0;
  uint8_t group = 0;
  uint8_t scalars = 0;
  uint8_t columns[kFamilyCount] = {};

  SnmpVariable* add(std::initializer_list<uint8_t> suffix) {
    SnmpVariable* v = &vars[count++];
    *v = {};
    for (uint8_t b : suffix) v->suffix[v->suffix_length++] = b;
    return v;
  }
};

uint8_t group_of(const char* section) {
  for (const SectionGroup& g : kGroups) {
    if (strcmp(g.section, section) == 0) return g.group;
  }
  return 0;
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
  switch (row->type) {
    case PT_TEXT:
      v->type = kBerText;
      v->max_length = static_cast<uint16_t>(row->max);
      if (row->flags & PF_SECRET) {
        v->special = kSpecialPassword;  // shown masked, the pointer slot is kept
      } else {
        v->storage = const_cast<char*>(*static_cast<const char* const*>(value));
      }
      break;
    case PT_IPV4: v->type = kBerIpAddress, v->max_length = 4; break;
    case PT_PORT: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialPrinterPort; break;
    case PT_MODE: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialLanguage; break;
    case PT_SWITCH: v->type = kBerInteger, v->max_length = 1; break;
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
    SnmpVariable* v = b.add({b.group, ++b.scalars, 0});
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

}  // namespace

SnmpVariable* mib_enterprise_build(int* count) {
  for (int i = 0; i <= kMaxMembers; ++i) small_numbers[i] = i;
  Builder b;
  for (const ParamRow* row = param_table; row->name; ++row) {
    if (row->type == PT_SECTION || row->type == PT_FIRST_SECTION) {
      b.group = (row->flags & PF_HIDDEN) ? 0 : group_of(row->name);
      b.scalars = 0;
      memset(b.columns, 0, sizeof b.columns);
      continue;
    }
    if (b.group && !(row->flags & PF_HIDDEN)) add_row(b, row);
  }
  add_device_facts(b);
  *count = b.count;
  return vars;
}
