// The vendor groups as data. Variables named after a parameter read its
// live value and write through the parameter store; values that need
// computing name their special handler slot (a slot this build lacks
// answers noSuchName, so a walk passes over them).
#include "snmp/mib_vendor.h"

#include <initializer_list>

#include "core/params.h"
#include "core/product.h"
#include "snmp/handler_slots.h"

namespace {

// The same limit that snmp/mib_table.cpp gives sys_name, sys_contact and sys_location, which
// appear in both places.
constexpr uint16_t kTextSize = 64;
constexpr uint16_t kLongText = 255;
// The hardware address is raw bytes and not text, so the length is exact.
constexpr uint16_t kMacSize = 6;

// Storage for variables whose handler computes the value.
uint8_t computed;

// A name with null storage is the pair that snmp_bind_param_vars looks for. width is the largest
// value in bytes: 1 or 2 for the small integers, 4 for an address, 64 or 255 for texts. The
// numbers after it are the suffix, whose length is counted from the arguments.
#define PARAM(name, type, width, ...) \
  {nullptr, name, type, kAccessReadWrite, width, 0, static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// Bound in the same way as PARAM; only the access differs, so the value follows the parameter but
// starts out closed to writes.
#define READ_ONLY(name, type, width, ...) \
  {nullptr, name, type, kAccessReadOnly, width, 0, static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// A setting shown through its special handler (the handler reads the value slot).
#define SHOWN(name, slot, type, width, ...) \
  {nullptr, name, type, kAccessReadWrite, width, slot, static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}
// The reverse of PARAM: storage is set and the name is null, so binding passes over it, and
// neither snmp_set_access nor snmp_bind_param can find it by name. The slot is what tells entries
// apart, since they all share one storage byte.
#define COMPUTED(slot, type, access, ...) \
  {&computed, nullptr, type, access, 4, slot, static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}}

// Network configuration (.11.2.4.3.k.0).
SnmpVariable hp_netconfig[] = {
    PARAM("ip_addr", kBerIpAddress, 4, 1, 0),
    PARAM("ip_mask", kBerIpAddress, 4, 2, 0),
    PARAM("ip_gate", kBerIpAddress, 4, 3, 0),
    PARAM("ip_bootp", kBerInteger, 1, 4, 0),
    PARAM("ip_dhcp", kBerInteger, 1, 5, 0),
    PARAM("sys_name", kBerText, kTextSize, 6, 0),
    PARAM("sys_contact", kBerText, kTextSize, 7, 0),
    PARAM("sys_location", kBerText, kTextSize, 8, 0),
    PARAM("dns_primary", kBerIpAddress, 4, 9, 0),
    PARAM("dns_secondary", kBerIpAddress, 4, 10, 0),
    PARAM("dns_domain", kBerText, kTextSize, 11, 0),
    {product_params.ethaddr0, nullptr, kBerHwAddress, kAccessReadOnly, kMacSize, 0, 2, {12, 0}},
    COMPUTED(kSpecialHpCapability, kBerInteger, kAccessReadWrite, 13, 0),
    COMPUTED(kSpecialHpEmptyText, kBerText, kAccessReadOnly, 14, 0),
    PARAM("ip_zconf", kBerInteger, 1, 15, 0),
    PARAM("ip_auto_gate", kBerInteger, 1, 16, 0),
    READ_ONLY("ip_set_by", kBerInteger, 2, 17, 0),
    COMPUTED(kSpecialHpIfType, kBerInteger, kAccessReadOnly, 18, 0),
    SHOWN("nf_trap_ip1", kSpecialTrapHost, kBerIpAddress, 4, 19, 0),
    SHOWN("nf_trap_ip2", kSpecialTrapHost, kBerIpAddress, 4, 20, 0),
    PARAM("nf_trap_com1", kBerText, kTextSize, 21, 0),
    PARAM("nf_trap_com2", kBerText, kTextSize, 22, 0),
    PARAM("sntp", kBerInteger, 1, 23, 0),
    PARAM("sntp_server", kBerText, kLongText, 24, 0),
    PARAM("time_zone", kBerText, kTextSize, 25, 0),
    PARAM("http", kBerInteger, 1, 26, 0),
    PARAM("job_rcvtmout", kBerInteger, 2, 27, 0),
};

// The device password as those tools see it: a read-write and a read-only
// copy (.11.2.15.k.0).
SnmpVariable hp_password[] = {
    {&param_values.passwd, "passwd", kBerText, kAccessReadWrite, 16, kSpecialHpPassword, 2, {1, 0}},
    {&param_values.passwd, "passwd", kBerText, kAccessReadOnly, 16, kSpecialHpPassword, 2, {2, 0}},
};

// Label-printer print-server emulation, general (.683.1): the system
// values and the print-server status (.10.0: 2 once SNMP changed a setting).
SnmpVariable label_general[] = {
    COMPUTED(kSpecialLabelSystem, kBerInteger, kAccessReadWrite, 3, 1, 4, 4, 0),
    COMPUTED(kSpecialLabelSystem, kBerText, kAccessReadOnly, 4, 0),
    COMPUTED(kSpecialLabelSystem, kBerText, kAccessReadOnly, 5, 0),
    COMPUTED(kSpecialLabelSystem, kBerOctetString, kAccessReadOnly, 6, 0),
    COMPUTED(kSpecialLabelSystem, kBerText, kAccessReadOnly, 8, 0),
    COMPUTED(kSpecialLabelSystem, kBerText, kAccessReadOnly, 9, 0),
    {&snmp_server_status, nullptr, kBerInteger, kAccessReadWrite, 4, 0, 2, {10, 0}},
};

// Its actions (.683.2): restart, status page, factory settings.
SnmpVariable label_actions[] = {
    COMPUTED(kSpecialLabelAction, kBerInteger, kAccessReadWrite, 2, 0),
    COMPUTED(kSpecialLabelAction, kBerInteger, kAccessReadWrite, 3, 0),
    COMPUTED(kSpecialLabelAction, kBerInteger, kAccessReadWrite, 4, 0),
};

// Its interface and TCP/IP settings (.683.6.k.0).
SnmpVariable label_tcpip[] = {
    {product_params.ethaddr0, nullptr, kBerHwAddress, kAccessReadOnly, kMacSize, 0, 2, {1, 0}},
    PARAM("ip_addr", kBerIpAddress, 4, 2, 0),
    PARAM("ip_mask", kBerIpAddress, 4, 3, 0),
    PARAM("ip_gate", kBerIpAddress, 4, 4, 0),
    PARAM("ip_dhcp", kBerInteger, 1, 5, 0),
    PARAM("ip_bootp", kBerInteger, 1, 6, 0),
    PARAM("sys_name", kBerText, kTextSize, 7, 0),
    PARAM("sys_contact", kBerText, kTextSize, 8, 0),
    PARAM("sys_location", kBerText, kTextSize, 9, 0),
    PARAM("ip_zconf", kBerInteger, 1, 10, 0),
    PARAM("ip_auto_gate", kBerInteger, 1, 11, 0),
    READ_ONLY("ip_set_by", kBerInteger, 2, 12, 0),
    PARAM("dns", kBerInteger, 1, 13, 0),
    PARAM("dns_domain", kBerText, kTextSize, 14, 0),
    PARAM("dns_primary", kBerIpAddress, 4, 15, 0),
    PARAM("dns_secondary", kBerIpAddress, 4, 16, 0),
    PARAM("sntp", kBerInteger, 1, 17, 0),
    PARAM("sntp_server", kBerText, kLongText, 18, 0),
    PARAM("time_zone", kBerText, kTextSize, 19, 0),
    PARAM("zebra_port", kBerInteger, 2, 20, 0),
    PARAM("tcp_mss", kBerInteger, 2, 21, 0),
    PARAM("http", kBerInteger, 1, 22, 0),
    PARAM("bonjour", kBerInteger, 1, 23, 0),
    SHOWN("nf_trap_ip1", kSpecialTrapHost, kBerIpAddress, 4, 24, 0),
    PARAM("nf_trap_com1", kBerText, kTextSize, 25, 0),
    SHOWN("nf_trap_ip2", kSpecialTrapHost, kBerIpAddress, 4, 26, 0),
    PARAM("nf_trap_com2", kBerText, kTextSize, 27, 0),
    PARAM("nf_trap_aut1", kBerInteger, 1, 28, 0),
    PARAM("nf_trap_pr1", kBerInteger, 1, 29, 0),
    PARAM("idelay", kBerInteger, 2, 30, 0),
    PARAM("job_rcvtmout", kBerInteger, 2, 31, 0),
    PARAM("access_control", kBerInteger, 1, 32, 0),
    SHOWN("passwd", kSpecialPassword, kBerText, 16, 33, 0),
    PARAM("info_txt", kBerText, kTextSize, 34, 0),
    PARAM("info_url", kBerText, kLongText, 35, 0),
    PARAM("ip_bootp_addr", kBerIpAddress, 4, 36, 0),
    PARAM("nf_smtp_srv", kBerText, kLongText, 37, 0),
    PARAM("nf_smtp_port", kBerInteger, 2, 38, 0),
    PARAM("nf_mail_addr1", kBerText, kLongText, 39, 0),
    PARAM("nf_mail_pr1", kBerInteger, 1, 40, 0),
    PARAM("dyn_update", kBerInteger, 1, 41, 0),
    PARAM("monitor_job", kBerInteger, 1, 42, 0),
    PARAM("monitor_port", kBerInteger, 2, 43, 0),
    COMPUTED(kSpecialHpIfType, kBerInteger, kAccessReadOnly, 44, 0),
};

// Taking the array by reference gives N from the declaration, so entries can be added above
// without a count to keep up. Calling it again does no harm to bound variables: their storage is
// no longer null, so they are skipped.
template <int N>
SnmpVariable* bound(SnmpVariable (&array)[N], int* count) {
  snmp_bind_param_vars(array, N);
  *count = N;
  return array;
}

}  // namespace

// Connects variables to the parameter store by name. A number such as ip_addr gets the address of
// its slot, so later changes show at once. A plain text gets the string the slot holds at this
// moment, so snmp_bind_param has to be called when that string is replaced. The name is kept in
// both cases.
void snmp_bind_param_vars(SnmpVariable* array, int count) {
  for (int i = 0; i < count; ++i) {
    SnmpVariable& v = array[i];
    uint32_t position;
    // Entries that came with storage keep it, such as the two hp_password copies, and entries
    // without a name are not looked up. position has a value only after a lookup, so it must not
    // be used before row has been tested.
    const ParamRow* row = v.name && !v.storage ? params_lookup(v.name, &position) : nullptr;
    // A name that the store does not know leaves the variable with null storage; the rest of the
    // array is still bound.
    if (!row) continue;
    // The address of the live value, not a copy of it.
    void* value = param_value_at(position);
    // A special handler reads the value slot itself (a text pointer or a host).
    bool text = row->type == PT_TEXT && !v.special;
    // For a text the slot holds a pointer, so value is the address of a char pointer and is
    // followed once to reach the characters. For passwd in the label group, which has a special
    // slot, the step is left out and the handler gets the address of the pointer. The const_cast
    // only fits the pointer to the type of storage; nothing is written here.
    v.storage = text ? const_cast<char*>(*static_cast<const char* const*>(value)) : value;
  }
}

// Names such as ip_addr are also in the label TCP/IP group. Both variables bind to the same slot,
// so a change made through one shows in the other. The hardware address has storage and no name,
// so it keeps pointing at the product data.
SnmpVariable* mib_hp_netconfig_vars(int* count) { return bound(hp_netconfig, count); }
// Both entries already point at the password's slot, so binding leaves them alone and only the
// count is set.
SnmpVariable* mib_hp_password_vars(int* count) { return bound(hp_password, count); }
// No entry here carries a parameter name, so binding changes nothing; the values come from the
// handler and from snmp_server_status.
SnmpVariable* mib_label_general_vars(int* count) { return bound(label_general, count); }
// The three actions share one slot and one storage byte, so the handler can tell them apart only
// by their suffix.
SnmpVariable* mib_label_action_vars(int* count) { return bound(label_actions, count); }
// nf_trap_aut1 is writable here but starts read-only in the snmp group, although both show the
// same parameter. snmp_set_access goes by name and would give the two the same access.
SnmpVariable* mib_label_tcpip_vars(int* count) { return bound(label_tcpip, count); }
