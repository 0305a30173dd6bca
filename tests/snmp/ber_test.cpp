// The BER codec against byte strings written out by hand: the long length
// forms and their truncation, signed and unsigned integers at their edges,
// strings against their destination's size, and OID sub-identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "snmp/ber.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One past the last byte, the limit the decoders take. For an empty vector it equals data(), so
// there is nothing to read.
const uint8_t* end_of(const Bytes& b) { return b.data() + b.size(); }

// One input and the bytes the length field takes up; when it is refused, length is not compared.
struct LengthCase {
  Bytes in;
  int used;  // 0: refused
  uint32_t length;
};

TEST(BerDecode, LengthForms) {
  // A first byte below 0x80 is the length itself. Otherwise its low seven bits count the length
  // bytes that follow: 82 01 2C is 1 * 256 + 44 = 300. Leading zero bytes are accepted, as in the
  // five-byte form of 256.
  const LengthCase cases[] = {
      {{0x00}, 1, 0},
      {{0x7F}, 1, 127},
      {{0x81, 0xC8}, 2, 200},
      {{0x82, 0x01, 0x2C}, 3, 300},
      {{0x84, 0x00, 0x00, 0x01, 0x00}, 5, 256},
      {{0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 5, 0xFFFFFFFFu},
      {{0x80}, 0, 0},                                  // indefinite form
      {{0x85, 0, 0, 0, 0, 1}, 0, 0},                   // more than four length bytes
      {{0x81}, 0, 0},                                  // truncated long forms
      {{0x82, 0x01}, 0, 0},
      {{0x84, 0x00, 0x00, 0x01}, 0, 0},
      {{}, 0, 0},
  };
  for (const LengthCase& c : cases) {
    uint32_t length = 0;
    EXPECT_EQ(ber_decode_length(c.in.data(), end_of(c.in), &length), c.used) << ::testing::PrintToString(c.in);
    if (c.used) {
      EXPECT_EQ(length, c.length) << ::testing::PrintToString(c.in);
    }
  }
}

TEST(BerDecode, HeaderRefusesContentPastTheEnd) {
  Bytes whole = {0x04, 0x02, 'a', 'b'};
  Bytes short_by_one = {0x04, 0x03, 'a', 'b'};
  Bytes huge = {0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 'a'};
  uint8_t tag;
  uint32_t length;
  // The result is the size of the header alone, tag and length, without the two content bytes.
  EXPECT_EQ(ber_decode_header(whole.data(), end_of(whole), &tag, &length), 2);
  EXPECT_EQ(ber_decode_header(short_by_one.data(), end_of(short_by_one), &tag, &length), 0);
  // The length is 0x7FFFFFFF with one byte behind it; it must be refused even where adding it to
  // the pointer would overflow.
  EXPECT_EQ(ber_decode_header(huge.data(), end_of(huge), &tag, &length), 0);
}

// value is signed for all tags, so an unsigned result is compared by its bit pattern: 0xFFFFFFFF
// appears as -1.
struct IntCase {
  Bytes in;
  int used;
  int32_t value;
};

TEST(BerDecode, Integers) {
  // The tag decides the sign: FF is -1 under 02 but 255 under 41. No content reads as 0, and
  // content over four bytes keeps its last four. The last row states one content byte but ends
  // right after its length field.
  const IntCase cases[] = {
      {{0x02, 0x01, 0xFF}, 3, -1},
      {{0x41, 0x01, 0xFF}, 3, 255},  // unsigned types are not sign-extended
      {{0x02, 0x00}, 2, 0},
      {{0x02, 0x02, 0x00, 0x80}, 4, 128},
      {{0x02, 0x04, 0x80, 0x00, 0x00, 0x00}, 6, INT32_MIN},
      {{0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 7, -1},  // Counter 0xFFFFFFFF
      {{0x43, 0x02, 0x00, 0xC8}, 4, 200},
      {{0x02, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 8, 0x33445566},  // the last four bytes
      {{0x02, 0x03, 0x01, 0x02}, 0, 0},                                   // truncated content
      {{0x02, 0x84, 0x00, 0x00, 0x00, 0x01}, 0, 0},
  };
  for (const IntCase& c : cases) {
    // No row expects 12345, so a decoder that reports success without storing a value is caught.
    int32_t value = 12345;
    EXPECT_EQ(ber_decode_int(c.in.data(), end_of(c.in), &value, nullptr), c.used) << ::testing::PrintToString(c.in);
    if (c.used) {
      EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.in);
    }
  }
}

TEST(BerDecode, StringsAgainstTheirDestination) {
  uint8_t out[8];
  Bytes empty = {0x04, 0x00};
  // capacity goes in as the room in out and comes back as the length of the string, so it is set
  // again before each call.
  int capacity = sizeof out;
  EXPECT_EQ(ber_decode_string(empty.data(), end_of(empty), out, &capacity), 2);
  EXPECT_EQ(capacity, 0);

  // An OCTET STRING needs room for its NUL; an IpAddress does not.
  Bytes text = {0x04, 0x04, 'a', 'b', 'c', 'd'};
  capacity = 4;
  EXPECT_EQ(ber_decode_string(text.data(), end_of(text), out, &capacity), 0);
  capacity = 5;
  EXPECT_EQ(ber_decode_string(text.data(), end_of(text), out, &capacity), 6);
  // The NUL takes up room but is not counted: five bytes were needed for a length of 4.
  EXPECT_EQ(capacity, 4);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "abcd");
  Bytes address = {0x40, 0x04, 10, 1, 2, 3};
  capacity = 4;
  EXPECT_EQ(ber_decode_string(address.data(), end_of(address), out, &capacity), 6);
  EXPECT_EQ(Bytes(out, out + 4), Bytes({10, 1, 2, 3}));

  // States five bytes and has two; the destination has room enough, so only the input's end can
  // refuse it.
  Bytes truncated = {0x04, 0x05, 'a', 'b'};
  capacity = sizeof out;
  EXPECT_EQ(ber_decode_string(truncated.data(), end_of(truncated), out, &capacity), 0);
}

// used counts the encoded bytes with their header, while length is that of the decoded value: an
// integer has 4 even when a single byte was sent.
struct ValueCase {
  Bytes in;
  int used;
  uint8_t type;
  int16_t length;
};

TEST(BerDecode, Values) {
  Bytes long_string = {0x04, 0x82, 0x02, 0x00};  // 512 bytes: no room for the NUL
  long_string.resize(4 + 512, 'x');
  // The longest string accepted: 0x01FF is 511 bytes, which with the NUL make 512.
  Bytes fits = {0x04, 0x82, 0x01, 0xFF};
  fits.resize(4 + 511, 'x');
  const ValueCase cases[] = {
      {{0x05, 0x00}, 2, kBerNull, 0},
      {{0x05, 0x01, 0x00}, 0, 0, 0},
      {{0x05}, 0, 0, 0},
      {{0x02, 0x01, 0x05}, 3, kBerInteger, 4},
      {{0x47, 0x02, 0x00, 0x80}, 4, kBerUInteger32, 4},
      {{0x06, 0x03, 0x2B, 0x06, 0x01}, 5, kBerOid, 3},
      {{0x06, 0x00}, 0, 0, 0},
      {{0x06, 0x02, 0x2B, 0x86}, 0, 0, 0},  // the last sub-identifier runs on
      {{0x06, 0x07, 0x2B, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 0, 0},  // 2^35: beyond 32 bits
      {{0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 8, kBerOid, 6},    // 2^32 - 1
      {{0x40, 0x04, 1, 2, 3, 4}, 6, kBerIpAddress, 4},
      {fits, static_cast<int>(fits.size()), kBerOctetString, 511},
      {long_string, 0, 0, 0},
      {{0x30, 0x00}, 0, 0, 0},  // not a value type
      {{0x44, 0x01, 0x00}, 0, 0, 0},
      {{}, 0, 0, 0},
  };
  for (const ValueCase& c : cases) {
    SnmpValue value{};
    int used = snmp_decode_value(c.in.data(), end_of(c.in), &value);
    // Only the first six bytes are printed, which keeps the two long strings out of a failure
    // message.
    EXPECT_EQ(used, c.used) << ::testing::PrintToString(Bytes(c.in.begin(), c.in.begin() + std::min<size_t>(c.in.size(), 6)));
    if (!c.used) continue;
    EXPECT_EQ(value.type, c.type);
    EXPECT_EQ(value.length, c.length);
  }
}

// One read of a sub-identifier; when ok is 0 the test looks at the cursor only, which must not
// have moved.
struct SubidCase {
  Bytes in;
  int ok;
  uint32_t value;
  int used;
};

TEST(BerDecode, SubIdentifiers) {
  // Each byte carries seven bits, and a set top bit means another follows: 81 48 is 1 * 128 + 72 =
  // 200. In a five-byte form the first byte may hold at most 0x0F, since 0x10 shifted by 28 bits
  // is already 2^32.
  const SubidCase cases[] = {
      {{0x00}, 1, 0, 1},
      {{0x81, 0x48}, 1, 200, 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 1, 0x0FFFFFFF, 4},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 1, 0xFFFFFFFF, 5},
      {{0x90, 0x80, 0x80, 0x80, 0x00}, 0, 0, 0},        // 2^32 does not fit
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, 0, 0},  // six bytes
      {{0x81, 0x81}, 0, 0, 0},                          // never ends
      {{0x81}, 0, 0, 0},
  };
  for (const SubidCase& c : cases) {
    // The read goes through the address of this copy, so its distance from the start shows the
    // bytes consumed.
    const uint8_t* cursor = c.in.data();
    uint32_t value = 0;
    EXPECT_EQ(ber_next_subid(&cursor, end_of(c.in), &value), c.ok) << ::testing::PrintToString(c.in);
    if (!c.ok) {
      EXPECT_EQ(cursor, c.in.data()) << "a failed read moved the cursor";
      continue;
    }
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(cursor - c.in.data(), c.used);
  }
}

TEST(BerCompare, NumericOrderOfSubIdentifiers) {
  const Bytes sys = {0x2B, 6, 1, 2, 1, 1};
  const Bytes sys_descr = {0x2B, 6, 1, 2, 1, 1, 1, 0};
  const Bytes ifs = {0x2B, 6, 1, 2, 1, 2};
  const Bytes big = {0x2B, 6, 1, 0x81, 0x48};  // 1.3.6.1.200
  const Bytes small = {0x2B, 6, 1, 0x7F};      // 1.3.6.1.127
  const Bytes unterminated = {0x2B, 6, 1, 0x81};
  // Lengths are counted in bytes, not in sub-identifiers.
  auto cmp = [](const Bytes& a, const Bytes& b) {
    return ber_compare_oid(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
  };
  // An OID sorts before the longer ones that begin with it.
  EXPECT_LT(cmp(sys, sys_descr), 0);
  EXPECT_GT(cmp(sys_descr, sys), 0);
  // The first difference decides, not the length: sys_descr is longer, but its sixth byte is 1
  // against 2.
  EXPECT_LT(cmp(sys_descr, ifs), 0);
  EXPECT_EQ(cmp(ifs, ifs), 0);
  EXPECT_GT(cmp(big, small), 0);
  EXPECT_LT(cmp(small, big), 0);
  // A broken tail sorts after every whole sub-identifier.
  EXPECT_GT(cmp(unterminated, big), 0);
}

// A value and its whole encoding, tag and length included; for unsigned tags the value is taken as
// a bit pattern.
struct EncodeIntCase {
  uint8_t tag;
  int32_t value;
  Bytes out;
};

TEST(BerEncode, IntegersInTheFewestBytes) {
  // A leading byte may go only while the sign survives. 128 keeps its 00, since 80 alone would
  // read back as -128; -128 fits in that one byte, and -129 needs FF 7F.
  const EncodeIntCase cases[] = {
      {kBerInteger, 0, {0x02, 0x01, 0x00}},
      {kBerInteger, 127, {0x02, 0x01, 0x7F}},
      {kBerInteger, 128, {0x02, 0x02, 0x00, 0x80}},
      {kBerInteger, -1, {0x02, 0x01, 0xFF}},
      {kBerInteger, -128, {0x02, 0x01, 0x80}},
      {kBerInteger, -129, {0x02, 0x02, 0xFF, 0x7F}},
      {kBerInteger, INT32_MAX, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {kBerInteger, INT32_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
      // Unsigned types get a leading 00 when the top bit would be set.
      {kBerCounter, -1, {0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {kBerTimeTicks, 200, {0x43, 0x02, 0x00, 0xC8}},
      {kBerGauge, 0x7F, {0x42, 0x01, 0x7F}},
      {kBerUInteger32, 0x8000, {0x47, 0x03, 0x00, 0x80, 0x00}},
      {kBerCounter, 0, {0x41, 0x01, 0x00}},
  };
  for (const EncodeIntCase& c : cases) {
    // The longest result is 7 bytes: tag, length, a leading 00 and four value bytes.
    uint8_t out[8];
    int n = ber_encode_int(out, c.tag, c.value);
    EXPECT_EQ(Bytes(out, out + n), c.out) << "tag " << int(c.tag) << " value " << c.value;
    // What is written reads back as the same value.
    int32_t back = 0;
    EXPECT_EQ(ber_decode_int(out, out + n, &back, nullptr), n);
    EXPECT_EQ(back, c.value);
  }
}

TEST(BerEncode, LengthHeadersInFrontOfBuiltContent) {
  const struct {
    int n;
    Bytes head;
  } cases[] = {{0, {0x00}}, {127, {0x7F}}, {200, {0x81, 0xC8}}, {255, {0x81, 0xFF}},
               {300, {0x82, 0x01, 0x2C}}, {65535, {0x82, 0xFF, 0xFF}}};
  for (const auto& c : cases) {
    // The spare four bytes leave room for the longest header here, three bytes.
    std::vector<uint8_t> buffer(c.n + 4);
    // The content starts at 1, which suits a one-byte header only. For 300 bytes the header takes
    // three, so the content has to move from 1 to 3 within the same buffer; a plain forward copy
    // would overwrite bytes not yet moved. The counting pattern shows such damage.
    for (int i = 0; i < c.n; ++i) buffer[1 + i] = static_cast<uint8_t>(i);
    // The content was built one byte in; the header is put in front of it.
    int total = ber_encode_length(buffer.data(), c.n, buffer.data() + 1);
    ASSERT_EQ(total, static_cast<int>(c.head.size()) + c.n);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.head.size()), c.head);
    for (int i = 0; i < c.n; ++i) ASSERT_EQ(buffer[c.head.size() + i], static_cast<uint8_t>(i));
  }
  uint8_t out[4];
  // Two length bytes end at 65535. A refused length returns 0, and no content is needed for it.
  EXPECT_EQ(ber_encode_length(out, 65536, nullptr), 0);
  EXPECT_EQ(ber_encode_length(out, -1, nullptr), 0);
}

TEST(BerEncode, SubIdentifiers) {
  // Four bytes of seven bits reach 0x0FFFFFFF; the next value is refused with 0, which leaves the
  // expected bytes empty.
  const struct {
    uint32_t value;
    Bytes out;
  } cases[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {200, {0x81, 0x48}},
               {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}, {0x10000000, {}}};
  for (const auto& c : cases) {
    uint8_t out[5];
    int n = ber_encode_subid(c.value, out);
    EXPECT_EQ(Bytes(out, out + n), c.out) << c.value;
  }
}

TEST(BerEncode, Values) {
  SnmpValue v{};
  uint8_t out[600];
  v.type = kBerHwAddress;  // goes out as an OCTET STRING
  v.length = 6;
  // Copied by count because the address contains zero bytes, which would end a string copy.
  memcpy(v.bytes, "\x02\x00\x5e\x00\x00\x01", 6);
  int n = snmp_encode_value(out, &v);
  EXPECT_EQ(Bytes(out, out + n), Bytes({0x04, 0x06, 0x02, 0x00, 0x5e, 0x00, 0x00, 0x01}));
  // The length of 6 is still set from the address, but NULL goes out without content.
  v.type = kBerText;  // a text left unconverted is sent as NULL
  n = snmp_encode_value(out, &v);
  EXPECT_EQ(Bytes(out, out + n), Bytes({0x05, 0x00}));
  v.type = kBerOctetString;
  v.length = 300;
  memset(v.bytes, 'y', 300);
  n = snmp_encode_value(out, &v);
  // The header takes four bytes: the tag, 82 and the two bytes of 300.
  EXPECT_EQ(n, 4 + 300);
  EXPECT_EQ(Bytes(out, out + 4), Bytes({0x04, 0x82, 0x01, 0x2C}));
  // The stated maximum has to cover what is really written, or a caller that reserves room by it
  // would run short.
  EXPECT_LE(n, snmp_value_encoded_max(&v));

  // A single byte is too short for an OID and gives 0; the next one is written with its tag and
  // length in front.
  SnmpOid short_oid{0, 1, {0x2B}};
  EXPECT_EQ(ber_encode_oid(out, &short_oid), 0);
  SnmpOid oid{0, 3, {0x2B, 6, 1}};
  n = ber_encode_oid(out, &oid);
  EXPECT_EQ(Bytes(out, out + n), Bytes({0x06, 0x03, 0x2B, 0x06, 0x01}));
}

}  // namespace
