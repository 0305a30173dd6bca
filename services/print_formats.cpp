// The document formats the printers take, and the command-set words that
// decide them.
#include "services/print_formats.h"

#include <strings.h>

#include <cstring>

// The rows must number kPrintFormatCount: a missing one would be filled with a null mime, which
// print_format_find would hand to strcasecmp.
const PrintFormat kPrintFormats[kPrintFormatCount] = {
    {"text/plain", nullptr},
    {"application/octet-stream", nullptr},
    {"application/postscript", "POSTSCRIPT"},
    {"application/pdf", "PDF"},
    {"application/vnd.hp-PCL", "PCL"},
    {"application/vnd.hp-PCLXL", "PCLXL"},
};

bool command_set_has(const char* set, const char* word) {
  size_t n = strlen(word);
  for (const char* p = set; *p;) {
    while (*p == ' ' || *p == ',') ++p;
    // Only commas part entries, and an entry must match whole: "PCLXL" or "PCL 5e" does not count
    // as "PCL".
    size_t length = strcspn(p, ",");
    while (length > 0 && p[length - 1] == ' ') --length;
    if (length == n && strncasecmp(p, word, n) == 0) return true;
    p += strcspn(p, ",");
  }
  return false;
}

bool print_format_taken(const PrintFormat& format, const char* command_set) {
  if (!format.command_word) return true;
  return command_set && command_set_has(command_set, format.command_word);
}

// The whole string is compared, so a type with parameters, such as "text/plain; charset=utf-8",
// finds no row.
const PrintFormat* print_format_find(const char* mime) {
  for (const PrintFormat& format : kPrintFormats)
    if (strcasecmp(format.mime, mime) == 0) return &format;
  return nullptr;
}
