// The bounded page appender: escaping, flushing and the clean cut.
#include "web/page_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Sink {
  std::string sent;
  int calls = 0;
  bool fail = false;
};

int to_sink(void* context, const char* data, size_t len) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->fail) return 0;
  sink->sent.append(data, len);
  ++sink->calls;
  return 1;
}

}  // namespace

TEST(PageWriterTest, EscapesOutsideTextOnly) {
  char buf[128];
  PageWriter out(buf, sizeof buf);
  out.puts("<b>").html("a<script>\"x\"&'y'").html_max("<<<<", 2).html_max("ab<cdef", 4).printf("%d", 7);
  EXPECT_EQ(std::string(out.data(), out.length()),
            "<b>a&lt;script&gt;&quot;x&quot;&amp;&#39;y&#39;&lt;&lt;ab&lt;c7");
}

// A page that would outgrow the buffer without a connection is cut before
// the piece that does not fit, and the bytes after the buffer stay as they
// were (the query area lives there).
TEST(PageWriterTest, CutsCleanlyAndNeverWritesPastTheBuffer) {
  char area[32 + 8];
  memset(area, 'Q', sizeof area);
  PageWriter out(area, 32);
  out.puts("0123456789").puts("0123456789");
  out.printf("%s", "this piece is too long");
  out.puts("ok");
  out.html("&&&&&&&&");
  EXPECT_TRUE(out.cut());
  EXPECT_EQ(std::string(out.data(), out.length()), "01234567890123456789");
  EXPECT_EQ(std::string(area + 32, 8), "QQQQQQQQ");
}

TEST(PageWriterTest, FlushesToTheConnectionAndKeepsEveryByte) {
  char area[16 + 4];
  memset(area, 'Q', sizeof area);
  Sink sink;
  PageWriter out(area, 16, to_sink, &sink);
  std::string want;
  for (int i = 0; i < 20; ++i) {
    out.printf("line %d;", i);
    want += "line " + std::to_string(i) + ";";
  }
  std::string big(100, 'x');
  out.write(big.data(), big.size());
  want += big;
  EXPECT_FALSE(out.cut());
  EXPECT_GT(sink.calls, 1);
  EXPECT_EQ(sink.sent + std::string(out.data(), out.length()), want);
  EXPECT_EQ(out.total(), want.size());
  EXPECT_EQ(std::string(area + 16, 4), "QQQQ");
}

TEST(PageWriterTest, AFailedFlushCutsThePage) {
  char area[8];
  Sink sink;
  sink.fail = true;
  PageWriter out(area, sizeof area, to_sink, &sink);
  out.puts("12345678").puts("9");
  EXPECT_TRUE(out.cut());
  out.puts("more");
  EXPECT_EQ(std::string(out.data(), out.length()), "12345678");
}
