// The agent's BER codec for SNMPv1: the decoders and encoders of one TLV
// each, over the value holders of print/mib_value.h.
//
// Every decoder takes the end of its input and fails (returns 0) before it
// would read past it; every encoder takes a pointer to free space that the
// caller has sized, and returns the bytes written (0 for failure).
#pragma once
#include <cstdint>

#include "print/mib_value.h"

// BER tags and the agent's own type codes.
constexpr uint8_t kBerInteger = 0x02;
constexpr uint8_t kBerOctetString = 0x04;
constexpr uint8_t kBerNull = 0x05;
constexpr uint8_t kBerOid = 0x06;
constexpr uint8_t kBerSequence = 0x30;
constexpr uint8_t kBerText = 0x18;      // variables only: NUL-terminated text
constexpr uint8_t kBerHwAddress = 0x19;  // variables only: raw bytes, sent as a string
constexpr uint8_t kBerIpAddress = 0x40;
constexpr uint8_t kBerCounter = 0x41;
constexpr uint8_t kBerGauge = 0x42;
constexpr uint8_t kBerTimeTicks = 0x43;
constexpr uint8_t kBerUInteger32 = 0x47;

constexpr int kBerMaxContent = 0xFFFF;

// True for the types held as a 32-bit integer.
bool ber_is_integer_type(uint8_t type);

// Decoders: the bytes the whole TLV (or length header) uses, or 0.
int ber_decode_length(const uint8_t* p, const uint8_t* end, uint32_t* length);
// The tag at p, its content start and length, all within end: header bytes or 0.
int ber_decode_header(const uint8_t* p, const uint8_t* end, uint8_t* tag, uint32_t* length);
int ber_decode_int(const uint8_t* p, const uint8_t* end, int32_t* value, int* used);
// True when the integer TLV at p (sound) holds no more than the 32 bits
// ber_decode_int reads: any octets before its last four only repeat the
// sign (INTEGER) or are zero (the unsigned types).
bool ber_int_fits(const uint8_t* p, const uint8_t* end);
// capacity in: the destination's size; out: the content length.
int ber_decode_string(const uint8_t* p, const uint8_t* end, uint8_t* destination, int* capacity);
int ber_decode_oid(const uint8_t* p, const uint8_t* end, SnmpValue* value);
int snmp_decode_value(const uint8_t* p, const uint8_t* end, SnmpValue* value);
// The next sub-identifier at *cursor (at most 5 bytes, all before end):
// 1, or 0 when it runs past end or does not fit 32 bits.
int ber_next_subid(const uint8_t** cursor, const uint8_t* end, uint32_t* subid);
// An OID's content whose every sub-identifier ends within it and fits 32
// bits, as SNMP's OIDs are made.
bool ber_oid_sound(const uint8_t* content, uint32_t length);
// Numeric order of two encoded OIDs, sub-identifier by sub-identifier: <0, 0, >0.
int ber_compare_oid(const uint8_t* a, int a_length, const uint8_t* b, int b_length);

// Encoders.
int ber_encode_length(uint8_t* p, int n, const uint8_t* content);
int ber_encode_int(uint8_t* p, uint8_t tag, int32_t value);
int ber_encode_null(uint8_t* p);
int ber_encode_oid(uint8_t* p, const SnmpOid* oid);
int ber_encode_subid(uint32_t value, uint8_t* out);
int snmp_encode_value(uint8_t* p, const SnmpValue* value);
// Bytes snmp_encode_value writes at most for this value.
int snmp_value_encoded_max(const SnmpValue* value);
