// The printer-management (PML) codec of HP printers: object identifiers
// and values as their management channel carries them. A PML value is a
// type code in the top 6 bits of its first byte, a 10-bit length split
// over the low 2 bits and the second byte, then the data; a PML OID is a
// 2-byte length, then sub-identifiers of one byte below 0x80 or 0x80 + n
// followed by n big-endian bytes.
#pragma once
#include <cstdint>

#include "snmp/ber.h"

// PML value types.
constexpr uint8_t kPmlOid = 0x00;
constexpr uint8_t kPmlEnum = 0x04;
constexpr uint8_t kPmlSigned = 0x08;
constexpr uint8_t kPmlReal = 0x0C;
constexpr uint8_t kPmlString = 0x10;
constexpr uint8_t kPmlBinary = 0x14;
constexpr uint8_t kPmlErrorCode = 0x18;
constexpr uint8_t kPmlNull = 0x1C;
constexpr uint8_t kPmlCollection = 0x20;
constexpr uint8_t kPmlTypeMask = 0xFC;
constexpr int kPmlLengthMax = 0x3FF;

// The OID (its BER sub-identifiers) in PML form, then, with a value, the
// value in the given type. Bytes written; 0 when the value cannot be
// written in that type (an integer as a string or the other way round);
// -1 when it does not fit in room or a sub-identifier is too large.
int pml_encode_request(uint8_t* out, int room, const SnmpOid* oid, const SnmpValue* value, uint8_t type);
// One PML value of at most available bytes into the agent's value holder:
// 1, or 0 when it runs past available or does not fit the holder. A type
// the agent has no form for leaves the holder as it was.
int pml_decode_value(const uint8_t* in, int available, SnmpValue* value);
// A PML OID (length header, sub-identifiers) into the OID holder as BER
// sub-identifiers: 1, or 0 when it runs past available or the holder.
int pml_oid_to_ber(const uint8_t* in, int available, SnmpOid* oid);
