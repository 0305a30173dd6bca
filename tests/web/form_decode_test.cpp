// The form query decoder and the WEP key check of the WLAN form.
#include "web/form_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "web/pages.h"

// Checks the text parsing behind the web forms: percent decoding, splitting a query into pairs,
// page numbers, WEP keys and parameter file lines. The functions that take a char* get writable
// std::string copies, since decoding changes the text in place. The tests share no state and can
// run in any order.
TEST(FormDecodeTest, UrlDecodeCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41%2b%2F", "A+/"},  {"a+b", "a b"}, {"100%", "100%"},    {"%4", "%4"},
      {"%zz%41", "%zzA"},    {"%%41", "%A"}, {"%3C%22%26", "<\"&"}, {"", ""},
  };
  for (const auto& [in, want] : cases) {
    std::string text = in;
    size_t n = url_decode(text.data());
    // Decoding leaves size() at the input's length, so the result is read up to its new NUL:
    // "%41%2b%2F" shrinks from 9 characters to 3.
    EXPECT_EQ(std::string(text.c_str()), want) << in;
    EXPECT_EQ(n, want.size()) << in;
  }
}

TEST(FormDecodeTest, PairsSplitAtAmpersandAndDecodeValuesOnly) {
  std::string query = "page=36&na%41me=v%41+x&bare&empty=&last=1";
  std::vector<std::pair<std::string, std::string>> pairs;
  char *name, *value;
  // The result is the step to the next pair; 0 ends the loop.
  for (char* q = query.data(); size_t n = form_next_pair(q, &name, &value); q += n) pairs.emplace_back(name, value);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"page", "36"}, {"na%41me", "vA x"}, {"bare", ""}, {"empty", ""}, {"last", "1"}};
  EXPECT_EQ(pairs, want);
}

TEST(FormDecodeTest, PageNumbersOutsideTheTableBecomeUnknown) {
  EXPECT_EQ(form_page_number("36", 148), 36);
  EXPECT_EQ(form_page_number("0", 148), 0);
  // The last text is too large even for 64 bits and must not wrap round to a valid page.
  for (const char* bad : {"149", "-1", "abc", "", "99999999999999999999"})
    EXPECT_EQ(form_page_number(bad, 148), 148) << bad;
}

// Modes 1 and 3 take text of 5 and 13 characters, modes 2 and 4 take 10 and 26 hex digits and add
// "0x". Refused keys and modes give an empty string.
TEST(FormDecodeTest, WepKeyByEntryMode) {
  char work[64];
  EXPECT_STREQ(wep_key_check(2, "0123456789", work, sizeof work), "0x0123456789");
  EXPECT_STREQ(wep_key_check(1, "0123456789", work, sizeof work), "");
  EXPECT_STREQ(wep_key_check(1, "abcde", work, sizeof work), "abcde");
  EXPECT_STREQ(wep_key_check(3, "abcdefghijklm", work, sizeof work), "abcdefghijklm");
  EXPECT_STREQ(wep_key_check(4, std::string(26, 'f').c_str(), work, sizeof work), ("0x" + std::string(26, 'f')).c_str());
  EXPECT_STREQ(wep_key_check(2, "012345678g", work, sizeof work), "");
  EXPECT_STREQ(wep_key_check(0, "abcde", work, sizeof work), "");
  EXPECT_STREQ(wep_key_check(5, "abcde", work, sizeof work), "");
}

TEST(FormDecodeTest, ParameterFileLines) {
  struct Case {
    const char* line;
    // 1 is a name with a value, 0 a blank or comment line, -1 a line without "=" or without a
    // name.
    int kind;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"", 0, nullptr, nullptr},
      {"   # a comment = x", 0, nullptr, nullptr},
      {"sys_name = lab one \r", 1, "sys_name", "lab one"},
      {"sys_name=", 1, "sys_name", ""},
      {"\tip_addr\t=10.0.0.9", 1, "ip_addr", "10.0.0.9"},
      {"sys_name lab", -1, nullptr, nullptr},
      {"= value", -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    char *name = nullptr, *value = nullptr;
    EXPECT_EQ(param_line_parse(line.data(), &name, &value), c.kind) << c.line;
    if (c.kind != 1) continue;
    EXPECT_STREQ(name, c.name) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}
