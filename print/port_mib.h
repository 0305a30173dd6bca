// Management requests to a printer: SNMP over a port channel to the
// printer's own agent, and PML over the IEEE 1284.4 management channel.
// The value and object identifier codecs belong to the SNMP agent, which
// installs them; until it does every request answers "no such object".
#pragma once
#include <cstdint>

#include "core/timer.h"

struct SnmpOid;
struct SnmpValue;
class PeripheralIO;

// SNMP error statuses that these requests answer.
constexpr int kSnmpNoError = 0;
constexpr int kSnmpNoSuchName = 2;
constexpr int kSnmpGenErr = 5;

// SNMP PDU types carried on a printer channel.
constexpr uint8_t kPduGet = 0xA0;
constexpr uint8_t kPduGetNext = 0xA1;
constexpr uint8_t kPduResponse = 0xA2;
constexpr uint8_t kPduSet = 0xA3;

// Each read from and write to a printer gives up after this long.
constexpr Ticks kMibWaitTicks = 100;
// A printer that keeps answering "try the next one" or keeps sending old
// replies is given up after this many rounds.
constexpr int kMibMaxRounds = 32;
constexpr int kMibBufferSize = 2048;

// The agent's codecs. Every decoder gets the number of bytes it may read.
struct MibCodec {
  // The OID (and the value in the given PML type, when value is not null)
  // in PML form; bytes written, 0 when the value has no form in that type,
  // or -1 when it does not fit in room.
  int (*pml_encode_request)(uint8_t* out, int room, const SnmpOid* oid, const SnmpValue* value,
                            uint8_t type);
  // A PML value (type, length, data) of at most available bytes: 1, or 0
  // when it is malformed or longer than available.
  int (*pml_decode_value)(const uint8_t* in, int available, SnmpValue* value);
  // A PML OID (2-byte length, sub-identifiers) into the OID holder: 1/0.
  int (*pml_oid_to_ber)(const uint8_t* in, int available, SnmpOid* oid);
  // Raise the last sub-identifier of the OID by one: 1, or 0 when it cannot.
  int (*oid_raise_last)(SnmpOid* oid);
  // One variable binding SEQUENCE {OID, value}; a null value is NULL.
  int (*ber_encode_varbind)(uint8_t* out, int room, const SnmpOid* oid, const SnmpValue* value);
  // The variable binding list of a reply: the first binding's OID (when oid
  // is not null) and value. 1/0.
  int (*ber_decode_varbinds)(const uint8_t* in, int available, SnmpOid* oid, SnmpValue* value);
};

void port_mib_set_codec(const MibCodec* codec);
// The installed codecs, or null before the agent starts.
const MibCodec* port_mib_codec();

// Argument of control item kCtlMibQuery for devices that answer the query
// themselves.
struct MibQuery {
  SnmpOid* oid;
  SnmpValue* value;
};

// Results: kSnmpNoError, kSnmpNoSuchName (no such object, or no answer),
// kSnmpGenErr (an answer that makes no sense).
int port_mib_get(SnmpOid* oid, SnmpValue* value, int port);
int port_mib_getnext(SnmpOid* oid, SnmpValue* value, int port);
int port_mib_set(SnmpOid* oid, SnmpValue* value, int port);
// The port's printer is asked by PML (object names in PML form).
bool port_mib_uses_pml(int port);
