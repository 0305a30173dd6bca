// The language unit: text lookup with fallback, 8-bit conversion for
// printers, language selection and the language map.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/lang.h"

namespace {

// Checks how texts are looked up by number, converted to single bytes for printers and chosen by
// language. The current language is shared state: lang_init_with and lang_select change it, and
// ui_text and lang_printer_code follow it. The fixture therefore sets English before and after
// each of its tests. The conversion tests pass their own text and mode and need no fixture. In
// some tables a row starts from the language the row before it left, so the order of rows matters
// there.
class Lang : public ::testing::Test {
 protected:
  void SetUp() override { lang_init_with("en"); }
  void TearDown() override { lang_init_with("en"); }
};

TEST_F(Lang, OutOfRangeIdsGiveIdOverrun) {
  // The last valid number is 467, so 468 is the first to give the marker text. Callers get a
  // printable string even for a negative number.
  EXPECT_STREQ(ui_text(468, kTextUtf8, kTextNoLimit), "idOverrun");
  EXPECT_STREQ(ui_text(100000), "idOverrun");
  EXPECT_STREQ(ui_text(-1), "idOverrun");
  EXPECT_STREQ(ui_text(466), "Not active");
  EXPECT_STREQ(ui_text(467), "Pinned authentication server (SHA-256, empty: pin the next one)");
}

TEST_F(Lang, CurrentLanguageWithEnglishFallback) {
  lang_init_with("de");
  EXPECT_STREQ(ui_text(18), "Bitte wählen Sie Ihre Sprache");
  EXPECT_STREQ(ui_text(137), "Zebra&#174; port");  // German entry empty
  EXPECT_STREQ(ui_text_bidir(), "Bidirektional");
  lang_init_with("en");
  EXPECT_STREQ(ui_text_bidir(), "Bidirectional");
  EXPECT_STREQ(ui_text_unidir(), "Unidirectional");
}

TEST_F(Lang, TextModesConvertForPrinters) {
  lang_init_with("de");
  EXPECT_STREQ(ui_text(18, kTextLatin1, kTextNoLimit), "Bitte w\xe4hlen Sie Ihre Sprache");
  EXPECT_STREQ(ui_text(18, kTextRoman8, kTextNoLimit), "Bitte w\xcchlen Sie Ihre Sprache");
  // The limit counts characters: seven end just before the umlaut.
  EXPECT_STREQ(ui_text(18, kTextLatin1, 7), "Bitte w");
  // The umlaut takes two bytes in UTF-8 but counts as one character, so nine still include the
  // "h".
  EXPECT_STREQ(ui_text_8bit_len(18, 9), "Bitte w\xe4h");
  EXPECT_STREQ(ui_text(18, 5, kTextNoLimit), "Bitte wählen Sie Ihre Sprache");  // unknown mode: UTF-8
  lang_init_with("jp");
  // The first three-byte character turns into "?" and ends the text, so only the Latin beginning
  // is left.
  EXPECT_STREQ(ui_text(98, kTextLatin1, kTextNoLimit), "Wi-Fi ?");
}

struct Conversion {
  const char* text;
  // Zero or a negative number means no limit.
  int limit;
  int mode;
  const char* expected;
};

// Some expected strings are split in two because a hex escape takes in every hex digit after it:
// "\xdf" directly followed by "e" would be read as one escape, \xdfe.
const Conversion kConversions[] = {
    {"Gr\u00fc\u00dfe", -1, kTextLatin1, "Gr\xfc\xdf" "e"},
    {"Gr\u00fc\u00dfe", -1, kTextRoman8, "Gr\xcf\xde" "e"},
    {"\u00fc", -1, kTextRoman8, "\xcf"},
    // Departures from plain Roman-8 that printers expect.
    {"\u00a35", -1, kTextRoman8, "\xaf" "5"},
    {"\u00a35", -1, kTextLatin1, "\xa3" "5"},
    {"a\u00adb", -1, kTextRoman8, "a\xf6" "b"},
    {"2\u00d73", -1, kTextRoman8, "2x3"},
    {"2\u00d73", -1, kTextLatin1, "2\xd7" "3"},
    {"a\u00a0b", -1, kTextRoman8, "a\xff" "b"},
    {"\u00a9\u00ae", -1, kTextRoman8, "\xff\xff"},
    {"\u00a9\u00ae", -1, kTextLatin1, "\xa9\xae"},
    {"\u00c0\u00e7a \u00e9t\u00e9 \u00f1 \u00bf\u00a1 \u00e3\u00f5", -1, kTextRoman8,
     "\xa1\xb5" "a \xc5t\xc5 \xb7 \xb9\xb8 \xe2\xea"},
    // Beyond Latin-1: no Latin-1 byte, but Roman-8 has a few.
    {"\u0160\u0161\u0178\u0192", -1, kTextRoman8, "\xeb\xec\xee\xbe"},
    {"\u0160ko", -1, kTextLatin1, "?ko"},
    {"\u0152uvre", -1, kTextLatin1, "?uvre"},
    {"\u0152uvre", -1, kTextRoman8, "\xff" "uvre"},
    {"a\u0085b", -1, kTextRoman8, "a\x85" "b"},
    // Three- and four-byte characters give "?" and end the text.
    {"\u65e5\u672c\u8a9e", -1, kTextLatin1, "?"},
    {"ab\u65e5\u672cxy", -1, kTextRoman8, "ab?"},
    {"a\U0001f600b", -1, kTextLatin1, "a?"},
    // Limits count written characters.
    {"abcdef", 3, kTextLatin1, "abc"},
    {"Gr\u00fc\u00dfe", 3, kTextLatin1, "Gr\xfc"},
    {"ab\u65e5", 2, kTextLatin1, "ab"},
    {"ab\u65e5", 3, kTextLatin1, "ab?"},
    {"abcdef", 0, kTextLatin1, "abcdef"},
    {"abcdef", -1, kTextLatin1, "abcdef"},
    // Malformed UTF-8 ends the text.
    {"a\x80" "b", -1, kTextLatin1, "a"},
    {"a\xc3", -1, kTextLatin1, "a"},
    {"a\xc3(b", -1, kTextLatin1, "a"},
    {"a\xc0\x80" "b", -1, kTextLatin1, "a"},
    {"a\xc1\xa1" "b", -1, kTextLatin1, "a"},
    {"a\xf8\x88" "b", -1, kTextLatin1, "a"},
    {"a\xff" "b", -1, kTextRoman8, "a"},
    {"", -1, kTextLatin1, ""},
};

TEST(LangConvert, CasesTable) {
  for (const Conversion& c : kConversions)
    EXPECT_STREQ(ui_text_8bit(c.text, c.limit, c.mode), c.expected)
        << "\"" << c.text << "\" limit " << c.limit << " mode " << c.mode;
  EXPECT_STREQ(ui_text_8bit(nullptr, -1, kTextLatin1), "");
}

TEST(LangConvert, ResultIsCappedToTheBuffer) {
  // One byte of the buffer is needed for the closing zero.
  const size_t cap = kText8BitBufferSize - 1;
  std::string ascii(2 * kText8BitBufferSize, 'a');
  EXPECT_EQ(std::strlen(ui_text_8bit(ascii.c_str(), -1, kTextLatin1)), cap);
  // A limit above the capacity gives way to it, while the 1000 on the next line is smaller and
  // applies.
  EXPECT_EQ(std::strlen(ui_text_8bit(ascii.c_str(), 5000, kTextLatin1)), cap);
  EXPECT_EQ(std::strlen(ui_text_8bit(ascii.c_str(), 1000, kTextLatin1)), 1000u);

  // Each character is two bytes to read but one to write, so this shows that the cap is on the
  // bytes written.
  std::string umlauts;
  for (size_t i = 0; i < kText8BitBufferSize; ++i) umlauts += "\u00fc";
  EXPECT_EQ(std::string(ui_text_8bit(umlauts.c_str(), -1, kTextRoman8)), std::string(cap, '\xcf'));
}

// Encodes one code point below U+0800 as UTF-8.
std::string utf8(unsigned cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  // The upper bits go into the first byte and the lower six into the second: U+00FC gives 0xC3
  // 0xBC.
  return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
}

// A typo in the Roman-8 table would give two characters the same byte.
TEST(LangConvert, Roman8BytesAreDistinct) {
  std::set<unsigned char> seen;
  // The range ends where UTF-8 needs three bytes, which the helper above does not produce.
  for (unsigned cp = 0xA0; cp < 0x800; ++cp) {
    std::string in = utf8(cp);
    auto byte = static_cast<unsigned char>(ui_text_8bit(in.c_str(), -1, kTextRoman8)[0]);
    if (byte == 0xFF || cp == 0xD7) continue;
    EXPECT_GE(byte, 0xA0) << std::hex << cp;
    EXPECT_TRUE(seen.insert(byte).second) << "U+" << std::hex << cp << " reuses 0x" << +byte;
  }
  // 0xA1 to 0xFE, except 0xBB (the pound sign goes to 0xAF) and 0xFC (a black square).
  EXPECT_EQ(seen.size(), 92u);
}

TEST_F(Lang, SelectSwitchesAndReportsThePreviousLanguage) {
  // The return value is the language before the call, whether or not the call switches. A refusal
  // shows only in lang_current.
  EXPECT_STREQ(lang_select("de"), "en");
  EXPECT_STREQ(lang_current(), "de");
  EXPECT_EQ(lang_index(), 1u);
  EXPECT_STREQ(lang_select("sv"), "de");  // a printer language, not a UI one
  EXPECT_STREQ(lang_current(), "de");
  EXPECT_STREQ(lang_select("ja"), "de");
  EXPECT_STREQ(lang_select(nullptr), "de");
  // The code must match as a whole here; a valid beginning is not enough, unlike in lang_code_ok.
  EXPECT_STREQ(lang_select("deu"), "de");
  EXPECT_STREQ(lang_current(), "de");
  EXPECT_STREQ(lang_select("jp"), "de");
  EXPECT_STREQ(lang_current(), "jp");
  EXPECT_STREQ(lang_select("en"), "jp");
  EXPECT_STREQ(lang_current(), "en");
}

// Only the beginning is judged, so "de-CH" passes, while a single letter, capitals or null do not.
TEST_F(Lang, CodeOkChecksTheFirstTwoCharacters) {
  const struct {
    const char* text;
    int ok;
  } cases[] = {
      {"de", 1}, {"ja", 0}, {"jp", 1}, {"kr", 1}, {"ko", 0}, {"cn", 1}, {"zh", 1},
      {"de-CH", 1}, {"d", 0}, {"", 0}, {"DE", 0}, {"sv", 0}, {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_code_ok(c.text), c.ok) << (c.text ? c.text : "null");
}

TEST_F(Lang, InitTakesTheLanguageParameter) {
  const struct {
    const char* param;
    const char* current;
  } cases[] = {
      {"fr", "fr"}, {"kr", "kr"}, {"pt_BR", "pt"}, {"sv", "en"}, {"ja", "en"}, {"", "en"},
      {nullptr, "en"},
  };
  for (const auto& c : cases) {
    // Starts from Italian, so that a rejected parameter is seen to fall back to English and not to
    // keep the language in use.
    lang_init_with("it");
    lang_init_with(c.param);
    EXPECT_STREQ(lang_current(), c.current) << (c.param ? c.param : "null");
  }
}

TEST_F(Lang, PrinterLanguageOfTheCurrentLanguage) {
  const struct {
    const char* code;
    uint8_t printer;
  } cases[] = {
      {"en", 1}, {"fr", 2}, {"de", 3}, {"es", 4}, {"it", 5},
      {"pt", 12}, {"zh", 16}, {"cn", 17}, {"kr", 21}, {"jp", 0},
  };
  for (const auto& c : cases) {
    // Every code in the table is selectable, so the call always switches and the number belongs to
    // this row.
    lang_select(c.code);
    EXPECT_EQ(lang_printer_code(), c.printer) << c.code;
  }
}

TEST_F(Lang, SelectByMapRow) {
  const struct {
    int row;
    int selected;
    const char* current;
  } cases[] = {
      {3, 1, "de"}, {6, 0, "de"}, {11, 0, "de"}, {27, 1, "jp"}, {25, 1, "en"},
      {0, 0, "en"}, {15, 0, "en"}, {-1, 0, "en"}, {kLangMapRows, 0, "en"},
  };
  // The rows build on each other: 6 and 11 are refused and leave the German chosen by row 3, and
  // those after 25 leave English. The last one, kLangMapRows, is the first number past the end.
  for (const auto& c : cases) {
    EXPECT_EQ(lang_select_index(c.row), c.selected) << c.row;
    EXPECT_STREQ(lang_current(), c.current) << c.row;
  }
}

TEST(LangWide, BytesOfSixteenBitText) {
  const uint16_t abc[] = {'a', 0x65E5, 'c', 0};
  const uint16_t empty[] = {0};
  // Three units of two bytes make 6; the closing zero is not counted.
  EXPECT_EQ(wide_text_bytes16(abc), 6u);
  EXPECT_EQ(wide_text_bytes16(empty), 0u);
  EXPECT_EQ(wide_text_bytes16(nullptr), 0u);
}

}  // namespace
