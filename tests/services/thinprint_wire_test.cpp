// The ThinPrint wire format: command records, attribute blocks with their
// bounds, the fixed answers, the printer lists and the zlib blocks.
#include "services/thinprint/thinprint_wire.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Builds a zeroed record, so the number needs no NUL of its own, and stores the code low byte
// first: 0x01020304 becomes 04 03 02 01.
TpCommandRecord command(const char* number, uint32_t code) {
  uint8_t record[kTpRecordSize] = {};
  memcpy(record, number, strlen(number));
  for (int i = 0; i < 4; ++i) record[kTpCommandOffset + i] = static_cast<uint8_t>(code >> (8 * i));
  return tp_parse_command(record);
}

TEST(ThinPrintWire, CommandRecordPicksTheLogicalPrinter) {
  struct Case {
    const char* number;
    int lp;
  };
  // Numbers count from 1 and lp from 0, so "3" gives 2. Anything outside 1 to 8 falls back to
  // printer 0, including text and the long number, which must not wrap round to a small one. The
  // command is read in each case.
  for (Case c : {Case{"3", 2}, Case{"8", 7}, Case{"1x", 0}, Case{"0", 0}, Case{"9", 0}, Case{"abc", 0},
                 Case{"03", 2}, Case{"100000000000000000000003", 0}}) {
    TpCommandRecord r = command(c.number, 0x01020304);
    EXPECT_EQ(r.lp, c.lp) << c.number;
    EXPECT_EQ(r.command, 0x01020304u);
  }
}

// Builds a block with a 12-byte head and up to four texts behind it. The head holds the total
// size, the refusal and a one-byte offset for each text.
std::vector<uint8_t> attributes(const std::vector<std::string>& texts, uint16_t refusal = 0) {
  std::vector<uint8_t> b(12, 0);
  b[2] = static_cast<uint8_t>(refusal);
  const size_t fields[] = {kTpAttrUser, kTpAttrName, 8, kTpAttrHost};
  for (size_t i = 0; i < texts.size(); ++i) {
    // The offset is taken before the text is appended, while size() is still its start. In the
    // first test alice lands at 12, report.doc at 18, unused at 29 and host7 at 36, 42 bytes in
    // all.
    b[fields[i]] = static_cast<uint8_t>(b.size());
    b.insert(b.end(), texts[i].begin(), texts[i].end());
    b.push_back(0);
  }
  b[0] = static_cast<uint8_t>(b.size());
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

TEST(ThinPrintWire, AttributeBlockGivesItsTexts) {
  auto b = attributes({"alice", "report.doc", "unused", "host7"});
  TpAttributes a{};
  ASSERT_EQ(tp_parse_attributes(b.data(), b.size(), &a), TpAttrResult::kOk);
  EXPECT_STREQ(a.user, "alice");
  EXPECT_STREQ(a.name, "report.doc");
  EXPECT_STREQ(a.host, "host7");
  // The block is well formed, so a non-zero refusal must be told apart from a malformed block.
  b = attributes({"a", "b", "c", "d"}, 1);
  EXPECT_EQ(tp_parse_attributes(b.data(), b.size(), &a), TpAttrResult::kRefused);
}

TEST(ThinPrintWire, MalformedAttributeBlocksAreRefused) {
  TpAttributes a{};
  // Each variant spoils one thing: the last NUL, an offset equal to the size (one past the end),
  // or a stated size one too large. The tiny block states its size correctly but is shorter than
  // the head.
  auto good = attributes({"alice", "job", "x", "host"});
  auto unterminated = good;
  unterminated[good.size() - 1] = 'X';
  auto outside = good;
  outside[kTpAttrName] = static_cast<uint8_t>(good.size());
  auto wrong_size = good;
  wrong_size[0]++;
  std::vector<uint8_t> tiny = {6, 0, 0, 0, 0, 0};
  for (const auto* b : {&unterminated, &outside, &wrong_size, &tiny})
    EXPECT_EQ(tp_parse_attributes(b->data(), b->size(), &a), TpAttrResult::kMalformed);
  // The stated size agrees with the real one, so a mismatch cannot be the reason for refusal.
  std::vector<uint8_t> huge(kTpAttrMax + 1, 0);
  huge[0] = static_cast<uint8_t>(huge.size());
  huge[1] = static_cast<uint8_t>(huge.size() >> 8);
  EXPECT_EQ(tp_parse_attributes(huge.data(), huge.size(), &a), TpAttrResult::kMalformed);
}

TEST(ThinPrintWire, FixedAnswers) {
  uint8_t out[8];
  ASSERT_EQ(tp_version_answer(out, sizeof out), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x01, 0x78, 0x7D, 0x00, 0x00}));
  ASSERT_EQ(tp_bandwidth_answer(256000, out, sizeof out), 5u);
  // 256000 is 0x0003E800, sent low byte first after the leading 01.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x01, 0x00, 0xE8, 0x03, 0x00}));
  EXPECT_EQ(tp_version_answer(out, 4), 0u);
}

TEST(ThinPrintWire, PrinterListsInBothForms) {
  uint8_t out[kTpListMax];
  // An empty list is still a length and a count; the length leaves out its own four bytes, hence
  // 4.
  ASSERT_EQ(tp_printer_list(nullptr, 0, false, out, sizeof out), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0}));

  TpPrinter p[] = {{3, "PCL", "Lab", "Drv"}, {5, "", "Q", ""}};
  // Each entry has 12 bytes of number text, 8 bytes for the first text and a two-byte length. The
  // remaining texts follow, each with its NUL, then one closing NUL: Lab and Drv take 4 + 4 + 1 =
  // 9 bytes. An empty text is left out, so Q takes 3.
  size_t n = tp_printer_list(p, 2, false, out, sizeof out);
  std::vector<uint8_t> want = {0, 0, 0, 0, 2, 0, 0, 0, '3'};
  want.insert(want.end(), 11, 0);
  want.insert(want.end(), {'P', 'C', 'L', 0, 0, 0, 0, 0, 9, 0, 'L', 'a', 'b', 0, 'D', 'r', 'v', 0, 0, '5'});
  want.insert(want.end(), 11 + 8, 0);
  want.insert(want.end(), {3, 0, 'Q', 0, 0});
  want[0] = static_cast<uint8_t>(want.size() - 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), want);

  // The wide form has a binary two-byte number and two bytes per character: the 8-byte field
  // becomes 16 and Q's 3 bytes become 6.
  n = tp_printer_list(p + 1, 1, true, out, sizeof out);
  want = {0, 0, 0, 0, 1, 0, 0, 0, 5, 0};
  want.insert(want.end(), 16, 0);
  want.insert(want.end(), {6, 0, 'Q', 0, 0, 0, 0, 0});
  want[0] = static_cast<uint8_t>(want.size() - 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), want);
  EXPECT_EQ(tp_printer_list(p, 2, true, out, 40), 0u) << "a list that does not fit";
}

TEST(ThinPrintWire, InflatesWithinTheBlockBound) {
  std::string text(20000, 'x');
  uLongf packed_size = compressBound(text.size());
  std::vector<uint8_t> packed(packed_size);
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  std::vector<uint8_t> plain(kTpBlockMax);
  // packed_size is now the real compressed size, smaller than the vector, so it is passed instead
  // of packed.size().
  EXPECT_EQ(tp_inflate(packed.data(), packed_size, plain.data(), plain.size()), 20000);
  EXPECT_EQ(tp_inflate(packed.data(), packed_size, plain.data(), 1000), -1) << "too large for the buffer";
  // Spoils the data for good, so it comes after the calls that need it whole.
  packed[packed_size / 2] ^= 0xFF;
  EXPECT_EQ(tp_inflate(packed.data(), packed_size, plain.data(), plain.size()), -1);
  uint8_t header[kTpBlockHeaderSize] = {0, 0, 0x79, 0x7F, 0, 0};
  // The length sits in bytes 2 and 3, low byte first: 0x7F79 is 32633.
  EXPECT_EQ(tp_block_length(header), 32633u);
}

}  // namespace
