// HTML helpers of the page skeleton.
#include "web/html.h"

void html_table_head(TextBuf& out, const int* widths) {
  if (!widths) return;
  out.puts("<TR>");
  for (; *widths; ++widths) out.printf("<TH WIDTH=%d>", *widths);
  out.puts("</TR>");
}
