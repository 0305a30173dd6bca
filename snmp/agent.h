// The SNMPv1 agent task "snmpd": communities, PDU processing and the
// start-up that other subsystems rely on.
#pragma once
#include <cstdint>

#include "snmp/message.h"

constexpr int kSnmpPort = 161;
constexpr int kSnmpStackUnits = 2048;
constexpr int kSnmpSizeLimitNetwork = 1368;
constexpr int kSnmpSizeLimitPort = 992;
// The community of a printer-status monitor, accepted for reading while
// `epson_monitor` is on and no password is set.
constexpr const char* kStatusMonitorCommunity = "stmon";

// One received datagram, from its first byte to the sent response.
void snmp_handle_message(SnmpMessage* message);
// 1 when a response binding list was built, 0 when the message is dropped.
int snmp_process_pdu(SnmpMessage* message);
// The agent task: socket (or 0), second argument ignored.
void snmpd(intptr_t socket, intptr_t unused);

// Once per start of the daemon: the MIB set-up and the hooks that lower
// layers call (parameter binding, address OID, emulations, port codec).
void snmp_start();
