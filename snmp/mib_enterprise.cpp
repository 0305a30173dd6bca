// The maker's private subtree 1.3.6.1.4.1.maker.2: one group per topic, the
// scalars g.k.0 and the tables g.t.1.column.index, laid out by the fixed
// tables below so that a manager finds each setting at a stable OID. A
// setting whose parameter this device hides is left out.
#include "snmp/mib_enterprise.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/params.h"
#include "core/product.h"
#include "print/lp.h"
#include "print/port_config.h"
#include "snmp/enterprise.h"
#include "snmp/handler_slots.h"

namespace {

// A setting shown as a scalar g.k.0.
struct Scalar {
  // The parameter's key, which add_param looks up and keeps by pointer as the variable's name, so
  // it must outlive the arrays; literals do.
  const char* name;
  uint8_t group;
  uint8_t item;
};
// One parameter may stand at two OIDs, as ip_zconf does at 4.8.0 and 4.20.0. Some of the numbers
// left free belong to the device's own values: 1.25, 21.4 and 25.5 are added further down, so
// check those before giving a number to a new setting.
constexpr Scalar kScalars[] = {
    // Group 1 starts with the product record's facts (added below).
    {"sys_descr", 1, 10}, {"sp_mode", 1, 11}, {"passwd", 1, 12}, {"access_control", 1, 13},
    {"info_txt", 1, 14}, {"info_url", 1, 15}, {"language", 1, 16}, {"hp_jetadmin", 1, 17},
    {"epson_monitor", 1, 18}, {"group", 1, 19}, {"job_rcvtmout", 1, 20}, {"tp_port", 1, 21},
    {"hp_httpd", 1, 22}, {"baseline", 1, 23}, {"zebra_port", 1, 24}, {"buttCntr", 1, 26},
    {"hp_ens", 1, 27}, {"idelay", 1, 28}, {"ruvo_dma", 1, 29}, {"ruvo_sreport", 1, 30},
    {"lp_redirect", 1, 31}, {"loo_print_file", 1, 32}, {"debug_flags", 1, 33}, {"mcr_setup", 1, 34},
    {"ip_addr", 4, 1}, {"ip_mask", 4, 2}, {"ip_gate", 4, 3}, {"ip_bootp", 4, 4}, {"ip_dhcp", 4, 7},
    {"ip_zconf", 4, 8}, {"ip_set_by", 4, 9}, {"dns", 4, 13}, {"dns_domain", 4, 14},
    {"dns_primary", 4, 15}, {"dns_secondary", 4, 16}, {"ip_auto_gate", 4, 19}, {"ip_zconf", 4, 20},
    {"http", 4, 21}, {"ipv6", 4, 22}, {"ipv6_addr", 4, 23}, {"ipv6_plen", 4, 24}, {"ipv6_gate", 4, 25},
    {"ipv6_auto", 4, 26}, {"ip_bootp_addr", 4, 30}, {"tcp_mss", 4, 31},
    {"nw_name", 5, 1},
    {"bonjour", 6, 14},
    {"nf_trap_ip1", 7, 1}, {"nf_trap_ip2", 7, 2}, {"nf_trap_com1", 7, 5}, {"nf_trap_aut1", 7, 6},
    {"nf_trap_pr1", 7, 7},
    {"dyn_update", 8, 10}, {"dyn_update_url", 8, 11}, {"dyn_proxy", 8, 12}, {"dyn_proxy_url", 8, 13},
    {"monitor_job", 8, 14}, {"monitor_host", 8, 15}, {"monitor_port", 8, 16}, {"fake_printer", 8, 17},
    {"wifi_mode", 11, 1}, {"wifi_name", 11, 2}, {"wifi_encrypt", 11, 3}, {"wifi_wepkey1", 11, 4},
    {"wifi_wepkey2", 11, 5}, {"wifi_wepkey3", 11, 6}, {"wifi_wepkey4", 11, 7}, {"wifi_keyid", 11, 8},
    {"eap_auth_type", 11, 15}, {"eap_auth_name", 11, 16}, {"eap_auth_pwd", 11, 17}, {"wifi_psk", 11, 18},
    {"wifi_roaming", 11, 19}, {"eap_auth_inner", 11, 20}, {"eap_auth_opt", 11, 21},
    {"eap_auth_anonymous_name", 11, 22}, {"eap_auth_wpa_addon", 11, 23}, {"wifi_roamthold", 11, 24},
    {"sntp", 21, 1}, {"sntp_server", 21, 2}, {"time_zone", 21, 3}, {"sntp_tzone", 21, 5},
    {"sntp_update", 21, 6},
    {"nf_smtp_srv", 25, 7},
    {"tp_bandwidth", 30, 3}, {"tp_bandwidthval", 30, 4},
};

// The mail and POP3 settings 25.8.k.0.
constexpr uint8_t kMailGroup = 25;
constexpr uint8_t kMailScalars = 8;
constexpr const char* kMailSettings[] = {
    "nf_pop3",      "nf_pop3_poll", "nf_pop3_srv", "nf_pop3_port", "nf_pop3_user", "nf_pop3_passwd",
    "nf_pop3_secure", "nf_pop3_mdel", "nf_pop3_limit", "nf_smtp_port", "nf_smtp_user", "nf_smtp_pwd",
    "nf_smtp_sndr", "nf_smtp_ssl",  "nf_smtp_asp3", "nf_smtp_sign",
};
// Lies past the 16 mail settings above; the list must not grow to reach it.
constexpr uint8_t kPop3NextItem = 26;

// Who a table's rows are.
enum class Rows : uint8_t { kLogicalPrinters, kPorts, kFirstPort, kTargets, kAllowedHosts };

// A table column g.t.1.c.index: the setting of each row, named by the
// format with the row number; no format makes the read-only index column.
struct Column {
  // A format without %d names the same parameter in each row, as nf_smtp_srv does for both targets
  // in 25.2.
  const char* format;
  Rows rows;
  uint8_t group;
  uint8_t table;
  uint8_t column;
};
constexpr uint8_t kIndexColumn = 1;
// The index column of each table comes from a null format. In 2.2 the kFirstPort columns name
// fixed parameters and so have one row, while columns 2, 3, 15 to 17 and 24 are left to the
// device's own values.
constexpr Column kColumns[] = {
    {nullptr, Rows::kPorts, 2, 2, kIndexColumn},
    {"pp%d_ecp", Rows::kPorts, 2, 2, 4},
    {"pp%d_panel", Rows::kPorts, 2, 2, 5},
    {"nf_mail_pr1", Rows::kFirstPort, 2, 2, 7},
    {"nf_mail_addr1", Rows::kFirstPort, 2, 2, 8},
    {"nf_smtp_srv", Rows::kFirstPort, 2, 2, 9},
    {"nf1_mail_mask1", Rows::kFirstPort, 2, 2, 10},
    {"nf_mail_pr2", Rows::kFirstPort, 2, 2, 11},
    {"nf_mail_addr2", Rows::kFirstPort, 2, 2, 12},
    {"nf_smtp_srv", Rows::kFirstPort, 2, 2, 13},
    {"nf1_mail_mask2", Rows::kFirstPort, 2, 2, 14},
    {"pp%d_baudrate", Rows::kPorts, 2, 2, 19},
    {"pp%d_parity", Rows::kPorts, 2, 2, 20},
    {"pp%d_databits", Rows::kPorts, 2, 2, 21},
    {"pp%d_stopbits", Rows::kPorts, 2, 2, 22},
    {"pp%d_flowcontrol", Rows::kPorts, 2, 2, 23},
    {"pp%d_1284_4", Rows::kPorts, 2, 2, 25},
    {"pp%d_port_mode", Rows::kPorts, 2, 2, 26},
    {"pp%d_pjl", Rows::kPorts, 2, 2, 27},
    {"pp%d_rev_imm", Rows::kPorts, 2, 2, 28},
    {"pp%d_compat_poll", Rows::kPorts, 2, 2, 29},
    {"pp%d_wq_limit", Rows::kPorts, 2, 2, 30},
    {"pp%d_rq_limit", Rows::kPorts, 2, 2, 31},
    {"pp%d_strobe", Rows::kPorts, 2, 2, 32},
    {"pp%d_sethold", Rows::kPorts, 2, 2, 33},
    {"pp%d_fifolevel", Rows::kPorts, 2, 2, 34},
    {"pp%d_critical_error", Rows::kPorts, 2, 2, 35},
    {nullptr, Rows::kLogicalPrinters, 3, 2, kIndexColumn},
    {"lp%d_job_start", Rows::kLogicalPrinters, 3, 2, 2},
    {"lp%d_job_end", Rows::kLogicalPrinters, 3, 2, 3},
    {"lp%d_prt_port", Rows::kLogicalPrinters, 3, 2, 4},
    {"lp%d_tcp_port", Rows::kLogicalPrinters, 3, 2, 5},
    {"lp%d_crlf", Rows::kLogicalPrinters, 3, 2, 6},
    {"lp%d_hexdump", Rows::kLogicalPrinters, 3, 2, 7},
    {"lp%d_banner", Rows::kLogicalPrinters, 3, 2, 8},
    {"lp%d_ascii_ps", Rows::kLogicalPrinters, 3, 2, 9},
    {"lp%d_mode", Rows::kLogicalPrinters, 3, 2, 10},
    {"lp%d_search", Rows::kLogicalPrinters, 3, 2, 13},
    {"lp%d_replace", Rows::kLogicalPrinters, 3, 2, 14},
    {"lp%d_binary_ps", Rows::kLogicalPrinters, 3, 2, 15},
    {nullptr, Rows::kAllowedHosts, 4, 18, kIndexColumn},
    {"ip%d_sender", Rows::kAllowedHosts, 4, 18, 2},
    {nullptr, Rows::kPorts, 6, 21, kIndexColumn},
    {"pp%d_rdzv_name", Rows::kPorts, 6, 21, 10},
    {nullptr, Rows::kTargets, 7, 9, kIndexColumn},
    {"nf_trap_ip%d", Rows::kTargets, 7, 9, 2},
    {"nf_trap_aut%d", Rows::kTargets, 7, 9, 4},
    {"nf_trap_pr%d", Rows::kTargets, 7, 9, 5},
    {"nf1_trap_mask%d", Rows::kTargets, 7, 9, 6},
    {"nf_trap_com%d", Rows::kTargets, 7, 9, 7},
    {nullptr, Rows::kTargets, 25, 2, kIndexColumn},
    {"nf_mail_pr%d", Rows::kTargets, 25, 2, 2},
    {"nf_mail_addr%d", Rows::kTargets, 25, 2, 3},
    {"nf_smtp_srv", Rows::kTargets, 25, 2, 4},
    {"nf_trap_ip%d", Rows::kTargets, 25, 2, 5},
    {"nf_trap_aut%d", Rows::kTargets, 25, 2, 6},
    {"nf_trap_pr%d", Rows::kTargets, 25, 2, 7},
    {"nf_trap_com%d", Rows::kTargets, 25, 2, 8},
    {"nf_mAccHist%d", Rows::kTargets, 25, 2, 9},
    {"nf_mAccHistTime%d", Rows::kTargets, 25, 2, 10},
    {"nf_mAccHistCnt%d", Rows::kTargets, 25, 2, 11},
    {nullptr, Rows::kPorts, 25, 6, kIndexColumn},
    {"nf%d_mail_mask1", Rows::kPorts, 25, 6, 2},
    {"nf%d_mail_mask2", Rows::kPorts, 25, 6, 3},
    {"nf%d_trap_mask1", Rows::kPorts, 25, 6, 4},
    {"nf%d_trap_mask2", Rows::kPorts, 25, 6, 5},
    {"nf%d_mAccPCnt1", Rows::kPorts, 25, 6, 6},
    {"nf%d_mAccPCntTime1", Rows::kPorts, 25, 6, 7},
    {"nf%d_mAccPCntCnt1", Rows::kPorts, 25, 6, 8},
    {"nf%d_mAccPCntIdx1", Rows::kPorts, 25, 6, 9},
    {"nf%d_mAccPCnt2", Rows::kPorts, 25, 6, 10},
    {"nf%d_mAccPCntTime2", Rows::kPorts, 25, 6, 11},
    {"nf%d_mAccPCntCnt2", Rows::kPorts, 25, 6, 12},
    {"nf%d_mAccPCntIdx2", Rows::kPorts, 25, 6, 13},
    {nullptr, Rows::kLogicalPrinters, 30, 2, kIndexColumn},
    {"lp%d_prt_name", Rows::kLogicalPrinters, 30, 2, 2},
    {"lp%d_prt_class", Rows::kLogicalPrinters, 30, 2, 3},
    {"lp%d_prt_driver", Rows::kLogicalPrinters, 30, 2, 4},
};
// The upper bound for row_count. It sizes the variables, the row names and small_numbers, so a
// kind of row with more than eight rows needs it raised.
constexpr int kMaxRows = 8;
constexpr int kTargets = 2;
// Room for eight rows in every column, used or not; the same figure bounds the names, because a
// cell needs at most one.
constexpr int kColumnCells = sizeof kColumns / sizeof kColumns[0] * kMaxRows;

// The subtree 1.3.6.1.4.1.maker.3 that a printer's own panel edits: the
// password, TCP/IP, WLAN and 802.1X settings, and the channel tables of the
// logical printers (5.1) and the printer ports (6.1).
constexpr Scalar kPanelScalars[] = {
    {"passwd", 1, 1},
    {"ip_addr", 2, 1}, {"ip_mask", 2, 2}, {"ip_gate", 2, 3}, {"ip_dhcp", 2, 4}, {"ip_bootp", 2, 5},
    {"ip_zconf", 2, 6}, {"ip_auto_gate", 2, 7}, {"ip_set_by", 2, 8}, {"dns", 2, 9}, {"dns_primary", 2, 10},
    {"dns_secondary", 2, 11}, {"dns_domain", 2, 12}, {"sys_name", 2, 13},
    {"wifi_mode", 3, 1}, {"wifi_name", 3, 2}, {"wifi_encrypt", 3, 3}, {"wifi_keyid", 3, 4},
    {"wifi_wepkey1", 3, 5}, {"wifi_wepkey2", 3, 6}, {"wifi_wepkey3", 3, 7}, {"wifi_wepkey4", 3, 8},
    {"wifi_psk", 3, 9},
    {"eap_auth_type", 4, 1}, {"eap_auth_name", 4, 2}, {"eap_auth_pwd", 4, 3}, {"eap_auth_anonymous_name", 4, 4},
    {"eap_auth_inner", 4, 5}, {"eap_auth_opt", 4, 6}, {"eap_auth_wpa_addon", 4, 7},
};
constexpr Column kPanelColumns[] = {
    {nullptr, Rows::kLogicalPrinters, 5, 1, kIndexColumn},
    {"lp%d_tcp_port", Rows::kLogicalPrinters, 5, 1, 2},
    {"lp%d_prt_port", Rows::kLogicalPrinters, 5, 1, 3},
    {"lp%d_mode", Rows::kLogicalPrinters, 5, 1, 4},
    {"lp%d_prt_name", Rows::kLogicalPrinters, 5, 1, 5},
    {nullptr, Rows::kPorts, 6, 1, kIndexColumn},
    {"pp%d_port_mode", Rows::kPorts, 6, 1, 2},
    {"pp%d_1284_4", Rows::kPorts, 6, 1, 3},
    {"pp%d_pjl", Rows::kPorts, 6, 1, 4},
    {"pp%d_ecp", Rows::kPorts, 6, 1, 5},
};
constexpr int kPanelCells = sizeof kPanelColumns / sizeof kPanelColumns[0] * kMaxRows;
// The panel's subtree has settings and index columns but no computed values, so these two terms
// cover it.
constexpr int kPanelCapacity = sizeof kPanelScalars / sizeof kPanelScalars[0] + kPanelCells;

// The device's own values beside the settings.
constexpr uint8_t kProductGroup = 1;
constexpr uint8_t kServiceInfoItem = 25;
constexpr uint8_t kLogicalPrinterGroup = 3;
constexpr uint8_t kActionGroup = 8;
constexpr uint8_t kTimeGroup = 21;
constexpr uint8_t kTimeItem = 4;
constexpr uint8_t kPortCountItem = 5;
constexpr uint8_t kThinPrintGroup = 30;
constexpr uint8_t kRdzvGroup = 6;
constexpr uint8_t kRdzvTable = 21;
constexpr uint8_t kRdzvCurrentColumn = 11;
// The first entry must stay the numeric column: add_port_facts gives it an integer type by
// position and makes the others text.
constexpr uint8_t kPortFactColumns[] = {3, 15, 16, 17, 24};
// The job history: 22.1.0 the count, 22.2.1.column.row.
constexpr uint8_t kJobGroup = 22;
constexpr int kJobColumns = 11;
constexpr int kJobRows = 64;
// Columns listed here are typed as text by is_job_text; the other eight are integers.
constexpr uint8_t kJobTextColumns[] = {4, 5, 7};
constexpr uint8_t kWlanGroup = 11;
constexpr uint8_t kWlanFirstStatus = 90;
// Entry i is served at 11.(90 + i).0, so the order fixes the OIDs, and add_device_values picks the
// numeric ones by position, 0 and 2.
constexpr const char* kWlanStatusNames[] = {"wvlan_level",        "wvlan_speed",        "wvlan_status",
                                            "wvlan_manufacturer", "wvlan_current_name", "wvlan_pcmcia_serial"};
constexpr int kWlanStatusCount = sizeof kWlanStatusNames / sizeof kWlanStatusNames[0];
constexpr int kProductFacts = 9;
constexpr uint8_t kMacSize = 6;  // the record keeps room for more
constexpr int kOwnVariables = kProductFacts + 6 + kJobColumns * kJobRows + 1 +
                              (2 + sizeof kPortFactColumns) * kPortCount + kWlanStatusCount + 1;
constexpr int kCapacity = sizeof kScalars / sizeof kScalars[0] + sizeof kMailSettings / sizeof kMailSettings[0] +
                          kColumnCells + kOwnVariables;
constexpr uint16_t kOwnTextSize = 255;
// name_row cuts a longer name off at 31 characters, and a cut name would no longer match its
// parameter.
constexpr int kNameSize = 32;

using Name = char[kNameSize];
// The builders return these static arrays, and many variables point into the other statics below,
// so the result lasts as long as the program; building again overwrites what an earlier call
// returned.
SnmpVariable vars[kCapacity];
Name names[kColumnCells];
SnmpVariable panel_vars[kPanelCapacity];
Name panel_names[kPanelCells];
// Entry r holds r, so that the index column of row r has an address to point its storage at.
int32_t small_numbers[kMaxRows + 1];
int32_t port_count;
int32_t printer_count = kLogicalPrinters;
uint8_t action_code;
// Apart from the action variable, the computed variables share this one byte as their storage, so
// it has no room for a text or a whole integer.
uint8_t computed;  // storage of values a handler computes

struct Builder {
  SnmpVariable* array;
  Name* names;
  int count = 0;
  int names_used = 0;

  // Gives out the next slot, cleared, with its suffix set; the caller fills in the rest. For {4,
  // 1, 0} suffix_length ends at 3. The pointer stays good, since slots do not move.
  SnmpVariable* add(std::initializer_list<uint8_t> suffix) {
    // Nothing is checked against the array's size here, so the capacity constants must grow with
    // whatever the builders add.
    SnmpVariable* v = &array[count++];
    *v = {};
    for (uint8_t b : suffix) v->suffix[v->suffix_length++] = b;
    return v;
  }
};

// Parameters shown through a special handler rather than as stored.
struct ShownBy {
  const char* name;
  uint8_t special;
};
// Looked up by name before the parameter's type is considered, so an entry here overrides the type
// switch in describe, though not the host case.
constexpr ShownBy kShownBy[] = {
    {"passwd", kSpecialPassword},     {"nf_pop3_passwd", kSpecialPassword}, {"nf_smtp_pwd", kSpecialPassword},
    {"wifi_wepkey1", kSpecialWlan},   {"wifi_wepkey2", kSpecialWlan},       {"wifi_wepkey3", kSpecialWlan},
    {"wifi_wepkey4", kSpecialWlan},   {"wifi_psk", kSpecialWlan},           {"eap_auth_pwd", kSpecialWlan},
    {"nf_smtp_sign", kSpecialSignature},
};

// Parameters that only the device itself changes.
constexpr const char* kReadOnlyParams[] = {"ip_set_by"};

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

// Type, width, storage and handler of a parameter's variable.
void describe(SnmpVariable* v, const ParamRow* row, void* value) {
  v->storage = value;
  v->access = read_only(v->name) ? kAccessReadOnly : kAccessReadWrite;
  // Comes first and returns, so a host parameter gets this form whatever its type or an entry in
  // kShownBy says.
  if (row->host) {
    // A host is shown and set as its IPv4 address.
    v->special = kSpecialTrapHost;
    v->type = kBerIpAddress;
    v->max_length = 4;
    return;
  }
  if (const ShownBy* s = shown_by(v->name)) {
    // The handler reads the value slot itself (a text pointer).
    v->special = s->special;
    v->type = kBerText;
    v->max_length = static_cast<uint16_t>(row->max);
    return;
  }
  switch (row->type) {
    case PT_TEXT:
      v->type = kBerText;
      v->max_length = static_cast<uint16_t>(row->max);
      // The slot holds a pointer to the text, and storage gets the text itself. The pointer is
      // read once, while building, so the variable keeps this buffer even if the slot is later
      // given another.
      v->storage = const_cast<char*>(*static_cast<const char* const*>(value));
      break;
    case PT_IPV4: v->type = kBerIpAddress, v->max_length = 4; break;
    // For integers max_length is the width in bytes: 1 for ports, modes and switches, which also
    // get a special handler, 2 for a number and 4 by default.
    case PT_PORT: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialPrinterPort; break;
    case PT_MODE: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialLanguage; break;
    case PT_SWITCH: v->type = kBerInteger, v->max_length = 1, v->special = kSpecialSwitch; break;
    case PT_NUMBER: v->type = kBerInteger, v->max_length = 2; break;
    default: v->type = kBerInteger, v->max_length = 4; break;
  }
}

// A parameter's variable at suffix; nothing when this device hides it.
void add_param(Builder& b, const char* name, std::initializer_list<uint8_t> suffix) {
  uint32_t position;
  // The lookup sets position, which leads to the value slot. When there is no row the suffix is
  // not used, so a hidden setting leaves a gap and its neighbours keep their OIDs.
  const ParamRow* row = params_lookup(name, &position);
  if (!row) return;
  SnmpVariable* v = b.add(suffix);
  // describe reads v->name to find read-only and specially shown parameters, so the name has to be
  // set before the call.
  v->name = name;
  describe(v, row, param_value_at(position));
}

// Keeps the address, not a copy, so storage must outlive the variable. special stays 0 from
// Builder::add.
void set_read_only(SnmpVariable* v, void* storage, uint8_t max_length, uint8_t type = kBerInteger) {
  v->storage = storage;
  v->type = type;
  v->access = kAccessReadOnly;
  v->max_length = max_length;
}

int row_count(Rows rows) {
  switch (rows) {
    // Filled by add_counts; until that has run it is 0 and tables with a row per port come out
    // empty.
    case Rows::kPorts: return port_count;
    case Rows::kFirstPort: return port_count > 0 ? 1 : 0;
    case Rows::kTargets: return kTargets;
    case Rows::kLogicalPrinters: return kLogicalPrinters;
    case Rows::kAllowedHosts: return kMaxRows;
  }
  return 0;
}

// The setting's name in row r: the format with "%d" replaced by r.
void name_row(char* name, const char* format, int r) {
  const char* mark = strstr(format, "%d");
  if (!mark) {
    snprintf(name, kNameSize, "%s", format);
    return;
  }
  // For "pp%d_ecp" and row 2, mark is two characters in, so the parts are "pp", 2 and "_ecp",
  // giving pp2_ecp.
  snprintf(name, kNameSize, "%.*s%d%s", static_cast<int>(mark - format), format, r, mark + 2);
}

void add_column(Builder& b, const Column& c) {
  for (int r = 1; r <= row_count(c.rows); ++r) {
    // lp%d_tcp_port in row 2 becomes 3.2.1.5.2. The named list keeps its bytes alive until the end
    // of the pass, so both calls below can use it.
    std::initializer_list<uint8_t> suffix = {c.group, c.table, 1, c.column, static_cast<uint8_t>(r)};
    if (!c.format) {
      set_read_only(b.add(suffix), &small_numbers[r], 4);
      continue;
    }
    // A name slot is spent even when add_param finds the setting hidden. Each row needs its own,
    // because the variable keeps the pointer.
    char* name = b.names[b.names_used++];
    name_row(name, c.format, r);
    add_param(b, name, suffix);
  }
}

void add_settings(Builder& b) {
  for (const Scalar& s : kScalars) add_param(b, s.name, {s.group, s.item, 0});
  uint8_t item = 0;
  // ++item runs whether or not the setting is hidden, so the following ones keep their numbers.
  for (const char* name : kMailSettings) add_param(b, name, {kMailGroup, kMailScalars, ++item, 0});
  for (const Column& c : kColumns) add_column(b, c);
}

// Group 1's first scalars: the facts of the product record.
void add_product_facts(Builder& b) {
  ProductParams& p = product_params;
  // One byte less than the array, which leaves out the closing zero.
  set_read_only(b.add({kProductGroup, 1, 0}), p.default_name, sizeof p.default_name - 1, kBerText);
  set_read_only(b.add({kProductGroup, 2, 0}), p.ethaddr0, kMacSize, kBerHwAddress);
  // These become 1.3.0 to 1.9.0 in this order, just below the first setting at 1.10.0; an eighth
  // number here would collide with it.
  uint32_t* numbers[] = {&p.hw_project, &p.hw_major, &p.hw_minor, &p.serial_no, &p.year, &p.month, &p.network_type};
  uint8_t item = 2;
  for (uint32_t* n : numbers) set_read_only(b.add({kProductGroup, ++item, 0}), n, 4);
}

// 2.1.0 and 25.5.0 the number of printer ports, 3.1.0 and 30.1.0 of
// logical printers; per port its status word (2.2.1.2.p).
void add_counts(Builder& b) {
  // Must be set before add_settings, whose port tables take their row count from it.
  port_count = printer_port_count();
  set_read_only(b.add({kEnterprisePortGroup, 1, 0}), &port_count, 4);
  set_read_only(b.add({kMailGroup, kPortCountItem, 0}), &port_count, 4);
  set_read_only(b.add({kLogicalPrinterGroup, 1, 0}), &printer_count, 4);
  set_read_only(b.add({kThinPrintGroup, 1, 0}), &printer_count, 4);
  for (int p = 0; p < port_count; ++p) {
    uint8_t row = static_cast<uint8_t>(p + 1);
    set_read_only(
        b.add({kEnterprisePortGroup, kEnterprisePortTable, kEnterpriseEntry, kEnterprisePortStatusColumn, row}),
        &lp_session(p)->last_status, 2);
  }
}

// A text gets the full 255 bytes, other types 4. Callers that need another storage or width, as
// the action variable does, set it afterwards.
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
  // All 11 x 64 = 704 cells are made at once, however many jobs there are; with the count that is
  // 705 variables.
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
  // set_computed has just pointed storage at the shared byte; the action gets its own, one byte
  // wide, since it can be written.
  action->storage = &action_code;
  action->max_length = 1;
  set_computed(b.add({kTimeGroup, kTimeItem, 0}), kSpecialTimes, kBerText);
  set_computed(b.add({kMailGroup, kMailScalars, kPop3NextItem, 0}), kSpecialPop3Next, kBerInteger);
  set_computed(b.add({kProductGroup, kServiceInfoItem, 0}), kSpecialServiceInfo, kBerText);
  for (int i = 0; i < kWlanStatusCount; ++i) {
    SnmpVariable* v = b.add({kWlanGroup, static_cast<uint8_t>(kWlanFirstStatus + i), 0});
    bool number = i == 0 || i == 2;
    set_computed(v, kSpecialWlan, number ? kBerInteger : kBerText);
    // These six share handler and storage, so the name and the suffix are what tells them apart.
    v->name = kWlanStatusNames[i];
  }
  add_port_facts(b);
  add_job_history(b);
}

}  // namespace

// Fills the array topic by topic, not in OID order: 1.25.0, for one, comes after the group 30
// tables. The index numbers and the port count are set on the way, and both are shared with the
// panel's subtree.
SnmpVariable* mib_enterprise_build(int* count) {
  for (int i = 0; i <= kMaxRows; ++i) small_numbers[i] = i;
  Builder b = {vars, names};
  add_product_facts(b);
  add_counts(b);
  add_settings(b);
  add_device_values(b);
  *count = b.count;
  return vars;
}

// Uses small_numbers and port_count but sets neither, so mib_enterprise_build has to run first;
// otherwise the port tables would be empty and the index columns of the logical printers would
// read 0.
SnmpVariable* mib_panel_build(int* count) {
  Builder b = {panel_vars, panel_names};
  for (const Scalar& s : kPanelScalars) add_param(b, s.name, {s.group, s.item, 0});
  for (const Column& c : kPanelColumns) add_column(b, c);
  *count = b.count;
  return panel_vars;
}
