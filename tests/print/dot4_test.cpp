// The IEEE 1284.4 transport on a scripted lower port whose printer side is
// the simulator's secondary: attach per maker, writes paced by credit, the
// receive engine's link errors, split headers, credit grants, hostile
// sizes and names, the echo socket, one user of the print channel at a
// time, and the jobs at the printer lost when its link resets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "core/kernel_fixture.h"
#include "net/socket.h"
#include "print/job.h"
#include "print/job_internal.h"
#include "print/port.h"
#include "print/ports/dot4_gateway.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/ports/pjl_parser.h"
#include "print/test_port.h"
#include "sim/printersim_dot4.h"
#include "task_helpers.h"
#include "print/ports/port_stack.h"

namespace {

Ieee1284_Dot4* polled;

struct Packet {
  int psid, ssid, length;
  std::string payload;
};

// The packets in a byte stream the host wrote.
std::vector<Packet> packets_of(const std::string& s) {
  std::vector<Packet> out;
  for (size_t at = 0; at + kDot4HeaderSize <= s.size();) {
    auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
    int length = p[2] << 8 | p[3];
    if (length < kDot4HeaderSize || at + static_cast<size_t>(length) > s.size()) break;
    out.push_back({p[0], p[1], length, s.substr(at + kDot4HeaderSize, static_cast<size_t>(length) - kDot4HeaderSize)});
    at += static_cast<size_t>(length);
  }
  return out;
}

std::string raw_packet(int psid, int ssid, const std::string& payload, int credit = 0) {
  std::string h = {static_cast<char>(psid), static_cast<char>(ssid), static_cast<char>((payload.size() + 6) >> 8),
                   static_cast<char>((payload.size() + 6) & 0xFF), static_cast<char>(credit), 0};
  return h + payload;
}

class Dot4Test : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    port_tables_reset();
    lower = new TestPort(0, kKindUsb);
    lower->complete_at_once = true;
    lower->responder = [this](const std::string& bytes) { return answer(bytes); };
    transport = new Ieee1284_Dot4(Dot4Variant::kA, 0, 0);
    polled = transport;
    step_hook = [] {
      polled->poll();
      socket_manager.poll();
    };
  }
  void TearDown() override {
    in_task([this] { transport->detach(); });
    EXPECT_EQ(dot4_pool().free_count(), Dot4PacketPool::kPackets);  // every packet came back
    step_hook = nullptr;
    port_tables_reset();
    PeripheralIO::destroy(transport);
    PeripheralIO::destroy(lower);
    KernelTest::TearDown();
  }

  // What the printer answers; tests may rewrite it.
  virtual std::string answer(const std::string& bytes) {
    std::string out = peer.take(bytes.data(), bytes.size());
    return rewrite ? rewrite(out) : out;
  }

  void printer(const char* id, int maker, Dot4Variant variant = Dot4Variant::kA) {
    lower->set_device_id(id);
    lower->scan_device_id();
    lower->maker = maker;
    if (variant != Dot4Variant::kA) {
      PeripheralIO::destroy(transport);
      transport = polled = new Ieee1284_Dot4(variant, 0, 0);
    }
    lower->attach(nullptr);
  }

  void in_task(std::function<void()> body) {
    spawn_owned_task(std::move(body), "t", 1024);
    settle();
  }
  // Poll and run until nothing moves (the clock stands still).
  void settle() {
    for (int i = 0; i < 400; ++i) run();
  }
  bool attach() {
    in_task([this] { transport->attach(lower); });
    return transport->attached;
  }
  // Write bytes on an open handle (from a task); the write's result.
  int write_bytes(int h, const std::string& bytes, Ticks timeout) {
    IoBuffer b;
    b.alloc(static_cast<int32_t>(bytes.size()));
    memcpy(b.cursor, bytes.data(), bytes.size());
    b.length = static_cast<int32_t>(bytes.size());
    int result = transport->write(h, &b, timeout);
    if (!result) b.release();
    return result;
  }
  // Open a service and write bytes on it in a task; the write's result.
  int open_and_write(int service, const std::string& bytes, Ticks timeout, int* handle_out = nullptr) {
    int result = -9;
    in_task([&, service, timeout] {
      int h = transport->open(kOpenWrite, service);
      if (handle_out) *handle_out = h;
      if (h <= 0) return;
      result = write_bytes(h, bytes, timeout);
      transport->close(h);
    });
    return result;
  }
  // What the port monitor does when the printer goes away (from a task):
  // detach the transport, stand the placeholder in its place and delete it.
  // The fixture goes on with a fresh transport.
  void take_down() {
    transport->detach();
    port_stack_set_top(0, peripheral_placeholder());
    PeripheralIO::destroy(transport);
    transport = polled = new Ieee1284_Dot4(Dot4Variant::kA, 0, 0);
  }
  void from_printer(const std::string& bytes) {
    lower->inject(bytes, false);
    settle();
  }
  // A GGW session on one end of a socket pair, its greeting read at the
  // other end (*client): the session's task id, or -1.
  int greeted_gateway(int* client);
  // The same on an HP printer attached and standing as port 0.
  int hp_gateway(int* client);

  printersim::Dot4Peer peer{"hp"};
  std::function<std::string(const std::string&)> rewrite;
  TestPort* lower = nullptr;
  Ieee1284_Dot4* transport = nullptr;
};

constexpr char kHpId[] = "MFG:Hewlett-Packard;MDL:Sim;CMD:PJL,PCL;1284.4DL:4d,4e;";

TEST_F(Dot4Test, HpPrinterGetsInitRevision20AndItsServicesByNameScan) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  EXPECT_EQ(peer.revision, 0x20);
  EXPECT_EQ(transport->service_ids[kSvcPrint], 2);
  EXPECT_EQ(transport->service_ids[kSvcMgmt], 3);
  EXPECT_EQ(transport->service_ids[kSvcScan], 4);
  EXPECT_EQ(transport->service_ids[kSvcEcho], 7);
  EXPECT_NE(transport->mgmt_channel, nullptr);  // kept open between users
  EXPECT_STREQ(transport->command_set.c_str(), "PJL,PCL");
}

TEST_F(Dot4Test, EpsonPrinterGetsInitRevision10AndServicesBySocketId) {
  peer = printersim::Dot4Peer("epson");
  printer("MFG:EPSON;MDL:Sim;CMD:ESCPL2,D4;", kMakerEpson, Dot4Variant::kC);
  ASSERT_TRUE(attach());
  EXPECT_EQ(peer.revision, 0x10);
  EXPECT_EQ(transport->service_ids[kSvcPrint], 2);
  EXPECT_EQ(transport->service_ids[kSvcControl], 5);
}

TEST_F(Dot4Test, WriteIsCutIntoPacketsOfMaxOutEachUsingACredit) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  size_t before = lower->printed.size();
  std::string data(4000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  int credit_after = -1;
  std::vector<int> sizes;
  in_task([&] {
    int h = transport->open(kOpenWrite, kServicePrint);
    ASSERT_GT(h, 0);
    transport->print_channel->max_out = 1500;
    int credit_before = transport->print_channel->send_credit;
    IoBuffer b;
    b.alloc(4000);
    memcpy(b.cursor, data.data(), data.size());
    b.length = 4000;
    EXPECT_EQ(transport->write(h, &b, 0), 1);
    credit_after = credit_before - transport->print_channel->send_credit;
    transport->close(h);
  });
  std::string printed;
  for (const Packet& p : packets_of(lower->printed.substr(before))) {
    if (p.psid == 0) continue;
    sizes.push_back(p.length - kDot4HeaderSize);
    printed += p.payload;
  }
  EXPECT_EQ(sizes, (std::vector<int>{1500, 1500, 1000}));
  EXPECT_EQ(credit_after, 3);
  EXPECT_EQ(printed, data);
}

// A job and the PJL request task both write to the print service; they
// start while attach's OpenChannel for it waits for its reply. One at a time
// gets the print channel, the other tries again later (as both do), so
// neither's bytes land inside the other's. On a parallel port the channel
// stays open between users, on USB each user opens its own.
class Dot4PrintUsers : public Dot4Test, public ::testing::WithParamInterface<int> {};

TEST_P(Dot4PrintUsers, TakeThePrintChannelOneAtATime) {
  lower->kind = GetParam();
  printer(kHpId, kMakerHp);
  std::string printed;
  peer.on_print = [&](const char* p, size_t n) { printed.append(p, n); };
  auto user = [this](std::string first, std::string second) {
    return [this, first, second] {
      int h = -1;
      for (int tries = 0; tries < 100 && h <= 0; ++tries)
        if ((h = transport->open(kOpenWrite, kServicePrint)) <= 0) task_wait(0, 1);
      ASSERT_GT(h, 0);
      EXPECT_EQ(write_bytes(h, first, 0), 1);
      task_wait(0, 2);
      EXPECT_EQ(write_bytes(h, second, 0), 1);
      transport->close(h);
    };
  };
  bool started = false;
  rewrite = [&](std::string out) {
    // The reply to an OpenChannel for the print socket (2): the users start
    // before attach has it.
    if (!started && out.size() >= 10 && out[6] == '\x81' && out[9] == 2) {
      started = true;
      spawn_owned_task(user("<pjl batch>", "</pjl batch>"), "pjld", 1024);
      spawn_owned_task(user("<job start>", "</job data>"), "tcpd", 1024);
    }
    return out;
  };
  spawn_owned_task([this] { transport->attach(lower); }, "portd", 1024);
  advance(100);
  rewrite = nullptr;
  ASSERT_TRUE(transport->attached);
  EXPECT_TRUE(started);
  EXPECT_TRUE(printed == "<pjl batch></pjl batch><job start></job data>" ||
              printed == "<job start></job data><pjl batch></pjl batch>")
      << printed;
  // Channels the printer opened: print and management at attach; on USB
  // each user opens the print channel again, on a parallel port attach's
  // stays open for them.
  EXPECT_EQ(peer.opens, GetParam() == kKindParallel ? 2 : 4);
}

INSTANTIATE_TEST_SUITE_P(LowerKinds, Dot4PrintUsers, ::testing::Values(kKindUsb, kKindParallel));

TEST_F(Dot4Test, WriteWithoutCreditTimesOutAndLeavesTheBufferToTheCaller) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  peer.withhold = true;
  int result = -9;
  in_task([&] {
    int h = transport->open(kOpenWrite, kServicePrint);
    ASSERT_GT(h, 0);
    IoBuffer b;
    b.alloc(10);
    b.length = 10;
    result = transport->write(h, &b, 300);
    if (!result) b.release();
  });
  advance(320);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(transport->attached);  // starvation is not a link fault
}

// Each of these from the printer takes the link down with its code.
TEST_F(Dot4Test, MalformedPacketsFromThePrinterTakeTheLinkDown) {
  auto mgmt_data = [this](int n) {
    Dot4Channel* m = transport->mgmt_channel;
    return raw_packet(m->psid, m->ssid, std::string(static_cast<size_t>(n), 'd'));
  };
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    int error;
    bool error_sent;
  } cases[] = {
      {"65-byte transaction", [] { return raw_packet(0, 0, std::string(65, '\x03'), 1); }, kDot4ErrMalformed, false},
      {"length below the header", [] { return std::string("\0\0\0\3\0\0", 6); }, kDot4ErrMalformed, false},
      {"unopened channel", [] { return raw_packet(200, 99, "stray"); }, kDot4ErrNoChannel, true},
      {"printer error", [] { return raw_packet(0, 0, std::string("\x7F\0\0\x85", 4)); }, 0x85, false},
      {"short transaction", [] { return raw_packet(0, 0, std::string("\x03\x80", 2)); }, kDot4ErrMalformed, false},
      {"reply code 6", [] { return raw_packet(0, 0, std::string("\x86\0", 2)); }, kDot4ErrBadReply, false},
      {"data beyond max in", [&] { return mgmt_data(1501); }, kDot4ErrMalformed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printer(kHpId, kMakerHp);
    ASSERT_TRUE(attach());
    size_t before = lower->printed.size();
    from_printer(c.bytes());
    EXPECT_EQ(transport->link_error, c.error);
    EXPECT_FALSE(transport->attached);
    bool sent = false;
    for (const Packet& p : packets_of(lower->printed.substr(before)))
      sent = sent || (p.psid == 0 && !p.payload.empty() && p.payload[0] == '\x7F');
    EXPECT_EQ(sent, c.error_sent);
    in_task([this] { transport->detach(); });
  }
}

TEST_F(Dot4Test, HeaderSplitAcrossReadsIsFinishedLater) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  Dot4Channel* m = transport->mgmt_channel;
  int credit = m->send_credit;
  std::string cmd = raw_packet(0, 0, std::string{'\x03', static_cast<char>(m->psid), static_cast<char>(m->ssid), 0, 5}, 1);
  from_printer(cmd.substr(0, 3));
  from_printer(cmd.substr(3, 5));
  EXPECT_EQ(m->send_credit, credit);
  from_printer(cmd.substr(8));
  EXPECT_EQ(m->send_credit, credit + 5);
  EXPECT_TRUE(transport->attached);
}

TEST_F(Dot4Test, CreditGrantHoldsTheLockUntilItsReply) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  Dot4Channel* m = transport->mgmt_channel;
  peer.silent = true;  // the grant's reply comes when the test says so
  m->peer_needs_credit = 1;
  m->credit_owed = 2;
  size_t before = lower->printed.size();
  settle();
  std::vector<Packet> sent = packets_of(lower->printed.substr(before));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, (std::string{'\x03', static_cast<char>(m->psid), static_cast<char>(m->ssid), 0, 2}));
  EXPECT_EQ(m->credit_owed, 0);
  spawn_owned_task([&] { transport->credit(m, 0); }, "w", 1024);
  before = lower->printed.size();
  settle();
  EXPECT_EQ(lower->printed.size(), before);  // the poll holds the transaction lock
  from_printer(raw_packet(0, 0, std::string{'\x83', 0, static_cast<char>(m->psid), static_cast<char>(m->ssid)}, 1));
  EXPECT_GT(lower->printed.size(), before);  // the lock passed to the waiting command
  peer.silent = false;
  advance(kDot4TransactionTimeout + 1);  // the waiting command gives up
}

// The lock passes to a waiting command while the transport is being taken
// down (its owner's channel marked closing, its cancel taken by the lock's
// wait): the command gives up at once instead of waiting for a reply while
// the takedown waits for it.
TEST_F(Dot4Test, ACommandGettingTheLockDuringATakedownWaitsForNoReply) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  Dot4Channel* m = transport->mgmt_channel;
  peer.silent = true;  // the grant's reply, and none to the waiting command
  m->peer_needs_credit = 1;
  m->credit_owed = 2;
  settle();
  int waiting = spawn_owned_task([&] { transport->credit(m, 0); }, "w", 1024);
  settle();
  size_t before = lower->printed.size();
  m->closing = 1;  // as the takedown marks an owner's channel
  from_printer(raw_packet(0, 0, std::string{'\x83', 0, static_cast<char>(m->psid), static_cast<char>(m->ssid)}, 1));
  EXPECT_EQ(lower->printed.size(), before);  // no command went out
  EXPECT_EQ(task_slot(waiting)->state, TASK_FREE);  // nor does it wait for a reply
  m->closing = 0;
  peer.silent = false;
}

TEST_F(Dot4Test, HostileOpenSizesNeverGrowTheChannel) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  struct Case {
    int offered;
    int handle_ok;
    int max_in;
  } cases[] = {{65535, 1, 1500}, {506, 1, 500}, {6, 0, 0}};
  for (const Case& c : cases) {
    rewrite = [&](std::string out) {
      // An OpenChannelReply alone: its sizes are payload bytes 4-7.
      if (out.size() >= 14 && out[6] == '\x81') {
        for (int k : {10, 12}) {
          out[k] = static_cast<char>(c.offered >> 8);
          out[k + 1] = static_cast<char>(c.offered & 0xFF);
        }
      }
      return out;
    };
    int max_in = 0, h = 0;
    in_task([&] {
      h = transport->open(kOpenRead | kOpenWrite, kServiceScan);
      if (h > 0) max_in = transport->channel_of(h)->max_in;
      if (h > 0) transport->close(h);
    });
    EXPECT_EQ(h > 0, c.handle_ok == 1) << c.offered;
    EXPECT_EQ(max_in, c.max_in) << c.offered;
  }
  rewrite = nullptr;
}

TEST_F(Dot4Test, LongServiceNameIsCutToWhatThePacketCarried) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  std::string name(60, 'N');
  rewrite = [name](std::string) { return raw_packet(0, 0, std::string("\x8A\0\x05", 3) + name, 1); };
  std::string got;
  in_task([&] {
    Dot4ServiceName q{5, nullptr};
    if (transport->control(1, kCtlServiceName, reinterpret_cast<intptr_t>(&q)) == 0) got = q.name;
  });
  // 48 payload bytes are kept (3 before the name), and a name has at most 40.
  EXPECT_EQ(got, std::string(kDot4ServiceNameMax, 'N'));
  rewrite = nullptr;
}

TEST_F(Dot4Test, PrinterExitTakesTheLinkDown) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  EXPECT_FALSE(lower->reinit_request);
  from_printer(peer.inject("exit"));
  EXPECT_FALSE(transport->attached);
  EXPECT_EQ(transport->link_error, 0);
  EXPECT_TRUE(lower->reinit_request) << "the port below waits for the printer at its next attach";
}

// A printer that resets its link (its Exit; the port monitor takes the
// stack down to start it anew) loses the jobs whose data it had and whose
// end it had not told, as an unplugged one does, though it never said it
// started them: its parser goes with the transport.
TEST_F(Dot4Test, ALinkResetLosesTheJobsAtThePrinter) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  new PJL_Parser(transport, 0, false);  // the transport owns it
  PrintJob* job = job_slot(0);
  job_reset(job);
  job->direct = 1;
  job->lp = transport->port;
  job->id = 7;
  job->state = JOB_PROCESSING;
  job->at_printer = kAwaitingPrinterEnd;
  from_printer(peer.inject("exit"));
  ASSERT_FALSE(transport->attached);
  EXPECT_EQ(job->printer_word, kPrinterSaidNothing);
  in_task([this] { take_down(); });
  EXPECT_EQ(job->printer_word, kPrinterLost);
  job_reset(job);
}

TEST_F(Dot4Test, EchoSocketSendsBackWhatThePrinterSays) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  port_top[0] = transport;
  from_printer(peer.inject("open-echo"));
  EXPECT_EQ(peer.echoed, "echo me");
  from_printer(raw_packet(0, 0, std::string("\x02\x07\x07", 3), 1));  // the printer closes it
  advance(10);
  EXPECT_EQ(task_find("dot4echo"), -1);
}

// Variant B relays a web client to the printer's own web server.
TEST_F(Dot4Test, RelayCarriesAClientRequestToThePrinterWebServerAndBack) {
  peer = printersim::Dot4Peer("velm");
  printer("MFG:TALDRIX;MDL:V;CMD:VELM,PJL;", kMakerLabel, Dot4Variant::kB);
  ASSERT_TRUE(attach());
  int client = -1;
  Socket* s = paired_socket(&client);
  ASSERT_NE(s, nullptr);
  std::string request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  int second_open = 0;
  s->owner = spawn_owned_task([&] {
    int h = transport->open(kOpenRead | kOpenWrite, kServiceHttp);
    ASSERT_GT(h, 0);
    second_open = transport->open(kOpenRead | kOpenWrite, kServiceHttp);
    transport->relay_connection(s, nullptr);
    transport->close(h);
    socket_free(s);
  }, "relay", 1024);
  settle();
  advance(20);
  ::shutdown(client, SHUT_WR);
  advance(20);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(client, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(client);
  EXPECT_EQ(second_open, -1);  // one HTTP channel at a time
  EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Simulated printer web page"), std::string::npos);
}

// The stacking decision by maker and device ID.
TEST(Dot4Mode, ChosenByMakerAndCommandSet) {
  struct Case {
    int kind, maker;
    const char* id;
    const char* command_set;
    int mode, ecp0, ecp1;
  } cases[] = {
      {kKindUsb, kMakerHp, "MFG:HP;1284.4DL:4d,4e;", "PJL", kDot4ModeA, 0x4D, 0x4E},
      {kKindUsb, kMakerHp, "MFG:HP;1284.4DL:ff,1;", "PJL", kDot4ModeA, 0x7F, 0x01},
      {kKindUsb, kMakerHp, "MFG:HP;CMD:PJL;", "PJL", kDot4ModeNone, 0x4D, 0x4E},
      {kKindParallel, kMakerHp, "MFG:HP;1284.4DL:4d,4e;", "PJL", kDot4ModeNone, 0, 0},  // ECP off
      {kKindUsb, kMakerEpson, "", "ESCPL2,D4,BDC", kDot4ModeC, 0, 0},
      {kKindUsb, kMakerEpson, "", "ESCPL2,BDC,D4L3", kDot4ModeC, 0, 0},
      {kKindUsb, kMakerEpson, "", "ESCPL2,XD4,D4X", kDot4ModeNone, 0, 0},
      {kKindUsb, kMakerLabel, "", "VELM,PJL", kDot4ModeB, 0, 0},
      {kKindParallel, kMakerLabel, "", "VELM,PJL", kDot4ModeOwnServices, 0, 0},
      {kKindUsb, kMakerNone, "", "PJL", kDot4ModeNone, 0, 0},
  };
  for (const Case& c : cases) {
    TestPort d(0, c.kind);
    d.maker = c.maker;
    d.device_id.assign(c.id, kDeviceIdSize - 1);
    d.command_set.assign(c.command_set);
    int ecp[2] = {-1, -1};
    EXPECT_EQ(dot4_mode(&d, ecp), c.mode) << c.id << " " << c.command_set;
    EXPECT_EQ(ecp[0], c.ecp0) << c.id;
    EXPECT_EQ(ecp[1], c.ecp1) << c.id;
  }
}

// A gateway task serving one end of a socket pair; the other end in
// *client. The task's id, or -1.
int start_gateway(void (*serve)(Socket&, int), const char* name, int* client) {
  Socket* s = paired_socket(client);
  if (!s) return -1;
  int task = spawn_owned_task([s, serve] {
    serve(*s, 0);
    socket_free(s);
  }, name, 1024);
  s->owner = task;
  return task;
}

int Dot4Test::greeted_gateway(int* client) {
  int session = start_gateway(ggw_serve, "ggw", client);
  if (session < 0) return -1;
  settle();
  char greeting[700];
  return ::read(*client, greeting, sizeof greeting) > 0 ? session : -1;
}

int Dot4Test::hp_gateway(int* client) {
  printer(kHpId, kMakerHp);
  if (!attach()) return -1;
  port_stack_set_top(0, transport);
  return greeted_gateway(client);
}

// The GGW session: commands until DATA, then everything is print data.
TEST_F(Dot4Test, GatewayAnswersCommandsThenStreamsDataToTheChannel) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  port_top[0] = transport;
  int client = -1;
  int session = start_gateway(ggw_serve, "ggw", &client);
  ASSERT_GE(session, 0);
  auto say = [&](const std::string& line) {
    EXPECT_EQ(::write(client, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    settle();
    char buf[700];
    ssize_t n = ::read(client, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  EXPECT_EQ(say(""), "220 JetDirect GGW server (version 2.0) ready\r\n");
  struct Case {
    const char* line;
    std::string answer;
  } cases[] = {
      {"DATA\r\n", "450 Command failed (DATA)\r\n"},
      {"DEVI\r\n", std::string("255 ") + kHpId + "\r\n"},
      {"SKID 4\r\n", "250 4 HP-SCAN\r\n"},
      {"TIME\r\n", "200 OK\r\n"},
      {"OPEN 2\r\n", "200 OK\r\n"},
      {"OPEN 2\r\n", "450 Command failed (OPEN)\r\n"},
      {"AVERYLONGCOMMANDWORDINDEED\r\n", "450 Command failed (AVERYLONGCOMMAND)\r\n"},
      {"DATA\r\n", "200 OK\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(say(c.line), c.answer) << c.line;
  uint64_t before = peer.print_bytes;
  EXPECT_EQ(say("DEVI\r\nhello"), "");
  EXPECT_EQ(peer.print_bytes - before, 11u);  // print data now, not a command
  ::close(client);
  settle();
  EXPECT_EQ(task_slot(session)->state, TASK_FREE);
}

// The port monitor takes the stack down under an idle gateway client, as
// it does when the printer fails or goes away: the session, which holds no
// channel, finds the transport gone at the client's next line and ends
// without touching it.
TEST_F(Dot4Test, GatewayClientOutlivesTheTransportTakenDown) {
  int client = -1;
  int session = hp_gateway(&client);
  ASSERT_GE(session, 0);
  char buf[700];
  in_task([this] { take_down(); });
  ASSERT_EQ(::write(client, "DEVI\r\n", 6), 6);
  settle();
  EXPECT_EQ(task_slot(session)->state, TASK_FREE);
  EXPECT_EQ(recv(client, buf, sizeof buf, MSG_DONTWAIT), 0);  // closed, nothing answered
  ::close(client);
}

// The printer goes away while tasks are inside the transport, each in a
// wait that the takedown's cancel may not end at once: the takedown waits
// for them to leave before the transport is deleted.

// A job waits for the printer's answer on the print channel. The cancel ends
// that wait; the job's close then waits, with the cancel spent, up to a
// second for the port below to send what it took.
TEST_F(Dot4Test, APrintSessionClosingDuringATakedownKeepsItsTransport) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  lower->flush_holds = true;
  lower->flush_limit = 100;
  int job = spawn_owned_task([t = transport] {
    int h = t->open(kOpenRead | kOpenWrite, kServicePrint);
    ASSERT_GT(h, 0);
    uint8_t answer[16];
    EXPECT_EQ(t->read(h, answer, sizeof answer, 0), -1);
    t->close(h);
  }, "job", 1024);
  settle();
  int monitor = spawn_owned_task([this] { take_down(); }, "portd", 1024);
  advance(100);
  EXPECT_EQ(task_slot(job)->state, TASK_FREE);
  EXPECT_EQ(task_slot(monitor)->state, TASK_FREE);
}

// A gateway client asks a service name while the keep-alive of a printer
// that went silent waits for its answer. The name's command gets the
// transaction lock once the keep-alive has failed, as the takedown begins;
// it owns no channel, so only the takedown's wait for whoever is inside
// keeps the transport until the command has left.
TEST_F(Dot4Test, AServiceNameAskedDuringAFailingKeepAliveKeepsItsTransport) {
  int client = -1;
  int session = hp_gateway(&client);
  ASSERT_GE(session, 0);
  char buf[700];
  peer.silent = true;
  int monitor = spawn_owned_task([this] {
    if (!transport->online()) take_down();
  }, "portd", 1024);
  settle();
  advance(1);  // the name's wait for the lock ends after the keep-alive's
  ASSERT_EQ(::write(client, "SKID 4\r\n", 8), 8);
  settle();
  advance(kDot4TransactionTimeout + 10);
  EXPECT_EQ(task_slot(monitor)->state, TASK_FREE);
  ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "450 Command failed (SKID)\r\n");
  ::close(client);
  settle();
  EXPECT_EQ(task_slot(session)->state, TASK_FREE);
}

// The port monitor's keep-alive and a gateway client's service-name query
// meet on the transaction channel of a healthy printer, one waiting for the
// transaction lock while the other waits for its reply. Each reply reaches
// the task whose command it answers: the name is given, the keep-alive holds
// and the link stays up.
class Dot4KeepAliveAndName : public Dot4Test, public ::testing::WithParamInterface<bool> {};

TEST_P(Dot4KeepAliveAndName, EachReplyReachesTheTaskThatAsked) {
  int client = -1;
  int session = hp_gateway(&client);
  ASSERT_GE(session, 0);
  char buf[700];
  // The printer's answers wait until both commands are under way.
  auto held = std::make_shared<std::string>();
  rewrite = [held](std::string out) {
    *held += out;
    return std::string();
  };
  int alive = -1;
  auto keep_alive = [&] {
    spawn_owned_task([&] { alive = transport->online(); }, "portd", 1024);
    settle();
  };
  auto ask_name = [&] {
    EXPECT_EQ(::write(client, "SKID 4\r\n", 8), 8);
    settle();
  };
  if (GetParam()) {
    keep_alive();
    ask_name();
  } else {
    ask_name();
    keep_alive();
  }
  rewrite = nullptr;
  ASSERT_FALSE(held->empty());
  from_printer(*held);  // the first command's answer; the second goes out now
  advance(kDot4TransactionTimeout + 10);
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(transport->attached);
  ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "250 4 HP-SCAN\r\n");
  ::close(client);
  settle();
  EXPECT_EQ(task_slot(session)->state, TASK_FREE);
}

INSTANTIATE_TEST_SUITE_P(KeepAliveFirst, Dot4KeepAliveAndName, ::testing::Bool());

// The web relay sends the printer's page to a client that does not read it:
// the takedown's cancel ends that send at once, so neither the takedown nor
// the next plug waits for the send's own limit, and the relay leaves the
// transport before it is deleted.
TEST_F(Dot4Test, ARelaySendingToAStalledClientIsCancelledByATakedown) {
  peer = printersim::Dot4Peer("velm");
  printer("MFG:TALDRIX;MDL:V;CMD:VELM,PJL;", kMakerLabel, Dot4Variant::kB);
  ASSERT_TRUE(attach());
  port_stack_set_top(0, transport);
  int client = -1;
  Socket* s = paired_socket(&client);
  ASSERT_NE(s, nullptr);
  int small = 1;  // the least the system allows
  setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  int relay = spawn_owned_task([s] {
    PortChannel channel;
    if (port_channel_open(&channel, 0, kOpenRead | kOpenWrite, kServiceHttp) > 0) {
      port_channel_relay(channel, s, nullptr);
      port_channel_close(&channel);
    }
    socket_free(s);
  }, "relay", 1024);
  s->owner = relay;
  settle();
  Dot4Channel* http = transport->http_channel;
  ASSERT_NE(http, nullptr);
  // Printer data until the relay stops taking it: its send to the client
  // waits for room.
  for (int i = 0; i < 64 && http->ring_count == 0; ++i)
    from_printer(raw_packet(http->psid, http->ssid, std::string(static_cast<size_t>(http->max_in), 'p')));
  ASSERT_GT(http->ring_count, 0);
  int monitor = spawn_owned_task([this] { take_down(); }, "portd", 1024);
  advance(10);  // far below the send's own limit of 3000
  EXPECT_EQ(task_slot(monitor)->state, TASK_FREE);
  EXPECT_EQ(task_slot(relay)->state, TASK_FREE);
  ::close(client);
}

// The gateway relay carries the scan channel both ways.
TEST_F(Dot4Test, GatewayRelayCarriesTheScanChannelBothWays) {
  printer(kHpId, kMakerHp);
  ASSERT_TRUE(attach());
  port_top[0] = transport;
  int client = -1;
  int relay = start_gateway(ggw_relay_serve, "ggwr", &client);
  ASSERT_GE(relay, 0);
  settle();
  ASSERT_EQ(::write(client, "scan me", 7), 7);
  for (int i = 0; i < 5; ++i) advance(1);
  char buf[64];
  ssize_t n = ::read(client, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "00scan me");
  ::close(client);
  advance(5);
  EXPECT_EQ(task_slot(relay)->state, TASK_FREE);
}

}  // namespace
