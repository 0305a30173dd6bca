// Logical printers: each processing stage as the printer receives it, the
// framing around a job, names, status texts and the page printing set-up.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "print/print_fixture.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_stack.h"

namespace {

// The hex escape ends at the percent sign. Where a hex digit such as E follows an escape, the
// literals below are split in two, or the digit would become part of the escape.
const std::string kUel = "\x1b%-12345X";

std::string pjl(const char* verb, const std::string& name) {
  return kUel + "@PJL\r\n@PJL " + verb + " NAME=\"" + name + "\"\r\n";
}

// The size check comes first because the subtraction is unsigned and would wrap for an s shorter
// than end.
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// One row of the stage table. Each string in writes goes to the printer in its own lp_print_buffer
// call, which lets a row split a search term between writes. setup is a plain function pointer, so
// its lambdas cannot capture anything.
struct StageCase {
  const char* what;
  void (*setup)(LogicalPrinter&);
  bool pjl;
  int maker;
  // The id appears in the PJL frame as "JoBiD: 7"; kNoJobId gives the name "NoJoBiD" instead.
  int job_id;
  std::vector<std::string> writes;
  std::string expected;
};

void plain(LogicalPrinter&) {}

const StageCase kStageCases[] = {
    {"no processing", plain, false, kMakerNone, 7, {"abc", "\n"}, "abc\n"},
    {"PJL job frame", plain, true, kMakerNone, 7, {"abc"}, pjl("JOB", "JoBiD: 7") + "abc" + pjl("EOJ", "JoBiD: 7")},
    {"PJL without a job id, UEL again for this maker", plain, true, kMakerDromsel, kNoJobId, {"x"},
     pjl("JOB", "NoJoBiD") + kUel + "\r\n" + "x" + pjl("EOJ", "NoJoBiD") + kUel + "\r\n"},
    {"escapes in start and end strings",
     [](LogicalPrinter& lp) {
       // An escape is a backslash and three decimal digits: \027 is the byte 0x1b, and \000 is a
       // real null byte that must reach the printer without ending the string.
       lp.job_start = "\\027E\\000!";
       // \010 is decimal 10, a line feed. \999 does not fit in a byte and \12 has only two digits,
       // so both go out as the text they are.
       lp.job_end = "\\010end\\999\\12";
     },
     false, kMakerNone, 7, {"x"}, std::string("\x1b" "E") + std::string(1, '\0') + "!x\nend\\999\\12"},
    {"only an end string and no data, with PJL", [](LogicalPrinter& lp) { lp.job_end = "END"; }, true, kMakerNone,
     3, {}, "END" + pjl("EOJ", "JoBiD: 3")},
    {"only an end string, after the data", [](LogicalPrinter& lp) { lp.job_end = "END"; }, false, kMakerNone, 3,
     {"abc"}, "abcEND"},
    {"only an end string and no data", [](LogicalPrinter& lp) { lp.job_end = "END"; }, false, kMakerNone, 3, {},
     "END"},
    {"search and replace, a missing replacement is empty",
     [](LogicalPrinter& lp) {
       // Two semicolons separate the terms, and search and replacement pair up by position. "cd"
       // has no partner and is removed, so "abcd" becomes "X".
       lp.search = "ab;;cd";
       lp.replace = "X";
     },
     false, kMakerNone, 7, {"abcd-abcd"}, "X-X"},
    {"a broken partial match keeps what can still start a match",
     [](LogicalPrinter& lp) {
       // In "aaab" the first a is let go and "aab" still matches, giving "a!". At the end "ab" is
       // held over the write; with "abac" behind it, that "ab" goes out and the next four bytes
       // match, giving "ab?".
       lp.search = "aab;;abac";
       lp.replace = "!;;?";
     },
     false, kMakerNone, 7, {"aaab aab ab", "abac"}, "a! ! ab?"},
    {"a term split across writes is replaced",
     [](LogicalPrinter& lp) {
       // The a of the first write is held until b and c arrive, and X replaces all three. The last
       // "ab" never completes and goes out unchanged at the close.
       lp.search = "abc";
       lp.replace = "X";
     },
     false, kMakerNone, 7, {"xa", "b", "cx", "ab"}, "xXxab"},
    {"a partial match at the job's end goes out before the end string",
     [](LogicalPrinter& lp) {
       lp.search = "abc";
       lp.replace = "X";
       lp.job_end = "END";
     },
     false, kMakerNone, 7, {"x", "ab"}, "xabEND"},
    {"a partial match let go at the end passes the later terms and the line ends first",
     [](LogicalPrinter& lp) {
       // The first term decodes to a, b, line feed, c, so the whole data "ab\n" is held as its
       // start. When the job ends it is let go: b still becomes 2 through the second term and the
       // line feed becomes CR LF, giving "a2\r\n".
       lp.search = "ab\\010c;;b";
       lp.replace = "1;;2";
       lp.crlf = 1;
     },
     true, kMakerNone, 7, {"ab", "\n"}, pjl("JOB", "JoBiD: 7") + "a2\r\n" + pjl("EOJ", "JoBiD: 7")},
    {"line ends", [](LogicalPrinter& lp) { lp.crlf = 1; }, false, kMakerNone, 7, {"a\nb\n\n"}, "a\r\nb\r\n\r\n"},
    {"search runs before the line ends",
     [](LogicalPrinter& lp) {
       // The replacement decodes to a bare line feed. It comes out as CR LF only because the
       // line-end stage works on what the replacement left.
       lp.crlf = 1;
       lp.search = "|";
       lp.replace = "\\010";
     },
     false, kMakerNone, 7, {"a|b"}, "a\r\nb"},
    {"hex dump: a full line, then the rest at the close",
     [](LogicalPrinter& lp) { lp.hexdump = 1; }, false, kMakerNone, 7, {"0123456789abcdef", "\x01xyz"},
     "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66   0123456789abcdef\r\n"
     "00000010  01 78 79 7a " + std::string(12 * 3 + 1 + 2, ' ') + ".xyz\f\r"},
    {"ZPL label", [](LogicalPrinter& lp) { lp.trailer_zpl = 1; }, false, kMakerNone, 7, {"a\n\fb"},
     "^XA\r\n^JMA\r\n^JZY\r\n^LH0,0\r\n^XZ\r\n^XA\r\n^FT15,40\r\n^CI0\r\n^ADN,18,10^FD" "a"
     "^FS\r\n^FT15,61\r\n^ADN,18,10^FD" "b" "^PQ1,0,1,Y\r\n^XZ\r\n"},
    {"EPL label", [](LogicalPrinter& lp) { lp.trailer_epl = 1; }, false, kMakerNone, 7, {"a\nb\nc"},
     "N\nA15,24,0,2,1,1,N,\"a\"\nA15,48,0,2,1,1,N,\"b\"\nA15,72,0,2,1,1,N,\"c\"\nP1\n"},
    {"DPL label", [](LogicalPrinter& lp) { lp.trailer_dpl = 1; }, false, kMakerNone, 7, {"a\tb\nc"},
     "\x02M1500\r\x02L\rn\rD11\r121100003700010" "a.b" "\r121100003600010" "c" "\rQ0001\rE\r"},
    {"GS framing", [](LogicalPrinter& lp) { lp.trailer_gs = 1; }, false, kMakerNone, 7, {"a\nb"},
     std::string("\x1d" "68eps{I@") + std::string(3, '\0') + "NetworkStatusSheet" + std::string(46, ' ') +
         "\x1d" "9eps{IN" + std::string(3, '\0') + std::string(1, '\0') + "\x03" "a\nb" + "\x1d" "2eps{IA" +
         std::string(1, '\0')},
};

}  // namespace

class LpTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    // The tests read port->printed straight after run() and never complete a transfer by hand.
    port->complete_at_once = true;
  }
  // A parser for a port that speaks PJL; one that never asked the printer
  // for its job reports, so jobs end at their last byte.
  PJL_Parser* pjl_parser() {
    // The parser is made on first use and shared by the rows of a test. pjl_ owns it and the port
    // gets the bare pointer, so tests that set it put nullptr back before they end.
    if (!pjl_) pjl_.reset(new PJL_Parser(nullptr, 0, false));
    return pjl_.get();
  }
  std::unique_ptr<PJL_Parser> pjl_;
  // Print the chunks as one job on lp1; each write's result into results.
  void print(const std::vector<std::string>& chunks, int job_id, std::vector<int>* results = nullptr) {
    // An ASSERT inside the lambda leaves only the task's body, not the test. The lambda uses
    // chunks and results by reference, so the task has to be over when run() returns.
    spawn([&] {
      ASSERT_EQ(lp_open(0, 0, job_id), 0);
      for (const std::string& c : chunks) {
        int ok = lp_print_buffer(0, c.data(), c.size());
        if (results) results->push_back(ok);
      }
      lp_close(0, 0);
    });
    run();
  }
};

TEST_F(LpTest, StagesGiveThePrinterTheseBytes) {
  for (const StageCase& c : kStageCases) {
    // Rows set only the fields they need and count on lp1 being back at its defaults here. If the
    // terms of the row before were still set, the "line ends" row would print 2 for its b.
    set_ports(1);
    port->printed.clear();
    port->maker = c.maker;
    port->set_parser(c.pjl ? pjl_parser() : nullptr);
    c.setup(param_values.lp[0]);
    print(c.writes, c.job_id);
    EXPECT_EQ(port->printed, c.expected) << c.what;
    // Owner -1 means that lp_close gave the session back, so the next row can open it.
    EXPECT_EQ(lp_session_owner(0), -1) << c.what;
  }
  port->set_parser(nullptr);
}

TEST_F(LpTest, AJobThroughTheJobTableGetsFramingReplacementsAndLineEnds) {
  port->set_parser(pjl_parser());
  LogicalPrinter& lp = param_values.lp[0];
  lp.job_start = "\\027E";
  // This line feed goes out as a single byte although crlf is set: the line-end stage changes the
  // job's data, not the start and end strings. That is the lone "\n" after "end\r\n" in the
  // expected bytes.
  lp.job_end = "\\010";
  lp.search = "Dear;;PIN=[0-9]";
  lp.replace = "Hello";
  lp.crlf = 1;
  job_list_load();
  int id = 0;
  spawn([&] {
    // The calls depend on this order: take an entry, set it up for logical printer 0, start it,
    // write, end it. The id is copied out while the job is running, because the expected frame
    // names need it afterwards.
    PrintJob* job = job_take();
    job_init(job, 0);
    ASSERT_EQ(job_start(job, 0), 1);
    id = job->id;
    for (const char* chunk : {"Dear Bob\n", "line two\nend\n"}) {
      IoBuffer b;
      ASSERT_EQ(b.alloc(static_cast<int32_t>(strlen(chunk))), 1);
      memcpy(b.cursor, chunk, strlen(chunk));
      b.length = static_cast<int32_t>(strlen(chunk));
      EXPECT_EQ(job_write(job, &b), 1);
    }
    job_end(job);
  });
  run();
  std::string name = "JoBiD: " + std::to_string(id);
  EXPECT_EQ(port->printed,
            pjl("JOB", name) + "\x1b" "E" + "Hello Bob\r\nline two\r\nend\r\n" + "\n" + pjl("EOJ", name));
  port->set_parser(nullptr);
}

// A job of several copies asks a PJL printer for them in its start block,
// ahead of the UEL some makers want after the PJL lines. The count is taken
// only in range, before the first data, for a printer that speaks PJL.
TEST_F(LpTest, ACopyCountGoesInThePjlStartBlock) {
  port->maker = kMakerDromsel;
  const std::string job = "JoBiD: 4";
  struct {
    const char* what;
    bool pjl;
    int copies;
    // What lp_set_copies must return when it is called before the data.
    bool taken;
    std::string expected;
  } cases[] = {
      {"three copies", true, 3, true,
       pjl("JOB", job) + "@PJL SET QTY=3\r\n" + kUel + "\r\n" + "abc" + pjl("EOJ", job) + kUel + "\r\n"},
      {"past the range", true, kLpCopiesMax + 1, false,
       pjl("JOB", job) + kUel + "\r\n" + "abc" + pjl("EOJ", job) + kUel + "\r\n"},
      {"no PJL", false, 3, false, "abc"},
  };
  for (auto& c : cases) {
    port->set_parser(c.pjl ? pjl_parser() : nullptr);
    port->printed.clear();
    bool taken = false;
    bool taken_late = true;
    spawn([&] {
      ASSERT_EQ(lp_open(0, 0, 4), 0);
      // The count has to be set between lp_open and the first write, since the start block that
      // carries it goes out ahead of the data. The second call comes after "abc" and must be
      // refused in every case.
      taken = lp_set_copies(0, c.copies);
      lp_print_buffer(0, "abc", 3);
      taken_late = lp_set_copies(0, 2);
      lp_close(0, 0);
    });
    run();
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_FALSE(taken_late) << c.what;
    EXPECT_EQ(port->printed, c.expected) << c.what;
  }
  port->maker = kMakerNone;
  port->set_parser(nullptr);
}

// With framing alone the data is not copied through the stages: a large
// buffer reaches the printer whole, between the start and end frames.
TEST_F(LpTest, FramingAlonePassesTheDataBufferWhole) {
  port->set_parser(pjl_parser());
  param_values.lp[0].job_start = "\\027E";
  const std::string data(64 * 1024, 'd');
  print({data}, 5);
  EXPECT_EQ(port->printed, pjl("JOB", "JoBiD: 5") + "\x1b" "E" + data + pjl("EOJ", "JoBiD: 5"));
  EXPECT_EQ(port->enqueued, 3);  // start block, the data, end block
  // The counter runs on from job to job, so it is cleared for the transfers of the second one.
  port->enqueued = 0;
  port->printed.clear();
  print({"small"}, 6);  // a small first write travels with the start block
  EXPECT_EQ(port->printed, pjl("JOB", "JoBiD: 6") + "\x1b" "E" + "small" + pjl("EOJ", "JoBiD: 6"));
  // Start block and data share one transfer and the end block is the other. lp_print_buffer does
  // not say that this is the last data; the next test does so with lp_write_last and gets down to
  // one.
  EXPECT_EQ(port->enqueued, 2);
  port->set_parser(nullptr);
}

// A job's last data takes the end block along where that is cheap: behind
// small data copied after the start block, or into the room after the data.
TEST_F(LpTest, TheLastDataCarriesTheEndBlock) {
  port->set_parser(pjl_parser());
  struct Case {
    const char* name;
    size_t data;
    size_t spare;  // the buffer's room after the data
    int transfers;
  };
  const Case cases[] = {
      {"small: one transfer", 100, 0, 1},
      {"large with room after it", 64 * 1024, 1024, 2},
      {"large and full: the end block at the close", 64 * 1024, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port->enqueued = 0;
    port->printed.clear();
    const std::string data(c.data, 'd');
    spawn([&] {
      ASSERT_EQ(lp_open(0, 0, 9), 0);
      IoBuffer b;
      // The buffer is allocated larger than its length, and the difference is the room for the end
      // block. That block is 41 bytes here, so the 1024 spare bytes hold it and only the start
      // block needs a transfer of its own.
      ASSERT_EQ(b.alloc(static_cast<int32_t>(c.data + c.spare)), 1);
      memcpy(b.cursor, data.data(), data.size());
      b.length = static_cast<int32_t>(data.size());
      // This is the job's only write. Where it has taken the end block along, lp_close must not
      // send the block again: the expected bytes hold exactly one.
      EXPECT_EQ(lp_write_last(0, &b), 1);
      lp_close(0, 0);
    });
    run();
    EXPECT_EQ(port->printed, pjl("JOB", "JoBiD: 9") + data + pjl("EOJ", "JoBiD: 9"));
    EXPECT_EQ(port->enqueued, c.transfers);
  }
  port->set_parser(nullptr);
}

TEST_F(LpTest, MatchesAcrossOutputBufferBoundsAndLongWritesGoOut) {
  LogicalPrinter& lp = param_values.lp[0];
  lp.search = "abc";
  // The replacement contains the term itself. Output that was searched again would grow, so each
  // "abc" must give "<abc>" just once.
  lp.replace = "<abc>";
  std::string data = std::string(941, '.') + "abc" + std::string(3000, '-') + "abc";
  std::string expected = std::string(941, '.') + "<abc>" + std::string(3000, '-') + "<abc>";
  print({data}, 1);
  EXPECT_EQ(port->printed, expected);

  // A hex dump of 80 KiB needs far more than the buffers held at once.
  set_ports(1);
  param_values.lp[0].hexdump = 1;
  port->printed.clear();
  // The port's queue is kept short, so the single write has to go on through many buffers and
  // still return one result, 1.
  port->queue_limit = 2;
  std::string big(80 * 1024, 'z');
  std::vector<int> results;
  print({big}, 1, &results);
  ASSERT_EQ(results, std::vector<int>{1});
  size_t lines = big.size() / kHexLineBytes;
  // A full dump line has 79 bytes: 8 for the offset, 2 spaces, 23 for eight hex pairs, 2 spaces,
  // 23 more, 3 spaces, 16 characters and CR LF. 80 KiB makes 5120 such lines, and the close adds
  // form feed and CR.
  ASSERT_EQ(port->printed.size(), lines * 79 + 2);
  // The last line and the two closing bytes are 81 bytes. Its offset 0x13ff0 is 81904, which is 16
  // short of 80 KiB.
  EXPECT_EQ(port->printed.substr(port->printed.size() - 81),
            "00013ff0  7a 7a 7a 7a 7a 7a 7a 7a  7a 7a 7a 7a 7a 7a 7a 7a   zzzzzzzzzzzzzzzz\r\n\f\r");
}

TEST_F(LpTest, DataRemovedEntirelySendsNothingAndSucceeds) {
  LogicalPrinter& lp = param_values.lp[0];
  lp.search = "secret";
  lp.replace = "";
  std::vector<int> results;
  print({"secret", "secretsecret"}, 1, &results);
  // A write whose data vanishes still counts as done. The port must not get an empty buffer for it
  // either, hence the check on enqueued.
  EXPECT_EQ(results, (std::vector<int>{1, 1}));
  EXPECT_EQ(port->printed, "");
  EXPECT_EQ(port->enqueued, 0);
}

TEST_F(LpTest, AFailedWriteLeavesTheBufferWithTheCaller) {
  param_values.lp[0].crlf = 1;
  int result = -1;
  // Declared outside the task so that its flags can be checked after the task has ended.
  IoBuffer b;
  spawn([&] {
    ASSERT_EQ(lp_open(0, 0, 1), 0);
    port->attach_ok = false;
    port->attach(nullptr);  // detached under the session: every write fails
    ASSERT_EQ(b.alloc(4), 1);
    memcpy(b.cursor, "a\nb\n", 4);
    b.length = 4;
    result = lp_write(0, &b);
    lp_close(0, 0);
  });
  run();
  EXPECT_EQ(result, 0);
  // The tests whose writes succeed do not release their buffers. After a result of 0 the memory is
  // still held here, so this test releases it itself.
  EXPECT_EQ(b.flags & kBufMalloc, kBufMalloc);  // still the caller's
  b.release();
}

TEST_F(LpTest, TextToPostScriptRendersWithGhostscript) {
  param_values.lp[0].ascii_ps = 1;
  print({"Hello World\r\n", "Second (line) \\ here\n", "third\tline"}, 1);
  const std::string& ps = port->printed;
  ASSERT_EQ(ps.rfind("%!PS\n/Courier findfont 11 scalefont setfont\n30 800 moveto\n(", 0), 0u) << ps;
  // Lines are 13 units apart: the first stands at 800, the second at 787 and the third at 774.
  // Parentheses and backslashes get a backslash, as they would otherwise end or change the
  // PostScript string; the tab in the third line becomes a dot.
  EXPECT_NE(ps.find("(Second \\(line\\) \\\\ here) show\n30 774 moveto\n"), std::string::npos) << ps;
  EXPECT_TRUE(ends_with(ps, "(third.line) show\nshowpage\n\x04")) << ps;
  // The checks above need no interpreter and have run by now; only the rendering is skipped.
  if (system("command -v gs > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed: rendering not checked";
  std::string file = root_ + "/job.ps";
  std::ofstream(file, std::ios::binary) << ps.substr(0, ps.size() - 1);  // the end-of-job byte is for the printer
  // Error output is joined to the text, so a failed check below also shows what Ghostscript
  // complained about.
  std::string cmd = "gs -q -dNOPAUSE -dBATCH -sDEVICE=txtwrite -sOutputFile=- " + file + " 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char chunk[512];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  EXPECT_EQ(pclose(out), 0) << text;
  size_t first = text.find("Hello World");
  size_t second = text.find("Second (line) \\ here");
  size_t third = text.find("third.line");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST_F(LpTest, PostScriptEndingAtAPageBreakHasNoEmptyPage) {
  param_values.lp[0].ascii_ps = 1;
  print({std::string(61, '\n')}, 1);  // the 61st line feed breaks the page
  const std::string& ps = port->printed;
  EXPECT_TRUE(ends_with(ps, "30 20 moveto\n() show\nshowpage\n30 800 moveto\n() show\n\x04")) << ps;
}

TEST_F(LpTest, SessionsRefuseBusyPortsCriticalStatesAndGonePrinters) {
  int results[4] = {};
  spawn([&] {
    results[0] = lp_open(0, 0, 1);
    // The session is refused even to the task that holds it. lp_port_free agrees, with 0 while the
    // job is open and 1 after the close.
    results[1] = lp_open(0, kLpProbe, 2);  // taken by this task's job
    results[2] = lp_port_free(0);
    lp_close(0, 0);
    results[3] = lp_port_free(0);
  });
  run();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], -1);
  EXPECT_EQ(results[2], 0);
  EXPECT_EQ(results[3], 1);
  port->status_word = kStatusNoSelect;  // in the factory critical mask
  // Starts at 0, the value of a successful open, so the check fails if the task never gets to its
  // call.
  int refused = 0;
  spawn([&] { refused = lp_open(0, 0, 1); });
  run();
  EXPECT_EQ(refused, -1);
  // A printer gone before the port monitor took its stack down.
  port->status_word = 0;
  port->attach_ok = false;
  port->attach(nullptr);
  spawn([&] { refused = lp_open(0, 0, 1); });
  run();
  EXPECT_EQ(refused, -1);
  // Indexes run from 0 to 7, for lp1 to lp8, so 8 is the first one out of range.
  EXPECT_EQ(lp_open(8, 0, 1), -1);
  param_values.lp[1].prt_port = 3;  // a port the device does not have
  EXPECT_EQ(lp_open(1, kLpProbe, 1), -1);
}

TEST_F(LpTest, QueueNamesAndAliases) {
  // In these rows lp1 to lp8 name the logical printer itself, whatever the number of ports. LPT2
  // names the second port and needs it to exist. Names that match nothing give -1, or row 0 when
  // lp_redirect is on.
  struct Case {
    int ports;
    bool redirect;
    const char* name;
    int row;
  } cases[] = {
      {1, false, "lp1", 0}, {1, false, "lp8", 7},  {1, false, "lp9", -1}, {1, false, "lp10", -1},
      {1, false, "LPT2", -1}, {1, true, "LPT2", 0}, {1, true, "queue", 0}, {3, false, "LPT2", 1},
      {3, false, "COM1", -1}, {3, true, "COM1", 0}, {3, false, "raw", -1},  {3, true, "raw", 0},
  };
  for (const Case& c : cases) {
    set_ports(c.ports);
    param_values.lp_redirect = c.redirect;
    EXPECT_EQ(lp_by_name(c.name), c.row) << c.name << " on " << c.ports << " ports";
  }
  // LPT2 names port 1: the lowest logical printer on it.
  set_ports(2);
  // Only row 2 is left on the second port, so the answer must come from prt_port and not from the
  // number in the name.
  for (LogicalPrinter& lp : param_values.lp) lp.prt_port = 0;
  param_values.lp[2].prt_port = 1;
  EXPECT_EQ(lp_by_name("LPT2"), 2);
  EXPECT_EQ(lp_by_name(nullptr), -1);
}

TEST_F(LpTest, EscapesAndStatusWords) {
  uint8_t out[8];
  // The return value is the number of bytes written: the five characters decode to two. The output
  // is not terminated, so the comparison builds its string from that length.
  EXPECT_EQ(escape_decode(out, sizeof out, "\\027E", 5), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "\x1b" "E");
  EXPECT_EQ(escape_decode(out, 3, "abcdef", 6), 3u);  // never past the buffer

  // Names come out from the lowest bit up, joined by a comma. A name that does not fit whole, with
  // the terminating null, is left out together with its comma: "Paper jam,No select" needs 20
  // bytes and the buffer has 16. The return value is the length without the null.
  struct Case {
    uint32_t status;
    size_t size;
    const char* text;
  } cases[] = {
      {0, 64, ""},
      {0x3, 64, "Paper jam,Paper empty"},
      {0x8400, 64, "Paper low,Miscellaneous error"},
      {0x1800, 64, "unknown,unknown"},  // bits that have no name
      {0x201, 16, "Paper jam"},  // "No select" does not fit any more
      {0x1, 4, ""},
  };
  for (const Case& c : cases) {
    char text[64];
    size_t n = status_flags_text(c.status, text, c.size);
    EXPECT_STREQ(text, c.text) << c.status;
    EXPECT_EQ(n, strlen(c.text));
  }
  lp_session(0)->last_status = 0x8;
  char lines[256];
  size_t n = ports_status_text(lines, sizeof lines, 0);
  EXPECT_STREQ(lines, "Printer Port: Cover open\n");
  // With no buffer the call still returns the full length, so a caller can measure the text first.
  EXPECT_EQ(ports_status_text(nullptr, 0, 1), n);
  // With a single port the line carries no number; from two ports on each line does. The status
  // set above must still be there for the first port.
  set_ports(2);
  ports_status_text(lines, sizeof lines, 0);
  EXPECT_STREQ(lines, "Printer Port 1: Cover open\nPrinter Port 2: No error\n");
}

TEST_F(LpTest, PagePrintSetUpIsPutBack) {
  LogicalPrinter& lp = param_values.lp[0];
  lp.search = "x";
  lp.hexdump = 1;
  lp.crlf = 0;
  // The set-up changes the live settings of the logical printer. The dump has to be off for the
  // page, or the printer would get the page's bytes as hex text.
  lp_page_setup(0, 0, kPrinterLanguageGs, LpPage::kService);
  EXPECT_EQ(lp.trailer_gs, 1);
  EXPECT_EQ(lp.hexdump, 0);
  EXPECT_EQ(lp.crlf, 0);
  // With the search term at work the x would be removed, as it has no replacement. The byte ahead
  // of the data in the expected string is the data's length: 2 here, 3 for the "a\nb" of the GS
  // row in the stage table.
  print({"x\n"}, kNoJobId);
  // The search term stays: a service page is printed as it is.
  EXPECT_NE(port->printed.find(std::string("\x1d" "8eps{IN") + std::string(4, '\0') + "\x02x\n"), std::string::npos);
  // The values from before the set-up must come back, not the defaults: the dump returns to 1.
  lp_page_restore(0);
  EXPECT_EQ(lp.trailer_gs, 0);
  EXPECT_EQ(lp.hexdump, 1);
  EXPECT_STREQ(lp.search, "x");
}

TEST_F(LpTest, PortsStartWithPlaceholdersAndTheMonitor) {
  product_params.device_types[0] = 'X';  // a port kind without a class
  port_kinds[0] = PORT_NONE;
  // A leftover owner, which ports_init has to clear.
  lp_session(0)->owner = 5;
  ports_init();
  EXPECT_EQ(port_dev[0], peripheral_placeholder());
  EXPECT_EQ(lp_session_owner(0), -1);
  EXPECT_GE(task_find("portd"), 0);
  // No port is of the USB kind here, so the USB task must not have been started.
  EXPECT_LT(task_find("usb_printer_portd"), 0);
  spawn([] { ports_detach_all(); }, "shutdown");
  run();
  EXPECT_LT(task_find("portd"), 0);
}

// Each kind numbers its own devices, in port order.
TEST_F(LpTest, EachPortKindNumbersItsInstances) {
  const int kinds[] = {PORT_SERIAL, PORT_USB, PORT_SERIAL, PORT_USB};
  set_ports(4);
  // The kinds have to be in place before ports_init, which picks the class and the instance number
  // of each port from them.
  for (int i = 0; i < 4; ++i) port_kinds[i] = kinds[i];
  ports_init();
  const struct {
    int kind, instance;
  } expected[] = {{kKindSerial, 0}, {kKindUsb, 0}, {kKindSerial, 1}, {kKindUsb, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(port_dev[i]->kind, expected[i].kind) << i;
    EXPECT_EQ(port_dev[i]->instance, expected[i].instance) << i;
  }
  spawn([] { ports_detach_all(); }, "shutdown");
  advance(500);
  EXPECT_LT(task_find("usb_printer_portd"), 0);
  // The devices are destroyed only after the detach task has run and the USB task is gone, so that
  // task cannot touch them any more.
  for (int i = 0; i < 4; ++i) PeripheralIO::destroy(port_dev[i]);
}

TEST_F(LpTest, UsbPortGetsItsClassAndTheUsbTask) {
  port_kinds[0] = PORT_USB;
  ports_init();
  EXPECT_NE(port_dev[0], peripheral_placeholder());
  EXPECT_GE(task_find("usb_printer_portd"), 0);
  spawn([] { ports_detach_all(); }, "shutdown");
  advance(500);  // the USB task is asked to stop and given time to end
  EXPECT_LT(task_find("portd"), 0);
  EXPECT_LT(task_find("usb_printer_portd"), 0);
}

TEST_F(LpTest, ServicePagePrintsTheSettingsAsTheyAre) {
  LogicalPrinter& lp = param_values.lp[0];
  // If replacement were at work, "lp1_tcp_port" on the page would read "XX_tcp_port". The dump set
  // below would hide the text altogether, and it must be on again once the page is out.
  lp.search = "lp1";
  lp.replace = "XX";
  lp.hexdump = 1;
  spawn([] { print_service_page(0); });
  run();
  const std::string& page = port->printed;
  EXPECT_NE(page.find("lp1_tcp_port = 9100\r\n"), std::string::npos) << page;
  EXPECT_EQ(page.back(), '\f');
  EXPECT_EQ(lp.hexdump, 1);
  EXPECT_EQ(lp_session_owner(0), -1);
  // page refers to this same string, so it is empty from here on.
  port->printed.clear();
  // With this flag set the same call must print nothing at all.
  edition_flags[9] = 1;
  spawn([] { print_service_page(0); });
  run();
  EXPECT_EQ(port->printed, "");
}
