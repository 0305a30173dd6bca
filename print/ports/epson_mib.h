// The printer-slot card's MIB channel codec: SNMP version 1 PDUs without
// the message wrapper, as the printer's IEEE 1284.4 MIB and trap nodes carry
// them. Requests are built into the caller's buffer; replies and traps are
// decoded with every length checked against the bytes received.
#pragma once
#include <cstdint>

constexpr int kEpsonValueMax = 512;   // data bytes of a value record
constexpr int kEpsonOidMax = 128;     // bytes of an OID TLV
constexpr int kEpsonReplyMax = 1024;  // a reply read from the MIB node
constexpr int kEpsonTrapMax = 512;    // a trap read from the trap node
constexpr int kEpsonTrapBindings = 8;

// Value types of the channel.
constexpr uint8_t kEpsonInteger = 0x02;
constexpr uint8_t kEpsonBitString = 0x03;
constexpr uint8_t kEpsonOctetString = 0x04;
constexpr uint8_t kEpsonNull = 0x05;
constexpr uint8_t kEpsonObjectId = 0x06;
constexpr uint8_t kEpsonIpAddress = 0x40;
constexpr uint8_t kEpsonCounter = 0x41;
constexpr uint8_t kEpsonTimeTicks = 0x43;

// Request PDU types; the private ones serve OIDs under 1.3.6.1.4.1.1248.1.3.
constexpr uint8_t kEpsonGet = 0xA0;
constexpr uint8_t kEpsonGetNext = 0xA1;
constexpr uint8_t kEpsonSet = 0xA3;
constexpr uint8_t kEpsonPrivate = 0x40;

// Results, as SNMP error statuses.
constexpr int kEpsonOk = 0;
constexpr int kEpsonNoSuchName = 2;
constexpr int kEpsonFailed = 5;

// An OID as its whole TLV (06, length, content).
struct EpsonOid {
  uint8_t length = 0;
  uint8_t tlv[kEpsonOidMax] = {};
  int content_length() const { return length >= 2 ? tlv[1] : 0; }
  const uint8_t* content() const { return tlv + 2; }
};

// INTEGER, Counter and TimeTicks in number; strings, IpAddress and BIT
// STRING in data; an OBJECT IDENTIFIER as its whole TLV in data.
struct EpsonMibValue {
  uint8_t type = kEpsonNull;
  uint16_t length = 0;
  int32_t number = 0;
  uint8_t data[kEpsonValueMax] = {};

  static EpsonMibValue integer(int32_t n);
  static EpsonMibValue octets(uint8_t type, const void* bytes, int n);
};

// The TLV of a dotted OID ("1.3.6.1..."): 1, or 0 when it is malformed or
// does not fit.
int epson_oid(const char* dotted, EpsonOid* out);
// Whether an OID lies under another (content prefix).
bool epson_oid_under(const EpsonOid& oid, const EpsonOid& prefix);
bool epson_oid_equal(const EpsonOid& a, const EpsonOid& b);

// GET or GETNEXT (next 1) of oid: the request's length, or -1 when it does
// not fit room or the OID is too long for the one-byte PDU length.
int epson_mib_request(uint8_t* out, int room, int next, const EpsonOid& oid);
// A SET of one binding, given as its encoded SEQUENCE: the request's
// length, or -1.
int epson_mib_set_bindings(uint8_t* out, int room, const uint8_t* binding, int n);
// A SET of oid to value: the request's length, or -1.
int epson_mib_set_request(uint8_t* out, int room, const EpsonOid& oid, const EpsonMibValue& value);

// A reply: kEpsonOk with the first binding's OID and value (and where its
// binding list starts, when bindings is not null), kEpsonNoSuchName, or
// kEpsonFailed when it does not match the layout.
struct EpsonReplyBindings {
  const uint8_t* at = nullptr;
  int length = 0;
};
int epson_mib_parse_reply(const uint8_t* in, int n, EpsonOid* oid, EpsonMibValue* value,
                          EpsonReplyBindings* bindings);

struct EpsonTrapBinding {
  EpsonOid oid;
  EpsonMibValue value;
};
struct EpsonTrap {
  EpsonOid enterprise;
  int32_t generic = 0;
  int32_t specific = 0;
  int count = 0;
  EpsonTrapBinding bindings[kEpsonTrapBindings];
};
// A trap message: 1, or 0 when it does not match the layout. Bindings past
// kEpsonTrapBindings are left out.
int epson_trap_parse(const uint8_t* in, int n, EpsonTrap* trap);

// The OID of an encoded binding SEQUENCE {OID, value}: 1, or 0.
int epson_binding_oid(const uint8_t* binding, int n, EpsonOid* oid);
