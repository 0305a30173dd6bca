// The frame counters as variables. The variables point into one snapshot
// of the interface counters, taken anew by the row handlers before each
// request; columns the frame layer does not count read a constant 0.
#include "snmp/mib_netstats.h"

#include "net/frame.h"
#include "net/if.h"
#include "print/mib_objects.h"
#include "snmp/handler_slots.h"
#include "snmp/mib2_proc.h"

namespace {

NetStats snapshot;
uint32_t zero = 0;
int32_t dot3_index = 1;
int32_t wlan_role = 0;  // 2 unless the WLAN interface is the active one

constexpr uint8_t kWlanRoleInactive = 2;
constexpr int kWlanActive = 1;

// dot3StatsTable (.10.7.2.1.column.index) of the wired interface: columns
// 1-11, 13 and 16; the index is set to the interface's ifIndex at set-up.
constexpr uint8_t kDot3IndexByte = 4;
#define DOT3(column, storage, type) {storage, nullptr, type, kAccessReadOnly, 4, 0, 5, {MIB_DOT3_STATS_ENTRY, column, 1}}
SnmpVariable dot3_vars[] = {
    DOT3(1, &dot3_index, kBerInteger),
    DOT3(2, &zero, kBerCounter),   // alignment errors
    DOT3(3, &zero, kBerCounter),   // FCS errors
    DOT3(4, &zero, kBerCounter),   // single collisions
    DOT3(5, &zero, kBerCounter),   // multiple collisions
    DOT3(6, &zero, kBerCounter),   // SQE test errors
    DOT3(7, &zero, kBerCounter),   // deferred transmissions
    DOT3(8, &zero, kBerCounter),   // late collisions
    DOT3(9, &zero, kBerCounter),   // excessive collisions
    DOT3(10, &snapshot.tx_refused, kBerCounter),  // internal MAC transmit errors
    DOT3(11, &zero, kBerCounter),  // carrier sense errors
    DOT3(13, &snapshot.rx_oversize, kBerCounter),   // frames too long
    DOT3(16, &snapshot.rx_no_buffer, kBerCounter),  // internal MAC receive errors
};

// The vendor network-interface group (.11.2.4.1.k.0).
#define HP(k, storage, type) {storage, nullptr, type, kAccessReadOnly, 4, 0, 2, {k, 0}}
SnmpVariable hp_netif_vars[] = {
    HP(1, &snapshot.rx_frames, kBerCounter),
    HP(2, &snapshot.rx_bytes, kBerCounter),
    HP(3, &snapshot.rx_broadcast, kBerCounter),
    HP(4, &snapshot.rx_other, kBerCounter),
    HP(5, &snapshot.rx_oversize, kBerCounter),
    HP(6, &snapshot.rx_no_buffer, kBerCounter),
    HP(7, &wlan_role, kBerInteger),
    HP(8, &snapshot.tx_frames, kBerCounter),
    HP(9, &snapshot.tx_bytes, kBerCounter),
    HP(10, &snapshot.rx_unicast, kBerCounter),
    HP(11, &snapshot.rx_non_unicast, kBerCounter),
    HP(12, &snapshot.rx_unknown_type, kBerCounter),
    HP(13, &snapshot.tx_unicast, kBerCounter),
    HP(14, &snapshot.tx_non_unicast, kBerCounter),
    HP(15, &snapshot.tx_refused, kBerCounter),
    HP(16, &snapshot.tx_waiting, kBerGauge),
    {&wlan_role, nullptr, kBerInteger, kAccessReadOnly, 4, kSpecialHpIfType, 2, {17, 0}},
};

// The label-printer emulation's interface counters (.683.4.k.0).
#define LABEL(k, storage) {storage, nullptr, kBerCounter, kAccessReadOnly, 4, 0, 2, {k, 0}}
SnmpVariable label_counter_vars[] = {
    LABEL(1, &snapshot.rx_frames),    LABEL(2, &snapshot.tx_frames),    LABEL(3, &snapshot.rx_bytes),
    LABEL(4, &snapshot.tx_bytes),     LABEL(5, &snapshot.rx_broadcast), LABEL(6, &snapshot.rx_no_buffer),
    LABEL(7, &snapshot.tx_refused),   LABEL(8, &snapshot.rx_unknown_type),
};

template <typename T, int N>
constexpr int count_of(T (&)[N]) {
  return N;
}

}  // namespace

SnmpVariable* mib_dot3_vars(int* count) {
  int index = mib2_if_index(net_wired_if());
  // An index that needs more than one sub-identifier byte keeps 1.
  if (index > 0 && index < 0x80) dot3_index = index;
  for (SnmpVariable& v : dot3_vars) v.suffix[kDot3IndexByte] = static_cast<uint8_t>(dot3_index);
  *count = count_of(dot3_vars);
  return dot3_vars;
}

SnmpVariable* mib_hp_netif_vars(int* count) {
  wlan_role = net_wlan_mode() == kWlanActive ? 0 : kWlanRoleInactive;
  *count = count_of(hp_netif_vars);
  return hp_netif_vars;
}

SnmpVariable* mib_label_counter_vars(int* count) {
  *count = count_of(label_counter_vars);
  return label_counter_vars;
}

int mib_netstats_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  snapshot = net_stats_snapshot();
  return snmp_array_get(oid, row, value, port);
}

int mib_netstats_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  snapshot = net_stats_snapshot();
  return snmp_array_getnext(oid, row, value, port);
}
