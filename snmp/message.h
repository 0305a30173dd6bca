// One SNMPv1 message: the request being parsed and its response (or a
// trap) built in place, the snmp group counters, and the UDP send.
#pragma once
#include <cstdint>

#include "snmp/ber.h"

class Socket;

constexpr uint8_t kPduGetRequest = 0xA0;
constexpr uint8_t kPduGetNextRequest = 0xA1;
constexpr uint8_t kPduGetResponse = 0xA2;
constexpr uint8_t kPduSetRequest = 0xA3;
constexpr uint8_t kPduTrap = 0xA4;

// Error statuses.
constexpr int kSnmpErrNone = 0;
constexpr int kSnmpErrTooBig = 1;
constexpr int kSnmpErrNoSuchName = 2;
constexpr int kSnmpErrBadValue = 3;
constexpr int kSnmpErrReadOnly = 4;
constexpr int kSnmpErrGenErr = 5;

constexpr uint32_t kSnmpSrcNetwork = 0x2000;
constexpr uint32_t kSnmpSrcPort = 0x10000000;

constexpr int kSnmpCommunityMax = 16;
constexpr int kSnmpMessageSize = 1436;
constexpr int kSnmpHeaderRoom = 40;  // the binding list starts here
constexpr int kSnmpHeaderMax = 96;   // a trap header with the longest community
constexpr int kSnmpIpv4Length = 4;

struct SnmpMessage {
  const uint8_t* in;      // parse position
  const uint8_t* in_end;  // end of the received datagram
  char community[kSnmpCommunityMax + 4];
  uint32_t pdu_type;
  int32_t request_id;
  int32_t error_status;
  int32_t error_index;
  uint8_t buffer[kSnmpMessageSize];
  int32_t bindings_length;
  int32_t length;
  uint32_t generic_trap;
  uint32_t specific_trap;
  uint32_t source;
  Socket* socket;
  int port;
  // The sender may read but not write: its SET finds no variable it can set.
  bool read_only;
  // Trap only: the target's community and the enterprise OID.
  const char* trap_community;
  const SnmpOid* enterprise;
};

// The snmp group counters, in the order of the group's objects.
enum SnmpCounter {
  kInPkts, kOutPkts, kInBadVersions, kInBadCommunityNames, kInBadCommunityUses, kInASNParseErrs,
  kInTooBigs, kInNoSuchNames, kInBadValues, kInReadOnlys, kInGenErrs, kInTotalReqVars,
  kInTotalSetVars, kInGetRequests, kInGetNexts, kInSetRequests, kInGetResponses, kInTraps,
  kOutTooBigs, kOutNoSuchNames, kOutBadValues, kOutGenErrs, kOutGetRequests, kOutGetNexts,
  kOutSetRequests, kOutGetResponses, kOutTraps, kSnmpCounterCount
};
extern uint32_t snmp_stats[kSnmpCounterCount];

// Wrap the binding list (at kSnmpHeaderRoom, bindings_length bytes) into a
// whole response or trap; always 1.
int snmp_message_build(SnmpMessage* message);
// Send a finished response or trap to the socket's remote address.
int snmp_send_udp(SnmpMessage* message);
