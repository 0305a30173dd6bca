// Copies of outside text that end up in line-based files and mails.
#include "core/textbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct PrintableCase {
  const char* text;
  size_t size;
  const char* expected;
};

TEST(CopyPrintableTest, ControlCharactersBecomeBlanksAndTheCopyIsCutToItsBuffer) {
  const PrintableCase cases[] = {
      {"plain name", 64, "plain name"},
      {"a\nb\rc\td", 64, "a b c d"},          // a line break cannot split a history or mail line
      {"x\x1b[2Jy\x7f", 64, "x [2Jy "},       // escape and DEL too
      {"caf\xc3\xa9", 64, "caf\xc3\xa9"},     // bytes above DEL are text (UTF-8)
      {"trailing  ", 64, "trailing  "},       // blanks are kept: the caller decides
      {"abcdef", 4, "abc"},                   // the terminator takes the last byte
      {"abcdef", 1, ""},
      {"", 8, ""},
  };
  for (const PrintableCase& c : cases) {
    char out[64];
    memset(out, '#', sizeof out);
    size_t n = copy_printable(out, c.text, c.size);
    EXPECT_EQ(std::string(out), c.expected) << c.text;
    EXPECT_EQ(n, strlen(c.expected)) << c.text;
  }
  char untouched = '#';
  EXPECT_EQ(copy_printable(&untouched, "abc", 0), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(CopyPrintableTest, Utf8CopyKeepsWellFormedCharactersWholeAndMarksOtherBytes) {
  const PrintableCase cases[] = {
      {"\xc3\x9c" "bersicht", 64, "\xc3\x9c" "bersicht"},  // UTF-8 is kept
      {"\xf0\x9f\x96\xa8 a\tb", 64, "\xf0\x9f\x96\xa8 a b"},
      {"Latin-1 \xdc" "bersicht", 64, "Latin-1 ?bersicht"},  // each stray byte shows as '?'
      {"x\x80\xbfy\xff", 64, "x??y?"},
      {"\xc0\xaf\xe0\x80\xaf", 64, "?????"},               // overlong forms
      {"\xed\xa0\x80", 64, "???"},                          // a surrogate
      {"\xf4\x90\x80\x80", 64, "????"},                    // past U+10FFFF
      {"\xe2\x82", 64, "??"},                               // cut short by the text's end
      {"ab\xc3\x9c", 4, "ab"},                               // a cut never splits a character
      {"ab\xc3\x9c", 5, "ab\xc3\x9c"},
  };
  for (const PrintableCase& c : cases) {
    char out[64];
    size_t n = copy_utf8_printable(out, c.text, c.size);
    EXPECT_EQ(std::string(out), c.expected) << c.text;
    EXPECT_EQ(n, strlen(c.expected)) << c.text;
  }
}

// Where a byte-counted cut may end: never inside a character, and a stray
// byte is no character to keep whole.
TEST(CopyPrintableTest, AWholePrefixEndsBeforeACharacterTheCutWouldSplit) {
  struct Case {
    const char* text;
    size_t n;
    size_t whole;
  } cases[] = {
      {"abc", 3, 3},
      {"ab\xc3\x9c", 3, 2},                  // two-byte character, its lead alone
      {"ab\xc3\x9c", 4, 4},
      {"a\xe2\x82\xac", 3, 1},              // three-byte character, two of its bytes
      {"a\xf0\x9f\x96\xa8", 4, 1},          // four-byte character, three of its bytes
      {"a\xf0\x9f\x96\xa8", 5, 5},
      {"a\x80\x80\x80\x80", 5, 5},          // stray continuation bytes
      {"", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_whole_prefix(c.text, c.n), c.whole) << c.text << " " << c.n;
}

}  // namespace
