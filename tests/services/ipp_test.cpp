// The IPP server over a loopback connection: printing with either body
// framing, the job and printer operations, and the answers to malformed or
// refused requests.
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "net/ipfilter.h"
#include "services/servers/ipp.h"
#include "services/service_fixture.h"

namespace {

// An IPP message built by hand, so that tests can also break it.
struct IppMessage {
  // The message as it goes over the wire. The builders append in call order and check nothing, so
  // wrong lengths and a wrong order are possible on purpose.
  std::string bytes;

  // Writes the 8-byte header (version, operation, request-id 7), then 0x01, which opens the
  // operation group, and the charset and language that must come first in it. Later calls add to
  // that group until another group tag is written.
  IppMessage(int operation, int version = 0x0200) {
    u16(version);
    u16(operation);
    u32(7);
    u8(0x01);
    attr(0x47, "attributes-charset", "utf-8");
    attr(0x48, "attributes-natural-language", "en");
  }
  // Keeps the low byte of v. Every builder returns the message, so calls can be chained.
  IppMessage& u8(int v) {
    bytes += static_cast<char>(v);
    return *this;
  }
  // Big-endian, as IPP wants it: 0x0200 goes out as 02 00.
  IppMessage& u16(int v) { return u8(v >> 8).u8(v & 0xff); }
  IppMessage& u32(int v) { return u16(v >> 16).u16(v & 0xffff); }
  // Tag, two-byte name length, name, two-byte value length, value. An empty name makes the value a
  // further one of the attribute before it.
  IppMessage& attr(int tag, const std::string& name, const std::string& value) {
    u8(tag).u16(static_cast<int>(name.size()));
    bytes += name;
    u16(static_cast<int>(value.size()));
    bytes += value;
    return *this;
  }
  // IPP integers are four bytes long, hence the fixed length. Enums and integers share this form
  // and differ in the tag.
  IppMessage& integer(int tag, const std::string& name, int value) {
    u8(tag).u16(static_cast<int>(name.size()));
    bytes += name;
    return u16(4).u32(value);
  }
  IppMessage& printer(const std::string& uri = "ipp://198.51.100.10/ipp/lp1") {
    return attr(0x45, "printer-uri", uri);
  }
  IppMessage& user(const std::string& name) { return attr(0x42, "requesting-user-name", name); }
  // 0x03 ends the attributes; whatever a test appends after it is document data.
  IppMessage& end() { return u8(0x03); }
};

// Content-Length covers the IPP message and the document together, as both travel in one body.
std::string post(const std::string& body, const std::string& target = "/ipp/lp1") {
  return "POST " + target + " HTTP/1.1\r\nHost: d\r\nContent-Type: application/ipp\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the IPP message and the document as two chunks, so the server has to join them and find
// the end by the zero chunk, with no length given beforehand.
std::string post_chunked(const std::string& ipp, const std::string& data) {
  // The size is in hex: a piece of 9 bytes becomes 9, CRLF, the bytes, CRLF. An empty piece would
  // read as the closing chunk, so both pieces must hold something.
  auto chunk = [](const std::string& piece) {
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + piece + "\r\n";
  };
  return "POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(ipp) + chunk(data) + "0\r\n\r\n";
}

// A decoded response: status and the attributes by group tag and name
// (additional values appended to the same name).
struct IppAnswer {
  // The HTTP status line without its CRLF, set even when no IPP message follows.
  std::string http;
  // Stays -1 when the reply is too short for an IPP header, so a comparison with an expected
  // status fails.
  int status = -1;
  std::multimap<int, std::string> names;  // group -> name, in order
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, std::vector<int>> tags;  // each value's tag
  int orphan_values = 0;  // values without a name at the start of a group
  int version = -1;
  uint32_t request_id = 0;

  // Decodes the header and then walks the attributes once, filling names, values and tags
  // together. Damage in the middle stops the walk and keeps what was read so far.
  explicit IppAnswer(const std::string& reply) {
    size_t head_end = reply.find("\r\n\r\n");
    http = reply.substr(0, reply.find("\r\n"));
    // The 12 bytes are the blank line's 4 and the IPP header's 8; with fewer, the reads below
    // would leave the reply.
    if (head_end == std::string::npos || reply.size() < head_end + 12) return;
    const auto* b = reinterpret_cast<const uint8_t*>(reply.data() + head_end + 4);
    size_t n = reply.size() - head_end - 4;
    version = b[0] << 8 | b[1];
    status = b[2] << 8 | b[3];
    request_id = static_cast<uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
    int group = 0;
    std::string last;
    for (size_t i = 8; i < n;) {
      int tag = b[i++];
      // Tags below 0x10 open a group or end the attributes, and have no name or value. The last
      // name is forgotten here, so a nameless value right behind one is counted as an orphan.
      if (tag < 0x10) {
        group = tag;
        last.clear();
        continue;
      }
      // A reply that is not IPP (an HTML page) must not be read past its end.
      if (i + 2 > n) return;
      size_t name_length = b[i] << 8 | b[i + 1];
      // Covers the name and the two bytes of the value length behind it, which are read next.
      if (i + 2 + name_length + 2 > n) return;
      std::string name(reinterpret_cast<const char*>(b + i + 2), name_length);
      i += 2 + name_length;
      size_t value_length = b[i] << 8 | b[i + 1];
      if (i + 2 + value_length > n) return;
      std::string value(reinterpret_cast<const char*>(b + i + 2), value_length);
      i += 2 + value_length;
      if (name.empty() && last.empty()) ++orphan_values;
      // A nameless value belongs to the attribute before it. Since it does not enter names,
      // count() gives attributes and not values.
      if (name.empty()) name = last;
      else names.emplace(group, name);
      last = name;
      // Groups are merged here: a name that appears in two groups, or in several job groups of
      // Get-Jobs, collects all its values in one list.
      values[name].push_back(value);
      tags[name].push_back(tag);
    }
  }
  // Adds up every group with this tag, and counts a name as often as it was sent.
  int count(int group) const { return static_cast<int>(names.count(group)); }
  bool has(const std::string& name) const { return values.count(name) > 0; }
  // Reads the first value as a big-endian number of whatever length it has, so booleans work as
  // well. A missing attribute makes at() throw, which fails the test.
  int integer(const std::string& name) const {
    const std::string& v = values.at(name).at(0);
    int x = 0;
    for (unsigned char c : v) x = x << 8 | c;
    return x;
  }
};

class IppTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    std::filesystem::create_directories(root_ + "/var/tmp");  // the response spool
  }
  // One whole exchange on a new connection. The peer is the address the client seems to come from,
  // which the allowed hosts test uses; the raw reply is lost, so tests that need it do these steps
  // themselves.
  IppAnswer request(const std::string& http, bool keep_open = false, const char* peer = nullptr) {
    int client = start(ippd_connection, 0, "ippd", peer, true);
    send_text(client, http);
    if (!keep_open) finish(client);
    settle();
    return IppAnswer(received(client));
  }
  // The job's job-state-reasons as Get-Job-Attributes gives them.
  std::vector<std::string> state_reasons(int id) {
    IppMessage get(kIppGetJobAttributes);
    get.printer().integer(0x21, "job-id", id).attr(0x44, "requested-attributes", "job-state-reasons").end();
    IppAnswer a = request(post(get.bytes));
    // An absent attribute gives an empty list, so the caller's comparison fails with a readable
    // message instead of an exception.
    return a.has("job-state-reasons") ? a.values.at("job-state-reasons") : std::vector<std::string>{};
  }
};

TEST_F(IppTest, PrintJobWithLengthOrChunksPrintsTheDocument) {
  IppMessage m(kIppPrintJob);
  m.printer().user("ann").attr(0x42, "job-name", "report").end();
  IppAnswer a = request(post(m.bytes + "hello printer"));
  EXPECT_EQ(a.http, "HTTP/1.1 200 OK");
  EXPECT_EQ(a.status, kIppOk);
  EXPECT_EQ(a.count(kIppTagJob), 5);
  settle();
  IppAnswer b = request(post_chunked(m.bytes, " and more"));
  EXPECT_EQ(b.status, kIppOk);
  settle();
  // The fake port collects across jobs, so the two documents stand one behind the other.
  EXPECT_EQ(port->printed, "hello printer and more");
  auto jobs = started_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  // started_jobs() has the newest job first: the job sent with a Content-Length, whose answer is
  // a, is at index 1.
  EXPECT_EQ(jobs[1]->state, JOB_COMPLETED);
  EXPECT_EQ(jobs[1]->protocol, JOB_IPP);
  EXPECT_STREQ(jobs[1]->user, "ann");
  EXPECT_STREQ(jobs[1]->name, "report");
  EXPECT_EQ(a.integer("job-id"), jobs[1]->id);
}

TEST_F(IppTest, GetJobsAndJobAttributesShowTheCompletedJob) {
  IppMessage print(kIppPrintJob);
  print.printer().user("bob").end();
  request(post(print.bytes + "x"));
  settle();
  int id = started_jobs().at(0)->id;

  IppMessage get(kIppGetJobAttributes);
  get.printer().integer(0x21, "job-id", id).end();
  IppAnswer a = request(post(get.bytes));
  EXPECT_EQ(a.status, kIppOk);
  // The server's own job states have the numbers IPP uses, so they can be compared directly.
  EXPECT_EQ(a.integer("job-state"), JOB_COMPLETED);
  EXPECT_EQ(a.values.at("job-originating-user-name").at(0), "bob");

  IppMessage listed(kIppGetJobs);
  listed.printer().attr(0x44, "which-jobs", "completed").end();
  IppAnswer ids = request(post(listed.bytes));
  EXPECT_EQ(ids.integer("job-id"), id);
  EXPECT_TRUE(ids.has("job-uri"));
  EXPECT_FALSE(ids.has("job-state"));  // asked for nothing: the URI and id alone

  IppMessage jobs(kIppGetJobs);
  jobs.printer().attr(0x44, "which-jobs", "completed").attr(0x44, "requested-attributes", "all").end();
  IppAnswer b = request(post(jobs.bytes));
  EXPECT_EQ(b.status, kIppOk);
  EXPECT_EQ(b.integer("job-id"), id);
  // The whole description set, job-state-reasons with it; the charset and
  // language only in the operation group.
  for (const IppAnswer* r : {&a, &b}) {
    EXPECT_EQ(r->values.at("job-state-reasons"), std::vector<std::string>{"job-completed-successfully"});
    // The values of all groups are merged in the answer, so a size of 1 shows that the job group
    // did not repeat the charset.
    EXPECT_EQ(r->values.at("attributes-charset").size(), 1u);
    EXPECT_EQ(r->values.at("attributes-natural-language").size(), 1u);
  }

  // Without which-jobs the unfinished jobs are listed, and the one job here has completed.
  IppMessage active(kIppGetJobs);
  active.printer().end();
  EXPECT_FALSE(request(post(active.bytes)).has("job-id"));
}

// A job settled without its printer's word on its end is completed, but
// not said to have printed: queued-in-device (RFC 8011).
TEST_F(IppTest, AJobWhoseEndWasNeverToldIsQueuedInDevice) {
  IppMessage print(kIppPrintJob);
  print.printer().user("bob").end();
  request(post(print.bytes + "x"));
  settle();
  PrintJob* job = started_jobs().at(0);
  EXPECT_EQ(state_reasons(job->id), std::vector<std::string>{"job-completed-successfully"});
  // Changed by hand in the finished record: the reasons are worked out at each request, so the
  // next answer already differs.
  job->reason = kJobReasonEndUnknown;
  EXPECT_EQ(state_reasons(job->id), std::vector<std::string>{"queued-in-device"});
}

TEST_F(IppTest, PrinterAttributesAllSetOrOnlyTheRequested) {
  IppMessage all(kIppGetPrinterAttributes);
  // Without requested-attributes the whole set is returned.
  all.printer().end();
  IppAnswer a = request(post(all.bytes));
  EXPECT_EQ(a.status, kIppOk);
  for (const char* name : {"printer-uri-supported", "printer-state", "operations-supported",
                           "document-format-supported", "printer-is-accepting-jobs", "ipp-versions-supported"})
    EXPECT_TRUE(a.has(name)) << name;
  EXPECT_EQ(a.integer("printer-state"), kIppIdle);
  EXPECT_EQ(a.values.at("printer-uri-supported").size(), 2u);
  EXPECT_EQ(a.values.at("printer-uri-supported").at(0).substr(0, 7), "ipps://");

  IppMessage one(kIppGetPrinterAttributes);
  one.printer().attr(0x44, "requested-attributes", "printer-state").end();
  IppAnswer b = request(post(one.bytes));
  // Exactly one attribute in the printer group: nothing is added to what was asked for.
  EXPECT_EQ(b.count(kIppTagPrinter), 1);
  EXPECT_TRUE(b.has("printer-state"));
}

// The description an IPP/2.0 client needs: where the printer stands (as
// configured), what it is, and its web pages, on the HTTP port while that
// server runs and over HTTPS when it does not.
TEST_F(IppTest, TheWholeSetSaysWhereThePrinterIsAndWhereItsPagesAre) {
  const uint8_t address[] = {198, 51, 100, 10};
  memcpy(param_values.ip_addr.b, address, sizeof address);
  param_values.sys_location = "Room 12";
  port->manufacturer.assign("Acme");
  port->model.assign("Laser 9");
  // A port other than 80, so that the URL has to show it: 8080 appears in the http case, and the
  // https case must not pick it up.
  param_values.http_port = 8080;
  struct Case {
    uint8_t http;
    const char* more_info;
  } cases[] = {{1, "http://198.51.100.10:8080/"}, {0, "https://198.51.100.10:443/"}};
  for (const Case& c : cases) {
    // Switched between two requests, which shows that the URL is made anew for every answer.
    param_values.http = c.http;
    IppMessage all(kIppGetPrinterAttributes);
    all.printer().end();
    IppAnswer a = request(post(all.bytes));
    // operator[] gives an empty list for a missing attribute, so the test reports a mismatch and
    // goes on.
    EXPECT_EQ(a.values["printer-location"], std::vector<std::string>{"Room 12"});
    EXPECT_EQ(a.values["printer-info"], std::vector<std::string>{"Acme Laser 9"});
    EXPECT_EQ(a.values["printer-more-info"], std::vector<std::string>{c.more_info});
  }
}

TEST_F(IppTest, IgnoredAttributesAreReportedAndFidelityRefusesTheJob) {
  IppMessage m(kIppPrintJob);
  // x-custom stands in the operation group, and 0x02 then opens the job group for copies, so an
  // ignored attribute from either group has to be reported.
  m.printer().attr(0x44, "x-custom", "1").u8(0x02).integer(0x21, "copies", 2).end();
  IppAnswer a = request(post(m.bytes + "data"));
  EXPECT_EQ(a.status, kIppOkIgnored);
  EXPECT_EQ(a.count(kIppTagUnsupportedGroup), 2);
  EXPECT_TRUE(a.has("copies"));
  EXPECT_TRUE(a.has("x-custom"));
  settle();
  // Ignoring attributes does not stop the job: its document is printed.
  EXPECT_EQ(port->printed, "data");

  // Validate-Job answers as Print-Job would.
  for (int operation : {kIppPrintJob, kIppValidateJob}) {
    IppMessage f(operation);
    // Built by hand because the value is a boolean (tag 0x22) of one byte; 22 is the length of the
    // name. Adding to bytes returns the string and ends the chain, so the next line starts again
    // from f.
    f.printer().u8(0x22).u16(22).bytes += "ipp-attribute-fidelity";
    f.u16(1).u8(1).u8(0x02).integer(0x21, "copies", 2).end();
    EXPECT_EQ(request(post(f.bytes + "more")).status, kIppAttributesNotSupported) << operation;
    settle();
  }
  // Still the first job's data: neither refused request got its "more" to the printer.
  EXPECT_EQ(port->printed, "data");
}

// The first attribute name that a group of the reply carries twice (each
// group counted on its own, so Get-Jobs' job groups may share names), or
// "" when none does.
std::string repeated_in_a_group(const std::string& reply) {
  // Works on the raw reply, because IppAnswer merges groups and could not tell a repeat inside one
  // group from the same name in two.
  size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return "no reply";
  const auto* b = reinterpret_cast<const uint8_t*>(reply.data() + head_end + 4);
  size_t n = reply.size() - head_end - 4;
  // Names met in the current group, emptied at every group tag.
  std::set<std::string> seen;
  for (size_t i = 8; i < n;) {
    int tag = b[i++];
    if (tag < 0x10) {
      seen.clear();
      continue;
    }
    if (i + 2 > n) return "cut reply";
    size_t name_length = b[i] << 8 | b[i + 1];
    // The 4 bytes are the two length fields around the name; both must lie inside the reply before
    // the value length is read.
    if (i + 4 + name_length > n) return "cut reply";
    std::string name(reinterpret_cast<const char*>(b + i + 2), name_length);
    i += 2 + name_length;
    i += 2 + (b[i] << 8 | b[i + 1]);
    // insert() reports false for a name already there. Nameless entries are further values of an
    // attribute and not repeats.
    if (!name.empty() && !seen.insert(name).second) return name;
  }
  return "";
}

// requested-attributes may name a set and a member of it, or one name
// twice: each attribute still goes out once per group.
TEST_F(IppTest, NoAttributeTwiceInAGroup) {
  IppMessage print(kIppPrintJob);
  // The answer to Print-Job holds job-id anyway; asking for it as well must not add a second one.
  print.printer().user("ann").attr(0x44, "requested-attributes", "job-id").end();
  IppAnswer printed = request(post(print.bytes + "x"));
  settle();
  int id = printed.integer("job-id");
  IppMessage subscribe(kIppCreatePrinterSubscriptions);
  // 0x06 opens the subscription group, where the recipient belongs. The id from the answer is used
  // by the subscription cases below.
  subscribe.printer().u8(0x06).attr(0x45, "notify-recipient-uri", "mailto:ann@example.test").end();
  int subscription = request(post(subscribe.bytes)).integer("notify-subscription-id");
  struct Case {
    int operation;
    std::vector<std::string> requested;
  } cases[] = {
      {kIppGetPrinterAttributes, {"all", "printer-state"}},
      {kIppGetPrinterAttributes, {"printer-description", "printer-name"}},
      {kIppGetPrinterAttributes, {"printer-uri-supported", "printer-uri-supported"}},
      {kIppGetPrinterAttributes, {"printer-is-accepting-jobs", "all"}},
      {kIppGetJobAttributes, {"job-description", "job-id"}},
      {kIppGetJobAttributes, {"all", "time-at-completed", "job-state"}},
      {kIppGetJobs, {"job-id", "job-description"}},
      {kIppGetSubscriptionAttributes, {"all", "notify-events", "notify-subscription-id"}},
      {kIppGetSubscriptions, {"subscription-description", "notify-subscription-id"}},
  };
  for (const Case& c : cases) {
    IppMessage m(c.operation);
    m.printer();
    // Each operation needs its own target: the job, the subscription, or for Get-Jobs the
    // completed list, as the job has ended by now.
    if (c.operation == kIppGetJobAttributes) m.integer(0x21, "job-id", id);
    if (c.operation == kIppGetJobs) m.attr(0x44, "which-jobs", "completed");
    if (c.operation == kIppGetSubscriptionAttributes) m.integer(0x21, "notify-subscription-id", subscription);
    // The first value has the name and the others an empty one, which makes them a single
    // attribute with several values.
    for (size_t i = 0; i < c.requested.size(); ++i)
      m.attr(0x44, i == 0 ? "requested-attributes" : "", c.requested[i]);
    m.end();
    // The raw reply is needed for the repeat check, so request() does not serve here.
    int client = start(ippd_connection, 0, "ippd");
    send_text(client, post(m.bytes));
    finish(client);
    settle();
    std::string reply = received(client);
    std::string what = std::to_string(c.operation) + " " + ::testing::PrintToString(c.requested);
    // Checked along with the repeats, since an error answer would hold hardly any attributes and
    // pass the next line for nothing.
    EXPECT_EQ(IppAnswer(reply).status, kIppOk) << what;
    EXPECT_EQ(repeated_in_a_group(reply), "") << what;
  }
  EXPECT_EQ(printed.values.at("job-id").size(), 1u) << "Print-Job's own job-id and the requested one";
}

// The request-id of a request, 0 when its header is cut short.
uint32_t request_id_of(const std::string& body) {
  // Reads bytes 4 to 7, big-endian. The case with a three-byte body expects the answer to carry 0.
  if (body.size() < 8) return 0;
  uint32_t id = 0;
  for (int i = 4; i < 8; ++i) id = id << 8 | static_cast<uint8_t>(body[static_cast<size_t>(i)]);
  return id;
}

// One request that must fail: a label for the messages, the raw IPP body, and the status and
// version expected back.
struct BadCase {
  const char* what;
  std::string body;
  int status;
  int version = 0x0200;  // of the answer
};

TEST_F(IppTest, MalformedAndRefusedRequestsGetTheirStatus) {
  auto op = [](int operation, int version = 0x0200) { return IppMessage(operation, version); };
  std::string charset_utf16 = IppMessage(kIppGetPrinterAttributes).bytes;
  // The new name is one byte longer, so the length in front of it is raised from 5 to 6 in the
  // next line. The message stays readable and the charset alone is wrong.
  charset_utf16.replace(charset_utf16.find("utf-8"), 5, "utf-16");
  charset_utf16[charset_utf16.find("utf-16") - 1] = 6;
  IppMessage uri_first(kIppGetPrinterAttributes);
  // Keeps the 8-byte header and the group tag and cuts off charset and language, so that
  // printer-uri becomes the first attribute.
  uri_first.bytes.resize(9);
  uri_first.printer().end();
  IppMessage short_name = op(kIppGetPrinterAttributes).printer();
  // Announces a name of 40 bytes and sends 9.
  short_name.u8(0x44).u16(40).bytes += "requested";
  IppMessage three_byte_int = op(kIppGetJobAttributes).printer();
  three_byte_int.u8(0x21).u16(6).bytes += "job-id";
  // The length field says 3 and three bytes follow, so the framing is right and only the size is
  // wrong for an integer.
  three_byte_int.u16(3).u8(0).u8(0).u8(1).end();
  // A text with language holds its own lengths inside the value. The outer length of 8 is right (2
  // + 2 + 2 + 2), but the language claims 200 bytes, so the inner length needs its own check.
  IppMessage long_language = op(kIppGetPrinterAttributes).printer();
  long_language.u8(0x35).u16(20).bytes += "requesting-user-name";
  long_language.u16(8).u16(200).bytes += "en";
  long_language.u16(2).bytes += "ab";
  long_language.end();
  // A range is two integers, 8 bytes; this one has 4.
  IppMessage bad_range = op(kIppGetPrinterAttributes).printer();
  bad_range.u8(0x33).u16(5).bytes += "range";
  bad_range.u16(4).u32(1).end();
  IppMessage no_end = op(kIppGetPrinterAttributes).printer();
  IppMessage gzip = op(kIppPrintJob).printer().attr(0x44, "compression", "gzip").end();
  IppMessage unknown_job = op(kIppCancelJob).printer().integer(0x21, "job-id", 999).end();
  IppMessage no_job_id = op(kIppCancelJob).printer().end();
  IppMessage request_id_0 = op(kIppGetPrinterAttributes).printer().end();
  // Bytes 4 to 7 hold the request-id. It is set to 0, which is no valid id, and the answer still
  // has to return it.
  request_id_0.bytes.replace(4, 4, std::string(4, '\0'));
  IppMessage nul_name = op(kIppValidateJob).printer().integer(0x21, "copies", 1);
  // The length of 8 is given because a plain literal would end at the NUL. Read as a C string,
  // this name would pass for a second copies.
  nul_name.integer(0x21, std::string("copies\0x", 8), 2).end();
  // The user name is valid in itself; what is wrong is that an operation group follows the job
  // group.
  IppMessage operation_after_job = op(kIppValidateJob).printer().u8(0x02).integer(0x21, "copies", 1);
  operation_after_job.u8(0x01).user("ann").end();
  IppMessage two_operation_groups = op(kIppGetPrinterAttributes).printer().u8(0x01).user("ann").end();
  IppMessage value_past_end = op(kIppGetPrinterAttributes).printer();
  value_past_end.u8(0x42).u16(20).bytes += "requesting-user-name";
  // Announces 30 bytes and sends 3, with no end tag behind them.
  value_past_end.u16(30).bytes += "ann";
  // The version column shows how the answer picks its own: 3.0 and 9.9 are answered as 2.0 and 0.0
  // as 1.0, while the supported 1.1 is returned as it came. The 1.1 case fails for its missing
  // printer-uri.
  const BadCase cases[] = {
      {"version 3.0", op(kIppGetPrinterAttributes, 0x0300).printer().end().bytes, kIppVersionNotSupported, 0x0200},
      {"version 9.9", op(kIppGetPrinterAttributes, 0x0909).printer().end().bytes, kIppVersionNotSupported, 0x0200},
      {"version 0.0", op(kIppGetPrinterAttributes, 0x0000).printer().end().bytes, kIppVersionNotSupported, 0x0100},
      {"version 1.1", op(kIppGetPrinterAttributes, 0x0101).end().bytes, kIppBadRequest, 0x0101},
      {"Create-Job", op(5).printer().end().bytes, kIppOperationNotSupported},
      {"charset utf-16", charset_utf16, kIppCharsetNotSupported},
      {"printer-uri first", uri_first.bytes, kIppBadRequest},
      {"name longer than the body", short_name.bytes, kIppBadRequest},
      {"integer of three bytes", three_byte_int.bytes, kIppBadRequest},
      {"language longer than the value", long_language.bytes, kIppBadRequest},
      {"range of four bytes", bad_range.bytes, kIppBadRequest},
      {"no end tag", no_end.bytes, kIppBadRequest},
      {"header cut short", std::string("\x02\x00\x00", 3), kIppBadRequest},
      {"compression gzip", gzip.bytes, kIppCompressionNotSupported},
      {"cancel of an unknown job", unknown_job.bytes, kIppNotFound},
      {"cancel without job-id", no_job_id.bytes, kIppBadRequest},
      {"request-id 0", request_id_0.bytes, kIppBadRequest},
      {"a name with a NUL", nul_name.bytes, kIppBadRequest},
      {"a value longer than the body", value_past_end.bytes, kIppBadRequest},
      {"operation group after the job group", operation_after_job.bytes, kIppBadRequest},
      {"two operation groups", two_operation_groups.bytes, kIppBadRequest},
      {"printer-uri of a printer not here", op(kIppGetPrinterAttributes).printer("ipp://198.51.100.10/ipp/lp9").end().bytes,
       kIppNotFound},
      {"Get-Job-Attributes without job-id", op(kIppGetJobAttributes).printer().end().bytes, kIppBadRequest},
  };
  // Every answer carries the request's id and the two attributes every
  // operation group opens with.
  for (const BadCase& c : cases) {
    IppAnswer a = request(post(c.body));
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.version, c.version) << c.what;
    EXPECT_EQ(a.request_id, request_id_of(c.body)) << c.what;
    // A multimap keeps equal keys in the order they were added, so the first two entries are the
    // first two attributes sent.
    auto group = a.names.equal_range(kIppTagOperation);
    std::vector<std::string> first;
    for (auto it = group.first; it != group.second && first.size() < 2; ++it) first.push_back(it->second);
    EXPECT_EQ(first, (std::vector<std::string>{"attributes-charset", "attributes-natural-language"})) << c.what;
  }
  settle();
  EXPECT_TRUE(started_jobs().empty());
  EXPECT_EQ(jobs_from(JOB_ALLOCATED).size(), 0u);  // refused jobs gave their record back
}

// Print-Job and Validate-Job take exactly the formats Get-Printer-Attributes
// says the printer takes, by the command set of its device ID.
TEST_F(IppTest, AFormatGetsOneAnswerFromEveryOperation) {
  struct Case {
    // The command set as the device ID lists it. "PCL, pdf" shows that a space after the comma and
    // lower case do not matter.
    const char* command_set;
    const char* format;
    int status;
  } cases[] = {
      {"PJL,PCL", "application/pdf", kIppFormatNotSupported},
      {"PJL,PCL", "application/vnd.hp-PCL", kIppOk},
      {"PCL, pdf", "application/pdf", kIppOk},
      {"PCL", "image/urf", kIppFormatNotSupported},
      {"", "application/octet-stream", kIppOk},
  };
  for (const Case& c : cases) {
    // Changed on the same port between cases, so each request has to look at the current command
    // set.
    port->command_set.assign(c.command_set);
    for (int operation : {kIppGetPrinterAttributes, kIppValidateJob, kIppPrintJob}) {
      IppMessage m(operation);
      m.printer().attr(0x49, "document-format", c.format).end();
      EXPECT_EQ(request(post(m.bytes + "doc")).status, c.status) << c.format << " " << operation;
      settle();
    }
  }
  // Three of the five cases are accepted, and of the three operations Print-Job alone starts a
  // job.
  EXPECT_EQ(started_jobs().size(), 3u);
  EXPECT_EQ(port->printed, "docdocdoc");
  EXPECT_EQ(jobs_from(JOB_ALLOCATED).size(), 3u);  // refused jobs gave their record back
}

// A request refused for a value gets the attribute back with that value in
// the unsupported group, or, where the value as sent could not go back
// well-formed (empty, cut to fit, a byte its syntax lacks), with the
// out-of-band "unsupported". A format given as an integer is no format.
TEST_F(IppTest, ARefusedValueComesBackWithItsName) {
  struct Case {
    int operation;
    int tag;
    const char* name;
    // A std::string and not a C string, because two of the values contain NUL bytes.
    std::string value;
    int status;
    int echo_tag;  // of the value in the unsupported group
  } cases[] = {
      {kIppGetJobs, 0x44, "which-jobs", "all", kIppAttributesNotSupported, 0x44},
      {kIppGetJobs, 0x44, "which-jobs", "", kIppAttributesNotSupported, 0x10},
      {kIppGetJobs, 0x44, "which-jobs", std::string(200, 'a'), kIppAttributesNotSupported, 0x10},
      {kIppGetJobs, 0x44, "which-jobs", "Fetchable", kIppAttributesNotSupported, 0x10},
      {kIppGetJobs, 0x44, "which-jobs", std::string("all\0x", 5), kIppAttributesNotSupported, 0x10},
      {kIppValidateJob, 0x44, "compression", "gzip", kIppCompressionNotSupported, 0x44},
      {kIppPrintJob, 0x44, "compression", "", kIppCompressionNotSupported, 0x10},
      {kIppValidateJob, 0x49, "document-format", "application/pdf", kIppFormatNotSupported, 0x49},
      {kIppGetPrinterAttributes, 0x49, "document-format", "image/urf", kIppFormatNotSupported, 0x49},
      {kIppGetPrinterAttributes, 0x49, "document-format", "", kIppFormatNotSupported, 0x10},
      {kIppGetPrinterAttributes, 0x49, "document-format", "text\n/plain", kIppFormatNotSupported, 0x10},
      {kIppGetPrinterAttributes, 0x21, "document-format", std::string("\0\0\0\xa0", 4), kIppOkIgnored, 0x10},
  };
  // With PCL alone, application/pdf and image/urf are formats the printer does not take.
  port->command_set.assign("PCL");
  for (const Case& c : cases) {
    std::string what = std::string(c.name) + " \"" + c.value.substr(0, 20) + "\" in " + std::to_string(c.operation);
    IppMessage m(c.operation);
    m.printer().attr(c.tag, c.name, c.value).end();
    IppAnswer a = request(post(m.bytes + "doc"));
    EXPECT_EQ(a.status, c.status) << what;
    // An assertion that stops the test, since the next line dereferences the entry found in this
    // group.
    ASSERT_EQ(a.count(kIppTagUnsupportedGroup), 1) << what;
    EXPECT_EQ(a.names.find(kIppTagUnsupportedGroup)->second, c.name) << what;
    EXPECT_EQ(a.tags.at(c.name), std::vector<int>{c.echo_tag}) << what;
    // An out-of-band value has length 0: the tag itself is the message.
    EXPECT_EQ(a.values.at(c.name).at(0), c.echo_tag == 0x10 ? "" : c.value) << what;
    settle();
  }
  EXPECT_TRUE(started_jobs().empty());
}

// An empty keyword names nothing: the subscription's unsupported values are
// listed under names a client can read, none as a value without a name.
TEST_F(IppTest, AnEmptyKeywordIsListedUnderAName) {
  IppMessage subscribe(kIppCreatePrinterSubscriptions);
  subscribe.printer().user("ann").u8(0x06).attr(0x45, "notify-recipient-uri", "mailto:ann@example.test");
  // A keyword attribute with a name but a value of length 0.
  subscribe.attr(0x44, "notify-events", "").end();
  IppAnswer a = request(post(subscribe.bytes));
  EXPECT_EQ(a.http, "HTTP/1.1 200 OK");
  EXPECT_GT(a.count(0x06), 0) << "the subscription group";
  EXPECT_EQ(a.orphan_values, 0);
  // A nameless value behind another attribute would be added to that attribute's list by
  // IppAnswer, so a second value under an unrelated name gives it away. notify-events itself is
  // left out of the check.
  for (const auto& [name, values] : a.values) {
    if (name != "notify-events") {
      EXPECT_EQ(values.size(), 1u) << name << ": a nameless value taken for its second";
    }
  }
}

TEST_F(IppTest, OnlyTheOwnerCancelsARunningJob) {
  IppMessage print(kIppPrintJob);
  print.printer().user("ann").end();
  std::string http = post(print.bytes + "partial");
  // Claims 9999 bytes while far fewer are sent, so the server keeps waiting for data and the job
  // stays in progress. The 16 skips "Content-Length: ", and the 7 is the length of "partial",
  // needed to find how many digits to replace.
  http.replace(http.find("Content-Length: ") + 16, std::to_string(print.bytes.size() + 7).size(), "9999");
  // Started without request(), so that this connection stays open while others try to cancel its
  // job.
  int printing = start(ippd_connection, 0, "ippd");
  send_text(printing, http);
  settle();
  ASSERT_EQ(started_jobs().size(), 1u);
  int id = started_jobs()[0]->id;

  IppMessage stranger(kIppCancelJob);
  stranger.printer().integer(0x21, "job-id", id).user("eve").end();
  IppAnswer refused = request(post(stranger.bytes));
  EXPECT_EQ(refused.status, kIppForbidden);
  ASSERT_TRUE(refused.has("status-message"));
  // The text tells this refusal, for a user who is not the owner, from the one for a host outside
  // the allowed list, which has the same status.
  EXPECT_EQ(refused.values.at("status-message")[0], kIppJobNotOwner);
  EXPECT_EQ(started_jobs()[0]->state, JOB_PROCESSING);

  // The reason while data is still on its way to the printer.
  EXPECT_EQ(state_reasons(id), std::vector<std::string>{"job-outgoing"});

  IppMessage owner(kIppCancelJob);
  owner.printer().integer(0x21, "job-id", id).user("ann").end();
  EXPECT_EQ(request(post(owner.bytes)).status, kIppOk);
  settle();
  EXPECT_EQ(started_jobs()[0]->state, JOB_CANCELED);
  EXPECT_EQ(state_reasons(id), std::vector<std::string>{"job-canceled-by-user"});
  // The job has ended by the first cancel, so its owner gets a different error than a stranger
  // would.
  EXPECT_EQ(request(post(owner.bytes)).status, kIppNotPossible);
}

// With an allowed-hosts list in force, a host outside it may look but not
// print, subscribe or cancel, not even its own job; another user's job may
// be canceled from an allowed host, the operators' machines.
TEST_F(IppTest, AHostOutsideTheAllowedListMayOnlyLook) {
  IppMessage print(kIppPrintJob);
  print.printer().user("ann").end();
  std::string http = post(print.bytes + "partial");
  http.replace(http.find("Content-Length: ") + 16, std::to_string(print.bytes.size() + 7).size(), "9999");
  // The same unfinished job as in the test before, started while the allowed list is not yet set.
  send_text(start(ippd_connection, 0, "ippd"), http);
  settle();
  ASSERT_EQ(started_jobs().size(), 1u);
  int id = started_jobs()[0]->id;
  param_values.ip[0].sender = "192.0.2.1";
  for (int i = 1; i < kAllowedHosts; ++i) param_values.ip[i].sender = "";
  const char* outsider = "192.0.2.99";

  IppMessage print_again(kIppPrintJob), validate(kIppValidateJob), cancel(kIppCancelJob);
  print_again.printer().user("ann").end();
  validate.printer().end();
  // Names the job's real owner, so a refusal can come from the host alone.
  cancel.printer().integer(0x21, "job-id", id).user("ann").end();
  IppMessage subscribe(kIppCreatePrinterSubscriptions);
  subscribe.printer().u8(0x06).attr(0x45, "notify-recipient-uri", "mailto:ann@example.test").end();
  for (const std::string* body : {&print_again.bytes, &validate.bytes, &cancel.bytes, &subscribe.bytes}) {
    // The document is added to each body, so a Print-Job let through by mistake would show in
    // port->printed.
    IppAnswer a = request(post(*body + "data"), false, outsider);
    EXPECT_EQ(a.status, kIppForbidden);
    ASSERT_TRUE(a.has("status-message"));
    EXPECT_EQ(a.values.at("status-message")[0], kIppNotPermitted);
  }
  EXPECT_EQ(port->printed, "partial");
  EXPECT_EQ(started_jobs().size(), 1u);
  EXPECT_EQ(started_jobs()[0]->state, JOB_PROCESSING);

  IppMessage look(kIppGetPrinterAttributes);
  look.printer().end();
  IppAnswer seen = request(post(look.bytes), false, outsider);
  EXPECT_EQ(seen.status, kIppOk);
  // False as a boolean of one zero byte. The length is given because the literal "\0" would make
  // an empty string.
  EXPECT_EQ(seen.values.at("printer-is-accepting-jobs")[0], std::string(1, '\0'));
  EXPECT_EQ(seen.values.at("printer-message-from-operator")[0], kIppNotPermitted);

  IppMessage operator_cancel(kIppCancelJob);
  operator_cancel.printer().integer(0x21, "job-id", id).user("eve").end();
  // Eve does not own the job, and the allowed host is what lets her cancel it; the job's reason
  // below therefore names the operator and not the user.
  EXPECT_EQ(request(post(operator_cancel.bytes), false, "192.0.2.1").status, kIppOk);
  settle();
  EXPECT_EQ(started_jobs()[0]->state, JOB_CANCELED);
  EXPECT_EQ(state_reasons(id), std::vector<std::string>{"job-canceled-by-operator"});
}

// A client that has sent its whole job waits silently for the answer: the
// job starts when the port is released, not when a wait for the client runs
// out. Meanwhile it is listed pending, with the id it is answered with.
TEST_F(IppTest, AJobWaitingForTheBusyPortStartsWhenItIsReleased) {
  // Takes the port first, so that the job sent next has to wait for it.
  int holder = hold_port(0);
  IppMessage print(kIppPrintJob);
  print.printer().user("ann").end();
  int client = start(ippd_connection, 0, "ippd");
  send_text(client, post(print.bytes + "queued"));
  pass(3);
  // The job is already among the started ones while it waits, so it can be listed and found by id.
  ASSERT_EQ(started_jobs().size(), 1u);
  PrintJob* waiting = started_jobs()[0];
  EXPECT_EQ(waiting->state, JOB_PENDING);
  EXPECT_GT(waiting->id, 0);
  EXPECT_EQ(job_find(waiting->id), waiting);
  EXPECT_EQ(state_reasons(waiting->id), std::vector<std::string>{"none"});
  // The client gets nothing until the outcome is known, not even a first line.
  EXPECT_EQ(received(client), "");
  // The waiting job is queued at its printer, not at another.
  auto queued = [this](const char* uri) {
    // Asks one printer for its number of waiting jobs; the URI chooses which printer.
    IppMessage get(kIppGetPrinterAttributes);
    get.printer(uri).attr(0x44, "requested-attributes", "queued-job-count").end();
    return request(post(get.bytes)).integer("queued-job-count");
  };
  EXPECT_EQ(queued("ipp://198.51.100.10/ipp/lp1"), 1);
  EXPECT_EQ(queued("ipp://198.51.100.10/ipp/lp2"), 0);

  // Nothing more is sent by the client from here on: the release alone sets the job going.
  release_port(holder);
  EXPECT_EQ(port->printed, "queued");
  IppAnswer answer(received(client));
  EXPECT_EQ(answer.status, kIppOk);
  // The id was given while the job was pending and does not change when it starts.
  EXPECT_EQ(answer.integer("job-id"), waiting->id);
  EXPECT_EQ(waiting->state, JOB_COMPLETED);
  EXPECT_EQ(queued("ipp://198.51.100.10/ipp/lp1"), 0);
}

// The answer tells what became of the job: a small job that the printer
// holds is answered once the printer has it all, or as not printed when it
// is canceled meanwhile.
TEST_F(IppTest, AHeldJobIsAnsweredOnceThePrinterHasItsData) {
  struct Case {
    bool cancel;
    int status;
    int32_t state;
  } cases[] = {{false, kIppOk, JOB_COMPLETED}, {true, kIppJobCanceled, JOB_CANCELED}};
  // The fake port no longer finishes a job by itself; the test decides when the end is reported.
  port->complete_at_once = false;
  port->drain_waits = true;  // the printer holds what it took
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel);
    IppMessage print(kIppPrintJob);
    print.printer().user("ann").end();
    int client = start(ippd_connection, 0, "ippd");
    send_text(client, post(print.bytes + "small"));
    settle();
    PrintJob* job = started_jobs().at(0);
    // All the data has been taken, but the job is not over while the printer holds it.
    ASSERT_EQ(job->state, JOB_PROCESSING);
    EXPECT_EQ(received(client), "") << "answered while the printer holds the data";
    if (c.cancel) {
      IppMessage cancel(kIppCancelJob);
      cancel.printer().integer(0x21, "job-id", job->id).user("ann").end();
      // The cancel request itself succeeds. The cancellation is reported on the other connection,
      // as the answer to Print-Job.
      EXPECT_EQ(request(post(cancel.bytes)).status, kIppOk);
    } else {
      port->complete(1);
    }
    settle();
    // Read from the connection of the print request, where the answer has been outstanding until
    // now.
    EXPECT_EQ(IppAnswer(received(client)).status, c.status);
    EXPECT_EQ(job->state, c.state);
    finish(client);
    settle();
  }
}

TEST_F(IppTest, OtherMethodsAndTargetsGetPlainHttpAnswers) {
  IppAnswer get = request("GET / HTTP/1.1\r\nHost: d\r\n\r\n");
  EXPECT_EQ(get.http, "HTTP/1.1 200 OK");
  // The same request once more, read raw, because IppAnswer keeps nothing of an HTML page but its
  // status line.
  int client = start(ippd_connection, 0, "ippd");
  send_text(client, "GET / HTTP/1.1\r\nHost: d\r\n\r\n");
  finish(client);
  settle();
  EXPECT_NE(received(client).find("<META HTTP-EQUIV=\"REFRESH\""), std::string::npos);
  IppMessage m(kIppGetPrinterAttributes);
  m.printer().end();
  // The printer-uri inside is valid, but the HTTP target is wrong and is refused before IPP has a
  // say. A wrong printer in printer-uri gets an IPP status instead.
  EXPECT_EQ(request(post(m.bytes, "/ipp/lp9")).http, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(request(post(m.bytes, "/ipp/lp1/x")).http, "HTTP/1.1 404 Not Found");
  // OPTIONS without an upgrade asks what the server takes: no IPP answer.
  for (const char* target : {"*", "/ipp/lp1"}) {
    int asking = start(ippd_connection, 0, "ippd");
    send_text(asking, std::string("OPTIONS ") + target + " HTTP/1.1\r\nHost: d\r\n\r\n");
    finish(asking);
    settle();
    EXPECT_EQ(received(asking),
              "HTTP/1.1 200 OK\r\nAllow: GET, HEAD, POST, OPTIONS\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        << target;
  }
}

TEST(IppPaths, TargetsAndUris) {
  // Starts with a number no path gives, so the checks below see what the parser wrote.
  int n = -1;
  EXPECT_EQ(ipp_path_parse("ipp", &n), kIppPathPrinter);
  EXPECT_EQ(ipp_path_parse("ipp/print", &n), kIppPathPrinter);
  EXPECT_EQ(ipp_path_parse("ipp/lp8", &n), kIppPathPrinter);
  // Printer numbers count from 0: lp8 gives 7, and lp9 is past the last printer. For a job path
  // the number is the job's id.
  EXPECT_EQ(n, 7);
  EXPECT_EQ(ipp_path_parse("ipp/lp2/job42", &n), kIppPathJob);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(ipp_path_parse("ipp/lp9", &n), kIppPathInvalid);
  EXPECT_EQ(ipp_path_parse("ipp/lp1x", &n), kIppPathInvalid);
  // A path not of this server's form falls back to the first printer, as does /ipp/print.
  EXPECT_EQ(ipp_printer_by_uri("ipp://host/printers/x"), ipp_printer(0));
  EXPECT_EQ(ipp_printer_by_uri("ipp://host:631/ipp/print"), ipp_printer(0));
  EXPECT_EQ(ipp_printer_by_uri("ipp://host/ipp/lp3"), ipp_printer(2));
  // A job's URI names no printer, although it contains one.
  EXPECT_EQ(ipp_printer_by_uri("ipp://host/ipp/lp3/job1"), nullptr);
  // The lookup ignores case.
  EXPECT_EQ(ipp_keyword_find("PRINTER-URI", 11), kIppPrinterUri);
  // The length counts the bytes behind the NUL too, so this must not be taken for utf-8.
  EXPECT_EQ(ipp_keyword_find("utf-8\0x", 7), kIppUnknown);
  EXPECT_EQ(ipp_keyword_find("", 0), kIppUnknown) << "the table's end mark is no keyword";
}

// Every condition present is listed; one that stops printing makes the
// printer stopped whatever warnings come with it.
TEST(IppPrinterState, StatusWordsGiveStateAndReasons) {
  struct Case {
    // One bit for each condition, combined freely: 0xC is 0x8 and 0x4, cover open and toner low,
    // and is stopped because of the cover.
    uint32_t word;
    int state;
    // In the exact order expected. 0x4000 adds kIppOther only where no listed reason explains the
    // stop: 0x4001 gives the jam alone, while 0x4004 gives toner low and other, as low toner does
    // not stop a printer.
    std::vector<int> reasons;
  } cases[] = {
      {0, kIppIdle, {kIppNone}},
      {0x4, kIppIdle, {kIppTonerLow}},
      {0x8, kIppStopped, {kIppCoverOpen}},
      {0xC, kIppStopped, {kIppCoverOpen, kIppTonerLow}},
      {0x2, kIppStopped, {kIppMediaEmpty}},
      {0x6, kIppStopped, {kIppMediaEmpty, kIppTonerLow}},          // paper out, toner low
      {0x84, kIppStopped, {kIppOfflineError, kIppTonerLow}},      // offline, toner low
      {0x10, kIppStopped, {kIppTonerEmpty}},
      {0x1, kIppStopped, {kIppMediaJam}},                          // jam (PJL 42202)
      {0x4001, kIppStopped, {kIppMediaJam}},                       // jam with a service call (PJL 40022)
      {0x4008, kIppStopped, {kIppCoverOpen}},                      // cover open with a service call (PJL 40021)
      {0x1002, kIppStopped, {kIppMediaEmpty}},                     // a tray out of paper (PJL 41xxx)
      {0x1082, kIppStopped, {kIppMediaEmpty, kIppOfflineError}},   // the same, offline
      {0x4004, kIppStopped, {kIppTonerLow, kIppOther}},            // toner low, awaiting the operator (PJL 40038)
      {0x4000, kIppStopped, {kIppOther}},
      {0x4102, kIppStopped, {kIppMediaEmpty, kIppOther}},          // paper out and an engine error
      {0x20, kIppStopped, {kIppMarkerSupplyMissing}},              // no toner cartridge
      {0x80, kIppStopped, {kIppOfflineError}},
      {0x40, kIppIdle, {kIppOther}},                               // warming up
      {0x44, kIppIdle, {kIppTonerLow, kIppOther}},
      {0xC0, kIppStopped, {kIppOfflineError, kIppOther}},
      {0x8000, kIppStopped, {kIppOther}},
      {0x8004, kIppStopped, {kIppTonerLow, kIppOther}},
      {0x400, kIppIdle, {kIppMediaLow}},                           // paper low
      {0x402, kIppStopped, {kIppMediaEmpty, kIppMediaLow}},
  };
  // One printer for all the words, so set_status has to replace the reasons of the word before and
  // not add to them.
  IppPrinter p;
  for (const Case& c : cases) {
    EXPECT_EQ(p.set_status(c.word), c.state) << std::hex << c.word;
    std::vector<int> got;
    // The list ends with kIppEnd and has no separate count.
    for (const int* r = p.reasons; *r != kIppEnd; ++r) got.push_back(*r);
    EXPECT_EQ(got, c.reasons) << std::hex << c.word;
  }
  // The names carry their severity: conditions that stop the printer end in -error, and low paper
  // ends in -warning.
  EXPECT_STREQ(ipp_keyword_text(kIppMediaJam), "media-jam-error");
  EXPECT_STREQ(ipp_keyword_text(kIppOfflineError), "offline-error");
  EXPECT_STREQ(ipp_keyword_text(kIppMarkerSupplyMissing), "marker-supply-missing-error");
  EXPECT_STREQ(ipp_keyword_text(kIppMediaLow), "media-low-warning");
  EXPECT_EQ(ipp_keyword_find("offline-error", 13), kIppOfflineError);
}

}  // namespace
