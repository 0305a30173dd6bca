// The document formats the printers take, in one table: IPP's
// document-format-supported and the mDNS TXT key "pdl" are both read from
// it, so a client finds the same list whichever way it asks.
#pragma once

struct PrintFormat {
  const char* mime;          // the MIME media type, as IPP writes it
  const char* command_word;  // the device ID's command-set word it needs; null: always taken
};

constexpr int kPrintFormatCount = 6;
extern const PrintFormat kPrintFormats[kPrintFormatCount];

// Whether the comma-separated command set (CMD of the printer's device ID)
// holds word, case ignored.
bool command_set_has(const char* command_set, const char* word);
// Whether a printer with that command set (null: none known) takes the format.
bool print_format_taken(const PrintFormat& format, const char* command_set);
// The format of that MIME type (case ignored), or null.
const PrintFormat* print_format_find(const char* mime);
