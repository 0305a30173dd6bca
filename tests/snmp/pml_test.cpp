// The PML codec against byte strings written out by hand: every value type,
// signed and unsigned numbers, lengths that run past what arrived or past
// the agent's holders, OIDs with long sub-identifiers, and requests in each
// type a SET offers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmp/pml.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the OID in BER form. The length is one byte, so the content must be short enough for it
// and for the holder.
SnmpOid oid_of(const Bytes& content) {
  SnmpOid oid{};
  oid.length = static_cast<uint8_t>(content.size());
  memcpy(oid.content, content.data(), content.size());
  return oid;
}

SnmpValue integer(int32_t v) {
  SnmpValue value{};
  value.type = kBerInteger;
  value.length = 4;
  value.integer = v;
  return value;
}

// The length is the byte count of the string, so NUL bytes would count too. The size is not
// checked against the holder.
SnmpValue text(const std::string& s) {
  SnmpValue value{};
  value.type = kBerOctetString;
  value.length = static_cast<int16_t>(s.size());
  memcpy(value.bytes, s.data(), s.size());
  return value;
}

// The header packs a ten-bit length around the type: the top two bits share the first byte, the
// low eight fill the second. A string of 300 bytes starts with 0x11 0x2C. An n above kPmlLengthMax
// would spill into the type bits.
Bytes with_header(uint8_t type, size_t n, uint8_t fill) {
  Bytes b = {static_cast<uint8_t>(type | n >> 8), static_cast<uint8_t>(n)};
  b.insert(b.end(), n, fill);
  return b;
}

// The fields after result matter only when result is 1, and integer and bytes only for the types
// that use them.
struct DecodeCase {
  const char* what;
  Bytes in;
  int result;
  uint8_t type;  // of the holder afterwards
  int32_t integer;
  Bytes bytes;  // string and OID content
};

// The same bytes FF FE give -2 as a signed number and 65534 as an enumeration, which has no sign.
// In an OID the first two numbers merge into one byte, 1.3 to 0x2B, and 0x82 0x01 0x00, which is
// 256, becomes the BER pair 0x82 0x00. The header 0x11 0x00 announces 256 bytes, so a decoder that
// ignored the high bits would wrongly take it for an empty string.
TEST(PmlDecode, Values) {
  const DecodeCase cases[] = {
      {"signed FF FE", {0x08, 0x02, 0xFF, 0xFE}, 1, kBerInteger, -2, {}},
      {"enumeration FF FE", {0x04, 0x02, 0xFF, 0xFE}, 1, kBerInteger, 65534, {}},
      {"signed of length 0", {0x08, 0x00}, 1, kBerInteger, 0, {}},
      {"signed 300", {0x08, 0x02, 0x01, 0x2C}, 1, kBerInteger, 300, {}},
      {"six-byte enumeration keeps its low four", {0x04, 0x06, 0xAA, 0xBB, 0x00, 0x00, 0x01, 0x00}, 1, kBerInteger,
       256, {}},
      {"string", {0x10, 0x03, 'a', 'b', 'c'}, 1, kBerOctetString, 0, {'a', 'b', 'c'}},
      {"binary", {0x14, 0x02, 0x00, 0xFF}, 1, kBerOctetString, 0, {0x00, 0xFF}},
      {"real as its bytes", {0x0C, 0x01, 0x42}, 1, kBerOctetString, 0, {0x42}},
      {"collection as its bytes", {0x20, 0x01, 0x07}, 1, kBerOctetString, 0, {0x07}},
      {"error code", {0x18, 0x01, 0x05}, 1, kBerNull, 0, {}},
      {"null", {0x1C, 0x00}, 1, kBerNull, 0, {}},
      {"OID 1.3.6.1.2", {0x00, 0x04, 1, 3, 6, 1}, 1, kBerOid, 0, {0x2b, 6, 1}},
      {"OID with a two-byte sub-identifier", {0x00, 0x05, 1, 3, 0x82, 0x01, 0x00}, 1, kBerOid, 0, {0x2b, 0x82, 0x00}},
      {"OID of length 1 is empty", {0x00, 0x01, 1}, 1, kBerOid, 0, {}},
      {"OID cut inside a sub-identifier", {0x00, 0x04, 1, 3, 0x82, 0x01}, 0, 0, 0, {}},
      {"length past what arrived", {0x10, 0x05, 'a', 'b'}, 0, 0, 0, {}},
      {"high length bits past what arrived", {0x11, 0x00, 'a'}, 0, 0, 0, {}},
      {"no header", {0x10}, 0, 0, 0, {}},
  };
  for (const DecodeCase& c : cases) {
    SnmpValue value{};
    EXPECT_EQ(pml_decode_value(c.in.data(), static_cast<int>(c.in.size()), &value), c.result) << c.what;
    // A failed decode promises nothing about the holder here, so its contents are not looked at.
    if (!c.result) continue;
    EXPECT_EQ(value.type, c.type) << c.what;
    if (c.type == kBerInteger) {
      EXPECT_EQ(value.integer, c.integer) << c.what;
    }
    if (c.type == kBerOctetString || c.type == kBerOid) {
      EXPECT_EQ(Bytes(value.bytes, value.bytes + value.length), c.bytes) << c.what;
    }
  }
}

// The longest string is one byte shorter than the holder, because the last byte is kept for a
// closing NUL. One byte more must be refused, not cut, and so must the longest string a PML header
// can announce.
TEST(PmlDecode, StringsAreBoundedByTheValueHolder) {
  SnmpValue value{};
  Bytes fits = with_header(kPmlString, kSnmpValueMax - 1, 'x');
  ASSERT_EQ(pml_decode_value(fits.data(), static_cast<int>(fits.size()), &value), 1);
  EXPECT_EQ(value.length, kSnmpValueMax - 1);
  EXPECT_EQ(value.bytes[kSnmpValueMax - 1], 0);
  for (size_t n : {size_t{kSnmpValueMax}, size_t{kPmlLengthMax}}) {
    Bytes too_long = with_header(kPmlString, n, 'y');
    EXPECT_EQ(pml_decode_value(too_long.data(), static_cast<int>(too_long.size()), &value), 0) << n;
  }
  // An OID value whose BER form outgrows the holder: 1.3, then 204
  // sub-identifiers of 2^24, four BER bytes each.
  Bytes oid = {0, 0, 1, 3};
  // The input takes 2 + 204 * 5 = 1022 bytes, which still fits the ten-bit length, so the refusal
  // cannot come from the header. The BER form needs 1 + 204 * 4 = 817 bytes.
  for (int i = 0; i < 204; ++i) {
    for (uint8_t b : {0x84, 0x01, 0x00, 0x00, 0x00}) oid.push_back(b);
  }
  // The first two bytes were placeholders until the size was known. 1022 is 0x3FE, so they become
  // 0x03 and 0xFE.
  oid[0] = static_cast<uint8_t>(kPmlOid | (oid.size() - 2) >> 8);
  oid[1] = static_cast<uint8_t>(oid.size() - 2);
  EXPECT_EQ(pml_decode_value(oid.data(), static_cast<int>(oid.size()), &value), 0);
}

// An unknown type counts as success and changes nothing. The holder is filled with 77 beforehand
// because an empty one could not show the difference.
TEST(PmlDecode, UnknownTypeLeavesTheHolder) {
  SnmpValue value = integer(77);
  Bytes in = {0x24, 0x01, 0x09};
  EXPECT_EQ(pml_decode_value(in.data(), 3, &value), 1);
  EXPECT_EQ(value.type, kBerInteger);
  EXPECT_EQ(value.integer, 77);
}

// Input here is a bare OID with a two-byte length and no type.
struct OidCase {
  const char* what;
  Bytes in;
  int result;
  Bytes ber;
};

// A byte of 0x80 plus n says that the number follows in n plain bytes, while BER spreads it over
// groups of seven bits. 0x82 0x01 0x2C is 300 and becomes 0x82 0x2C, 2 * 128 + 44. Unlike in a
// decoded value, the first two numbers are not merged: 3, 3 stays 3, 3. The largest number
// accepted has 28 bits, four BER bytes; 0x10000000 needs 29 and is refused.
TEST(PmlOid, ToBer) {
  const OidCase cases[] = {
      {"short sub-identifiers", {0x00, 0x05, 3, 3, 2, 1, 3}, 1, {3, 3, 2, 1, 3}},
      {"0x82 and two bytes", {0x00, 0x04, 2, 0x82, 0x01, 0x2C}, 1, {2, 0x82, 0x2C}},
      {"0x81 and one byte", {0x00, 0x03, 2, 0x81, 0xC8}, 1, {2, 0x81, 0x48}},
      {"empty", {0x00, 0x00}, 1, {}},
      {"length past what arrived", {0x00, 0x06, 3, 3, 2}, 0, {}},
      {"sub-identifier cut short", {0x00, 0x02, 3, 0x82}, 0, {}},
      {"sub-identifier of five bytes", {0x00, 0x06, 0x85, 1, 2, 3, 4, 5}, 0, {}},
      {"sub-identifier too large for BER", {0x00, 0x05, 0x84, 0x10, 0, 0, 0}, 0, {}},
      {"no length", {0x00}, 0, {}},
  };
  for (const OidCase& c : cases) {
    SnmpOid oid{};
    EXPECT_EQ(pml_oid_to_ber(c.in.data(), static_cast<int>(c.in.size()), &oid), c.result) << c.what;
    if (c.result) {
      EXPECT_EQ(Bytes(oid.content, oid.content + oid.length), c.ber) << c.what;
    }
  }
}

// The BER form would take 900 bytes, more than the one-byte length can count; cut to a byte it
// would read 132 and look valid.
TEST(PmlOid, NeverOverrunsTheHolderOrItsLengthByte) {
  // 300 sub-identifiers of 0x7FFF: three BER bytes each, far past the holder.
  Bytes in = {0x00, 0x00};
  for (int i = 0; i < 300; ++i) {
    for (uint8_t b : {0x82, 0x7F, 0xFF}) in.push_back(b);
  }
  in[0] = static_cast<uint8_t>((in.size() - 2) >> 8);
  in[1] = static_cast<uint8_t>(in.size() - 2);
  SnmpOid oid{};
  // An arbitrary mark: a refused conversion must leave the old length alone.
  oid.length = 9;
  EXPECT_EQ(pml_oid_to_ber(in.data(), static_cast<int>(in.size()), &oid), 0);
  EXPECT_EQ(oid.length, 9);
  // Exactly a full holder still fits.
  Bytes full = {0x00, static_cast<uint8_t>(kSnmpOidMax)};
  // Each 5 is one byte in both forms, so the result is exactly kSnmpOidMax bytes long and checks
  // the limit from the allowed side.
  full.insert(full.end(), kSnmpOidMax, 5);
  ASSERT_EQ(pml_oid_to_ber(full.data(), static_cast<int>(full.size()), &oid), 1);
  EXPECT_EQ(oid.length, kSnmpOidMax);
}

struct EncodeCase {
  const char* what;
  SnmpValue value;
  uint8_t type;
  Bytes value_bytes;  // after the OID; empty: the value has no form in the type
};

// Numbers are written in as few bytes as keep their value. As a signed number 128 needs 00 80,
// since 80 alone would read back as -128, while an enumeration has no sign and takes the single
// byte. Zero still takes one byte.
TEST(PmlEncode, RequestsInEachType) {
  // The conversion runs the other way here: the BER pair 0x82 0x2C is 300 and grows to 0x82 0x01
  // 0x2C, so seven bytes of OID become eight.
  const SnmpOid oid = oid_of({3, 3, 2, 1, 3, 0x82, 0x2C});
  const Bytes oid_bytes = {0x00, 0x08, 3, 3, 2, 1, 3, 0x82, 0x01, 0x2C};
  std::string long_text(300, 't');
  // Holds the complete expected value, the two header bytes and then the 300 characters, not only
  // the header.
  Bytes long_header(2 + long_text.size(), 't');
  long_header[0] = 0x11;  // string, length 0x12C
  long_header[1] = 0x2C;
  const EncodeCase cases[] = {
      {"INTEGER 300 as signed", integer(300), kPmlSigned, {0x08, 0x02, 0x01, 0x2C}},
      {"INTEGER 300 as enumeration", integer(300), kPmlEnum, {0x04, 0x02, 0x01, 0x2C}},
      {"INTEGER 0", integer(0), kPmlSigned, {0x08, 0x01, 0x00}},
      {"INTEGER -2 keeps its sign in one byte", integer(-2), kPmlSigned, {0x08, 0x01, 0xFE}},
      {"INTEGER 128 needs a second signed byte", integer(128), kPmlSigned, {0x08, 0x02, 0x00, 0x80}},
      {"INTEGER 128 as enumeration", integer(128), kPmlEnum, {0x04, 0x01, 0x80}},
      {"INTEGER as collection", integer(7), kPmlCollection, {0x20, 0x01, 0x07}},
      {"string", text("abc"), kPmlString, {0x10, 0x03, 'a', 'b', 'c'}},
      {"binary", text("\x01"), kPmlBinary, {0x14, 0x01, 0x01}},
      {"300-byte string", text(long_text), kPmlString, long_header},
      {"INTEGER as string has no form", integer(1), kPmlString, {}},
      {"string as integer has no form", text("1"), kPmlSigned, {}},
      {"real is not written", integer(1), kPmlReal, {}},
  };
  for (const EncodeCase& c : cases) {
    uint8_t out[1024];
    int n = pml_encode_request(out, sizeof out, &oid, &c.value, c.type);
    // A value that cannot be written in the asked type gives 0, which keeps it apart from the -1
    // for a request that does not fit. The caller can then tell a wrong type from a short buffer.
    if (c.value_bytes.empty()) {
      EXPECT_EQ(n, 0) << c.what;
      continue;
    }
    Bytes expected = oid_bytes;
    expected.insert(expected.end(), c.value_bytes.begin(), c.value_bytes.end());
    ASSERT_EQ(n, static_cast<int>(expected.size())) << c.what;
    EXPECT_EQ(Bytes(out, out + n), expected) << c.what;
  }
  uint8_t out[64];
  int n = pml_encode_request(out, sizeof out, &oid, nullptr, 0);
  EXPECT_EQ(Bytes(out, out + n), oid_bytes) << "without a value only the OID";
}

// The OID alone needs 2 + 3 = 5 bytes, one more than the 4 offered. In the second call it fits in
// 64, but the string adds 102 more, so the value's size has to be checked as well.
TEST(PmlEncode, RefusesWhatDoesNotFit) {
  const SnmpOid oid = oid_of({2, 5, 1});
  SnmpValue value = text(std::string(100, 'z'));
  uint8_t out[64];
  EXPECT_EQ(pml_encode_request(out, 4, &oid, nullptr, 0), -1);
  EXPECT_EQ(pml_encode_request(out, sizeof out, &oid, &value, kPmlString), -1);
  // 0x85 has the continuation bit set and nothing follows, so the last sub-identifier never ends.
  // The encoder must stop at the OID's length and not read on into the holder.
  SnmpOid unterminated = oid_of({2, 0x85});
  EXPECT_EQ(pml_encode_request(out, sizeof out, &unterminated, nullptr, 0), -1);
}

}  // namespace
