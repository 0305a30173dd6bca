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

}  // namespace
