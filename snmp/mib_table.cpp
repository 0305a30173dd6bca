// The subtree table, the system and snmp groups, and the set-up that runs
// once when the agent starts.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/params.h"
#include "core/product.h"
#include "print/mib_enterprises.h"
#include "print/mib_objects.h"
#include "print/port_config.h"
#include "snmp/enterprise.h"
#include "snmp/message.h"
#include "snmp/mib.h"
#include "snmp/mib2.h"
#include "snmp/mib_alerts.h"
#include "snmp/mib_dromsel.h"
#include "snmp/mib_enterprise.h"
#include "snmp/mib_netstats.h"
#include "snmp/mib_printer.h"
#include "snmp/mib_vendor.h"
#include "snmp/handler_slots.h"
#include "snmp/passthrough.h"

namespace {

constexpr int kDescrCommonSize = 200;
// The 24 extra bytes are for the text put before the common part. The longest one in
// build_sys_descr has 20 characters, so 20 + 199 + the final zero = 220 fits in 224.
constexpr int kDescrSize = kDescrCommonSize + 24;
// Layer n counts as 2 to the power n - 1, so layers 4 and 7 give 8 + 64 = 72.
constexpr int32_t kServicesOffered = 72;  // sysServices: layers 4 and 7
char sys_descr[kDescrSize];
int32_t sys_services = kServicesOffered;
SnmpOid sys_object_id;
uint8_t up_time_storage;  // the up time is computed; any storage will do

constexpr uint8_t kMakerObjectId[] = {MIB_ENTERPRISES, SNMP_MAKER_BYTES, 2, 1, 1};
constexpr uint8_t kHpObjectId[] = {MIB_ENTERPRISES, 11, 2, 3, 9, 1};

// Each macro yields two initialisers, the suffix length and the suffix bytes, so they must stand
// last in a variable's list.
#define SUFFIX1(a) 1, {a}
#define SUFFIX2(a, b) 2, {a, b}
// An entry has either storage or a parameter name. The named ones start with null storage and
// cannot be read from it until snmp_init_mib has bound them to the parameter store.
SnmpVariable system_vars[] = {
    {sys_descr, nullptr, kBerText, kAccessReadOnly, kDescrSize, 0, SUFFIX2(kSysDescr, 0)},
    {&sys_object_id, nullptr, kBerOid, kAccessReadOnly, 0, 0, SUFFIX2(kSysObjectID, 0)},
    {&up_time_storage, nullptr, kBerTimeTicks, kAccessReadOnly, 4, kSpecialTimes, SUFFIX2(kSysUpTime, 0)},
    {nullptr, "sys_contact", kBerText, kAccessReadWrite, 64, 0, SUFFIX2(kSysContact, 0)},
    {nullptr, "sys_name", kBerText, kAccessReadWrite, 64, 0, SUFFIX2(kSysName, 0)},
    {nullptr, "sys_location", kBerText, kAccessReadWrite, 64, 0, SUFFIX2(kSysLocation, 0)},
    {&sys_services, nullptr, kBerInteger, kAccessReadOnly, 4, 0, SUFFIX2(kSysServices, 0)},
};

// The snmp group: each counter's object (7 and 23 are not used), in the
// order of the counters.
struct CounterObject {
  SnmpCounter counter;
  uint8_t object;
};
constexpr CounterObject kCounterObjects[] = {
    {kInPkts, kSnmpInPkts},
    {kOutPkts, kSnmpOutPkts},
    {kInBadVersions, kSnmpInBadVersions},
    {kInBadCommunityNames, kSnmpInBadCommunityNames},
    {kInBadCommunityUses, kSnmpInBadCommunityUses},
    {kInASNParseErrs, kSnmpInASNParseErrs},
    {kInTooBigs, kSnmpInTooBigs},
    {kInNoSuchNames, kSnmpInNoSuchNames},
    {kInBadValues, kSnmpInBadValues},
    {kInReadOnlys, kSnmpInReadOnlys},
    {kInGenErrs, kSnmpInGenErrs},
    {kInTotalReqVars, kSnmpInTotalReqVars},
    {kInTotalSetVars, kSnmpInTotalSetVars},
    {kInGetRequests, kSnmpInGetRequests},
    {kInGetNexts, kSnmpInGetNexts},
    {kInSetRequests, kSnmpInSetRequests},
    {kInGetResponses, kSnmpInGetResponses},
    {kInTraps, kSnmpInTraps},
    {kOutTooBigs, kSnmpOutTooBigs},
    {kOutNoSuchNames, kSnmpOutNoSuchNames},
    {kOutBadValues, kSnmpOutBadValues},
    {kOutGenErrs, kSnmpOutGenErrs},
    {kOutGetRequests, kSnmpOutGetRequests},
    {kOutGetNexts, kSnmpOutGetNexts},
    {kOutSetRequests, kSnmpOutSetRequests},
    {kOutGetResponses, kSnmpOutGetResponses},
    {kOutTraps, kSnmpOutTraps},
};
static_assert(sizeof kCounterObjects / sizeof kCounterObjects[0] == kSnmpCounterCount,
              "every snmp group counter has its object");
// fill_snmp_group pairs snmp_stats[i] with entry i of the table by position alone. An entry out of
// place would publish one counter under another's object, so the order is checked at compile time.
constexpr bool counters_in_order() {
  for (int i = 0; i < kSnmpCounterCount; ++i)
    if (kCounterObjects[i].counter != i) return false;
  return true;
}
static_assert(counters_in_order(), "the snmp group's objects are listed in the order of their counters");
// The extra element is the authentication trap switch, which is a parameter and not a counter.
SnmpVariable snmp_vars[kSnmpCounterCount + 1];

void fill_snmp_group() {
  for (int i = 0; i < kSnmpCounterCount; ++i) {
    snmp_vars[i] = {&snmp_stats[i], nullptr, kBerCounter, kAccessReadOnly, 4, 0, SUFFIX2(kCounterObjects[i].object, 0)};
  }
  // This entry has both a name and storage. The storage makes binding unnecessary, and the name
  // still lets snmp_set_access find it.
  snmp_vars[kSnmpCounterCount] = {&param_values.nf_trap_aut1, "nf_trap_aut1", kBerInteger, kAccessReadOnly, 1,
                                  kSpecialOnOff, SUFFIX2(kSnmpEnableAuthenTraps, 0)};
}

// Builds the text once from the product data, so a later change of the parameters or the port
// count does not show until it runs again.
void build_sys_descr() {
  const ProductParams& p = product_params;
  uint32_t release = software_params.software_release;
  char common[kDescrCommonSize];
  // The remainders hold the serial number to 3 + 4 + 2 + 5 = 14 digits: project 298, year 2012,
  // month 3 and serial 45 give 29820120300045. The release packs three numbers into 32 bits, so
  // 0x02010005 reads as 2.1.5.
  snprintf(common, sizeof common, "%.64s; SN %03u%04u%02u%05u, HW %u.%u, SYS %u.%u.%u", p.product_name,
           p.hw_project % 1000, p.year % 10000, p.month % 100, p.serial_no % 100000, p.hw_major, p.hw_minor,
           release >> 24, release >> 16 & 0xFF, release & 0xFFFF);
  // The edition is tested first, so an OEM device keeps its own text even with hp_jetadmin on. The
  // HP form leaves out the serial number and versions and carries only the product name.
  if (edition_flags[kEditionOem]) {
    snprintf(sys_descr, sizeof sys_descr, "TALDRIX PrintServer %s", common);
  } else if (param_values.hp_jetadmin) {
    snprintf(sys_descr, sizeof sys_descr,
             printer_port_count() > 1 ? "%.64s,HP ETHERNET MULTI-ENVIRONMENT,JETDIRECT EX,J" : "%.64s,HP,JETDIRECT,J",
             p.product_name);
  } else {
    snprintf(sys_descr, sizeof sys_descr, "QVN %s", common);
  }
}

// Products whose EPSON values are answered here from the start.
constexpr uint32_t kEpsonLocalProjectA = 298;
constexpr uint32_t kEpsonLocalProjectB = 314;
// The bytes are copied as they stand, so they must already be in BER form, and the caller must
// keep the length within the content array.
void set_object_id(const uint8_t* content, int length) {
  memcpy(sys_object_id.content, content, length);
  sys_object_id.length = static_cast<uint8_t>(length);
}

// The count comes from sizeof, so vars must be a real array that is already defined, not a
// pointer. The prefix length is counted from the arguments, which keeps it in step with the
// prefix. "on" is the state the row starts in.
#define ARRAY_ROW(vars, on, ...) {vars, sizeof vars / sizeof vars[0], snmp_array_get, snmp_array_set, snmp_array_getnext, on, \
                                  static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// Starts with no variables and a count of 0, so loops over the row do nothing until snmp_init_mib
// attaches an array.
#define EMPTY_ROW(on, ...) {nullptr, 0, snmp_array_get, snmp_array_set, snmp_array_getnext, on, \
                            static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// Rows whose variables are filled at set-up and read a fresh counter
// snapshot first.
#define COUNTER_ROW(...) {nullptr, 0, mib_netstats_get, snmp_array_set, mib_netstats_getnext, 1, \
                          static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// The media columns of the Dromsel subtree come from the PJL parser.
#define MEDIA_ROW(...) {nullptr, 0, snmp_array_get, snmp_array_set, pjl_media_getnext, 1, \
                        static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// Rows whose values the printer on the request's port answers.
#define PRINTER_ROW(kind, on, ...) {nullptr, 0, snmp_##kind##_get, snmp_##kind##_set, snmp_##kind##_getnext, on, \
                                    static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// The two functions produce the values themselves. Such a row has no variable array and goes to
// the read-only set handler.
#define CODE_ROW(get, getnext, ...) {nullptr, 0, get, snmp_set_readonly, getnext, 1, \
                                     static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}

}  // namespace

// Rows written without variables get their array at set-up, or are the
// printer's own subtrees and the vendor groups whose values come from the
// printer, which answer noSuchName.
SnmpSubtree snmp_subtrees[kSnmpRowCount + 1] = {
#define SNMP_ROW_ENTRY(name, ...) __VA_ARGS__,
    SNMP_ROWS(SNMP_ROW_ENTRY)
#undef SNMP_ROW_ENTRY
    {},
};

// Changes every variable bound to the parameter, since one parameter can appear in several groups:
// sys_name is in the system group and in two vendor groups. Disabled rows are changed too, so the
// access is right if they are enabled later. Rows that get their array at set-up are reached only
// after snmp_init_mib.
void snmp_set_access(const char* name, uint8_t access) {
  // The empty row at the end of the table has prefix length 0 and stops this loop and the similar
  // ones below.
  for (SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) {
    for (int i = 0; i < row->count; ++i) {
      if (row->variables[i].name && strcmp(row->variables[i].name, name) == 0) row->variables[i].access = access;
    }
  }
}

// Points the text variables of a parameter at its new string. They hold the string's address, not
// the address of the parameter's slot, so they would go on showing the old string after a change.
// The text is not copied here, so value must stay valid as long as it is bound.
void snmp_bind_param(const char* name, const char* value) {
  for (SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) {
    for (int i = 0; i < row->count; ++i) {
      SnmpVariable& v = row->variables[i];
      // Numbers and variables with a special handler are skipped: they refer to the slot in the
      // store, which stays in place when its content changes.
      if ((v.type != kBerOctetString && v.type != kBerText) || v.special || !v.name || strcmp(v.name, name) != 0) {
        continue;
      }
      v.storage = const_cast<char*>(value);
      // Leaves only the inner loop: one match is bound per row, and the search goes on in the next
      // row.
      break;
    }
  }
}

// Turns the rows of one emulation on or off; an unknown kind changes nothing. For kinds 1 and 10
// this includes Host Resources and the Printer MIB, so switching them off hides both groups
// instead of going back to the local values.
void snmp_set_emulation(int kind, int on) {
  // Row numbers count from 1 and the array from 0, hence the - 1 wherever a kRow number is used.
  auto set = [](int row, int state) { snmp_subtrees[row - 1].enabled = static_cast<uint8_t>(state); };
  // Switched on, the Host Resources and Printer MIB come from the printer.
  auto serve = [on](const SnmpRowServe& how) {
    if (!on) return;
    snmp_serve_row(&snmp_subtrees[kRowHostResources - 1], how);
    snmp_serve_row(&snmp_subtrees[kRowPrinterMib - 1], how);
  };
  switch (kind) {
    case 1:
      serve(kServePml);
      // The printer's own management objects only for the HP management tools.
      set(kRowHostResources, on), set(kRowPrinterMib, on), set(kRowHpPml, on && param_values.hp_jetadmin);
      break;
    case 3: set(kRowEpson1, on), set(kRowEpson2, 1); break;
    case 5: set(kRowVelmPrivate, on); break;
    case 9: set(kRowDot4Private, on); break;
    case 10:
      serve(kServePrinterFirst);
      set(kRowHostResources, on), set(kRowPrinterMib, on), set(kRowPanel, on), set(kRowPrinterPrivate, on);
      break;
    default: break;
  }
}

// The order matters: the arrays are filled and attached first, then rows are enabled or disabled,
// and sorting comes after all of them are in place. printer_port_count() has to be right by now,
// because it fixes which printers' variables are absent.
void snmp_init_mib() {
  fill_snmp_group();
  build_sys_descr();
  if (param_values.hp_jetadmin) {
    set_object_id(kHpObjectId, sizeof kHpObjectId);
  } else {
    set_object_id(kMakerObjectId, sizeof kMakerObjectId);
  }
  // Only the system group is bound here; the groups of snmp/mib_vendor.cpp bind themselves when
  // their builder is called.
  snmp_bind_param_vars(system_vars, sizeof system_vars / sizeof system_vars[0]);
  SnmpSubtree& enterprise = snmp_subtrees[kRowEnterprise - 1];
  enterprise.variables = mib_enterprise_build(&enterprise.count);
  SnmpSubtree& panel = snmp_subtrees[kRowPanel - 1];
  panel.variables = mib_panel_build(&panel.count);
  // Pairs each row with the function that builds its array. The lambdas capture nothing, so they
  // convert to plain function pointers and can supply the port count to builders that need it.
  const struct {
    int row;
    SnmpVariable* (*fill)(int* count);
  } arrays[] = {
      {kRowEthernet, mib_dot3_vars},           {kRowHpNetIf, mib_hp_netif_vars},
      {kRowLabelCounters, mib_label_counter_vars},
      {kRowHpNetConfig, mib_hp_netconfig_vars}, {kRowHpPassword, mib_hp_password_vars},
      {kRowLabelGeneral, mib_label_general_vars}, {kRowLabelActions, mib_label_action_vars},
      {kRowLabelTcpIp, mib_label_tcpip_vars},
      {kRowHostResources, [](int* n) { return mib_host_vars(printer_port_count(), n); }},
      {kRowPrinterMib, [](int* n) { return mib_printer_vars(printer_port_count(), n); }},
      {kRowPpmGeneral, [](int* n) { return mib_ppm_general_vars(printer_port_count(), n); }},
      {kRowPpmPrinter, [](int* n) { return mib_ppm_printer_vars(printer_port_count(), n); }},
      {kRowPpmPort, [](int* n) { return mib_ppm_port_vars(printer_port_count(), n); }},
      {kRowDromsel, mib_dromsel_vars},
      {kRowEpson1, mib_epson1_vars},
      {kRowEpson2, mib_epson2_vars},
  };
  for (const auto& a : arrays) {
    SnmpSubtree& row = snmp_subtrees[a.row - 1];
    // The builder returns the array and writes its length straight into the row, so the two are
    // set together.
    row.variables = a.fill(&row.count);
  }
  snmp_subtrees[kRowPrinterMib - 1].table = &prt_alert_table;
  // On these two hardware projects the row is on without a call of snmp_set_emulation; a later
  // call with kind 3 can still change it.
  if (product_params.hw_project == kEpsonLocalProjectA || product_params.hw_project == kEpsonLocalProjectB) {
    snmp_subtrees[kRowEpson1 - 1].enabled = 1;
  }
  if (!param_values.hp_jetadmin) {
    // Without hp_jetadmin these six rows are switched off. The network-interface counters,
    // kRowHpNetIf, are not in the list and stay on.
    for (int row : {kRowHpStatus, kRowHpPml, kRowHpEmpty, kRowHpNetConfig, kRowHpWriteOnly, kRowHpPassword}) {
      snmp_subtrees[row - 1].enabled = 0;
    }
  }
  // GETNEXT has to return names in OID order, while the builders add variables printer by printer.
  // Sorting changes the positions, so an index into an array taken before this point no longer
  // fits. Rows without an array are passed over.
  for (SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) {
    if (row->variables) snmp_sort_vars(row->variables, row->count);
  }
  snmp_encode_ip_oid();
}
