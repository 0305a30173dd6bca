// What the printer-slot card reads from the printer's "@BDC ST" status
// text: status flags and state name, the packed status word, paper sources
// and capacities of the "IG:" list, and the counter field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "print/ports/epson_status.h"
#include "print/ports/epson_typeb.h"
#include "print/ports/epson_typeb_text.h"

namespace {

int len(const std::string& s) { return static_cast<int>(s.size()); }

}  // namespace

TEST(EpsonStatusText, FlagsAndStateNames) {
  struct Case {
    const char* text;
    uint32_t flags;
    const char* state;
  } cases[] = {
      {"@BDC ST\r\nST:05;ER:00;", 0x80, "pause"},
      {"@BDC ST\r\nST:04;ER:00;WR:00,01;", 0x400, "idle"},
      {"@BDC ST\r\nST:00;ER:04;", 0x81, "error"},
      {"@BDC ST\r\nST:00;ER:01;", 0x0, "error"},
      {"@BDC ST\r\nST:00;ER:02;", 0x88, "error"},
      {"@BDC ST\r\nST:00;ER:06;", 0x82, "error"},
      {"@BDC ST\r\nST:0A;", 0x0, "shutdown"},
      {"@BDC ST\r\nST:0B;", 0x0, "unexpected"},
      {"@BDC ST\r\nER:04;", 0x0, "unknown"},
  };
  for (const Case& c : cases) {
    EpsonStatus s = epson_status_flags(c.text, len(c.text));
    EXPECT_EQ(s.flags, c.flags) << c.text;
    EXPECT_STREQ(s.state, c.state) << c.text;
  }
}

TEST(EpsonStatusText, StatusWordPacksEachNumberOr255) {
  std::string full = "ST:02;ER:10;WR:03,07;";
  EXPECT_EQ(epson_status_word(full.data(), len(full)), 0x02u | 10u << 8 | 7u << 16 | 3u << 24);
  std::string bare = "ST:04;";
  EXPECT_EQ(epson_status_word(bare.data(), len(bare)), 0x04u | 0xFFu << 8 | 0xFFu << 16 | 0xFFu << 24);
}

// An error number of three digits does not fit its byte: it must read back
// as an error no row names ("Unknown error"), not as none (255) or as the
// number's low byte (256 would be 0, no error).
TEST(EpsonStatusText, NumbersTooLargeForTheirByteReadAsUnknown) {
  struct Case {
    const char* text;
    int st, er;
    const char* alert;
  } cases[] = {
      {"ST:00;ER:254;", 0, 254, "Unknown error"},
      {"ST:00;ER:255;", 0, 254, "Unknown error"},
      {"ST:00;ER:256;", 0, 254, "Unknown error"},
      {"ST:00;ER:300;", 0, 254, "Unknown error"},
      {"ST:00;ER:999;", 0, 254, "Unknown error"},
      {"ST:FF;ER:04;", 254, 4, "Remove the paper"},
      {"ST:00;ER:04;", 0, 4, "Remove the paper"},
  };
  for (const Case& c : cases) {
    EpsonStatusWord w = epson_status_word_split(epson_status_word(c.text, len(c.text)));
    EXPECT_EQ(w.st, c.st) << c.text;
    EXPECT_EQ(w.er, c.er) << c.text;
    EXPECT_STREQ(kEpsonAlerts[epson_alert_row(w.st, w.er, w.wr_second + 256 * w.wr_first)].description, c.alert)
        << c.text;
  }
}

TEST(EpsonStatusText, PaperSourcesAndCapacities) {
  std::string text = "ST:04;IG:0205,0B0A,FF00;";
  EXPECT_STREQ(epson_paper_source(text.data(), len(text), 0), "Sheet feeder bin 1");
  EXPECT_STREQ(epson_paper_source(text.data(), len(text), 1), "Tractor front");
  EXPECT_STREQ(epson_paper_source(text.data(), len(text), 2), "Unknown");
  EXPECT_EQ(epson_paper_source(text.data(), len(text), 3), nullptr);
  EXPECT_EQ(epson_tray_capacity(text.data(), len(text), 0), 5000);
  EXPECT_EQ(epson_tray_capacity(text.data(), len(text), 1), 10000);
  EXPECT_EQ(epson_tray_capacity(text.data(), len(text), 4), -2);
}

TEST(EpsonStatusText, FieldsAreReadWithinTheTextsLength) {
  // The same bytes cut before the value: nothing is read past the cut.
  std::string text = "ST:05;IG:02";
  EXPECT_EQ(epson_fields(text.data(), 3).st, -1);
  EXPECT_EQ(epson_paper_source(text.data(), len(text) - 2, 0), nullptr);
  uint32_t counter = 0;
  std::string cd = "CD:01xxxxxx0000ABCD;";
  EXPECT_EQ(epson_counter(cd.data(), len(cd), &counter), 1);
  EXPECT_EQ(counter, 0xABCDu);
  EXPECT_EQ(epson_counter(cd.data(), len(cd) - 6, &counter), 0);
}
