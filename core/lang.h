// Localized texts and the current user-interface language: text lookup by
// id, conversion of UTF-8 texts to one byte per character for printers, and
// the map from two-letter language codes to printer language numbers.
// Main thread only: the current language and the 8-bit buffer are global.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ui_texts.h"

struct UiLanguage {
  const char* code;
  const char* name;
};

// The user-interface languages in column order of the text table.
inline constexpr UiLanguage ui_languages[kUiLanguageCount] = {
    {"en", "English"}, {"de", "Deutsch"},  {"fr", "Français"}, {"es", "Español"},
    {"it", "Italiano"}, {"pt", "Português"}, {"jp", "日本語"},   {"cn", "简体中文"},
    {"zh", "繁體中文"}, {"kr", "한국어"},
};

constexpr int kLangCodeSize = 3;  // two letters and a NUL
constexpr int kLangMapRows = 28;

// A language code with its printer language number; ui_index is the
// matching user-interface language, or -1 when there is none.
struct LangMapRow {
  int ui_index;
  char code[kLangCodeSize];
  uint8_t printer_language;
};

extern const LangMapRow lang_map[kLangMapRows];

// Modes of ui_text() and ui_text_8bit().
constexpr int kTextUtf8 = 0;
constexpr int kTextLatin1 = 1;
constexpr int kTextRoman8 = 2;  // HP Roman-8
constexpr int kTextNoLimit = -1;

// Holds the result of the last 8-bit conversion, NUL included.
constexpr size_t kText8BitBufferSize = 1024;

// The text of id in the current language: the English text when that entry
// is empty, "idOverrun" when id is out of range. Modes kTextLatin1 and
// kTextRoman8 convert it with ui_text_8bit(); any other mode gives UTF-8.
const char* ui_text(int id, int mode = kTextUtf8, int limit = kTextNoLimit);

// Converts UTF-8 to one byte per character (Latin-1, or Roman-8 in mode
// kTextRoman8), at most limit characters when limit > 0. A character of
// three or four UTF-8 bytes gives "?" and ends the text; a malformed sequence
// ends it. The result lives in one static buffer until the next conversion.
const char* ui_text_8bit(const char* text, int limit, int mode);

// ui_text(id) in Latin-1, at most limit characters.
const char* ui_text_8bit_len(int id, int limit);

const char* ui_text_bidir();
const char* ui_text_unidir();

// Bytes of a NUL-terminated text of 16-bit units, terminator excluded.
size_t wide_text_bytes16(const uint16_t* text);

// Selects the language named by the language parameter (its first two
// letters), English when it names none.
void lang_init_with(const char* language_param);
// The same from the `language` parameter (start-up, after the ports).
void lang_init();

// Makes the user-interface language with this code current; an unknown code
// changes nothing. Returns the code that was current before.
const char* lang_select(const char* code);

// Selects the user-interface language of lang_map row `row`, when it has one.
// Returns 1 when it did, 0 otherwise.
int lang_select_index(int row);

// The code of the current language ("" when none).
const char* lang_current();
unsigned lang_index();
uint8_t lang_printer_code();

// 1 when the first two characters of text are a user-interface language code.
int lang_code_ok(const char* text);
