// The HTTP session over loopback connections: request lines and headers as
// clients write them, the body in its three forms with their malformed
// cases, the response writers; the keyword tables and url_split.
#include <climits>
#include <cstring>
#include <regex>

#include "net/login_throttle.h"
#include "net/stream.h"
#include "services/address/sntp.h"
#include "services/http/base64.h"
#include "services/http/http_session.h"
#include "services/http/url.h"
#include "services/service_fixture.h"

namespace {

constexpr uint32_t kNtp2026 = 3976214400u;  // 2026-01-01 00:00:00 UTC
constexpr int64_t kUnix2026 = 1767225600;

// What one parse saw, read by the test after the connection task ended.
struct Parsed {
  int method = -1;
  int head = 0;
  std::string target;
  int content_length = 0;
  int content_type = 0;
  std::string boundary;
  int body_length = 0;
  std::string body;
  int body_error = 0;
  int verdict = -1;
  Ticks wait = 0;
  std::string user, job_name, machine, referer, origin, host;
  int pages = 0;
  int status = 0;
};
Parsed parsed;
// What the connection carried before the request, as after a large job.
int64_t carried = 0;

class RecordingSession : public HttpSession {
public:
  using HttpSession::HttpSession;
  int resolve_target(int, const char* path) override {
    parsed.target = path;
    return 1;
  }
};

void record(HttpSession& s) {
  parsed.method = s.method;
  parsed.head = s.head_request;
  parsed.content_length = s.content_length;
  parsed.content_type = s.content_type;
  parsed.boundary = s.boundary;
  parsed.verdict = s.judge_credentials();
  parsed.wait = s.credentials_wait;
  parsed.user = s.user;
  parsed.job_name = s.job_name;
  parsed.machine = s.machine;
  parsed.referer = s.referer;
  parsed.origin = s.origin;
  parsed.host = s.host;
  parsed.pages = s.pages;
  parsed.status = s.status;
}

// arg 1: the IPP default target.
ConnectionEnd parse_one(ConnectionStream& stream, TcpSocket&, int arg) {
  RecordingSession s(stream);
  stream.bytes_read = carried;
  s.parse_request(arg == 1 ? "ipp/lp1" : nullptr);
  record(s);
  parsed.body_length = s.body_length();
  char piece[7];  // small, so reads meet chunk and buffer ends
  int n;
  while ((n = s.read_body(piece, sizeof piece)) > 0) parsed.body.append(piece, static_cast<size_t>(n));
  parsed.body_error = s.body_error;
  return ConnectionEnd::kClose;
}

ConnectionEnd write_reply(ConnectionStream& stream, TcpSocket&, int) {
  HttpSession s(stream);
  s.parse_request(nullptr);
  parsed.status = static_cast<int>(s.read_u16());  // the body is one byte short
  parsed.body_error = s.body_error;
  s.status_line(kStatusOk);
  s.header_line(kHttpContentLength, 6);
  s.header_line(kHttpConnection, kValueClose);
  s.header_line(99, 99);
  s.end_headers();
  s.put_u8(0x01);
  s.put_u16(0x0203);
  s.put_u32(0x04050607);
  return ConnectionEnd::kClose;
}

// A body spooled first and its head written after it, as the IPP server
// answers: twice what the memory block holds, so it goes to a spool file.
ConnectionEnd spooled_reply(ConnectionStream& stream, TcpSocket&, int) {
  HttpSession s(stream);
  s.parse_request(nullptr);
  std::string body(2 * kReplyHold, 'b');
  stream.spool_write(body.data(), static_cast<int>(body.size()));
  int64_t head = stream.spool_size();
  s.status_line(kStatusOk);
  s.header_line(kHttpContentLength, static_cast<int>(body.size()));
  s.end_headers();
  stream.replay_spool_head_first(head);
  return ConnectionEnd::kClose;
}

// A refusal that does not read the body it was sent.
ConnectionEnd refuse_unread(ConnectionStream& stream, TcpSocket&, int) {
  HttpSession s(stream);
  s.parse_request(nullptr);
  s.status_line(kStatusForbidden);
  s.end_headers();
  return ConnectionEnd::kClose;
}

class HttpSessionTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    parsed = Parsed{};
    carried = 0;
    param_values.passwd = "secret";
    login_throttle_clear();
    std::filesystem::create_directories(root_ + "/var/tmp");  // the response spool
  }
  std::string serve(ConnectionHandler handler, const std::string& request, int arg = 0) {
    int client = start(handler, arg, "http");
    send_text(client, request);
    finish(client);
    settle();
    EXPECT_LT(task_find("http"), 0);
    return received(client);
  }
  void parse(const std::string& request, int arg = 0) { serve(parse_one, request, arg); }
};

std::string basic(const std::string& credentials) {
  char text[512];
  base64_encode(credentials.c_str(), text, sizeof text);
  return "Authorization: Basic " + std::string(text) + "\r\n";
}

TEST_F(HttpSessionTest, RequestLineMethodsAndTargets) {
  parse("get /status/general.html?x=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(parsed.method, kHttpGet);
  EXPECT_EQ(parsed.target, "status/general.html");
  parse("POST / HTTP/1.1\r\nHost: d\r\n\r\n", 1);
  EXPECT_EQ(parsed.target, "ipp/lp1") << "an empty path takes the default";
  parse("OPTIONS * HTTP/1.1\r\nHost: d\r\nQVN-User: bob\r\n\r\n");
  EXPECT_EQ(parsed.method, kHttpOptions);
  EXPECT_EQ(parsed.user, "bob") << "OPTIONS * goes on to the header";
  parse("HEAD /index.html HTTP/1.0\r\nQVN-User: bob\r\n\r\n");
  EXPECT_EQ(parsed.method, kHttpGet) << "HEAD is served as GET";
  EXPECT_EQ(parsed.head, 1);
  EXPECT_EQ(parsed.target, "index.html");
  EXPECT_EQ(parsed.user, "bob");
  parse("PUT /x HTTP/1.1\r\nHost: d\r\nQVN-User: bob\r\n\r\n");
  EXPECT_EQ(parsed.method, kHttpHeaderUnknown);
  EXPECT_EQ(parsed.user, "") << "an unknown method ends the parse";
  EXPECT_EQ(parsed.status, kStatusNotImplemented);
}

TEST_F(HttpSessionTest, BytesBeforeTheMethodAreABadRequest) {
  for (const std::string& lead : {std::string("\0\0", 2), std::string("\r\t"), std::string(" "), std::string("\r\n\t")}) {
    parse(lead + "GET /p HTTP/1.1\r\nHost: d\r\nQVN-User: bob\r\n\r\n");
    EXPECT_EQ(parsed.status, kStatusBadRequest) << static_cast<int>(lead[0]);
    EXPECT_EQ(parsed.method, -1) << static_cast<int>(lead[0]);
    EXPECT_EQ(parsed.user, "") << static_cast<int>(lead[0]);
  }
  parse("\r\n\nGET /p HTTP/1.1\r\nHost: d\r\nQVN-User: bob\r\n\r\n");
  EXPECT_EQ(parsed.status, kStatusOk) << "empty lines before the request line are skipped";
  EXPECT_EQ(parsed.user, "bob");
}

TEST_F(HttpSessionTest, HeaderValues) {
  std::string long_user(70, 'u');
  parse("POST /p HTTP/1.1\r\nHost: Dev.Example:8080\r\nX-Folded: a\r\n b\r\nQVN-User: " + long_user +
        "\r\nQVN-Jobname: report.pdf \r\nQVN-Machine:ws1\r\nQVN-Pages: 12\r\nReferer: http://dev/x.html\r\n"
        "Origin:http://elsewhere\r\n\r\n");
  EXPECT_EQ(parsed.host, "Dev.Example:8080");
  EXPECT_EQ(parsed.user, long_user.substr(0, 63));
  EXPECT_EQ(parsed.job_name, "report.pdf");
  EXPECT_EQ(parsed.machine, "ws1");
  EXPECT_EQ(parsed.pages, 12);
  EXPECT_EQ(parsed.referer, "http://dev/x.html");
  EXPECT_EQ(parsed.origin, "") << "no blank after the colon";
  parse("GET /p HTTP/1.1\r\nHost: d\r\nQVN-Jobname: a\nb\r\n\r\n");
  EXPECT_EQ(parsed.status, kStatusBadRequest) << "a bare LF breaks a line of the head";
  EXPECT_EQ(parsed.job_name, "") << "a broken line sets nothing";
}

// Folding joins header lines only inside the head: the empty line ends it
// whatever comes next, so a body may start with a blank, a TAB or a line end.
TEST_F(HttpSessionTest, TheEmptyLineEndsTheHeadWhateverFollows) {
  struct Case {
    std::string head;
    std::string body;
  } cases[] = {
      {"Content-Length: 27\r\n", "  indented text\n\tand a TAB\n"},
      {"X-Folded: a\r\n b\r\nContent-Length: 2\r\n", "\tx"},
      {"Content-Length:\r\n 3\r\n", " ab"},  // a folded value is still read
      {"Content-Length: 4\r\nX-Last: z\r\n", "\r\n y"},
  };
  for (const Case& c : cases) {
    parsed = Parsed{};
    parse("POST /p HTTP/1.1\r\nHost: d\r\n" + c.head + "\r\n" + c.body);
    EXPECT_EQ(parsed.method, kHttpPost) << c.head;
    EXPECT_EQ(parsed.target, "p") << c.head;
    EXPECT_EQ(parsed.content_length, static_cast<int>(c.body.size())) << c.head;
    EXPECT_EQ(parsed.body, c.body) << c.head;
  }
}

TEST_F(HttpSessionTest, BasicAuthorisation) {
  struct Case {
    std::string header;
    int verdict;
  } cases[] = {
      {basic("anyone:secret"), kCredentialsRight},
      {basic("secret"), kCredentialsRight},
      {basic("admin:wrong"), kCredentialsWrong},
      {basic("a:b:secret"), kCredentialsWrong},
      {"Authorization: Digest username=\"a\"\r\n", kCredentialsNone},
      {"", kCredentialsNone},
      {basic(std::string(200, 'x') + ":secret"), kCredentialsWrong},
      {"Authorization: Basic " + std::string(4000, 'A') + "\r\n", kCredentialsWrong},
      {"Authorization: Basic " + std::string(4000, 'A') + "\r\n" + basic("x:secret"), kCredentialsWrong},
  };
  for (const Case& c : cases) {
    login_throttle_clear();  // wrong passwords would slow the next case
    parse("GET /p HTTP/1.1\r\nHost: d\r\n" + c.header + "\r\n");
    EXPECT_EQ(parsed.verdict, c.verdict) << c.header.substr(0, 60);
  }
  param_values.passwd = "";
  login_throttle_clear();
  parse("GET /p HTTP/1.1\r\nHost: d\r\n" + basic("user:") + "\r\n");
  EXPECT_EQ(parsed.verdict, kCredentialsRight) << "an empty password matches an empty one";
}

// A wrong password makes its sender wait: its next credentials, right or
// not, are not looked at until then; a request without any is not held.
TEST_F(HttpSessionTest, AWrongPasswordMakesTheSenderWait) {
  parse("GET /p HTTP/1.1\r\nHost: d\r\n" + basic("admin:wrong") + "\r\n");
  EXPECT_EQ(parsed.verdict, kCredentialsWrong);
  parse("GET /p HTTP/1.1\r\nHost: d\r\n" + basic("admin:secret") + "\r\n");
  EXPECT_EQ(parsed.verdict, kCredentialsWait);
  EXPECT_EQ(parsed.wait, kThrottleFirstDelay);
  parse("GET /p HTTP/1.1\r\nHost: d\r\n\r\n");
  EXPECT_EQ(parsed.verdict, kCredentialsNone);
  pass(kThrottleFirstDelay);
  parse("GET /p HTTP/1.1\r\nHost: d\r\n" + basic("admin:secret") + "\r\n");
  EXPECT_EQ(parsed.verdict, kCredentialsRight);
  parse("GET /p HTTP/1.1\r\nHost: d\r\n" + basic("admin:wrong") + "\r\n");
  EXPECT_EQ(parsed.verdict, kCredentialsWrong) << "the right password cleared the count";
}

TEST_F(HttpSessionTest, AHeaderTooLargeIsRefused) {
  parse("GET /p HTTP/1.1\r\nHost: d\r\n" + std::string(2000, 'X') + ": y\r\n" +
        [] {
          std::string many;
          for (int i = 0; i < 600; ++i) many += "X-Filler: " + std::string(60, 'f') + "\r\n";
          return many;
        }() +
        "\r\n");
  EXPECT_EQ(parsed.status, kStatusHeaderTooLarge);
}

// What an HTTP/1.1 server must refuse of a request line and its Host: the
// status the parse leaves, before the client has closed (a bare LF gets its
// answer at once, not when the head's time is up).
TEST_F(HttpSessionTest, RequestLinesAndHostsRefused) {
  const std::string kTarget126(126, 't');
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /p HTTP/1.1\r\nHost: d\r\n\r\n", kStatusOk},
      {"GET /p HTTP/1.1\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.0\r\n\r\n", kStatusOk},
      {"GET /p HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.1\r\nHost: a b\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.1\r\nHost: d/x\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.1\r\nHost: u@d\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.1\r\nHost: [fe80::1%25eth0]:631 \r\n\r\n", kStatusOk},
      {"GET /p HTTP/1.1\r\nHost:\r\n\r\n", kStatusOk},
      {"GET /p HTTP/1.2\r\nHost: d\r\n\r\n", kStatusOk},
      {"GET /p;a=b  HTTP/1.1 \r\nHost: d\r\n\r\n", kStatusOk},
      {"GET /p\r\nHost: d\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.1 x\r\nHost: d\r\n\r\n", kStatusBadRequest},
      {"GET /p http/1.1\r\nHost: d\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.10\r\nHost: d\r\n\r\n", kStatusBadRequest},
      {"GET /p HTTP/1.1\nHost: d\n\n", kStatusBadRequest},
      {"GET /p HTTP/2.0\r\nHost: d\r\n\r\n", kStatusBadVersion},
      {"GET /p HTTP/0.9\r\n\r\n", kStatusBadVersion},
      {"GET /" + kTarget126.substr(1) + " HTTP/1.1\r\nHost: d\r\n\r\n", kStatusOk},
      {"GET /" + kTarget126 + " HTTP/1.1\r\nHost: d\r\n\r\n", kStatusUriTooLong},
      {"POST /p HTTP/1.1\r\nHost: d\r\nContent-Length: 5x\r\n\r\nhello", kStatusBadRequest},
      {"POST /p HTTP/1.1\r\nHost: d\r\nContent-Length: +5\r\n\r\nhello", kStatusBadRequest},
      {"POST /p HTTP/1.1\r\nHost: d\r\nContent-Length:\r\n\r\nhello", kStatusBadRequest},
  };
  for (const auto& c : cases) {
    parsed = Parsed{};
    int client = start(parse_one, 0, "http");
    send_text(client, c.request);
    settle();
    EXPECT_EQ(parsed.status, c.status) << c.request.substr(0, 40);
    finish(client);
    settle();
  }
}

// Once a time server has set the clock every final reply tells the time
// (IMF-fixdate, in GMT); an interim one does not. Before that no reply
// has a Date. (The clock is set in a new process of this test: it stays
// set.)
TEST_F(HttpSessionTest, FinalRepliesCarryTheDateOnceTheClockIsSet) {
  const std::string request = "POST /p HTTP/1.1\r\nHost: d\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  EXPECT_EQ(serve(refuse_unread, request), "HTTP/1.1 403 Forbidden\r\n\r\n");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TZ", "JST-9", 1);  // local time is not what the header says
        tzset();
        sntp_record_sync({kNtp2026, 0, kUnix2026});
        std::string reply = serve(refuse_unread, request);
        int client = start(parse_one, 0, "http");
        send_text(client, request);
        settle();
        std::string interim = received(client);
        fprintf(stderr, "reply [%s] interim [%s]\n", reply.c_str(), interim.c_str());
        bool dated = std::regex_match(
            reply, std::regex("HTTP/1\\.1 403 Forbidden\r\nDate: Thu, 01 Jan 2026 00:00:[0-5][0-9] GMT\r\n\r\n"));
        _exit(dated && interim == "HTTP/1.1 100 Continue\r\n\r\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct BodyCase {
  const char* what;
  std::string head;
  std::string body;
  std::string want;
  int error;
};

class HttpBodyTest : public HttpSessionTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HttpBodyTest, ReadsTheBody) {
  const BodyCase& c = GetParam();
  parse("POST /p HTTP/1.1\r\nHost: d\r\n" + c.head + "\r\n" + c.body);
  EXPECT_EQ(parsed.body, c.want) << c.what;
  EXPECT_EQ(parsed.body_error, c.error) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpBodyTest,
    ::testing::Values(
        BodyCase{"Content-length ends the body", "Content-length: 5\r\n", "helloEXTRA", "hello", 0},
        // The client closed before its Content-Length was sent.
        BodyCase{"Content-Length body cut short", "Content-Length: 8\r\n", "hello", "hello", 1},
        BodyCase{"one chunk", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello", 0},
        BodyCase{"chunks with extension and trailer", "Transfer-Encoding: chunked\r\n",
                 "3;x=y\r\nabc\r\nA\r\ndefghijklm\r\n0\r\nTrailer: z\r\n\r\nafter", "abcdefghijklm", 0},
        BodyCase{"chunk data without CR LF", "Transfer-Encoding: chunked\r\n", "3\r\nabcX\r\n0\r\n\r\n", "abc", 1},
        BodyCase{"chunk size beyond INT_MAX", "Transfer-Encoding: chunked\r\n", "80000000\r\nabc", "", 1},
        BodyCase{"chunk size beyond a long", "Transfer-Encoding: chunked\r\n", "FFFFFFFFFFFFFFFFFF\r\nabc", "",
                 1},
        BodyCase{"chunked body cut short", "Transfer-Encoding: chunked\r\n", "5\r\nab", "ab", 1},
        // Not a last chunk: the job must not end as if whole.
        BodyCase{"chunk size line starting with a blank", "Transfer-Encoding: chunked\r\n",
                 "3\r\nabc\r\n 5\r\nhello\r\n0\r\n\r\n", "abc", 1},
        BodyCase{"chunk size line without a hex digit", "Transfer-Encoding: chunked\r\n",
                 "3\r\nabc\r\nx\r\nhello\r\n0\r\n\r\n", "abc", 1},
        BodyCase{"empty chunk size line", "Transfer-Encoding: chunked\r\n", "\r\nhello\r\n0\r\n\r\n", "", 1},
        // "0x5" is no last chunk, and a bare CR no line end: the body is cut.
        BodyCase{"chunk size with more after it", "Transfer-Encoding: chunked\r\n",
                 "3\r\nabc\r\n0x5\r\nhello\r\n0\r\n\r\n", "abc", 1},
        BodyCase{"chunk size line ended by a bare CR", "Transfer-Encoding: chunked\r\n",
                 "3\r\nabc\r\n5\rhello\r\n0\r\n\r\n", "abc", 1},
        BodyCase{"blanks before a chunk extension", "Transfer-Encoding: chunked\r\n",
                 "3 \t;x\r\nabc\r\n0\r\n\r\n", "abc", 0},
        // The empty line ends the head even when a blank follows it.
        BodyCase{"a body starting with a TAB", "Content-Length: 5\r\n", "\thello\r\n\r\n", "\thell", 0},
        BodyCase{"a body starting with a blank", "Content-Length: 3\r\n", " ab", " ab", 0},
        BodyCase{"negative length", "Content-Length: -5\r\n", "hello", "", 1},
        BodyCase{"length beyond INT_MAX", "Content-Length: 2147483648\r\n", "hello", "", 1},
        BodyCase{"multipart part", "Content-Type: multipart/form-data; boundary=\"XyZ\"\r\nContent-Length: 80\r\n",
                 "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nDATA", "DATA", 0}));

// Only chunked, once and last, frames a body here. Another coding is one
// this server cannot undo (501); a coding after chunked leaves the body's
// end unknown (400). Neither body is read, not even by its Content-Length.
TEST_F(HttpSessionTest, TransferCodingsOtherThanChunkedAreRefused) {
  const struct {
    std::string head;
    int status;
    std::string body;
  } cases[] = {
      {"Transfer-Encoding: chunked\r\n", kStatusOk, "hello"},
      {"Transfer-Encoding:  Chunked , \r\n", kStatusOk, "hello"},
      {"Transfer-Encoding: gzip\r\n", kStatusNotImplemented, ""},
      {"Transfer-Encoding: gzip, chunked\r\n", kStatusNotImplemented, ""},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", kStatusNotImplemented, ""},
      {"Content-Length: 5\r\nTransfer-Encoding: x-custom\r\n", kStatusNotImplemented, ""},
      {"Transfer-Encoding: chunked;x=1\r\n", kStatusNotImplemented, ""},
      {"Transfer-Encoding: " + std::string(300, 'c') + "\r\n", kStatusNotImplemented, ""},
      {"Transfer-Encoding: chunked, gzip\r\n", kStatusBadRequest, ""},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", kStatusBadRequest, ""},
  };
  for (const auto& c : cases) {
    parsed = Parsed{};
    parse("POST /p HTTP/1.1\r\nHost: d\r\n" + c.head + "\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(parsed.status, c.status) << c.head;
    EXPECT_EQ(parsed.body, c.body) << c.head;
  }
}

// A client that waits for leave before it sends its body (Expect:
// 100-continue) gets it when the body is read, unless the request is
// HTTP/1.0 or announces no body; one refused without its body gets the
// refusal alone.
TEST_F(HttpSessionTest, LeaveToSendTheBody) {
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  const struct {
    std::string head;
    bool leave;
  } cases[] = {
      {"POST /p HTTP/1.1\r\nHost: d\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", true},
      {"POST /p HTTP/1.1\r\nHost: d\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"POST /p?q=1 HTTP/1.2\r\nHost: d\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", true},
      {"POST /p HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", false},
      {"POST /p HTTP/1.1\r\nHost: d\r\nContent-Length: 5\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    parsed = Parsed{};
    int client = start(parse_one, 0, "http");
    send_text(client, c.head);
    settle();
    EXPECT_EQ(received(client), c.leave ? kContinue : "") << c.head;
    bool chunked = c.head.find("chunked") != std::string::npos;
    send_text(client, chunked ? "5\r\nhello\r\n0\r\n\r\n" : "hello");
    finish(client);
    settle();
    EXPECT_EQ(parsed.body, "hello") << c.head;
  }
  EXPECT_EQ(serve(refuse_unread, "POST /p HTTP/1.1\r\nHost: d\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"),
            "HTTP/1.1 403 Forbidden\r\n\r\n");
}

TEST_F(HttpSessionTest, MultipartLength) {
  std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nDATA\r\n--XyZ--\r\n";
  parse("POST /p HTTP/1.1\r\nHost: d\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(parsed.content_type, kValueMultipart);
  EXPECT_EQ(parsed.boundary, "--XyZ");
  // Before the part's header is read the count includes it; the readers
  // give the part's content and what follows it in the stream.
  EXPECT_EQ(parsed.body.substr(0, 4), "DATA");
  parse("POST /p HTTP/1.1\r\nHost: d\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(parsed.body_length, -1);
  // In chunks a part's length is not known from a Content-Length beside
  // them: that counts the chunk lines as data.
  parse("POST /p HTTP/1.1\r\nHost: d\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n42\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(parsed.content_length, -1);
  EXPECT_EQ(parsed.body_length, -1);
}

// The largest Content-Length there is, and a connection that has carried
// more than 2 GiB before the request: the part's length still comes out
// right, the body is still read.
TEST_F(HttpSessionTest, LengthsAtTheEdgeOfAnIntAndPastIt) {
  constexpr int64_t kCarried = int64_t{3} << 30;
  const std::string multipart = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
  const struct {
    std::string head;
    int64_t carried;
    int body_length;
    int content_length;
  } cases[] = {
      {multipart + "Content-Length: 2147483647\r\n", 0, INT_MAX - 11, INT_MAX},
      {multipart + "Content-Length: 2147483647\r\n", kCarried, INT_MAX - 11, INT_MAX},
      {multipart + "Content-Length: 2147483648\r\n", 0, -1, 0},
      {multipart + "Content-Length: 12\r\n", kCarried, 1, 12},
      {multipart + "Content-Length: 10\r\n", 0, -1, 10},
      {"Content-Length: 5\r\n", kCarried, 5, 5},
  };
  for (const auto& c : cases) {
    carried = c.carried;
    parse("POST /p HTTP/1.1\r\nHost: d\r\n" + c.head + "\r\nhello");
    EXPECT_EQ(parsed.status, kStatusOk) << c.head << c.carried;
    EXPECT_EQ(parsed.content_length, c.content_length) << c.head << c.carried;
    EXPECT_EQ(parsed.body_length, c.body_length) << c.head << c.carried;
  }
  EXPECT_EQ(parsed.body, "hello") << "read after 3 GiB on the connection";
}

TEST_F(HttpSessionTest, WritersAndAShortNumber) {
  std::string reply = serve(write_reply, "POST /p HTTP/1.1\r\nHost: d\r\nContent-Length: 1\r\n\r\n\x01");
  EXPECT_EQ(parsed.status, 0) << "a short read gives 0";
  EXPECT_EQ(parsed.body_error, 1);
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n: \r\n\r\n" +
                       std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
}

TEST_F(HttpSessionTest, AReplyTheSpoolCouldNotTakeWholeIsNotSent) {
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n\r\n" + std::string(2 * kReplyHold, 'b');
  EXPECT_EQ(serve(spooled_reply, "GET /p HTTP/1.1\r\nHost: d\r\n\r\n"), whole);
  std::filesystem::remove_all(root_ + "/var/tmp");  // no spool file can be made
  EXPECT_EQ(serve(spooled_reply, "GET /p HTTP/1.1\r\nHost: d\r\n\r\n"), "") << "not a reply cut short or without its head";
}

TEST(HttpKeywords, TablesIgnoreCase) {
  int length = 0;
  EXPECT_EQ(keyword_hash("AbC", &length), 'a' + 'b' + 'c');
  EXPECT_EQ(length, 3);
  EXPECT_EQ(http_find_header("content-LENGTH"), kHttpContentLength);
  EXPECT_EQ(http_find_header("QVN-Pages"), kHttpQvnPages);
  EXPECT_EQ(http_find_header("X-Unknown"), -1);
  EXPECT_EQ(http_find_value("TLS/1.1"), kValueTls11);
  EXPECT_EQ(http_find_value("MULTIPART/FORM-DATA"), kValueFormData);
  EXPECT_STREQ(http_status_text(kStatusUnavailable), "503 Service Unavailable");
  EXPECT_STREQ(http_status_text(kStatusCount), "");
  EXPECT_STREQ(http_header_text(-1), "");
}

struct UrlCase {
  const char* text;
  int ok;
  const char* scheme;
  const char* host;
  int port;
  const char* path;
  const char* last;
};

TEST(UrlSplit, Parts) {
  const UrlCase cases[] = {
      {"/status/general.html", 1, "http:", "", 80, "status/general.html", "general.html"},
      {"http://dev:8080/a/b", 1, "http:", "dev", 8080, "a/b", "b"},
      {"//dev", 1, "http:", "dev", 80, nullptr, nullptr},
      {"ftp://files/x", 1, "ftp:", "files", 21, "x", "x"},
      {"gopher://dev/x", 0, nullptr, nullptr, 0, nullptr, nullptr},
      {"dev:99999/x", 0, nullptr, nullptr, 0, nullptr, nullptr},
      {"http://dev:/x", 0, nullptr, nullptr, 0, nullptr, nullptr},
  };
  auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); };
  for (const UrlCase& c : cases) {
    UrlParts u;
    EXPECT_EQ(url_split(&u, c.text), c.ok) << c.text;
    EXPECT_TRUE(same(u.scheme, c.scheme)) << c.text;
    EXPECT_TRUE(same(u.host, c.host)) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_TRUE(same(u.path, c.path)) << c.text;
    EXPECT_TRUE(same(u.last, c.last)) << c.text;
  }
  UrlParts u;
  std::string long_url = "http://dev/" + std::string(400, 'p');
  url_split(&u, long_url.c_str());
  EXPECT_EQ(u.length, 255);
}

}  // namespace
