// The printer-slot card's MIB-node codec: request layouts, SET values,
// replies and traps, and the bounds every decoder keeps (long OIDs, string
// lengths beyond the value record or beyond the bytes received). The
// inputs live in vectors of their exact size, so a read past them is an
// error under the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "print/ports/epson_mib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A dotted string that does not encode is recorded as a failure without ending the test, so the
// caller goes on with whatever the struct then holds.
EpsonOid oid(const char* dotted) {
  EpsonOid o;
  EXPECT_TRUE(epson_oid(dotted, &o)) << dotted;
  return o;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length takes its shortest BER form: one byte below 0x80, 0x81 plus one byte up to 255, 0x82
// plus two bytes above that. A content of 300 bytes gets 0x82 0x01 0x2C. Content must stay below
// 65536 bytes, since only the low 16 bits of its size are written.
Bytes tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) out.push_back(static_cast<uint8_t>(n));
  else if (n < 0x100) out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  else out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  return cat({out, content});
}

// The record's length counts the tag and length bytes as well, unlike content_length(), so this
// copy can go straight into a binding.
Bytes oid_tlv(const char* dotted) {
  EpsonOid o = oid(dotted);
  return Bytes(o.tlv, o.tlv + o.length);
}

// A response PDU with one binding whose value TLV is given raw.
Bytes reply(int error, const char* dotted, const Bytes& value) {
  // Three INTEGERs open the PDU: request id 1, the error status under test and error index 0. The
  // status must fit one content byte.
  Bytes head = {0x02, 0x01, 0x01, 0x02, 0x01, static_cast<uint8_t>(error), 0x02, 0x01, 0x00};
  // The inner 0x30 is the single binding and the outer one the list of bindings. Their lengths
  // come from the bytes really present, so a false length inside the value leaves the enclosing
  // lengths consistent and has to be caught at the value itself.
  return tlv(0xA2, cat({head, tlv(0x30, tlv(0x30, cat({oid_tlv(dotted), value})))}));
}

}  // namespace

// The private types are the standard ones with bit 0x40 set: 0xA1 becomes 0xE1 and 0xA0 becomes
// 0xE0. The last case shares the enterprise number 1248 but lies under 1248.1.2, not 1248.1.3, and
// keeps the standard type.
TEST(EpsonMibCodec, RequestsTakeThePrivateTypeUnderTheCardsSubtree) {
  struct Case {
    const char* oid;
    int next;
    uint8_t type;
  } cases[] = {
      {"1.3.6.1.4.1.1248.1.3.1", 1, 0xE1},
      {"1.3.6.1.2.1.1", 1, 0xA1},
      {"1.3.6.1.4.1.1248.1.3.2.1.3.1.0", 0, 0xE0},
      {"1.3.6.1.4.1.1248.1.2.2.1.1.1.4.1", 0, 0xA0},
  };
  for (const Case& c : cases) {
    uint8_t out[256];
    EpsonOid o = oid(c.oid);
    int n = epson_mib_request(out, sizeof out, c.next, o);
    // The 19 are 15 bytes ahead of the OID, its own tag and length, and the two bytes of the NULL
    // value. For 1.3.6.1.2.1.1 the content is 6 bytes, because 1.3 packs into one, so the request
    // is 25 bytes with inner lengths 23, 12 and 10.
    ASSERT_EQ(n, o.content_length() + 19) << c.oid;
    EXPECT_EQ(out[0], c.type) << c.oid;
    Bytes expected = cat({{c.type, static_cast<uint8_t>(o.content_length() + 17), 2, 1, 1, 2, 1, 0, 2, 1, 0, 0x30,
                           static_cast<uint8_t>(o.content_length() + 6), 0x30,
                           static_cast<uint8_t>(o.content_length() + 4)},
                          oid_tlv(c.oid),
                          {0x05, 0x00}});
    EXPECT_EQ(Bytes(out, out + n), expected) << c.oid;
  }
}

TEST(EpsonMibCodec, AnOidTooLongForTheOneBytePduLengthIsRefused) {
  // Growing by one arc of value 1 adds exactly one content byte, so the loop stops at 110
  // precisely. The PDU length is then 110 + 17 = 127, the largest that one byte can hold in short
  // form; the next arc makes it 128.
  std::string dotted = "1.3";
  while (oid(dotted.c_str()).content_length() < 110) dotted += ".1";
  uint8_t out[512];
  EXPECT_GT(epson_mib_request(out, sizeof out, 0, oid(dotted.c_str())), 0);
  dotted += ".1";
  EXPECT_EQ(epson_mib_request(out, sizeof out, 0, oid(dotted.c_str())), -1);
}

TEST(EpsonMibCodec, SetEncodesIntegersShortestWithTheirSign) {
  struct Case {
    int32_t value;
    Bytes encoded;
  } cases[] = {
      {0, {0x02, 0x01, 0x00}},       {1, {0x02, 0x01, 0x01}},
      {0x1234, {0x02, 0x02, 0x12, 0x34}}, {128, {0x02, 0x02, 0x00, 0x80}},
      {-1, {0x02, 0x01, 0xFF}},      {-129, {0x02, 0x02, 0xFF, 0x7F}},
  };
  const char* target = "1.3.6.1.4.1.1248.1.3.2.1.2.1.0";
  // 128 needs a leading zero byte, since 0x80 alone would read back as -128. In the same way -129
  // takes two bytes, because one byte reaches down only to -128.
  for (const Case& c : cases) {
    uint8_t out[256];
    int n = epson_mib_set_request(out, sizeof out, oid(target), EpsonMibValue::integer(c.value));
    Bytes binding = tlv(0x30, cat({oid_tlv(target), c.encoded}));
    Bytes expected = tlv(0xE3, cat({{2, 1, 1, 2, 1, 0, 2, 1, 0}, tlv(0x30, binding)}));
    // A refused request returns a negative count; treating it as zero compares an empty vector
    // instead of building an invalid range.
    EXPECT_EQ(Bytes(out, out + (n > 0 ? n : 0)), expected) << c.value;
  }
}

TEST(EpsonMibCodec, SetOfALongStringUsesLongFormLengths) {
  std::string text(300, 'x');
  uint8_t out[1024];
  int n = epson_mib_set_request(out, sizeof out, oid("1.3.6.1.2.1.1.5.0"),
                                EpsonMibValue::octets(kEpsonOctetString, text.data(), 300));
  ASSERT_GT(n, 300);
  EXPECT_EQ(out[0], 0xA3);
  EXPECT_EQ(out[1], 0x82);
  EpsonOid back;
  EpsonMibValue value;
  // SET and response PDUs share one layout, and the SET's error fields are zero, so changing the
  // type byte is enough for the reply parser to read the request back. The OID lies outside the
  // card's subtree, which is why the type was 0xA3 and not 0xE3.
  Bytes as_reply(out, out + n);
  as_reply[0] = 0xA2;
  ASSERT_EQ(epson_mib_parse_reply(as_reply.data(), n, &back, &value, nullptr), kEpsonOk);
  EXPECT_EQ(value.length, 300);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value.data), value.length), text);
}

TEST(EpsonMibCodec, RepliesDecodeEveryValueType) {
  struct Case {
    Bytes value;
    uint8_t type;
    int32_t number;
    Bytes data;
  } cases[] = {
      {{0x02, 0x01, 0xFE}, kEpsonInteger, -2, {}},
      {{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, kEpsonInteger, 0x7FFFFFFF, {}},
      {{0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, kEpsonCounter, -1, {}},
      {{0x43, 0x02, 0x01, 0x00}, kEpsonTimeTicks, 256, {}},
      {{0x40, 0x04, 192, 0, 2, 10}, kEpsonIpAddress, 0, {192, 0, 2, 10}},
      {{0x04, 0x03, 'a', 'b', 'c'}, kEpsonOctetString, 0, {'a', 'b', 'c'}},
      {{0x03, 0x02, 0x00, 0x80}, kEpsonBitString, 0, {0x00, 0x80}},
      {{0x06, 0x02, 0x2B, 0x06}, kEpsonObjectId, 0, {0x06, 0x02, 0x2B, 0x06}},
      {{0x05, 0x00}, kEpsonNull, 0, {}},
  };
  // Numbers are sign-extended from their first byte, so 0xFE gives -2. The counter's five bytes
  // hold 0xFFFFFFFF behind a zero byte and land in the signed 32-bit field as -1. An object id
  // keeps its tag and length in the data, and a bit string keeps its leading count of unused bits.
  for (const Case& c : cases) {
    Bytes r = reply(0, "1.3.6.1.2.1.1.1.0", c.value);
    EpsonOid answered;
    EpsonMibValue v;
    ASSERT_EQ(epson_mib_parse_reply(r.data(), static_cast<int>(r.size()), &answered, &v, nullptr), kEpsonOk)
        << int(c.type);
    EXPECT_EQ(v.type, c.type);
    // An empty expected data list marks a numeric case, except for NULL, which takes the other
    // branch to check that its length is 0.
    if (c.data.empty() && c.type != kEpsonNull) EXPECT_EQ(v.number, c.number) << int(c.type);
    else EXPECT_EQ(Bytes(v.data, v.data + v.length), c.data) << int(c.type);
    EXPECT_TRUE(epson_oid_equal(answered, oid("1.3.6.1.2.1.1.1.0")));
  }
}

TEST(EpsonMibCodec, ErrorStatusesAndMalformedRepliesAreRefused) {
  EpsonOid o;
  EpsonMibValue v;
  Bytes no_such = reply(2, "1.3.6.1.2.1.1.1.0", {0x05, 0x00});
  EXPECT_EQ(epson_mib_parse_reply(no_such.data(), static_cast<int>(no_such.size()), &o, &v, nullptr), kEpsonNoSuchName);
  Bytes gen_err = reply(5, "1.3.6.1.2.1.1.1.0", {0x05, 0x00});
  EXPECT_EQ(epson_mib_parse_reply(gen_err.data(), static_cast<int>(gen_err.size()), &o, &v, nullptr), kEpsonFailed);
  // Tag 0x44 is well formed but is none of the value types the codec decodes, so the reply fails
  // although its error status is 0.
  Bytes unknown_type = reply(0, "1.3.6.1.2.1.1.1.0", {0x44, 0x01, 0x00});
  EXPECT_EQ(epson_mib_parse_reply(unknown_type.data(), static_cast<int>(unknown_type.size()), &o, &v, nullptr),
            kEpsonFailed);
  Bytes good = reply(0, "1.3.6.1.2.1.1.1.0", {0x02, 0x01, 0x05});
  // The complete reply is 28 bytes and its PDU length says 26, so each prefix from 0 to 27 bytes
  // falls short of it. At 0 the vector's data pointer may be null, so the length must be checked
  // before the first read.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Bytes shorter(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_EQ(epson_mib_parse_reply(shorter.data(), static_cast<int>(cut), &o, &v, nullptr), kEpsonFailed) << cut;
  }
}

TEST(EpsonMibCodec, OversizedStringsAreRefused) {
  EpsonOid o;
  EpsonMibValue v;
  // 512 bytes fit the value record; 513 do not.
  Bytes fits = reply(0, "1.3.6.1.2.1.1.1.0", tlv(0x04, Bytes(512, 'a')));
  EXPECT_EQ(epson_mib_parse_reply(fits.data(), static_cast<int>(fits.size()), &o, &v, nullptr), kEpsonOk);
  EXPECT_EQ(v.length, 512);
  Bytes too_long = reply(0, "1.3.6.1.2.1.1.1.0", tlv(0x04, Bytes(513, 'a')));
  EXPECT_EQ(epson_mib_parse_reply(too_long.data(), static_cast<int>(too_long.size()), &o, &v, nullptr), kEpsonFailed);
  // A long-form length that claims more than was received.
  Bytes claims = reply(0, "1.3.6.1.2.1.1.1.0", {0x04, 0x82, 0x01, 0x00, 'a', 'b'});
  // The value claims 256 bytes where two follow. 256 would fit the record, so only the comparison
  // with the received bytes can refuse it.
  EXPECT_EQ(epson_mib_parse_reply(claims.data(), static_cast<int>(claims.size()), &o, &v, nullptr), kEpsonFailed);
  Bytes huge = reply(0, "1.3.6.1.2.1.1.1.0", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 'a'});
  // As a signed 32-bit number this length is -16, which would pass a check for too large a value
  // alone.
  EXPECT_EQ(epson_mib_parse_reply(huge.data(), static_cast<int>(huge.size()), &o, &v, nullptr), kEpsonFailed);
}

TEST(EpsonMibCodec, TrapsGiveEnterpriseNumbersAndBindings) {
  Bytes bindings = cat({tlv(0x30, cat({oid_tlv("1.3.6.1.4.1.1248.1.3.2.1.5.1.2.0"), {0x02, 0x01, 0x01}})),
                        tlv(0x30, cat({oid_tlv("1.3.6.1.4.1.1248.1.3.2.1.5.1.3.0"), {0x40, 0x04, 10, 0, 0, 7}}))});
  // The fields are enterprise OID, agent address, generic number, specific number, time stamp and
  // bindings, in that order. Generic 6 means enterprise specific, so the specific number 5 carries
  // the meaning.
  Bytes trap = tlv(0xA4, cat({oid_tlv("1.3.6.1.4.1.1248.1.3.2.1.5"), {0x40, 0x04, 0, 0, 0, 0}, {0x02, 0x01, 0x06},
                              {0x02, 0x01, 0x05}, {0x43, 0x01, 0x00}, tlv(0x30, bindings)}));
  EpsonTrap t;
  ASSERT_TRUE(epson_trap_parse(trap.data(), static_cast<int>(trap.size()), &t));
  EXPECT_TRUE(epson_oid_equal(t.enterprise, oid("1.3.6.1.4.1.1248.1.3.2.1.5")));
  EXPECT_EQ(t.generic, 6);
  EXPECT_EQ(t.specific, 5);
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.bindings[0].value.number, 1);
  EXPECT_EQ(Bytes(t.bindings[1].value.data, t.bindings[1].value.data + 4), (Bytes{10, 0, 0, 7}));
  // The struct still holds the earlier successful parse or parts of a failed one, so only the
  // return value is checked here.
  for (size_t cut = 0; cut < trap.size(); ++cut) {
    Bytes shorter(trap.begin(), trap.begin() + static_cast<long>(cut));
    EXPECT_FALSE(epson_trap_parse(shorter.data(), static_cast<int>(cut), &t)) << cut;
  }
  // The string's length bytes 0x02 0x01 claim 513, one more than a value record holds, while a
  // single byte follows. One bad binding makes the whole trap fail.
  Bytes oversized = tlv(0xA4, cat({oid_tlv("1.3.6.1.4.1.1248.1.3.2.1.5"), {0x40, 0x04, 0, 0, 0, 0}, {0x02, 0x01, 0x06},
                                   {0x02, 0x01, 0x01}, {0x43, 0x01, 0x00},
                                   tlv(0x30, tlv(0x30, cat({oid_tlv("1.3.6.1.2.1.43.18.2"),
                                                            {0x04, 0x82, 0x02, 0x01, 'x'}})))}));
  EXPECT_FALSE(epson_trap_parse(oversized.data(), static_cast<int>(oversized.size()), &t));
}
