// UTF-8 to UTF-16 and back: the sequence forms, broken input, the bound of
// the destination and the elision of a long text's middle.
#include "core/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint16_t> wide(const char* text, size_t capacity, size_t* bytes) {
  std::vector<uint16_t> out(capacity + 1, 0xFFFF);
  *bytes = utf8_to_utf16(text, out.data(), capacity);
  EXPECT_EQ(out[capacity], 0xFFFF) << "wrote past the capacity";
  return out;
}

TEST(Utf8ToUtf16, DecodesOneTwoAndThreeByteForms) {
  size_t bytes;
  auto out = wide("A\xC3\xA9\xE2\x82\xAC", 8, &bytes);  // A, e acute, euro sign
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0xE9);
  EXPECT_EQ(out[2], 0x20AC);
  EXPECT_EQ(out[3], 0);
}

TEST(Utf8ToUtf16, BrokenSequencesGiveZeroOtherLeadsNoUnit) {
  size_t bytes;
  wide("a\xC3", 8, &bytes);  // the zero byte ends the sequence
  EXPECT_EQ(bytes, 0u);
  wide("a\xE2\x41\x41", 8, &bytes);
  EXPECT_EQ(bytes, 0u);
  auto out = wide("\x80x\xF0y", 8, &bytes);  // stray continuation, 4-byte lead
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(out[1], 'y');
}

TEST(Utf8ToUtf16, StopsAtTheCapacityWithItsZeroUnit) {
  size_t bytes;
  auto out = wide("abcdef", 4, &bytes);
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(out[2], 'c');
  EXPECT_EQ(out[3], 0);
}

std::string narrow(const std::u16string& units, size_t size, size_t* bytes) {
  std::vector<uint16_t> in(units.begin(), units.end());
  in.push_back(0);
  std::string out(size + 1, '\x7F');
  *bytes = utf16_to_utf8(in.data(), out.data(), size);
  EXPECT_EQ(out[size], '\x7F') << "wrote past the size";
  return out.c_str();
}

TEST(Utf16ToUtf8, EncodesAndBoundsTheOutput) {
  size_t bytes;
  EXPECT_EQ(narrow(u"A\u00E9\u20AC", 16, &bytes), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(bytes, 7u);
  narrow(u"abc", 5, &bytes);
  EXPECT_EQ(bytes, 0u);
  // The euro sign would reach the size: it is left out, not cut.
  EXPECT_EQ(narrow(u"abcd\u20AC", 6, &bytes), "abcd");
}

TEST(Utf16ToUtf8, ALongTextKeepsHeadAndTail) {
  size_t bytes;
  std::u16string text = u"Printer-0123456789-end";
  std::string out = narrow(text, 16, &bytes);
  EXPECT_LT(bytes, 17u);
  EXPECT_NE(out.find("+++"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 3), "Pri") << out;
  EXPECT_EQ(out.substr(out.size() - 3), "end") << out;
}

}  // namespace
