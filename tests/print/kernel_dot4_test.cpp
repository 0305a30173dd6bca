// The kernel IEEE 1284.4 port on stand-in nodes (listening sockets under the
// test's device root): attach by the control node, the stream limit, the
// queue-limit requests, the print queue against direct writes, and the
// online check.
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "print/kernel_channels.h"
#include "print/ports/kernel_dot4.h"
#include "print/print_fixture.h"

namespace {

// Copies the bytes out of each view it is handed, from the cursor over length bytes. The text can
// so be compared after poll returns, and input from several polls adds up in seen.
class Recorder : public PortListener {
public:
  void input(IoBuffer* view) override { seen.append(reinterpret_cast<char*>(view->cursor), static_cast<size_t>(view->length)); }
  std::string seen;
};

const char* const kNodes[] = {"control", "print", "snmp-h2p", "http", "snmp-p2h", "trap-p2h", "stream"};

class KernelDot4Test : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    dir = root_ + "/dev/dot4/pavu";
    std::filesystem::create_directories(dir);
    for (const char* n : kNodes) listen_node(n);
    device = new Kernel_Dot4(0, 0);
  }
  // The device is detached and destroyed while its nodes still listen, and the sockets close after
  // it. A test that closes an accepted descriptor itself has to take it out of accepted, or its
  // number would be closed a second time here.
  void TearDown() override {
    device->detach();
    PeripheralIO::destroy(device);
    for (auto& [name, fd] : listeners) close(fd);
    for (int fd : accepted) close(fd);
    PrintTest::TearDown();
  }
  // bind creates the socket file that makes the node exist under dir. The path and its terminating
  // null must fit into sun_path.
  void listen_node(const char* name) {
    std::string path = dir + "/" + name;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    listeners[name] = fd;
  }
  // The simulator's end of the next connection to a node.
  int take(const char* name) {
    // The listeners are non-blocking, so with nobody waiting this returns -1 at once.
    // SOCK_NONBLOCK here covers only the accepted end, which does not take the flag over from the
    // listener.
    int fd = accept4(listeners[name], nullptr, nullptr, SOCK_NONBLOCK);
    if (fd >= 0) accepted.push_back(fd);
    return fd;
  }
  // Run body in a task until it ends.
  void in_task(std::function<void()> body) {
    // The task holds body and done by reference, and both live in this frame, so body has to end
    // within the 200 steps below.
    bool done = false;
    spawn([&] {
      body();
      done = true;
    });
    for (int i = 0; i < 200 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
  }
  // A log line holds the node, the request and its value, as in "print 0x40044409 16384". If no
  // request was logged and the file is missing, the result is an empty string.
  std::string ioctl_log() const {
    std::ifstream f(dir + "/ioctl.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir;
  std::map<std::string, int> listeners;
  std::vector<int> accepted;
  Kernel_Dot4* device = nullptr;
};

TEST_F(KernelDot4Test, AttachNeedsTheControlNode) {
  // The listening socket stays open, but without its path nothing can connect to it any more.
  unlink((dir + "/control").c_str());
  in_task([&] { device->attach(nullptr); });
  EXPECT_FALSE(device->attached);
  EXPECT_EQ(device->open(kOpenWrite, kServicePrint), -1);
}

TEST_F(KernelDot4Test, NinthStreamIsRefusedAndLimitsAreRequested) {
  // 0x800 is the 2048 looked for in the log below.
  param_values.cch2p_qlimit = 0x800;
  param_values.ccp2h_qlimit = 0;
  in_task([&] { device->attach(nullptr); });
  ASSERT_TRUE(device->attached);
  std::vector<int> handles;
  in_task([&] {
    for (int i = 0; i < 9; ++i) handles.push_back(device->open(kOpenRead | kOpenWrite, kServiceKernelStream));
  });
  for (int i = 0; i < 8; ++i) EXPECT_GT(handles[i], 0) << i;
  EXPECT_EQ(handles[8], -1);
  // Eight streams reach channel 8. Closing the first handle must clear channel 1, so the streams
  // took their channels in order from 1.
  EXPECT_TRUE(kernel_channel(8)->open);
  std::string log = ioctl_log();
  size_t lines = 0;
  // The step past each hit keeps find from returning the same line again. Eight hits for nine
  // opens also show that the refused open made no request.
  for (size_t at = 0; (at = log.find("stream 0x40044405 2048\n", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 8u);
  EXPECT_EQ(log.find("0x40044407"), std::string::npos);  // a zero limit is not requested
  device->close(handles[0]);
  EXPECT_FALSE(kernel_channel(1)->open);
}

TEST_F(KernelDot4Test, PrintNodeQueuesOtherNodesWriteAtOnce) {
  param_values.dch2p_qlimit = 0x4000;
  in_task([&] { device->attach(nullptr); });
  int print = -1, http = -1;
  in_task([&] {
    print = device->open(kOpenWrite, kServicePrint);
    http = device->open(kOpenRead | kOpenWrite, kServiceKernelHttp);
  });
  ASSERT_GT(print, 0);
  ASSERT_GT(http, 0);
  EXPECT_NE(ioctl_log().find("print 0x40044409 16384"), std::string::npos);
  int printer = take("print"), web = take("http");
  ASSERT_GE(printer, 0);
  ASSERT_GE(web, 0);

  IoBuffer job;
  ASSERT_TRUE(job.alloc(5));
  memcpy(job.cursor, "hello", 5);
  job.length = 5;
  // On the print node a write only queues the buffer: it counts in queued() until poll sends the
  // five bytes.
  EXPECT_EQ(device->write(print, &job, 0), 1);
  EXPECT_EQ(device->queued(), 1);
  device->poll();
  EXPECT_EQ(device->queued(), 0);
  char got[16] = {};
  EXPECT_EQ(read(printer, got, sizeof got), 5);
  EXPECT_STREQ(got, "hello");
  auto* listener = new Recorder;  // the device owns its listeners
  device->add_listener(listener);
  ASSERT_EQ(write(printer, "@PJL USTATUS", 12), 12);  // the printer answers on the print node
  device->poll();
  EXPECT_EQ(listener->seen, "@PJL USTATUS");

  IoBuffer request;
  ASSERT_TRUE(request.alloc(3));
  memcpy(request.cursor, "GET", 3);
  request.length = 3;
  int written = 0;
  // No poll follows this write. The bytes must already be at the node when the task ends, with
  // nothing left in the queue.
  in_task([&] { written = device->write(http, &request, 100); });
  EXPECT_EQ(written, 1);
  EXPECT_EQ(device->queued(), 0);
  // Without the clearing, the three new bytes would leave the tail of the old text and got would
  // read "GETlo".
  memset(got, 0, sizeof got);
  EXPECT_EQ(read(web, got, sizeof got), 3);
  EXPECT_STREQ(got, "GET");
  device->close(http);
  in_task([&] { device->close(print); });
  EXPECT_FALSE(kernel_channel(kKernelPrintChannel)->open);
}

TEST_F(KernelDot4Test, UnidirectionalPrintNodeHasNoBackChannel) {
  // The mode is set before attach and open. Node and listener are then used as in the test above,
  // where the printer's bytes did reach the listener.
  param_values.pp[0].port_mode = 1;
  in_task([&] { device->attach(nullptr); });
  int print = -1;
  in_task([&] { print = device->open(kOpenWrite, kServicePrint); });
  ASSERT_GT(print, 0);
  int printer = take("print");
  ASSERT_GE(printer, 0);
  auto* listener = new Recorder;
  device->add_listener(listener);
  (void)!send(printer, "ignored", 7, MSG_NOSIGNAL);  // refused: the device reads nothing
  device->poll();
  EXPECT_EQ(listener->seen, "");
  param_values.pp[0].port_mode = 0;
  in_task([&] { device->close(print); });
}

// A driver that still holds the channel answers EBUSY (here: a node whose
// queue is full); the open waits for it, but not for ever.
TEST_F(KernelDot4Test, BusyNodeIsWaitedForWithinALimit) {
  in_task([&] { device->attach(nullptr); });
  // The node is made anew with a smaller queue. The old path has to go first, as bind fails on a
  // path that exists.
  close(listeners["stream"]);
  unlink((dir + "/stream").c_str());
  std::string path = dir + "/stream";
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int node = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_EQ(bind(node, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With a backlog of 0 a few connects fill the queue; the 16 of listen_node would take all four
  // attempts below without a refusal.
  ASSERT_EQ(listen(node, 0), 0);
  listeners["stream"] = node;
  std::vector<int> holders;  // fill the queue
  for (int i = 0; i < 4; ++i) {
    int h = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(h, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
      close(h);
      break;
    }
    holders.push_back(h);
  }
  int handle = 0;
  bool done = false;
  spawn([&] {
    handle = device->open(kOpenRead | kOpenWrite, kServiceKernelStream);
    done = true;
  });
  advance(50);
  EXPECT_FALSE(done);  // still waiting
  // Accepting all waiting connections empties the queue, so the open that is still waiting can
  // connect in one of the next steps.
  while (take("stream") >= 0) {
  }
  for (int i = 0; i < 20 && !done; ++i) advance(1);
  EXPECT_TRUE(done);
  EXPECT_GT(handle, 0);

  // The device's own new connection now waits in the queue too, and these connects take whatever
  // room is left.
  for (int i = 0; i < 4; ++i) {  // busy again, and it stays so
    int h = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(h, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
      close(h);
      break;
    }
    holders.push_back(h);
  }
  done = false;
  spawn([&] {
    handle = device->open(kOpenRead | kOpenWrite, kServiceKernelStream);
    done = true;
  });
  advance(kKernelOpenLimit + 10);
  EXPECT_TRUE(done);
  EXPECT_EQ(handle, -1);
  for (int h : holders) close(h);
}

TEST_F(KernelDot4Test, OfflineWhenTheControlNodeIsGone) {
  in_task([&] { device->attach(nullptr); });
  int control = take("control");
  ASSERT_GE(control, 0);
  EXPECT_EQ(device->online(), 1);
  close(control);
  // The descriptor was closed by hand just above, so TearDown must not find it in the list.
  accepted.pop_back();
  EXPECT_EQ(device->online(), 0);
}

}  // namespace
