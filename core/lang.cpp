// Localized texts and the current user-interface language.
#include "core/lang.h"

#include <cstring>

#include "core/params.h"
#include "core/ui_text_ids.h"

namespace {

constexpr const char* kTextIdOverrun = "idOverrun";

constexpr int ui_index_of(const char* code) {
  for (int i = 0; i < kUiLanguageCount; ++i)
    if (code[0] == ui_languages[i].code[0] && code[0] && code[1] == ui_languages[i].code[1])
      return i;
  return -1;
}

constexpr LangMapRow lang_row(const char* code, uint8_t printer_language) {
  return {ui_index_of(code), {code[0], code[0] ? code[1] : '\0', '\0'}, printer_language};
}

// One byte per character for printers. Characters beyond U+00FF have no
// Latin-1 byte; Roman-8 has a few of them.
constexpr char kLatin1Missing = '?';
constexpr uint8_t kRoman8Missing = 0xFF;

struct Roman8Char {
  uint16_t code_point;
  uint8_t byte;
};

// Every character that has a Roman-8 byte. Printers get 0xAF (the lira sign)
// for the pound sign, 0xF6 for the soft hyphen and a plain "x" for the
// multiplication sign; everything missing here, the no-break space included,
// becomes kRoman8Missing.
constexpr Roman8Char kRoman8[] = {
    {0x00A1, 0xB8}, {0x00A2, 0xBF}, {0x00A3, 0xAF}, {0x00A4, 0xBA},  // ¡ ¢ £ ¤
    {0x00A5, 0xBC}, {0x00A7, 0xBD}, {0x00A8, 0xAB}, {0x00AA, 0xF9},  // ¥ § ¨ ª
    {0x00AB, 0xFB}, {0x00AD, 0xF6}, {0x00AF, 0xB0}, {0x00B0, 0xB3},  // « shy ¯ °
    {0x00B1, 0xFE}, {0x00B4, 0xA8}, {0x00B5, 0xF3}, {0x00B6, 0xF4},  // ± ´ µ ¶
    {0x00B7, 0xF2}, {0x00BA, 0xFA}, {0x00BB, 0xFD}, {0x00BC, 0xF7},  // · º » ¼
    {0x00BD, 0xF8}, {0x00BE, 0xF5}, {0x00BF, 0xB9},                  // ½ ¾ ¿
    {0x00C0, 0xA1}, {0x00C1, 0xE0}, {0x00C2, 0xA2}, {0x00C3, 0xE1},  // À Á Â Ã
    {0x00C4, 0xD8}, {0x00C5, 0xD0}, {0x00C6, 0xD3}, {0x00C7, 0xB4},  // Ä Å Æ Ç
    {0x00C8, 0xA3}, {0x00C9, 0xDC}, {0x00CA, 0xA4}, {0x00CB, 0xA5},  // È É Ê Ë
    {0x00CC, 0xE6}, {0x00CD, 0xE5}, {0x00CE, 0xA6}, {0x00CF, 0xA7},  // Ì Í Î Ï
    {0x00D0, 0xE3}, {0x00D1, 0xB6}, {0x00D2, 0xE8}, {0x00D3, 0xE7},  // Ð Ñ Ò Ó
    {0x00D4, 0xDF}, {0x00D5, 0xE9}, {0x00D6, 0xDA}, {0x00D7, 'x'},   // Ô Õ Ö ×
    {0x00D8, 0xD2}, {0x00D9, 0xAD}, {0x00DA, 0xED}, {0x00DB, 0xAE},  // Ø Ù Ú Û
    {0x00DC, 0xDB}, {0x00DD, 0xB1}, {0x00DE, 0xF0}, {0x00DF, 0xDE},  // Ü Ý Þ ß
    {0x00E0, 0xC8}, {0x00E1, 0xC4}, {0x00E2, 0xC0}, {0x00E3, 0xE2},  // à á â ã
    {0x00E4, 0xCC}, {0x00E5, 0xD4}, {0x00E6, 0xD7}, {0x00E7, 0xB5},  // ä å æ ç
    {0x00E8, 0xC9}, {0x00E9, 0xC5}, {0x00EA, 0xC1}, {0x00EB, 0xCD},  // è é ê ë
    {0x00EC, 0xD9}, {0x00ED, 0xD5}, {0x00EE, 0xD1}, {0x00EF, 0xDD},  // ì í î ï
    {0x00F0, 0xE4}, {0x00F1, 0xB7}, {0x00F2, 0xCA}, {0x00F3, 0xC6},  // ð ñ ò ó
    {0x00F4, 0xC2}, {0x00F5, 0xEA}, {0x00F6, 0xCE}, {0x00F8, 0xD6},  // ô õ ö ø
    {0x00F9, 0xCB}, {0x00FA, 0xC7}, {0x00FB, 0xC3}, {0x00FC, 0xCF},  // ù ú û ü
    {0x00FD, 0xB2}, {0x00FE, 0xF1}, {0x00FF, 0xEF},                  // ý þ ÿ
    {0x0160, 0xEB}, {0x0161, 0xEC}, {0x0178, 0xEE}, {0x0192, 0xBE},  // Š š Ÿ ƒ
    {0x02C6, 0xAA}, {0x02CB, 0xA9}, {0x02DC, 0xAC},                  // ˆ ˋ ˜
};

// Below this code point Roman-8 and Latin-1 agree.
constexpr unsigned kRoman8First = 0xA0;
constexpr unsigned kLatin1Last = 0xFF;

uint8_t current_language = 0;  // index into ui_languages
char text_8bit[kText8BitBufferSize];

char roman8_byte(unsigned code_point) {
  for (const Roman8Char& c : kRoman8)
    if (c.code_point == code_point) return static_cast<char>(c.byte);
  return static_cast<char>(kRoman8Missing);
}

char byte_8bit(unsigned code_point, int mode) {
  if (mode == kTextRoman8 && code_point >= kRoman8First) return roman8_byte(code_point);
  return code_point <= kLatin1Last ? static_cast<char>(code_point) : kLatin1Missing;
}

const LangMapRow* current_row() {
  for (const LangMapRow& row : lang_map)
    if (row.ui_index == current_language) return &row;
  return nullptr;
}

}  // namespace

constexpr LangMapRow lang_map[kLangMapRows] = {
    lang_row("", 0),    lang_row("en", 1),  lang_row("fr", 2),  lang_row("de", 3),
    lang_row("es", 4),  lang_row("it", 5),  lang_row("sv", 6),  lang_row("da", 7),
    lang_row("no", 8),  lang_row("nl", 9),  lang_row("fi", 10), lang_row("ja", 11),
    lang_row("pt", 12), lang_row("pl", 13), lang_row("tr", 14), lang_row("??", 15),
    lang_row("zh", 16), lang_row("cn", 17), lang_row("ru", 18), lang_row("cs", 19),
    lang_row("hu", 20), lang_row("kr", 21), lang_row("th", 22), lang_row("iw", 23),
    lang_row("??", 24), lang_row("en", 25), lang_row("??", 26), lang_row("jp", 0),
};

const char* ui_text(int id, int mode, int limit) {
  const char* text = kTextIdOverrun;
  if (id >= 0 && id < kUiTextCount) {
    const char* const* row = &ui_texts[id * kUiLanguageCount];
    text = row[current_language][0] ? row[current_language] : row[0];
  }
  if (mode == kTextLatin1 || mode == kTextRoman8) return ui_text_8bit(text, limit, mode);
  return text;
}

const char* ui_text_8bit(const char* text, int limit, int mode) {
  size_t max = sizeof text_8bit - 1;
  if (limit > 0 && static_cast<size_t>(limit) < max) max = static_cast<size_t>(limit);
  const auto* in = reinterpret_cast<const unsigned char*>(text ? text : "");
  size_t out = 0;
  while (*in && out < max) {
    unsigned lead = in[0];
    if (lead < 0x80) {
      text_8bit[out++] = static_cast<char>(lead);
      in += 1;
      continue;
    }
    if (lead >= 0xE0 && lead <= 0xF7) {  // three or four bytes: not one byte wide
      text_8bit[out++] = '?';
      break;
    }
    // 0xC0 and 0xC1 would be overlong forms of ASCII (a hidden NUL, say).
    if (lead < 0xC2 || lead > 0xDF || (in[1] & 0xC0) != 0x80) break;
    text_8bit[out++] = byte_8bit(((lead & 0x1Fu) << 6) | (in[1] & 0x3Fu), mode);
    in += 2;
  }
  text_8bit[out] = '\0';
  return text_8bit;
}

const char* ui_text_8bit_len(int id, int limit) { return ui_text(id, kTextLatin1, limit); }

const char* ui_text_bidir() { return ui_text(kTextBidirectional); }

const char* ui_text_unidir() { return ui_text(kTextUnidirectional); }

size_t wide_text_bytes16(const uint16_t* text) {
  size_t units = 0;
  while (text && text[units]) ++units;
  return units * sizeof *text;
}

void lang_init_with(const char* language_param) {
  int index = language_param ? ui_index_of(language_param) : -1;
  current_language = static_cast<uint8_t>(index < 0 ? 0 : index);
}

const char* lang_select(const char* code) {
  const LangMapRow* before = current_row();
  for (const LangMapRow& row : lang_map) {
    if (code && row.ui_index >= 0 && std::strcmp(row.code, code) == 0) {
      current_language = static_cast<uint8_t>(row.ui_index);
      break;
    }
  }
  return before ? before->code : nullptr;
}

int lang_select_index(int row) {
  if (row < 0 || row >= kLangMapRows || lang_map[row].ui_index < 0) return 0;
  current_language = static_cast<uint8_t>(lang_map[row].ui_index);
  return 1;
}

const char* lang_current() {
  const LangMapRow* row = current_row();
  return row ? row->code : "";
}

unsigned lang_index() { return current_language; }

uint8_t lang_printer_code() {
  const LangMapRow* row = current_row();
  return row ? row->printer_language : 0;
}

int lang_code_ok(const char* text) { return text && ui_index_of(text) >= 0 ? 1 : 0; }

void lang_init() { lang_init_with(param_values.language); }
