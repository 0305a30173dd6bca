// The connection stream's readers and writers over a socketpair.
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include <string>
#include <vector>

#include "net/stream.h"
#include "net_fixture.h"

namespace {

// Drives a ConnectionStream inside a task while the test body plays the peer at the other end of a
// socketpair. Most tests go through play(), which feeds the input piece by piece, ends it, and
// leaves what the stream sent in received_; tests that need events, a clock or a late close spawn
// their own task instead. The reading tests record results in locals captured by reference and
// check them after the task has run. That makes the order matter: run() lets the task go on until
// it waits, and the task has to finish before those locals go out of scope.
class StreamTest : public NetTest {
protected:
  // Run body(stream) as a task on a fresh pair; the pieces are sent one by
  // one, each after the task has taken the previous one; then the peer
  // closes its side unless keep_open.
  void play(const std::vector<std::string>& pieces, std::function<void(ConnectionStream&)> body,
            int strict = 0, bool keep_open = false) {
    Socket* s = paired_socket(&peer_);
    std::function<void()> task = [&] {
      ConnectionStream cs;
      cs.attach(s, nullptr);
      cs.strict = strict;
      body(cs);
      cs.close();
    };
    // spawn gets a pointer to the local task, which itself captures play's arguments by reference,
    // so the task must be over before play returns. The last run(), after the peer is closed, is
    // there for that.
    s->owner = spawn(&task);
    // The task runs up to its first wait before anything is written. Each piece then arrives on
    // its own, so a case can place a buffer boundary at an exact byte.
    run();
    for (const std::string& p : pieces) {
      ASSERT_EQ(::write(peer_, p.data(), p.size()), static_cast<ssize_t>(p.size()));
      run();
    }
    // Only the sending side is shut: the stream sees the end of its input, yet its output can
    // still be collected below.
    if (!keep_open) ::shutdown(peer_, SHUT_WR);
    run();
    // Output is collected once, here. Whatever the stream writes after this point is lost with the
    // peer's descriptor.
    received_ = drain_peer();
    ::close(peer_);
    run();
  }
  // Takes what is there without waiting. The loop ends alike on an empty socket and on the end of
  // data, so the result does not tell the two apart.
  std::string drain_peer() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int peer_ = -1;
  std::string received_;
};

// Turns a null result into "<null>", which keeps a refused or unfinished line distinct from an
// empty one, such as the "" that ends a header. The size counts the terminator: 5 leaves room for
// four characters.
std::string line_or_null(ConnectionStream& cs, size_t size, int fold) {
  std::vector<char> buf(size);
  char* r = cs.read_line(buf.data(), size, fold);
  return r ? std::string(r) : std::string("<null>");
}

}  // namespace

// In lenient mode LF, CR and CRLF each end a line, even with CR and LF in different pieces:
// "one\r" then "\ntwo\r\n" gives no empty line between. In strict mode only CRLF does: a bare LF
// stays in the line and a bare CR makes the read fail. With fold set, a line that begins with a
// tab is joined to the one before without the tab, hence "Host: ab".
TEST_F(StreamTest, LineEndsStrictAndLenient) {
  struct Case {
    std::vector<std::string> pieces;
    int strict;
    int fold;
    std::vector<std::string> lines;
  } cases[] = {
      {{"a\nb\rc\r\nd"}, 0, 0, {"a", "b", "c", "<null>"}},
      {{"one\r", "\ntwo\r\n"}, 0, 0, {"one", "two", "<null>"}},
      {{"GET / HTTP/1.0\rX"}, 1, 0, {"<null>"}},
      {{"bare\nlf\r\n"}, 1, 0, {"bare\nlf", "<null>"}},
      {{"Host: a\r\n\tb\r\nNext: c\r\n\r\n"}, 1, 1, {"Host: ab", "Next: c", ""}},
      {{"Host: a\r\n", "\tb\r\n\r\n"}, 1, 1, {"Host: ab", ""}},
      {{"no end"}, 1, 0, {"<null>"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    play(c.pieces, [&](ConnectionStream& cs) {
      // The number of reads is the number of expected lines, so a case that should run out of
      // input has to list its "<null>" itself.
      for (size_t i = 0; i < c.lines.size(); ++i) got.push_back(line_or_null(cs, 64, c.fold));
    }, c.strict);
    EXPECT_EQ(got, c.lines) << c.pieces[0];
  }
}

// With size 5, "abcdefghij" is stored as "abcd" and "efghij" is thrown away with the line end. The
// second read therefore starts at "next", which just fits.
TEST_F(StreamTest, ALongLineIsCutAndItsRestConsumed) {
  std::vector<std::string> got;
  play({"abcdefghij\nnext\n"}, [&](ConnectionStream& cs) {
    got.push_back(line_or_null(cs, 5, 0));
    got.push_back(line_or_null(cs, 5, 0));
  });
  EXPECT_EQ(got, (std::vector<std::string>{"abcd", "next"}));
}

TEST_F(StreamTest, TokensInHeaderAndNormalMode) {
  std::string header, word;
  int at_end = -1;
  int next = -1;
  play({"Name:  value here  \r\n\r\nrest"}, [&](ConnectionStream& cs) {
    char buf[64];
    cs.read_token(buf, sizeof buf, 0);  // "Name:"
    header = buf;
    // Mode 1 takes the rest of the header line as one value: the blanks around it go, the one
    // inside "value here" stays.
    cs.read_token(buf, sizeof buf, 1);
    header += "|" + std::string(buf);
    // At the line end a mode 0 read returns 0 and consumes nothing, which the peek that follows
    // confirms.
    at_end = cs.read_token(buf, sizeof buf, 0);
    next = cs.peek_char();
    word = std::to_string(cs.skip_line(0));
  }, 1);
  EXPECT_EQ(header, "Name:|value here");
  EXPECT_EQ(at_end, 0);
  EXPECT_EQ(next, '\r');  // the line end stays unread
  EXPECT_EQ(word, "1");
}

// Both readers skip leading blanks. The URL stops before '?' and the path before ':'; skip_line
// then drops the unread "?q x", so that the path is read from the second line.
TEST_F(StreamTest, UrlAndPathReaders) {
  std::string url, path;
  play({"  http://h/p?q x\r\n /a/b:c\r\n"}, [&](ConnectionStream& cs) {
    char buf[64];
    cs.read_url(buf, sizeof buf, 0);
    url = buf;
    cs.skip_line(0);
    cs.read_path(buf, sizeof buf, 0);
    path = buf;
  });
  EXPECT_EQ(url, "http://h/p");
  EXPECT_EQ(path, "/a/b");
}

TEST_F(StreamTest, ReadFieldAlwaysTerminates) {
  struct Case {
    std::string input;
    size_t size;
    std::string field;
  } cases[] = {
      {": value\r\n", 32, " value"},
      {"\\:x", 32, "x"},            // end of stream before a line end
      {"abcdefgh\r\n", 5, "abcd"},  // cut to size - 1
      {"abc", 2, "a"},
  };
  for (const Case& c : cases) {
    std::string got;
    int kept = -1;
    play({c.input}, [&](ConnectionStream& cs) {
      // The '#' filling exposes a missing terminator: without one, "abcd" in a buffer of 5 would
      // come back as "abcd#".
      std::vector<char> buf(c.size, '#');
      kept = cs.read_field(buf.data(), c.size);
      got.assign(buf.data(), strnlen(buf.data(), c.size));
    });
    EXPECT_EQ(got, c.field) << c.input;
    EXPECT_EQ(kept, static_cast<int>(c.field.size()));
  }
}

// The start value is what the digits are appended to, so a number can be continued: 5 followed by
// 'g' stays 5, and "Ff" then "0" gives 0xff0 across two buffers. In the last case (LONG_MAX / 16 +
// 1) * 16 is already one above LONG_MAX, so a single further digit overflows. The next character
// is -1 there because the input has ended.
TEST_F(StreamTest, ReadHexStopsAtTheFirstNonDigitAndReportsOverflow) {
  struct Case {
    std::vector<std::string> pieces;
    long start;
    long value;
    int next;
  } cases[] = {
      {{"1a;x"}, 0, 0x1a, ';'},
      {{"Ff", "0\r\n"}, 0, 0xff0, '\r'},
      {{"g"}, 5, 5, 'g'},
      {{"7fffffffffffffff\r\n"}, 0, LONG_MAX, '\r'},
      {{"8000000000000000\r\n"}, 0, kStreamHexOverflow, '\r'},  // the whole number is consumed
      {{"ffffffff", "ffffffff", "ff;"}, 0, kStreamHexOverflow, ';'},
      {{"1"}, LONG_MAX / 16 + 1, kStreamHexOverflow, -1},
  };
  for (const Case& c : cases) {
    long value = 0;
    int next = 0;
    play(c.pieces, [&](ConnectionStream& cs) {
      value = cs.read_hex(c.start);
      next = cs.peek_char();
    });
    EXPECT_EQ(value, c.value) << c.pieces[0];
    EXPECT_EQ(next, c.next) << c.pieces[0];
  }
}

// The literal is split as "--bou" and "ndary", so a partial match has to survive the change of
// buffer. Reading "--rest" next shows that the stream stands right behind the match.
TEST_F(StreamTest, SkipPastFindsALiteralAcrossBuffers) {
  std::vector<int> results;
  std::string after;
  play({"xx--bou", "ndary--rest\r\n", "no match\r\nmore"}, [&](ConnectionStream& cs) {
    results.push_back(cs.skip_past("--boundary"));
    char buf[32];
    cs.read_line(buf, sizeof buf, 0);
    after = buf;
    results.push_back(cs.skip_past("zz"));
    results.push_back(cs.at_line_end());
  });
  EXPECT_EQ(results, (std::vector<int>{1, 0, 0}));  // the CR's buffer stays unread
  EXPECT_EQ(after, "--rest");
}

TEST_F(StreamTest, TakeBufferDropsPeekedBytesAndCountsThem) {
  std::string taken;
  int bytes_read = -1;
  play({"first", "second"}, [&](ConnectionStream& cs) {
    IoBuffer view;
    // The peek brings in "first" without consuming it. take_buffer then discards those bytes and
    // waits for the next buffer; the count is 5 for the discarded bytes and leaves out the 6
    // handed over.
    cs.peek(&view, 0);
    IoBuffer own;
    cs.take_buffer(&own, 1);
    taken.assign(reinterpret_cast<char*>(own.cursor), own.length);
    // The buffer belongs to the caller once taken, so its bytes are copied out first and it is
    // released here.
    own.release();
    bytes_read = cs.bytes_read;
  });
  EXPECT_EQ(taken, "second");
  EXPECT_EQ(bytes_read, 5);
}

TEST_F(StreamTest, TakeBufferReportsAnExtraEventAndThenTheData) {
  constexpr uint32_t kPortEvent = 0x10;
  int first = -1, second = -1;
  uint32_t woken_by = 0;
  std::string taken;
  Socket* s = paired_socket(&peer_);
  std::function<void()> task = [&] {
    ConnectionStream cs;
    cs.attach(s, nullptr);
    // These events end the wait in take_buffer as well as data does. It then returns 0 with the
    // event in wait_result and hands over no buffer, and the caller simply calls again.
    cs.extra_wait_events = kPortEvent;
    IoBuffer own;
    first = cs.take_buffer(&own, 1);
    woken_by = cs.wait_result;
    second = cs.take_buffer(&own, 1);
    taken.assign(reinterpret_cast<char*>(own.cursor), own.length);
    own.release();
    cs.close();
  };
  int id = spawn(&task);
  s->owner = id;
  run();
  // The event is posted while the task waits in its first take_buffer and before any data is
  // written, so the two results cannot be swapped.
  task_post(id, kPortEvent);
  run();
  ASSERT_EQ(::write(peer_, "data", 4), 4);
  run();
  ::close(peer_);
  run();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(woken_by, kPortEvent);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(taken, "data");
}

// What read takes counts as read, as for every other reader: a body's
// remainder is reckoned from the count.
TEST_F(StreamTest, ReadCopiesAcrossBuffersCountsAndReportsTheEnd) {
  std::vector<int> results;
  std::string got;
  int64_t counted = -1;
  play({"abc", "def"}, [&](ConnectionStream& cs) {
    // The zero filling ends the string for the assignment to got, whatever read itself puts behind
    // the five bytes.
    char buf[8] = {};
    // The first read waits on past "abc" until it has 3 + 2 bytes. The second finds only "f"
    // before the end of the stream and returns 1, and the third returns -1.
    results.push_back(cs.read(buf, 5));
    got = buf;
    counted = cs.bytes_read;
    results.push_back(cs.read(buf, 5));
    results.push_back(cs.read(buf, 5));
  });
  EXPECT_EQ(got, "abcde");
  EXPECT_EQ(counted, 5);
  EXPECT_EQ(results, (std::vector<int>{5, 1, -1}));
}

// Nothing in the body replays the spool: it is the close in play() that sends it.
TEST_F(StreamTest, SpoolIsReplayedInFullAndEmptiedOnClose) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "line " + std::to_string(i) + "\n";
  play({}, [&](ConnectionStream& cs) {
    cs.spool_printf("Content-Length: %zu\r\n\r\n", body.size());
    cs.spool_write(body.data(), static_cast<int>(body.size()));
  });
  EXPECT_EQ(received_, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Replies in memory, at its limit and past it (in the spool file): the head
// written after the body goes out ahead of it, whole, and the spool is
// empty for the next reply on the connection.
TEST_F(StreamTest, ReplyGoesOutHeadFirstWhetherHeldOrSpilled) {
  // The head is 37 characters plus the digits of the length. A body of kReplyHold - 40 bytes is
  // thus within the limit by itself, and the head takes the total past it once the length has four
  // digits.
  for (int size : {0, 100, kReplyHold - 40, kReplyHold, kReplyHold + 1, 3 * kReplyHold + 17}) {
    std::string body, expected;
    for (int i = 0; static_cast<int>(body.size()) < size; ++i) body += static_cast<char>('a' + i % 26);
    body.resize(static_cast<size_t>(size));
    std::vector<int64_t> sizes;
    play({}, [&](ConnectionStream& cs) {
      for (int reply = 0; reply < 2; ++reply) {
        cs.spool_write(body.data(), static_cast<int>(body.size()));
        // The spool's size at this moment is the offset at which the head will begin. The replay
        // sends from there to the end first, then the bytes before it.
        int64_t head = cs.spool_size();
        cs.spool_printf("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", size);
        EXPECT_EQ(cs.replay_spool_head_first(head), 0) << size;
        sizes.push_back(cs.spool_size());
        expected += "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body;
      }
    });
    EXPECT_EQ(received_, expected) << size;
    EXPECT_EQ(sizes, (std::vector<int64_t>{0, 0})) << size;
  }
}

// A reply to HEAD: whatever way the writers split the reply, the head goes
// out to its empty line and nothing after it, while every write counts as
// sent in full (the writers carry on as for GET).
TEST_F(StreamTest, AHeadOnlyReplySendsItsHeadsAndCountsTheBody) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
  // The body holds an empty line of its own, so a stream that looked for one again after the head
  // would be caught sending part of the body.
  const std::string body = "0123456789\r\n\r\nmore";
  const struct {
    const char* what;
    std::vector<size_t> cuts;  // where the reply is split into writes
  } cases[] = {
      {"one write", {}},
      {"the empty line split", {head.size() - 3, head.size() - 1}},
      {"a CR before the end", {16, 17}},
      {"head alone, then the body", {head.size()}},
      {"a byte at a time", {}},
  };
  // An interim reply before it (100 Continue) goes out whole.
  for (const std::string interim : {"", "HTTP/1.1 100 Continue\r\n\r\n"}) {
    for (const auto& c : cases) {
      std::string reply = interim + head + body;
      std::vector<size_t> cuts;
      // The cuts are offsets into head, so they move by the length of the interim reply in front
      // of it.
      for (size_t cut : c.cuts) cuts.push_back(interim.size() + cut);
      if (std::string(c.what) == "a byte at a time")
        for (size_t i = 1; i < reply.size(); ++i) cuts.push_back(i);
      // The last cut is the reply's end, which makes the loop below send the final piece with
      // write_final.
      cuts.push_back(reply.size());
      int64_t written = -1;
      play({}, [&](ConnectionStream& cs) {
        cs.send_head_only(true);
        size_t at = 0;
        for (size_t cut : cuts) {
          int n = static_cast<int>(cut - at);
          EXPECT_EQ(cut == reply.size() ? cs.write_final(reply.data() + at, n) : cs.write(reply.data() + at, n, 0), n)
              << c.what;
          at = cut;
        }
        cs.spool_printf("spooled after the reply");
        // Read before the close, so the spooled text is not in the count. Without the interim
        // reply the count is 39 + 18 = 57 bytes, of which the 39 of the head reach the peer.
        written = cs.bytes_written;
      });
      EXPECT_EQ(received_, interim + head) << c.what << interim;
      EXPECT_EQ(written, static_cast<int64_t>(reply.size())) << c.what << interim;
    }
  }
}

TEST_F(StreamTest, ReplayFromAnOffsetKeepsWhatLiesBefore) {
  for (int size : {64, 2 * kReplyHold}) {
    std::string first(static_cast<size_t>(size), 'x');
    std::string second = "second part";
    int64_t kept = -1;
    play({}, [&](ConnectionStream& cs) {
      cs.spool_write(first.data(), size);
      cs.spool_write(second.data(), static_cast<int>(second.size()));
      // Sends "second part" and cuts the spool back to its first size bytes. Those follow when the
      // stream is closed, which is why the expected order is reversed.
      cs.replay_spool(size);
      kept = cs.spool_size();
    });
    EXPECT_EQ(kept, size);
    EXPECT_EQ(received_, second + first) << size;  // the rest went on close
  }
}

TEST_F(StreamTest, PrintfWaitsForTheSocketInsteadOfDropping) {
  constexpr int kLines = 4000;
  Socket* s = paired_socket(&peer_);
  std::function<void()> task = [&] {
    ConnectionStream cs;
    cs.attach(s, nullptr);
    for (int i = 0; i < kLines; ++i) cs.printf("%0500d\n", i);
    cs.close();
  };
  s->owner = spawn(&task);
  std::string got;
  // Each line is a number padded to 500 digits plus a newline, so 4000 lines make 2,004,000 bytes.
  const size_t expected = static_cast<size_t>(kLines) * 501;
  // Each round lets the writer run until it waits, then makes room by draining. The bound on the
  // rounds turns lost output into a failed size check instead of an endless loop.
  for (int i = 0; i < 100000 && got.size() < expected; ++i) {
    run();
    got += drain_peer();
  }
  ::shutdown(peer_, SHUT_WR);
  run();
  got += drain_peer();
  ::close(peer_);
  EXPECT_EQ(got.size(), expected);
  EXPECT_EQ(got.substr(got.size() - 5), "3999\n");
}

// A request read to its end closes at once, with the reply whole before
// the end of data, while the peer keeps its side open; bytes after the
// request keep the close waiting for the peer's end.
TEST_F(StreamTest, ACloseAfterAWholeRequestWaitsOnlyWhenMoreCame) {
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    std::string sent;
    bool waits;
  } cases[] = {{"GET / HTTP/1.0\r\n\r\n", false}, {"GET / HTTP/1.0\r\n\r\nGET /", true}};
  for (const Case& c : cases) {
    Socket* s = paired_socket(&peer_);
    // All the input is in the socket before the task starts, so the five bytes of "GET /" are
    // already there when the reply is written.
    ASSERT_EQ(::write(peer_, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    std::function<void()> task = [&] {
      ConnectionStream cs;
      cs.attach(s, nullptr);
      cs.strict = 1;
      char line[64];
      while (cs.read_line(line, sizeof line, 0) && line[0]) {
      }
      cs.write_final(reply.data(), static_cast<int>(reply.size()));
      cs.close_after_request();
    };
    int id = spawn(&task);
    s->owner = id;
    run();
    EXPECT_EQ(task_alive(id), c.waits) << c.sent;
    std::string got = drain_peer();
    EXPECT_EQ(got, reply) << c.sent;
    char byte;
    if (!c.waits) {
      // A return of 0 means the end of data; a side still open would give -1 under MSG_DONTWAIT.
      EXPECT_EQ(::recv(peer_, &byte, 1, MSG_DONTWAIT), 0) << "no end of data";
    }
    ::shutdown(peer_, SHUT_WR);
    run();
    EXPECT_FALSE(task_alive(id)) << c.sent;
    ::close(peer_);
    run();
  }
}

TEST_F(StreamTest, RefillTimeoutAndClosedPeerSetTheWaitResult) {
  uint32_t timed_out = 0;
  int eos = 0;
  Socket* s = paired_socket(&peer_);
  std::function<void()> task = [&] {
    ConnectionStream cs;
    cs.attach(s, nullptr);
    cs.read_timeout = 20;
    EXPECT_EQ(cs.get_char(), -1);
    timed_out = cs.wait_result;
    eos = cs.end_of_stream;
    cs.close();
  };
  s->owner = spawn(&task);
  run();
  // One past the read timeout of 20. The peer is closed only afterwards, so the wait ends by the
  // clock and not by the peer's end.
  advance(21);
  ::close(peer_);
  run();
  EXPECT_EQ(timed_out, kStreamWaitTimeout);
  EXPECT_EQ(eos, 1);
}

// A byte within every read timeout does not stretch a deadline: the line
// still unfinished when it passes is given up; a cleared deadline lets the
// same trickle finish it.
TEST_F(StreamTest, ADeadlineBoundsAReadThatBytesKeepFeeding) {
  for (bool cleared : {false, true}) {
    std::string line;
    uint32_t result = 0;
    Socket* s = paired_socket(&peer_);
    std::function<void()> task = [&] {
      ConnectionStream cs;
      cs.attach(s, nullptr);
      cs.read_timeout = 100;
      cs.set_deadline(250);
      if (cleared) cs.clear_deadline();
      line = line_or_null(cs, 64, 0);
      result = cs.wait_result;
      cs.close();
    };
    s->owner = spawn(&task);
    run();
    for (const char* piece : {"a", "b", "c", "d", "e\n"}) {
      // Each gap of 80 is within the read timeout of 100. The bytes come at 80, 160, 240, 320 and
      // 400, so a deadline of 250 passes after "c", while without it the line is complete at 400.
      advance(80);
      // MSG_NOSIGNAL makes a send to a closed stream fail with an error; otherwise SIGPIPE would
      // end the test program.
      if (::send(peer_, piece, strlen(piece), MSG_NOSIGNAL) < 0) break;  // the stream may have ended
      run();
    }
    advance(100);
    run();
    ::close(peer_);
    run();
    EXPECT_EQ(line, cleared ? "abcde" : "<null>") << cleared;
    EXPECT_EQ(result, cleared ? 0u : kStreamWaitTimeout) << cleared;
  }
}

TEST(TokenChar, SeparatorsAndControlsAreNotTokenCharacters) {
  for (int c : {'a', 'Z', '0', '-', '.', '~', '!'}) EXPECT_TRUE(is_token_char(c)) << c;
  for (int c : {' ', '\t', '\r', ':', '/', '"', '(', '{', '\0'}) EXPECT_FALSE(is_token_char(c)) << c;
}
