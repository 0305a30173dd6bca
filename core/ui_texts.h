// The table of user-interface texts: one row per text id, one UTF-8 text per
// language column (columns in the order of ui_languages). An empty text means
// that the English text is shown. The rows are written in core/ui_texts.tsv
// and turned into code at build time; read them through ui_text(). The ids
// that code uses are named once, in the table's name column, and come as
// constants from the generated core/ui_text_ids.h.
#pragma once

constexpr int kUiTextCount = 468;
constexpr int kUiLanguageCount = 10;

extern const char* const ui_texts[kUiTextCount * kUiLanguageCount];
