// The EPSON status reader against a scripted printer, the alert rows and the
// interpreter languages.
#include <string>

#include "print/ports/epson_status.h"
#include "print/print_fixture.h"

namespace {

// wr joins the two warning numbers as wr_second + 256 * wr_first. A byte of 255 means that number
// is missing, so 0xFFFF is a status without warnings.
struct AlertCase {
  int st, er, wr;
  int row;
};

// The rows pin down the precedence: ST 5 gives row 0 whatever stands beside it, then the error
// number decides, and er 255, no error given, leaves the choice to the warning. Errors 1, 8, 13
// and 254 have no row of their own and share row 12.
const AlertCase kAlertCases[] = {
    {5, 0, 0xFFFF, 0},    {5, 255, 0, 0},       {0, 0, 0xFFFF, 1},   {0, 2, 0xFFFF, 2},
    {0, 7, 0xFFFF, 7},    {0, 9, 0xFFFF, 8},    {0, 12, 0xFFFF, 11}, {0, 1, 0xFFFF, 12},
    {0, 8, 0xFFFF, 12},   {0, 13, 0xFFFF, 12},  {0, 254, 0, 12},     {0, 255, 0, 13},
    {0, 255, 1, 14},      {0, 255, 0xFFFF, 16}, {0, 255, 0x0102, 15},
};

TEST(EpsonAlert, RowOfEveryStatusKind) {
  for (const AlertCase& c : kAlertCases) {
    EXPECT_EQ(epson_alert_row(c.st, c.er, c.wr), c.row) << "ST " << c.st << " ER " << c.er << " WR " << c.wr;
  }
  const EpsonAlert& none = kEpsonAlerts[16];
  EXPECT_EQ(none.severity, 0);
  EXPECT_EQ(none.code, 0);
  EXPECT_STREQ(none.description, "");
  EXPECT_STREQ(kEpsonAlerts[0].description, "Paused");
}

TEST(EpsonAlert, StatusWordSplitsIntoItsFourNumbers) {
  // The word is read from its low byte up: 05 is st, 04 is er, FF is wr_second and 01 is wr_first.
  EpsonStatusWord s = epson_status_word_split(0x01FF0405u);
  EXPECT_EQ(s.st, 5);
  EXPECT_EQ(s.er, 4);
  EXPECT_EQ(s.wr_second, 0xFF);
  EXPECT_EQ(s.wr_first, 1);
}

// The first row whose keyword begins the text wins, case included, so a longer keyword must stand
// before its own prefix: ESCPAGECOLOR gets row 7 because that row comes before ESCPAGE at row 9.
TEST(PrtLanguage, FirstKeywordThatBeginsTheText) {
  const struct {
    const char* text;
    int row;
  } cases[] = {{"ESCPAGECOLOR", 7}, {"ESCPAGE", 9},     {"PCLXL2", 16}, {"PCL6", 17}, {"escp2", -1},
               {"EJL", 0},          {"ESCP2E", 5},      {"", -1},       {"Unknown", 22}};
  for (const auto& c : cases) EXPECT_EQ(prt_lang_find(c.text), c.row) << c.text;
  EXPECT_EQ(prt_lang_find(nullptr), -1);
}

constexpr char kEjlPrinter[] = "MFG:EPSON;CMD:EJL,ESCPAGE;MDL:LP-S100;";
constexpr char kBdcPrinter[] = "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:SP R300;";
constexpr char kEjlAnswer[] = "@EJL STATUS CODE=10001;ONLINE;\r\n";

class EpsonReaderTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    port->complete_at_once = true;
  }
  void TearDown() override {
    epson_reader_delete(reader);
    PrintTest::TearDown();
  }
  void printer(const char* id) {
    port->set_device_id(id);
    port->scan_device_id();
    // The mode is already settled when this returns, so the device ID has to be set and scanned
    // first.
    reader = epson_reader_create(port);
  }
  // One query started in a task: its text, result and end land in the
  // callers' variables.
  void start_query(std::string* text, bool* done, int* result = nullptr) {
    // The pointers are captured by value because the task can run on after start_query has
    // returned; the variables behind them must outlive it.
    spawn([this, text, done, result] {
      uint8_t out[kEpsonCacheSize] = {};
      IoBuffer b = IoBuffer::view(out, 0);
      // The view starts empty with the room of out. Afterwards b.length counts the answer, so a
      // zero byte inside it, as in a sized BDC head, is kept.
      b.capacity = sizeof out;
      int r = epson_reader_query(reader, &b);
      if (result) *result = r;
      text->assign(reinterpret_cast<char*>(out), static_cast<size_t>(b.length));
      *done = true;
    });
  }
  // One query, the clock running until it ends.
  std::string query(int* result = nullptr) {
    std::string text;
    bool done = false;
    start_query(&text, &done, result);
    // The bound turns a query that never ends into a failed check instead of a hang.
    for (int i = 0; i < 400 && !done; ++i) advance(1);
    EXPECT_TRUE(done);
    return text;
  }
  EpsonStatusReader* reader = nullptr;
};

TEST_F(EpsonReaderTest, ModeFollowsTheCommandSet) {
  printer(kEjlPrinter);
  EXPECT_EQ(reader->mode, kEpsonModeEjl);
  printer(kBdcPrinter);
  EXPECT_EQ(reader->mode, kEpsonModeBdc);
  port->maker = kMakerNone;  // a maker the port does not know
  printer("MFG:Acme;CMD:BDC;");
  EXPECT_EQ(reader->mode, kEpsonModeNone);
  EXPECT_EQ(reader->device, nullptr);
}

TEST_F(EpsonReaderTest, EjlLineInTwoPiecesIsReadWholeThenKeptForFailures) {
  printer(kEjlPrinter);
  std::string answer = kEjlAnswer;
  // Only the request with STATUS = 2 is answered, with junk and the first ten bytes, "@EJL STATU".
  // The query must drop what precedes the @ and wait for the rest of the line.
  port->responder = [&](const std::string& bytes) {
    return bytes.find("STATUS = 2") != std::string::npos ? "junk" + answer.substr(0, 10) : std::string();
  };
  std::string text;
  bool done = false;
  start_query(&text, &done);
  advance(20);
  EXPECT_FALSE(done);
  port->inject(answer.substr(10), false);
  for (int i = 0; i < 50 && !done; ++i) advance(1);
  EXPECT_EQ(text, answer);
  EXPECT_NE(port->printed.find("@EJL REQUEST STATUS = 0 \r\n"), std::string::npos);

  port->responder = nullptr;  // the printer falls silent: the last answer stands
  EXPECT_EQ(query(), answer);
}

TEST_F(EpsonReaderTest, SilentPrinterGivesTheFixedText) {
  printer(kBdcPrinter);
  int result = 0;
  EXPECT_EQ(query(&result), std::string(kEpsonFallbackStatus));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(sizeof kEpsonFallbackStatus - 1, 39u);
}

TEST_F(EpsonReaderTest, BdcSizedAnswerEndsAtItsLength) {
  printer(kBdcPrinter);
  std::string body = "ST:04;ER:FF;";
  // Two length bytes follow the tag line, low byte first: the body has 12 characters, so they are
  // 0C 00, and the query leaves out what comes after those 12.
  std::string head = std::string("@BDC ST2\r\n") + static_cast<char>(body.size()) + '\0';
  port->responder = [&](const std::string& bytes) {
    return bytes.find("REMOTE1ST\x02\x00\x00\x01", 0) != std::string::npos ? head + body + "trailing" : std::string();
  };
  EXPECT_EQ(query(), head + body);
}

TEST_F(EpsonReaderTest, SizedAnswerLongerThanTheBufferFallsBack) {
  printer(kBdcPrinter);
  std::string head = std::string("@BDC ST2\r\n") + '\xF0' + '\x01';  // 496 bytes announced
  port->responder = [&](const std::string& bytes) {
    return bytes.size() == 29 ? head + std::string(300, 'x') : std::string();
  };
  EXPECT_EQ(query(), std::string(kEpsonFallbackStatus));
}

TEST_F(EpsonReaderTest, PrinterInErrorOrPortHeldIsNotAsked) {
  printer(kEjlPrinter);
  port->responder = [&](const std::string&) { return std::string(kEjlAnswer); };
  // Both obstacles stop the query before anything is sent, and with no earlier answer kept it
  // gives the fixed text. Once both are cleared, the next query reaches the printer.
  port->status = 0x8000;
  EXPECT_EQ(query(), std::string(kEpsonFallbackStatus));
  EXPECT_TRUE(port->printed.empty());
  port->status = 0;
  port->lock_owner = 7;
  EXPECT_EQ(query(), std::string(kEpsonFallbackStatus));
  EXPECT_TRUE(port->printed.empty());
  port->lock_owner = -1;
  EXPECT_EQ(query(), std::string(kEjlAnswer));
}

TEST_F(EpsonReaderTest, NoOutNoModeNoDeviceGiveZero) {
  printer("MFG:Acme;CMD:PCL;");
  EXPECT_EQ(epson_reader_query(reader, nullptr), 0);
  int result = -1;
  query(&result);
  EXPECT_EQ(result, 0);
}

}  // namespace
