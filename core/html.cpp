// Escaping writers for outside text and the table heading.
#include "core/html.h"

#include <cstdint>

// Escapes outside text for pages one character at a time, writing either the entity or the
// character itself, and writes a table's heading row from a zero-terminated width list.
const char* html_entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

// max counts characters read, not written: "<b" with max 1 gives "&lt;". Null text writes nothing.
void page_put_html_max(TextBuf& out, const char* text, size_t max) {
  for (size_t i = 0; text && i < max && text[i]; ++i) {
    const char* entity = html_entity(text[i]);
    if (entity) {
      out.puts(entity);
    } else {
      out.printf("%c", text[i]);
    }
  }
}

void page_put_html(TextBuf& out, const char* text) { page_put_html_max(out, text, SIZE_MAX); }

void html_table_head(TextBuf& out, const int* widths) {
  if (!widths) return;
  out.puts("<TR>");
  for (; *widths; ++widths) out.printf("<TH WIDTH=%d>", *widths);
  out.puts("</TR>");
}
