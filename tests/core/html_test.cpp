// The one escaper for outside text in pages.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/html.h"

// Writes outside text and table heads into fixed buffers through TextBuf and compares the whole
// result. Null text gives an empty string.
TEST(Html, EscaperWritesEntitiesAndCountsSourceCharacters) {
  struct Case {
    const char* text;
    size_t max;
    const char* want;
  } cases[] = {
      {"<a href=\"x\">Tom & 'Jerry'</a>", SIZE_MAX,
       "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;"},
      {"a<b>c", 2, "a&lt;"},  // the limit counts characters read, not written
      {"plain", 0, ""},
      {nullptr, SIZE_MAX, ""},
  };
  // Each row gets a fresh buffer, because output is appended to what the TextBuf already holds.
  for (const Case& c : cases) {
    char buffer[128];
    TextBuf out(buffer, sizeof buffer);
    page_put_html_max(out, c.text, c.max);
    EXPECT_STREQ(out.c_str(), c.want) << (c.text ? c.text : "(null)");
  }
}

TEST(Html, TableHeadWritesOneCellPerWidth) {
  // The 0 ends the list of widths and makes no cell.
  static const int kWidths[] = {10, 200, 0};
  char buffer[64];
  TextBuf out(buffer, sizeof buffer);
  html_table_head(out, kWidths);
  // Null widths add nothing, so the text below is from the first call alone.
  html_table_head(out, nullptr);
  EXPECT_STREQ(out.c_str(), "<TR><TH WIDTH=10><TH WIDTH=200></TR>");
}
