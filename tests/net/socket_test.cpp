// Sockets and the poller over socketpairs and loopback, the kernel stepped
// by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_param.h"
#include "core/timer.h"
#include "net/rxpool.h"
#include "net/socket.h"
#include "net/utils.h"
#include "net_fixture.h"
#include "print/peripheral.h"

namespace {

// A short write counts as a failure too, so the byte counts the tests expect hold. The assertion
// returns only from this helper: after a failed write the calling test still runs on.
void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

}  // namespace

TEST_F(NetTest, ReceiveDeliversDataThenClosedPeerGivesMinus3) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  std::vector<int> results;
  std::string got;
  // The lambda captures the test's locals by reference, so the results, the text and the socket
  // pointer must all outlive the task's last step. The other tests here build their tasks the same
  // way.
  std::function<void()> body = [&] {
    IoBuffer b;
    for (;;) {
      int r = s->receive(&b, 0, nullptr);
      // The result is stored before the loop can break, so the code that ends the loop is in the
      // list as well: 5 for "hello", then kSockClosed.
      results.push_back(r);
      if (r <= 0) break;
      got.append(reinterpret_cast<char*>(b.cursor), b.length);
    }
    b.release();
    socket_free(s);
  };
  s->owner = spawn(&body);
  run();
  send_text(peer, "hello");
  // The task has to take the data before the peer closes. Without this step both would arrive
  // together, which is the case of the next test.
  run();
  ::close(peer);
  run();
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(results, (std::vector<int>{5, kSockClosed}));
}

// Data that arrives together with the peer's close is known to be the
// last: the buffer comes back with the end already seen, and the next
// receive reports it without waiting.
TEST_F(NetTest, DataSentWithTheCloseIsKnownToBeTheLast) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  send_text(peer, "last words");
  ::close(peer);
  std::vector<int> results;
  bool ended_with_data = false;
  std::function<void()> body = [&] {
    IoBuffer b;
    results.push_back(s->receive(&b, 0, nullptr));
    // This has to be read before the second receive, which meets the end of the stream itself and
    // would hide whether the first one had already seen it.
    ended_with_data = s->peer_ended();
    b.release();
    results.push_back(s->receive(&b, 0, nullptr));
    socket_free(s);
  };
  s->owner = spawn(&body);
  run();
  EXPECT_TRUE(ended_with_data);
  EXPECT_EQ(results, (std::vector<int>{10, kSockClosed}));
}

// The poller keeps its watch list between waits: a descriptor number that
// is closed and handed out again must be watched for its new socket,
// whether the old one was closed as a socket or behind the poller's back
// (a port closes its own descriptor after its watch stopped).
TEST_F(NetTest, AReusedDescriptorNumberIsWatchedForItsNewSocket) {
  for (bool as_socket : {true, false}) {
    SCOPED_TRACE(as_socket ? "closed as a socket" : "closed behind the poller's back");
    int first_peer = -1;
    Socket* first = paired_socket(&first_peer);
    int second_peer = -1;
    Socket* second = nullptr;
    // Kept apart because the first socket is gone by the time the numbers are compared.
    int first_fd = first->fd;
    std::string got;
    std::function<void()> body = [&] {
      IoBuffer b;
      if (first->receive(&b, 0, nullptr) > 0) b.release();  // waited: watched
      if (as_socket) {
        socket_free(first);
      } else {
        // The socket leaves the manager while its number is still its own. The field is then set
        // to -1, so the object being deleted no longer names a number that is free to be handed
        // out again.
        socket_manager.unlink(first);
        ::close(first->fd);
        first->fd = -1;
        delete first;
      }
      // The kernel hands out the lowest free number, so a pair made right after the close should
      // get the old one back. The test checks that it did, since the case proves nothing
      // otherwise.
      second = paired_socket(&second_peer);
      // This socket is made inside the running task, so the task names itself as owner; the first
      // socket got its owner from spawn.
      second->owner = task_self();
      if (second->receive(&b, 0, nullptr) > 0) got.assign(reinterpret_cast<char*>(b.cursor), b.length);
      b.release();
      socket_free(second);
    };
    first->owner = spawn(&body);
    run();
    send_text(first_peer, "one");
    run();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->fd, first_fd);  // the number came back
    run();
    send_text(second_peer, "two");
    run();
    EXPECT_EQ(got, "two");
    ::close(first_peer);
    ::close(second_peer);
  }
}

// Print data must not go through the heap per read, and every pool buffer
// must come back, or the pool drains and each job pays for the heap again.
// The whole pool keeps the pages of its first buffers only, once it has
// stayed whole for its idle time: a socket's close gives nothing back (jobs
// back to back keep their pages), and a buffer taken meanwhile starts the
// wait over.
TEST_F(NetTest, ReceiveBuffersComeFromThePoolAndGoBackOnRelease) {
  // Bit 0 of the mincore result tells whether the page is in memory. The call needs a page-aligned
  // address; if it fails, the page counts as not resident.
  auto resident = [](uint8_t* page) {
    unsigned char in_core = 0;
    return mincore(page, 1, &in_core) == 0 && (in_core & 1);
  };
  for (bool taken_meanwhile : {false, true}) {
    SCOPED_TRACE(taken_meanwhile ? "a buffer taken within the idle time" : "idle time");
    int peer = -1;
    Socket* s = paired_socket(&peer);
    std::vector<IoBuffer> held;
    std::function<void()> body = [&] {
      // The loop runs once more than the pool has buffers, so the last receive finds the pool
      // empty and has to take its buffer from the heap.
      for (int i = 0; i <= kRxBuffers; ++i) {
        IoBuffer b;
        if (s->receive(&b, 0, nullptr) != 1) break;
        // The copy in the list now carries the duty to release. Nothing is released in the loop,
        // as a returned buffer would be handed out again and the pool would never run dry.
        held.push_back(b);
      }
    };
    s->owner = spawn(&body);
    for (int i = 0; i <= kRxBuffers; ++i) {
      // The step before each send lets the task take the previous byte first. Two bytes read
      // together would give 2 instead of 1 and end the task's loop early.
      run();
      send_text(peer, "x");
    }
    run();
    ::close(peer);
    // This must stop the test on a short list, because the checks below index up to kRxBuffers and
    // read the last element.
    ASSERT_EQ(held.size(), static_cast<size_t>(kRxBuffers + 1));
    for (int i = 0; i < kRxBuffers; ++i) EXPECT_EQ(held[i].flags, kBufRxPool) << i;
    EXPECT_EQ(held.back().flags, kBufMalloc);  // the pool was used up
    EXPECT_EQ(rxpool_available(), 0);
    std::vector<uint8_t*> bases;
    for (int i = 0; i < kRxBuffers; ++i) bases.push_back(held[i].base);
    // Sorting by address makes the checks below independent of the order in which buffers were
    // handed out: the kept ones are the lowest kRxBuffersKept addresses.
    std::sort(bases.begin(), bases.end());
    // The clock is frozen at the present moment before the first release, so the pool's idle time
    // runs only as far as the test advances it.
    ticks_set_fake(true, ticks_now());
    for (IoBuffer& b : held) b.release();
    EXPECT_EQ(rxpool_available(), kRxBuffers);
    socket_free(s);  // the job's close
    EXPECT_TRUE(resident(bases.back()));
    if (taken_meanwhile) {
      ticks_advance_fake(kTicksPerSecond + kTicksPerSecond / 2);
      timer_poll();
      IoBuffer next;
      ASSERT_EQ(rxpool_get(&next), 1);
      next.release();
      ticks_advance_fake(kTicksPerSecond);
      timer_poll();
      EXPECT_TRUE(resident(bases.back()));  // 2.5 s since the first return, 1 s since the last
    }
    // The pool has now been whole for 3 seconds in the first pass and for 4 in the second, 1
    // before this step and 3 in it. Both are past the idle time.
    ticks_advance_fake(3 * kTicksPerSecond);
    timer_poll();
    ticks_set_fake(false);
    // Every buffer is still there to be written, the first handed out first.
    for (int i = 0; i < kRxBuffers; ++i) EXPECT_EQ(resident(bases[i]), i < kRxBuffersKept) << i;
    IoBuffer again;
    ASSERT_EQ(rxpool_get(&again), 1);
    EXPECT_EQ(again.base, bases.front());
    again.cursor[0] = 'y';
    again.release();
  }
}

TEST_F(NetTest, ReceiveTimesOutWithMinus2AndMarksTheSocket) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  // Starts at a value the timeout cannot give, so a 1 seen later means that receive has not
  // returned yet.
  int result = 1;
  std::function<void()> body = [&] {
    IoBuffer b;
    result = s->receive(&b, 50, nullptr);
  };
  s->owner = spawn(&body);
  run();
  // The limit is tested from both sides: 49 of 50 must not end the wait, and 51 must.
  advance(49);
  EXPECT_EQ(result, 1);  // still waiting
  advance(2);
  EXPECT_EQ(result, kSockTimedOut);
  EXPECT_EQ(s->state, kSockTimedOutState);
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, ExtraEventInterruptsAReadAndIsReported) {
  constexpr uint32_t kStop = 0x10000;
  int peer = -1;
  Socket* s = paired_socket(&peer);
  int result = 1;
  // Goes in as the set of extra events that may end the read, and is read again afterwards for
  // those that came.
  uint32_t events = kStop;
  std::function<void()> body = [&] {
    IoBuffer b;
    result = s->receive(&b, 0, &events);
  };
  int id = spawn(&body);
  s->owner = id;
  run();
  task_post(id, kStop);
  run();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(events, kStop);
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, NoWaitWriteOnAFullSocketReturnsThePartialCount) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  std::vector<char> big(4 << 20, 'x');
  // With the last argument 1 the write never waits, so it can be called from the test itself
  // without a task. Nobody reads the peer, so 4 MiB cannot all fit.
  int r = s->write(big.data(), static_cast<int>(big.size()), 1);
  EXPECT_GT(r, 0);
  EXPECT_LT(r, static_cast<int>(big.size()));
  // The socket is full now, and even one byte gives 0, a count and not an error code.
  EXPECT_EQ(s->write("y", 1, 1), 0);
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, AWaitingWriteToAPeerThatStopsReadingTimesOut) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  std::vector<char> big(4 << 20, 'x');
  int result = 1;
  std::function<void()> body = [&] { result = s->write(big.data(), static_cast<int>(big.size()), 0, 300); };
  s->owner = spawn(&body);
  run();
  EXPECT_EQ(result, 1);
  // Part of the data has gone into the socket by now, yet the caller gets the timeout code and not
  // the partial count.
  advance(301);
  EXPECT_EQ(result, kSockTimedOut);
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, AWaitingWriteFinishesWhenThePeerReads) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  std::vector<char> big(1 << 20, 'x');
  int result = 1;
  std::function<void()> body = [&] { result = s->write(big.data(), static_cast<int>(big.size()), 0); };
  s->owner = spawn(&body);
  size_t total = 0;
  char sink[65536];
  // Each round lets the task fill the socket and then makes room by reading. At 65536 bytes a
  // read, 1 MiB takes at least 16 rounds; the upper bound keeps a stuck write from hanging the
  // test.
  for (int i = 0; i < 10000 && total < big.size(); ++i) {
    run();
    ssize_t n = ::read(peer, sink, sizeof sink);
    if (n > 0) total += static_cast<size_t>(n);
  }
  // The last bytes can be read before the task has returned from write, so it gets one more step
  // to store its result.
  run();
  EXPECT_EQ(total, big.size());
  EXPECT_EQ(result, static_cast<int>(big.size()));
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, DrainOfAPeerThatNeverClosesIsBounded) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  send_text(peer, "unread input");
  bool done = false;
  std::function<void()> body = [&] {
    s->disconnect();
    done = true;
  };
  s->owner = spawn(&body);
  run();
  // The peer stays open until after the check, so only the time limit can end the drain.
  advance(kDrainTimeout + 1);
  EXPECT_TRUE(done);
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, PollerWakesTheOwnerOncePerReadySet) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  send_text(peer, "x");  // readable, and writable anyway
  std::vector<uint32_t> seen;
  std::function<void()> body = [&] { seen.push_back(task_wait(EV_FD, 0)); };
  s->owner = spawn(&body);
  run();
  socket_manager.set_readfds(s->fd);
  socket_manager.set_writefds(s->fd);
  // Called directly and not through run, so that the pending event can be seen before the task
  // takes it.
  socket_manager.poll();
  EXPECT_EQ(task_slot(s->owner)->pending & EV_FD, EV_FD);
  run();
  socket_manager.clr_readfds(s->fd);
  socket_manager.clr_writefds(s->fd);
  EXPECT_EQ(seen, (std::vector<uint32_t>{EV_FD}));
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, CallbackSocketsGetReadableThroughWakeOwner) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  // With a callback set, the owner is woken by EV_SOCK_READABLE and not by the EV_FD of the test
  // above.
  s->callback = socket_wake_owner;
  s->callback_data = s;
  uint32_t got = 0;
  std::function<void()> body = [&] { got = task_wait(EV_SOCK_READABLE, 0); };
  s->owner = spawn(&body);
  run();
  socket_manager.set_readfds(s->fd);
  send_text(peer, "x");
  run();
  socket_manager.clr_readfds(s->fd);
  EXPECT_EQ(got, EV_SOCK_READABLE);
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, ReadReplyCodeSkipsContinuationsAndJoinsSplitCodes) {
  // A dash after the code marks a line with more to follow. In the last case both 550 lines are
  // skipped, and "55" and "1 no" join to 551: the code of the final line counts, not that of the
  // first.
  struct Case {
    std::vector<std::string> pieces;
    int code;
  } cases[] = {
      {{"220-first\r\n220 second\r\n"}, 220},
      {{"220-first\r\n", "220 ready\r\n"}, 220},
      {{"25", "0 ok\r\n"}, 250},
      {{"354\r\n"}, 354},
      {{"550-a\r\n550-b\r\n", "55", "1 no\r\n"}, 551},
  };
  for (const Case& c : cases) {
    int peer = -1;
    Socket* s = paired_socket(&peer);
    int code = 0;
    std::function<void()> body = [&] {
      IoBuffer b;
      code = s->read_reply_code(&b, 0, nullptr);
      b.release();
    };
    s->owner = spawn(&body);
    run();
    for (const std::string& p : c.pieces) {
      send_text(peer, p);
      // A step after every piece makes the reader meet the split where the case puts it; sent
      // together, the pieces could arrive as one.
      run();
    }
    EXPECT_EQ(code, c.code) << c.pieces[0];
    ::close(peer);
    run();
    socket_free(s);
  }
}

TEST_F(NetTest, ConnectUnixTakesPathsUpTo105Characters) {
  std::string dir = "/tmp/ps-unix-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  for (size_t len : {size_t{105}, size_t{106}}) {
    // The directory name has 19 characters, so with the slash 85 letters make a path of 105 and 86
    // make one of 106.
    std::string path = dir + "/" + std::string(len - dir.size() - 1, 'a');
    ASSERT_EQ(path.size(), len);
    int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Copies the closing zero as well. Both lengths fit sun_path and both binds must succeed, so
    // the refusal at 106 comes from connect_unix and not from a missing listener.
    memcpy(addr.sun_path, path.c_str(), len + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Socket s;
    ASSERT_TRUE(s.open(AF_UNIX, SOCK_DGRAM, 0));
    EXPECT_EQ(s.connect_unix(path.c_str()), len == 105 ? 1 : 0) << len;
    ::close(listener);
    ::unlink(path.c_str());
  }
  rmdir(dir.c_str());
}

TEST_F(NetTest, BindUnixRemovesALeftOverPathOnce) {
  std::string path = "/tmp/ps-unix-leftover-" + std::to_string(getpid());
  // A plain file in the way makes a first bind fail, as the address is in use. That the path is a
  // socket afterwards shows the file was replaced.
  int old = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(old, 0);
  ::close(old);
  Socket s;
  EXPECT_EQ(s.bind_unix(path.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ::unlink(path.c_str());
}

TEST_F(NetTest, ConnectOverLoopbackAndRefused) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // The bind left the port at 0 for the kernel to choose; this puts the chosen port into the
  // address the task connects to.
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(lfd, 4), 0);

  int ok = -1;
  int refused = -1;
  std::function<void()> body = [&] {
    // The order matters: the first connection needs the listener, which is closed at the end of
    // that pass. Nobody has to accept, since the kernel completes the handshake from the backlog.
    for (int* result : {&ok, &refused}) {
      auto* s = new TcpSocket;
      s->open(AF_INET, SOCK_STREAM, 0);
      s->set_nonblocking();
      s->owner = task_self();
      socket_manager.link(s);
      s->set_peer_addr(reinterpret_cast<sockaddr*>(&a), sizeof a);
      *result = s->connect(500);
      socket_free(s);
      ::close(lfd);  // the second try finds nobody listening
    }
  };
  spawn(&body);
  for (int i = 0; i < 1000 && refused < 0; ++i) run();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(refused, 0);
}

TEST(SocketSetPeer, HostSettingsBecomePeerAddresses) {
  // Only "printhost" is known to this resolver; literals never reach it.
  host_set_resolver([](const char* name, uint8_t* address) {
    if (host_resolve_dotted(name, address)) return 1;
    if (strcmp(name, "printhost") != 0) return 0;
    const uint8_t known[4] = {192, 0, 2, 25};
    memcpy(address, known, sizeof known);
    return 1;
  });
  const struct {
    const char* name;
    int result;
    const char* peer;  // with the port; "" when the peer stays as it was
  } cases[] = {
      {"10.1.2.3", 1, "10.1.2.3:25"},    {"printhost", 1, "192.0.2.25:25"}, {"2001:db8::7", 1, "2001:db8::7.25"},
      {"nowhere", 0, ""},                {"4th-floor.example", 0, ""},      {"", 0, ""},
      {"0.0.0.0", 0, ""},
  };
  for (const auto& c : cases) {
    Socket s;
    HostParam host;
    host.name = c.name;
    EXPECT_EQ(s.set_peer(&host, 25), c.result) << c.name;
    // A family of zero means no peer was stored, which the refused names must leave so.
    std::string peer = s.remote.ss_family ? sock_ntop(reinterpret_cast<const sockaddr*>(&s.remote), 1) : "";
    EXPECT_EQ(peer, c.peer) << c.name;
  }
  host_set_resolver(nullptr);
}

TEST_F(NetTest, ClearingTheOnlyDescriptorEmptiesTheSets) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  socket_manager.set_readfds(s->fd);
  socket_manager.clr_readfds(s->fd);
  testing::internal::CaptureStderr();
  socket_manager.clr_writefds(-1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("clr_writefds(-1) illegal call?!"), std::string::npos);
  char html[4096];
  socket_manager.status_html(html, sizeof html, 2);
  std::string row = std::to_string(s->fd) + " --";
  EXPECT_NE(std::string(html).find(row), std::string::npos) << html;
  EXPECT_EQ(socket_manager.status_html(html, sizeof html, 1), 0);
  socket_free(s);
  ::close(peer);
}

TEST_F(NetTest, WaitReadWriteCountsReadyWords) {
  std::vector<int> counts;
  int first = kWaitInterest;
  int second = kWaitInterest;
  std::function<void()> body = [&] {
    // Posted before the wait, so the first call finds it pending and returns 1 at once.
    task_post(task_self(), EV_SOCK_READABLE);
    counts.push_back(wait_read_write(&first, &second, 100));  // pending: no wait
    // The words carry the interest in and the outcome back, so they are set anew before each call.
    first = second = kWaitInterest;
    counts.push_back(wait_read_write(&first, &second, 100));  // both by events
    first = -1;
    second = kWaitInterest;
    counts.push_back(wait_read_write(&first, &second, 10));   // times out
  };
  int id = spawn(&body);
  run();
  // Both events are posted before the task runs again, so a single wake makes both words ready and
  // the count is 2.
  task_post(id, EV_SOCK_READABLE | EV_PORT_DONE);
  run();
  advance(11);
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 0}));
}

TEST_F(NetTest, SendfileToMovesDataAndReportsClosedAndIdlePeers) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(lfd, 1);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto* s = new TcpSocket;
  ASSERT_TRUE(s->accept(lfd));
  s->set_nonblocking();
  socket_manager.link(s);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  std::vector<int> results;
  std::function<void()> body = [&] {
    // Idle time is measured from this field, so it has to be current before the first call.
    s->last_activity = ticks_now();
    results.push_back(s->sendfile_to(pipe_fds[1], 50, nullptr));  // data
    results.push_back(s->sendfile_to(pipe_fds[1], 50, nullptr));  // idle, not yet long
    // 60 is more than the limit of 50 passed to sendfile_to, so the next call finds the peer idle
    // too long. The call before came too early for that and gave 0.
    task_wait(0, 60);
    results.push_back(s->sendfile_to(pipe_fds[1], 50, nullptr));  // idle too long
    ::shutdown(client, SHUT_WR);
    task_wait(0, 1);
    results.push_back(s->sendfile_to(pipe_fds[1], 50, nullptr));  // peer closed
  };
  s->owner = spawn(&body);
  // Written before the task's first step, so its first call finds all 4 bytes.
  ASSERT_EQ(::write(client, "data", 4), 4);
  for (int i = 0; i < 200 && results.size() < 4; ++i) advance(1);
  char out[8] = {};
  EXPECT_EQ(::read(pipe_fds[0], out, sizeof out), 4);
  EXPECT_EQ(results, (std::vector<int>{4, 0, kSockTimedOut, kSockClosed}));
  socket_free(s);
  ::close(client);
  ::close(lfd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(NetTest, ShutdownAfterATimedOutReadDoesNotDrain) {
  int peer = -1;
  Socket* s = paired_socket(&peer);
  bool closed = false;
  std::function<void()> body = [&] {
    IoBuffer b;
    s->receive(&b, 5, nullptr);
    // Sent from inside the task, after the timeout and before the disconnect, so that unread input
    // is there when the disconnect has to decide whether to drain.
    send_text(peer, "late input");
    s->disconnect();  // returns at once: nothing waits for the late input
    closed = true;
  };
  s->owner = spawn(&body);
  run();
  advance(6);
  EXPECT_TRUE(closed);
  EXPECT_EQ(s->shut, kShutRead | kShutWrite);
  int unread = 0;
  ioctl(s->fd, FIONREAD, &unread);
  EXPECT_EQ(unread, 10);  // the late input was left alone
  socket_free(s);
  ::close(peer);
}
