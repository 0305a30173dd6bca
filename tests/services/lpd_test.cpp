// The LPD server driven over loopback connections: command tables with
// their replies and jobs, malformed input, queue state, the info page,
// banner pages and the decimal parser.
#include <cstring>
#include <memory>

#include "print/lp.h"
#include "print/ports/pjl_parser.h"
#include "services/servers/lpd.h"
#include "services/servers/lpd_copies.h"
#include "services/service_fixture.h"

namespace {

// Takes integers so that a reply can hold the byte 0, at which a plain string literal converted to
// std::string would end, and the byte 255.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// "\2<count> <name>\n" and the control file with its trailing 0.
std::string control_file(const std::string& lines) {
  // The count covers the lines but not the byte 0 after them: "Nsecret\n" is sent with count 8 and
  // followed by a ninth byte. That byte is built with std::string(1, '\0') because "\0" as a C
  // string would append nothing.
  return "\2" + std::to_string(lines.size()) + " cfA001client\n" + lines + std::string(1, '\0');
}
// The default name is the one kControl and kThreeCopies print, so the two kinds of file match
// unless a test names another. For "hello" this gives "\3" "5 dfA001client\n", the five bytes and
// a byte 0.
std::string data_file(const std::string& data, const std::string& name = "dfA001client") {
  return "\3" + std::to_string(data.size()) + " " + name + "\n" + data + std::string(1, '\0');
}

// A successful receive-job line earns one of these, and a complete file two: one for its command
// line and one for its body. One control file and one data file therefore give 1 + 2 + 2 = 5, and
// three files give 7.
const std::string kAck = bytes({0});
const std::string kRefuse = bytes({255});

std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

class LpdTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // This name heads the text replies, as in "ps-test: lp1 no entries", so the expected answers
    // depend on it.
    param_values.sys_name = "ps-test";
  }
  // Run one connection with everything sent at once: the replies.
  std::string session(const std::string& sent) {
    // The whole conversation is queued before the server gets to run, so commands sent behind a
    // refused or final one are waiting too. The cases use this to show whether the connection went
    // on reading.
    int client = start(lpd_connection, 0, "lpd");
    send_text(client, sent);
    finish(client);
    settle();
    // A negative result means that no task of this name is left, so the connection ended by
    // itself. A test that holds another connection open meanwhile must start it under a different
    // name.
    EXPECT_LT(task_find("lpd"), 0);
    return received(client);
  }
};

struct LpdCase {
  const char* what;
  std::string sent;
  // Compared byte for byte, so a missing or an extra acknowledgement fails the case.
  std::string replies;
  std::string printed;
  std::vector<std::string> job_names;  // finished jobs, newest first
};

class LpdCommandTest : public LpdTest, public ::testing::WithParamInterface<LpdCase> {};

TEST_P(LpdCommandTest, RepliesAndPrints) {
  const LpdCase& c = GetParam();
  // session() has to run first: the printed data, the job list and the kept bytes checked below
  // are its results.
  EXPECT_EQ(session(c.sent), c.replies) << c.what;
  EXPECT_EQ(port->printed, c.printed) << c.what;
  std::vector<std::string> names;
  for (PrintJob* job : jobs_from(JOB_CANCELED)) names.push_back(job->name);
  EXPECT_EQ(names, c.job_names) << c.what;
  // The list from JOB_ALLOCATED on also takes in jobs that are not finished. Equal sizes therefore
  // mean that each record taken has reached a finished state.
  EXPECT_TRUE(jobs_from(JOB_ALLOCATED).size() == names.size()) << c.what << ": a record was left in use";
  // Data files are kept so that a control file arriving later can ask for more copies. By the end
  // of the connection that storage must have been given back.
  EXPECT_EQ(kept_bytes(), 0) << c.what << ": a kept file was left";
}

// The N line gives the job its name, and the J line must not replace it. The l line asks for one
// copy of the file it names.
const std::string kControl = "Hclienthost\nPalice\nNreport.txt\nJignored title\nldfA001client\n";
// Three copies, as BSD-style clients ask: a print line for each.
const std::string kThreeCopies =
    "Hclienthost\nPalice\nldfA001client\nldfA001client\nfdfA001client\nNreport.txt\nUdfA001client\n";
// Each l line counts as a copy and the U lines do not, so this asks for two of each file. When the
// data files come first, each has been printed once on arrival. The control file then adds one
// more of each, which makes "onetwo" twice and four jobs.
const std::string kTwoFilesTwice = "ldfA\nldfA\nUdfA\nldfB\nldfB\nUdfB\n";

// Literals such as "\3" "0 dfA" are split because an octal or hex escape would otherwise swallow
// the digits after it: "\30" is a single byte. A data file with count 0 runs to the end of the
// connection, and one cut short or lacking its byte 0 still prints what came; these get no second
// acknowledgement. An unfinished control file leaves no job. After a bad count the reply is a
// refusal and the bytes behind it are not printed. The cut name is the 6 characters of "dfA001"
// plus 25 more, 31 in all.
INSTANTIATE_TEST_SUITE_P(
    Commands, LpdCommandTest,
    ::testing::Values(
        LpdCase{"control file first", "\2lp1\n" + control_file(kControl) + data_file("hello"),
                kAck + kAck + kAck + kAck + kAck, "hello", {"report.txt"}},
        LpdCase{"data file first, then the control file renames",
                "\2lp1\n" + data_file("hello") + control_file(kControl), kAck + kAck + kAck + kAck + kAck,
                "hello", {"report.txt"}},
        LpdCase{"two data files give two jobs", "\2lp1\n" + data_file("one", "dfA") + data_file("two", "dfB"),
                kAck + kAck + kAck + kAck + kAck, "onetwo", {"dfB", "dfA"}},
        LpdCase{"count 0 prints to the end", "\2lp1\n\3" "0 dfA\nall of it\n", kAck + kAck, "all of it\n",
                {"dfA"}},
        LpdCase{"unknown queue refused, connection stays", "\2lp9\n\2lp1\n" + data_file("x"),
                kRefuse + kAck + kAck + kAck, "x", {"dfA001client"}},
        LpdCase{"file names with a long host name are cut",
                "\2lp1\n\2" "5 cfA001" + std::string(300, 'h') + "\nNjob\n" + std::string(1, '\0') +
                    data_file("x", "dfA001workstation-42.lab.cs.example.edu"),
                kAck + kAck + kAck + kAck + kAck, "x", {"job"}},
        LpdCase{"data file name cut to 31 characters", "\2lp1\n" + data_file("x", "dfA001" + std::string(40, 'h')),
                kAck + kAck + kAck, "x", {"dfA001" + std::string(25, 'h')}},
        LpdCase{"data file name keeps printable ASCII only, as its job's name",
                "\2lp1\n" + data_file("x", "df\xc3\xa9\x7f\x9b" "2J"), kAck + kAck + kAck, "x", {"df....2J"}},
        LpdCase{"queue name too long", "\2lp1" + std::string(40, 'x') + "\n", kRefuse, "", {}},
        LpdCase{"empty receive-job line", "\2\n", kRefuse, "", {}},
        LpdCase{"data count not a number", "\2lp1\n\3" "12a dfA\nxx", kAck + kRefuse, "", {}},
        LpdCase{"data count too large", "\2lp1\n\3" "99999999999999999999 dfA\nxx", kAck + kRefuse, "", {}},
        LpdCase{"data file without a name", "\2lp1\n\3" "5\nhello", kAck + kRefuse, "", {}},
        LpdCase{"control file without operands", "\2lp1\n\2\n", kAck + kRefuse, "", {}},
        LpdCase{"data not followed by byte 0", "\2lp1\n\3" "3 dfA\nabcX", kAck + kAck, "abc", {"dfA"}},
        LpdCase{"data shorter than its count", "\2lp1\n\3" "10 dfA\nabc", kAck + kAck, "abc", {"dfA"}},
        LpdCase{"control file cut short", "\2lp1\n\2" "50 cfA\nNname", kAck + kAck, "", {}},
        LpdCase{"remove jobs removes nothing, says so and ends the connection", "\5lp1 root 12\n\2lp1\n",
                "ps-test: lp1 no jobs removed\n", "", {}},
        LpdCase{"print waiting jobs ends without reply", "\1lp1\n\2lp1\n", "", "", {}},
        LpdCase{"unknown command ends without reply", "\7lp1\n\2lp1\n", "", "", {}},
        LpdCase{"unknown subcommand ends without reply", "\2lp1\n\7junk\n", kAck, "", {}},
        LpdCase{"abort drops the control file, unanswered",
                "\2lp1\n" + control_file("Nsecret\n") + "\1\n" + data_file("d"), kAck + kAck + kAck + kAck + kAck,
                "d", {"dfA001client"}},
        LpdCase{"three print lines, control file first: three copies in the job",
                "\2lp1\n" + control_file(kThreeCopies) + data_file("hello"), kAck + kAck + kAck + kAck + kAck,
                "hellohellohello", {"report.txt"}},
        LpdCase{"three print lines, data file first: the other two copies follow as a job",
                "\2lp1\n" + data_file("hello") + control_file(kThreeCopies), kAck + kAck + kAck + kAck + kAck,
                "hellohellohello", {"report.txt", "report.txt"}},
        LpdCase{"copies counted per file, control file first",
                "\2lp1\n" + control_file("ldfA\nldfA\nldfB\n") + data_file("one", "dfA") + data_file("two", "dfB"),
                std::string(7, '\0'), "oneonetwo", {"dfB", "dfA"}},
        LpdCase{"copies of two files, data files first",
                "\2lp1\n" + data_file("one", "dfA") + data_file("two", "dfB") + control_file(kTwoFilesTwice),
                std::string(7, '\0'), "onetwoonetwo", {"dfB", "dfA", "dfB", "dfA"}},
        LpdCase{"copies are capped at 999",
                "\2lp1\n" + control_file(repeat("ldfA001client\n", 1000)) + data_file("x"),
                kAck + kAck + kAck + kAck + kAck, std::string(999, 'x'), {"dfA001client"}},
        LpdCase{"abort drops a kept file: its copies are not printed",
                "\2lp1\n" + data_file("d") + "\1\n" + control_file(kThreeCopies), kAck + kAck + kAck + kAck + kAck,
                "d", {"dfA001client"}}));

// A file too large to keep prints once where the printer takes no copy
// count, and the log says so.
TEST_F(LpdTest, CopiesOfAFileTooLargeToKeepAreLogged) {
  // One byte over the limit is the smallest file that is not kept.
  const std::string large(kLpdKeptFileMax + 1, 'L');
  for (bool data_first : {false, true}) {
    SCOPED_TRACE(data_first ? "data file first" : "control file first");
    // The port gathers output across sessions, so the first round's data has to go before the
    // second is compared.
    port->printed.clear();
    testing::internal::CaptureStdout();
    std::string sent = data_first ? data_file(large) + control_file(kThreeCopies)
                                  : control_file(kThreeCopies) + data_file(large);
    // The size limit affects the copies and not the transfer: all five acknowledgements still
    // arrive.
    EXPECT_EQ(session("\2lp1\n" + sent), std::string(5, '\0'));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(port->printed, large);
    EXPECT_NE(log.find("LPD: dfA001client: 3 copies asked, one printed"), std::string::npos) << log;
    // The first and the last match being the same place proves a single log line. The check before
    // it is needed too, since two failed searches would also compare equal.
    EXPECT_EQ(log.find("LPD: "), log.rfind("LPD: ")) << "one line: " << log;
    EXPECT_EQ(kept_bytes(), 0);
  }
}

// A printer that speaks PJL is asked for the copies: the data goes once.
TEST_F(LpdTest, APjlPrinterIsAskedForTheCopies) {
  PJL_Parser parser(nullptr, 0, false);
  port->set_parser(&parser);
  // Builds the expected output around one job: an opening JOB line, the content, and a closing EOJ
  // line with the same name. The name carries the job's id, so it can be built only once the
  // session has run.
  auto framed = [](int32_t id, const std::string& inside) {
    std::string frame = "\x1b%-12345X@PJL\r\n@PJL ";
    std::string name = " NAME=\"JoBiD: " + std::to_string(id) + "\"\r\n";
    return frame + "JOB" + name + inside + frame + "EOJ" + name;
  };
  session("\2lp1\n" + control_file(kThreeCopies) + data_file("hello"));
  auto jobs = jobs_from(JOB_COMPLETED);
  ASSERT_EQ(jobs.size(), 1u);
  // The control file came first, so the count was known before the data and one job asks for all
  // three copies.
  EXPECT_EQ(port->printed, framed(jobs[0]->id, "@PJL SET QTY=3\r\nhello"));

  port->printed.clear();
  session("\2lp1\n" + data_file("hello") + control_file(kThreeCopies));
  jobs = jobs_from(JOB_COMPLETED);
  // The list still holds the job of the first session, so two of the three are new. Index 1 is the
  // data file's own job and index 0 the later one for the remaining copies.
  ASSERT_EQ(jobs.size(), 3u);
  // The data was already printing when the control file arrived, so its job has no QTY line. The
  // second job asks for 3 - 1 = 2.
  EXPECT_EQ(port->printed, framed(jobs[1]->id, "hello") + framed(jobs[0]->id, "@PJL SET QTY=2\r\nhello"));
  EXPECT_STREQ(jobs[0]->name, "report.txt");
  port->set_parser(nullptr);
}

TEST_F(LpdTest, ControlLinesAreCutAndCleaned) {
  std::string long_name = "N" + std::string(300, 'n') + "\n";
  std::string dirty = "P\x1b[2Jroot\x01\n";
  session("\2lp1\n" + control_file(long_name + dirty) + data_file("x"));
  auto jobs = jobs_from(JOB_COMPLETED);
  ASSERT_EQ(jobs.size(), 1u);
  // One place of kJobNameSize is taken by the terminating zero.
  EXPECT_EQ(std::string(jobs[0]->name), std::string(kJobNameSize - 1, 'n'));
  // The escape byte and the byte 1 each become a dot, while the printable "[2J" between them
  // stays.
  EXPECT_STREQ(jobs[0]->user, ".[2Jroot.");
  EXPECT_EQ(jobs[0]->protocol, JOB_LPR);
  // With no H line in the control file, the host is the address of the connection's other end.
  EXPECT_STREQ(jobs[0]->host, "127.0.0.1");
}

// A control file speaks for the data files sent since the one before it,
// or for those that follow it, where only the first gets its N line's name:
// its N lines name the files in the order they are sent.
TEST_F(LpdTest, ControlFileSpeaksForEveryDataFile) {
  const std::string sender = "Hclienthost\nPalice\n";
  const std::string control = control_file(sender + "ldfA\nNone.txt\nldfB\nNtwo.txt\n");
  const std::string control_one = control_file(sender + "ldfA\nNone.txt\n");
  // Here the N line stands before its l line, the reverse of control_one, and must name the file
  // just the same.
  const std::string control_two = control_file(sender + "NTWO.TXT\nldfB\n");
  const std::string one = data_file("one", "dfA");
  const std::string two = data_file("two", "dfB");
  struct {
    const char* what;
    std::string sent;
    // One for the receive-job line and two for each file: 1 + 3 * 2 = 7 with one control file, 1 +
    // 4 * 2 = 9 with two.
    size_t acks;
    std::vector<std::string> names;  // newest first
  } cases[] = {
      {"control file first", "\2lp1\n" + control + one + two, 7, {"dfB", "one.txt"}},
      {"data files first", "\2lp1\n" + one + two + control, 7, {"two.txt", "one.txt"}},
      {"a control file before each", "\2lp1\n" + control_one + one + control_two + two, 9, {"TWO.TXT", "one.txt"}},
      {"a control file after each", "\2lp1\n" + one + control_one + two + control_two, 9, {"TWO.TXT", "one.txt"}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session(c.sent), std::string(c.acks, '\0'));
    auto jobs = jobs_from(JOB_COMPLETED);  // newest first
    // Jobs from earlier cases stay in the list, so there may be more than two. Being newest first,
    // the first two belong to this session.
    ASSERT_GE(jobs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(jobs[i]->name, c.names[i]);
      EXPECT_STREQ(jobs[i]->user, "alice") << jobs[i]->name;
      EXPECT_STREQ(jobs[i]->host, "clienthost") << jobs[i]->name;
    }
  }
}

// A job another protocol brought to the queue of logical printer lp,
// waiting for its port.
PrintJob* waiting_job(int lp, const char* user, const char* name, uint32_t flags = 0) {
  // The printer index counts from 0, so index 0 is the queue called "lp1". The fields are filled
  // in before job_queue(), so the job is complete when it joins the queue. The test withdraws
  // these jobs itself at its end.
  PrintJob* job = job_take();
  job_init(job, lp);
  job->protocol = JOB_IPP;
  job_set_user(job, user);
  job_set_name(job, name);
  job_set_host(job, "10.0.0.7");
  job_queue(job, flags);
  return job;
}

// The queue state lists the jobs of the queue's logical printer that print
// or wait for its port, whatever protocol brought them, ranked as they
// print; its operands (users, job numbers) narrow the list.
TEST_F(LpdTest, QueueStateListsEveryJobOfTheQueue) {
  EXPECT_EQ(session("\3lp1\n"), "ps-test: lp1 no entries\n");
  EXPECT_EQ(session("\4lp9 alice\n"), "ps-test: lp9 unknown queue\n");
  // Named apart, as session() expects no "lpd" task left.
  int printing = start(lpd_connection, 0, "printing");
  // The line promises 100 bytes and ten are sent, so the connection keeps waiting for the rest and
  // its job stays in the printing state while the queue is examined.
  send_text(printing, "\2lp1\n\3" "100 <b>df</b>\n0123456789");
  settle();
  // Jobs are numbered in the order they are made, and the expected texts contain those numbers.
  // The printing job is 1, this one 2, the connection behind it 3, and the two in others 4 and 5.
  PrintJob* ipp = waiting_job(0, "bob", "");
  int behind = start(lpd_connection, 0, "behind");
  // No data follows the promised 7 bytes, yet the job already exists with its user, its name and
  // that size.
  send_text(behind, "\2lp1\n" + control_file("Pcarol\nNnotes.txt\n") + "\3" "7 dfA\n");
  settle();
  PrintJob* others[] = {waiting_job(0, "dave", "a port's own job", kLpDirect),
                        waiting_job(1, "erin", "another queue's job")};
  std::vector<PrintJob*> listed = started_jobs();  // newest first
  ASSERT_EQ(listed.size(), 5u);
  // The list is newest first, so index 4 is the oldest job, the one on the port.
  EXPECT_EQ(listed[4]->state, JOB_PROCESSING);
  ASSERT_EQ(listed[4]->id, 1);
  ASSERT_EQ(ipp->id, 2);
  ASSERT_EQ(listed[2]->id, 3);
  const std::string head = "ps-test: lp1 printing\n";
  const std::string columns = "Rank   Owner      Job  Files                                 Total Size\n";
  // The size shown is the announced count of 100, not the ten bytes received so far. The rank
  // takes 7 characters, the owner 11 and the job number 5.
  const std::string active = "active anonymous  1    <b>df</b>                             100 bytes\n";
  const std::string bob = "1st    bob        2    (no name)                             0 bytes\n";
  const std::string carol = "2nd    carol      3    notes.txt                             7 bytes\n";
  const std::string active_block =
      "\nanonymous: active                       [job 1 127.0.0.1]\n        <b>df</b>                        100 bytes\n";
  const std::string bob_block =
      "\nbob: 1st                                [job 2 10.0.0.7]\n        (no name)                        0 bytes\n";
  const std::string carol_block =
      "\ncarol: 2nd                              [job 3 127.0.0.1]\n        notes.txt                        7 bytes\n";
  // Command 3 asks for the short list and command 4 for the long one. Users and job numbers may be
  // mixed, and a job matching either is listed: "bob 1" gives jobs 1 and 2. Carol stays "2nd" when
  // listed alone, so ranks are counted before the list is narrowed. Jobs 4 and 5 exist but are not
  // found even by number, as one was queued with kLpDirect and the other belongs to another
  // printer.
  struct {
    std::string request, answer;
  } cases[] = {
      {"\3lp1\n", head + columns + active + bob + carol},
      {"\4lp1\n", head + active_block + bob_block + carol_block},
      {"\3lp1 carol\n", head + columns + carol},
      {"\3lp1 bob 1\n", head + columns + active + bob},
      {"\4lp1 3 nobody\n", head + carol_block},
      {"\3lp1 nobody 4 5 99\n", "ps-test: lp1 no entries\n"},
      {"\3lp1 " + std::string(40, 'c') + "\n", "ps-test: lp1 no entries\n"},
  };
  for (auto& c : cases) EXPECT_EQ(session(c.request), c.answer) << c.request;

  char page[4096];
  // The page is taken by the returned length rather than up to a terminating zero.
  size_t n = lpd_info_html(page, sizeof page, kLpdInfoSection);
  std::string html(page, n);
  EXPECT_NE(html.find("RCV_DATAFILE <TD>lp1 "), std::string::npos) << html;
  // The job name comes from the client, so its angle brackets must reach the page as entities and
  // not as tags.
  EXPECT_NE(html.find("&lt;b&gt;df&lt;/b&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_EQ(lpd_info_html(page, sizeof page, 1), 0u);
  // Ending both connections lets their unfinished jobs complete with what they have. The three
  // jobs queued by hand belong to no connection and are withdrawn afterwards.
  finish(printing);
  finish(behind);
  settle();
  for (PrintJob* job : {ipp, others[0], others[1]}) job_withdraw(job);
}

TEST_F(LpdTest, PrinterAnswersStayOffTheLpdConnection) {
  int client = start(lpd_connection, 0, "lpd");
  // Count 0 keeps the job open until the client finishes, which leaves time for the printer to
  // answer in the middle of it.
  send_text(client, "\2lp1\n\3" "0 dfA\n%!PS\n");
  settle();
  port->inject("%%[ status: busy ]%%\r\n");
  settle();
  send_text(client, "showpage\n");
  finish(client);
  settle();
  // Two acknowledgements, for the queue and for the data file line, are all the client may see.
  // The printer's status text must not be mixed in with them.
  EXPECT_EQ(received(client), kAck + kAck);
  EXPECT_EQ(port->printed, "%!PS\nshowpage\n");
}

TEST_F(LpdTest, BannerGoesBeforeTheData) {
  param_values.lp[0].banner = 1;
  param_values.lp[0].mode = kModeAscii;
  session("\2lp1\n" + data_file("DATA", "(evil)"));
  // The first banner line is five marks and a line end, 7 characters in all.
  EXPECT_EQ(port->printed.substr(0, 7), "#####\r\n");
  EXPECT_NE(port->printed.find("#####   Job: (evil)\r\n#####  Size: 4 bytes\r\n"), std::string::npos);
  // A form feed closes the banner, so the data begins on a new page. The last 5 characters are
  // that form feed and the 4 bytes of data.
  EXPECT_EQ(port->printed.substr(port->printed.size() - 5), "\fDATA");
}

// Walk a PostScript string from its '(' and return what follows its end.
std::string after_postscript_string(const std::string& s, size_t open) {
  // The depth becomes 1 at the opening parenthesis and the string ends where it returns to 0. A
  // backslash skips the character after it, so an escaped parenthesis is not counted: "(a\)b)
  // show" yields " show". A string that never closes yields an empty result, which fails the
  // caller's comparison.
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && --depth == 0) {
      return s.substr(i + 1);
    }
  }
  return "";
}

std::string hostile_name() {
  // Holds what could end a string early in either printer language: a closing parenthesis, a
  // backslash, a quote, and control bytes. The 2000 parentheses at the end make it long enough to
  // test how the banner's size is bounded.
  std::string name = "a) show erasepage (b\\";
  name += "\x1b%-12345X@PJL\r\n\f'";
  name += std::string(2000, ')');
  return name;
}

std::string banner(int mode, const char* job, const char* sender, const char* date, int64_t size) {
  IoBuffer b;
  // The size is the fourth argument here, though this helper takes it last.
  build_banner(&b, mode, job, size, sender, date);
  // The text is copied out before release(), after which the buffer's bytes may no longer be read.
  std::string text(reinterpret_cast<const char*>(b.cursor), static_cast<size_t>(b.length));
  b.release();
  EXPECT_LE(text.size(), kBannerSize);
  return text;
}

TEST(BannerTest, PostScriptStringsStayStrings) {
  std::string name = hostile_name();
  std::string ps = banner(kModePostScript, name.c_str(), name.c_str(), "today", 12345);
  // rfind() with position 0 can match at the very start only, so this is a test for a prefix.
  EXPECT_EQ(ps.rfind("%!PS-Adobe-2.0 EPSF-1.2\n%%\n/Courier findfont 11 scalefont setfont\n30 800 moveto\n", 0), 0u);
  EXPECT_EQ(ps.substr(ps.size() - 19), "showpage\n%%Trailer\n");
  for (const char* head : {"(#####  From: ", "(#####   Job: "}) {
    size_t at = ps.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    // Each search text begins with the parenthesis, so the walk starts at the string's opening.
    // Finding " show" right behind the string's end shows that nothing in the name closed it
    // sooner.
    EXPECT_EQ(after_postscript_string(ps, at).rfind(" show\n", 0), 0u) << head;
  }
  EXPECT_NE(ps.find("(#####  Size: 12345 bytes) show\n"), std::string::npos);
  EXPECT_NE(ps.find("(#####) show\n30 735 moveto\n(#####  From: "), std::string::npos);
  EXPECT_EQ(ps.find('\x1b'), std::string::npos);
}

TEST(BannerTest, CommandLanguageAndTextHoldNoControlOrQuote) {
  std::string name = hostile_name();
  // A missing sender and a size of 0 drop their lines altogether, which the searches for "Size"
  // and "From" confirm.
  std::string cmd = banner(kModeTolmarine, name.c_str(), nullptr, nullptr, 0);
  EXPECT_EQ(cmd.rfind("!R! TEXT '#####',N;", 0), 0u);
  EXPECT_EQ(cmd.substr(cmd.size() - 10), "PAGE;EXIT;");
  size_t job = cmd.find("TEXT '#####   Job: ");
  ASSERT_NE(job, std::string::npos);
  // Adding 6 steps over "TEXT '" with its opening quote. The next quote must then be the closing
  // one, so a quote kept from the name would be found first and fail the comparison.
  size_t quote = cmd.find('\'', job + 6);
  EXPECT_EQ(cmd.substr(quote, 4), "',N;");
  EXPECT_EQ(cmd.find("Size"), std::string::npos);
  EXPECT_EQ(cmd.find("From"), std::string::npos);

  std::string text = banner(kModeAscii, name.c_str(), "host", nullptr, 7);
  EXPECT_EQ(text.back(), '\f');
  // Stops before the last character, the form feed checked above, so text[i + 1] is always within
  // the string. A carriage return is accepted only before a line feed, and a line feed only after
  // a carriage return.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE(c >= 0x20 || (c == '\r' && text[i + 1] == '\n') || (c == '\n' && text[i - 1] == '\r'))
        << "control byte " << int(c) << " at " << i;
  }
  EXPECT_NE(text.find("#####  From: host\r\n"), std::string::npos);
}

TEST(ParseDecimalTest, Table) {
  // An empty text counts as 0, and the largest 64-bit value still fits while one more is an error.
  // Signs, spaces and trailing letters are refused, so -1 cannot be confused with a parsed number.
  struct {
    const char* text;
    int64_t value;
  } cases[] = {{"", 0}, {"0", 0}, {"1234", 1234}, {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", -1}, {"12a", -1}, {"-5", -1}, {" 5", -1}};
  for (auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

}  // namespace
