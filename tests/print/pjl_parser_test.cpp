// The PJL parser fed the replies a printer sends: status bits, split and
// joined replies, page counts, toner, trays and media, the refused asset
// numbers (set by a client or reported by the printer).
#include <gtest/gtest.h>

#include <string>

#include "print/ports/pjl_parser.h"
#include "print/print_fixture.h"

namespace {

struct Parser {
  PJL_Parser* p = new PJL_Parser(nullptr, 1, false);
  ~Parser() { delete p; }
  void feed(const std::string& s) {
    IoBuffer v = IoBuffer::view(s.data(), static_cast<int32_t>(s.size()));
    p->input(&v);
  }
  std::string text(int item) {
    char buf[600] = {};
    PjlControlText t = {buf, sizeof buf};
    return p->control(0, item, reinterpret_cast<intptr_t>(&t)) == 0 ? std::string(buf, t.length) : "-";
  }
  int word(int item) {
    int w = -99;
    return p->control(0, item, reinterpret_cast<intptr_t>(&w)) == 0 ? w : -1;
  }
};

TEST(PjlParser, StatusCodesGiveStatusBits) {
  struct Case {
    const char* reply;
    uint16_t status;
  } cases[] = {
      {"@PJL INFO STATUS\r\nCODE=40021\r\nONLINE=FALSE\r\n\f", 0x4088},
      {"@PJL USTATUS DEVICE\r\nCODE=41002\r\nONLINE=TRUE\r\n\f", 0x1002},
      {"@PJL USTATUS DEVICE\r\nCODE=10001\r\nCODE2=16012\r\nONLINE=TRUE\r\n\f", 0x2},
      {"@PJL USTATUS DEVICE\r\nCODE=42101\r\n\f", 0x1},
      {"@PJL USTATUS DEVICE\r\nCODE=40000\r\n\f", 0x0},
      // Codes of a stopping class that no row names: not ready.
      {"@PJL USTATUS DEVICE\r\nCODE=43301\r\nONLINE=TRUE\r\n\f", 0x8000},
      {"@PJL USTATUS DEVICE\r\nCODE=50003\r\nONLINE=TRUE\r\n\f", 0x100},
      {"@PJL USTATUS DEVICE\r\nCODE=10001\r\nCODE2=44001\r\n\f", 0x1},
  };
  for (const Case& c : cases) {
    Parser t;
    t.feed(c.reply);
    EXPECT_EQ(t.p->status, c.status) << c.reply;
  }
}

TEST(PjlParser, ReplyIsParsedOnlyOnceItsFormFeedArrives) {
  Parser t;
  t.feed("@PJL INFO STATUS\r\nCODE=40021\r\n");
  EXPECT_EQ(t.p->code, 0);
  t.feed("ONLINE=TRUE\r\n\f@PJL INFO PAGECOUNT\r\nPAGECOUNT = 1234\r\n\f");
  EXPECT_EQ(t.p->code, 40021);
  EXPECT_EQ(t.p->page_counter, 1234);
  EXPECT_EQ(t.text(kPjlCtlCode), "40021");
  EXPECT_EQ(t.text(kPjlCtlOnline), "TRUE");
}

TEST(PjlParser, JobKeepsTheLargerPageCount) {
  Parser t;
  t.feed("@PJL USTATUS JOB\r\nEND\r\nNAME=\"NoJoBiD\"\r\nPAGES=3\r\n\f");
  EXPECT_EQ(t.p->page_counter, 3);
  t.feed("@PJL USTATUS PAGE\r\n5\r\n\f@PJL USTATUS JOB\r\nEND\r\nNAME=\"NoJoBiD\"\r\nPAGES=3\r\n\f");
  EXPECT_EQ(t.p->page_counter, 8);  // the printer's 5 pages, not the job's 3
}

TEST(PjlParser, ConfigurationTonerAndPanel) {
  Parser t;
  t.feed("@PJL INFO CONFIG\r\nIN TRAYS [3 TABLE]\r\n\t\tNAME\tSIZE\tLEVEL\r\n\t\tTRAY1\tA4\t100\r\n"
         "\t\tTRAY2\tLETTER\t50\r\nOUT TRAYS [1 ENUMERATED]\r\n\tUPPER\r\nMEMORY=65536\r\n"
         "DISPLAY LINES=2\r\nDISPLAY CHARACTER SIZE=5\r\nSERIAL NUMBER=\"AB 12\"\r\nDEVICE\r\n\f"
         "@PJL INFO KCONFIG\r\nBLACK TONER LEVEL=LOW\r\n\f"
         "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READYOFFLINE\"\r\nONLINE=TRUE\r\n\f");
  EXPECT_EQ(t.p->config_seen, 1);
  EXPECT_EQ(t.text(kPjlCtlSerial), "AB12");
  EXPECT_EQ(t.word(81), 65536);
  EXPECT_EQ(t.p->black_toner, 5);
  EXPECT_EQ(t.p->in_tray_count, 2);
  EXPECT_EQ(t.text(100), "TRAY1");
  EXPECT_EQ(t.text(101), "TRAY2");
  EXPECT_EQ(t.text(102), "-");
  EXPECT_EQ(t.text(111), "Cassette 1");
  EXPECT_EQ(t.text(120), "UPPER");
  EXPECT_EQ(t.text(kPjlCtlDisplay), "READY/OFFLI");
}

TEST(PjlParser, HugeTonerCapacitySaturates) {
  Parser t;
  t.feed("@PJL INQUIRE KTONERCAPACITY\r\n333333333333\r\n\f@PJL INFO KCONFIG\r\nBLACK TONER LEVEL=50\r\n\f");
  EXPECT_GT(t.p->toner_capacity, 0);
  EXPECT_GT(t.word(kPjlCtlTonerLevel), 0);
}

TEST(PjlParser, MediaTypesAndTrayMedia) {
  Parser t;
  t.feed("@PJL INFO VARIABLES\r\nMEDIATYPE=PLAIN [2 ENUMERATED]\r\n\tPLAIN\r\n\tTHICK\r\n\f"
         "@PJL INFO KVARIABLES\r\nKTHICKWEIGHT=HEAVY\r\n\f"
         "@PJL INFO KINTRAYSTATUS\r\nIN TRAY STATUS [2 TABLE]\r\n\t\tA\tB\tC\tD\r\n\t\tT1\tA4\tTHICK\tEMPTY\r\n\f");
  char name[32];
  EXPECT_EQ(t.p->media_type_count, 2);
  t.p->media_type(2, name, sizeof name);
  EXPECT_STREQ(name, "THICK");
  EXPECT_EQ(t.p->media_weight_class(2), 1);
  EXPECT_EQ(t.p->tray_media_index(1), 2);
}

TEST(PjlParser, AssetNumberWithQuoteOrControlIsRefused) {
  for (std::string bad : {"A\"B", "A\r\nB", "A\x1b" "B"}) {
    Parser t;
    PjlControlText in = {bad.data(), static_cast<int>(bad.size())};
    EXPECT_EQ(t.p->control(0, kPjlCtlSetCassette, reinterpret_cast<intptr_t>(&in)), -1);
    EXPECT_EQ(t.p->cassette.len, 0u) << bad;
  }
}

// The printer's own asset number is sent back in DEFAULT KASSETNUM: a text
// that could break out of that quoted value is not kept.
TEST(PjlParser, AssetNumberFromThePrinterWithQuoteOrControlIsNotKept) {
  const struct {
    std::string value;
    std::string kept;
  } cases[] = {
      {"AB-12 x", "AB-12 x"}, {"A\"B", ""},   {"A\x1b" "E@PJL", ""},
      {"A\tB", ""},          {"AB\x7f", ""}, {"A\nB", "A"},
      {"0123456789abcdefgh\"", "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    Parser t;
    t.feed("@PJL DINQUIRE KASSETNUM\r\nOLD\r\n\f@PJL DINQUIRE KASSETNUM\r\n" + c.value + "\r\n\f");
    EXPECT_EQ(std::string(t.p->cassette.text, t.p->cassette.len), c.kept) << c.value;
  }
}

TEST(PjlParser, ReplyBeyondTheBufferIsCutNotOverrun) {
  Parser t;
  t.feed("@PJL INFO STATUS\r\nDISPLAY=\"" + std::string(20000, 'x'));
  t.feed("\"\r\n\f@PJL INFO PAGECOUNT\r\n77\r\n\f");
  EXPECT_EQ(t.p->page_counter, 0);  // the second reply was beyond the buffer
  t.feed("@PJL INFO PAGECOUNT\r\n77\r\n\f");
  EXPECT_EQ(t.p->page_counter, 77);
}

TEST(PjlParser, TrayTableIsHtmlWithThePrintersTextEscaped) {
  char out[512];
  PJL_Parser::table_html(out, sizeof out, "\tTray\tSize\n\tT1\t<b>A4&\"\"</b>\n");
  std::string html = out;
  EXPECT_NE(html.find("<TH> Tray<TH> Size"), std::string::npos) << html;
  EXPECT_NE(html.find("<TD> &lt;b&gt;A4&amp;&quot;&quot;&lt;/b&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
}

class PjlTrayTest : public PrintTest {};

// The tray level answers at once from what the parser knows; the parser's
// own task asks the printer. A printer that leaves the in-tray status
// unanswered (as it leaves INFO CONFIG unanswered here) is not asked again
// for a minute: an SNMP walk reads every tray variable.
TEST_F(PjlTrayTest, TrayLevelAnswersAtOnceAndTheParsersTaskAsksThePrinter) {
  port->complete_at_once = true;
  PJL_Parser::in_tray_status_tick = 0;
  auto* parser = new PJL_Parser(port, 0);  // the port owns it
  struct Answer {
    int result, level;
    Ticks took;
  };
  std::vector<Answer> answers;
  auto ask = [&] {
    spawn([&] {
      int level = -99;
      Ticks start = ticks_now();
      int result = parser->control(0, kPjlCtlTrayEmpty, reinterpret_cast<intptr_t>(&level));
      answers.push_back({result, level, ticks_now() - start});
    });
    advance(400);
  };
  auto tray_requests = [&] {
    size_t n = 0;
    for (size_t at = 0; (at = port->printed.find("INFO KINTRAYSTATUS", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ask();
  EXPECT_EQ(tray_requests(), 1u);
  ask();
  EXPECT_EQ(tray_requests(), 1u);  // not asked again
  advance(6000);
  ask();
  EXPECT_EQ(tray_requests(), 2u);  // asked again a minute later
  ASSERT_EQ(answers.size(), 3u);
  for (const Answer& a : answers) {
    EXPECT_EQ(a.took, 0);  // the caller never waited for the printer
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.level, -1);  // nothing known of the trays
  }
  // Once the printer answers, its trays are known.
  static constexpr char kTrayReply[] =
      "@PJL INFO KINTRAYSTATUS\r\nIN TRAY STATUS [3 TABLE]\r\n\t\tA\tB\tC\tD\r\n\t\tT1\tA4\tPLAIN\tEMPTY\r\n"
      "\t\tT2\tA4\tPLAIN\tOK\r\n\f";
  IoBuffer reply = IoBuffer::view(kTrayReply, sizeof kTrayReply - 1);
  parser->input(&reply);
  int level = -99, level2 = -99;
  spawn([&] {
    parser->control(0, kPjlCtlTrayEmpty, reinterpret_cast<intptr_t>(&level));
    parser->control(0, kPjlCtlTrayEmpty + 1, reinterpret_cast<intptr_t>(&level2));
  });
  advance(1);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(level2, -3);  // paper in it, how much unknown
  // Its configuration at last lets the start-up task finish.
  static constexpr char kConfig[] = "@PJL INFO CONFIG\r\nMEMORY=65536\r\nDEVICE\r\n\f";
  IoBuffer config = IoBuffer::view(kConfig, sizeof kConfig - 1);
  parser->input(&config);
  advance(100);
}

// A parser whose port's status word comes from elsewhere (an IEEE 1284.4
// transport carries it) still asks the printer for its status reports:
// they tell a cancel at the printer of a job it reports. It keeps nothing
// else of them.
TEST_F(PjlTrayTest, AParserOnATransportAsksForStatusReportsForTheCancel) {
  port->complete_at_once = true;
  auto* parser = new PJL_Parser(port, 0);  // the port owns it
  static constexpr char kConfig[] = "@PJL INFO CONFIG\r\nMEMORY=65536\r\nDEVICE\r\n\f";
  IoBuffer config = IoBuffer::view(kConfig, sizeof kConfig - 1);
  parser->input(&config);
  advance(200);
  EXPECT_NE(port->printed.find("@PJL USTATUS DEVICE = ON"), std::string::npos) << port->printed;
  EXPECT_NE(port->printed.find("@PJL USTATUS JOB = ON"), std::string::npos) << port->printed;
  static constexpr char kJam[] = "@PJL USTATUS DEVICE\r\nCODE=42101\r\nONLINE=FALSE\r\n\f";
  IoBuffer jam = IoBuffer::view(kJam, sizeof kJam - 1);
  parser->input(&jam);
  EXPECT_EQ(parser->status, 0);
  EXPECT_EQ(parser->code, 0);
}

// Page counts go to the job the printer's job end names: an end for a job
// this parser never saw start leaves the others' records, and an end that
// names a later job takes the older records with it.
TEST_F(PjlTrayTest, JobEndGoesToTheJobItNames) {
  job_list_load();
  PrintJob* jobs[2];
  for (PrintJob*& j : jobs) {
    j = job_take();
    job_init(j, 0);
    job_queue(j, 0);
  }
  Parser t;
  auto start = [&](int id) { t.feed("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"JoBiD: " + std::to_string(id) + "\"\r\n\f"); };
  auto end = [&](int id, int pages) {
    t.feed("@PJL USTATUS JOB\r\nEND\r\nNAME=\"JoBiD: " + std::to_string(id) + "\"\r\nPAGES=" +
           std::to_string(pages) + "\r\n\f");
  };
  start(jobs[0]->id);
  end(jobs[0]->id + 100, 7);  // a job sent before a restart
  EXPECT_EQ(jobs[0]->pages, 0);
  EXPECT_EQ(t.p->page_counter, 7);
  end(jobs[0]->id, 2);
  EXPECT_EQ(jobs[0]->pages, 2);
  EXPECT_EQ(t.p->page_counter, 9);
  start(jobs[0]->id);
  start(jobs[1]->id);
  end(jobs[1]->id, 4);  // the first one's end was lost
  EXPECT_EQ(jobs[1]->pages, 4);
  EXPECT_EQ(t.p->page_counter, 13);
  t.feed("@PJL USTATUS PAGE\r\n3\r\n\f");  // no job in the ring any more
  EXPECT_EQ(jobs[1]->pages, 4);
}

}  // namespace

