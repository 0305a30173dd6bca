// The service table: which services the registered tables list, in which
// order and with which argument, and the trampoline that ends every
// connection the way its handler asked, whichever way the handler ended.
#include <cerrno>
#include <cstring>

#include "core/product.h"
#include "net/free_port.h"
#include "net/stream.h"
#include "services/servers/raw.h"
#include "services/service_fixture.h"

namespace {

// The test's own rows are listed only while a test wants them.
bool test_rows_on;
bool test_row_offered(int) { return test_rows_on; }

// What the test handler does, by its argument.
enum Behaviour : int { kGreetAndReturn, kReset, kReadToEnd };

ConnectionEnd test_handler(ConnectionStream& stream, TcpSocket&, int behaviour) {
  switch (behaviour) {
    case kGreetAndReturn:
      stream.printf("hello\n");
      return ConnectionEnd::kClose;
    case kReset:
      return ConnectionEnd::kReset;
    default:
      while (stream.get_char() >= 0) {
      }
      return ConnectionEnd::kClose;
  }
}

// Between IPP (40) and FTP (60): the tables are sorted by their
// order, not by when they registered.
const ServiceRow kTestRows[] = {
    {.task_name = "probe",
     .port = [](int) { return 7001; },
     .enabled = test_row_offered,
     .max_connections = 2,
     .stack_units = 1024,
     .on_connection = test_handler,
     .arg = kReadToEnd},
};
ServiceTable test_table(kTestRows, 50);

struct Listed {
  std::string name;
  int port;
  int arg;
  bool yields;  // gives idle slots up to waiting clients
  bool operator==(const Listed&) const = default;
};

struct ListCase {
  const char* what;
  bool baseline;
  std::vector<int> raw_ports;  // lp1.. ; the rest 0
  bool test_rows;
  std::vector<Listed> listed;
};

class ListedServicesTest : public ServiceTest {
protected:
  // Another suite of the same binary may have listed services before.
  void SetUp() override {
    ServiceTest::SetUp();
    forget_services();
  }
  void TearDown() override {
    forget_services();
    test_rows_on = false;
    edition_flags[kEditionBaseline] = 0;
    ServiceTest::TearDown();
  }
  static void forget_services() {
    Node* head = socket_manager.services();
    while (!head->empty()) {
      auto* e = static_cast<ServiceEntry*>(head->next->data);
      e->link.unlink();
      delete reinterpret_cast<ServiceBinding*>(e->handler_arg);
      delete e;
    }
  }
  // What each listed instance named so wants to listen on now.
  static std::vector<int> wanted_ports(const char* name) {
    std::vector<int> ports;
    Node* head = socket_manager.services();
    for (Node* n = head->next; n != head; n = n->next) {
      auto* e = static_cast<ServiceEntry*>(n->data);
      if (strcmp(e->task_name, name) == 0) ports.push_back(e->wanted_port(e->handler_arg));
    }
    return ports;
  }
};

class ServiceListTest : public ListedServicesTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ServiceListTest, ListsTheOfferedServicesInTableOrder) {
  const ListCase& c = GetParam();
  edition_flags[kEditionBaseline] = c.baseline ? 1 : 0;
  for (int lp = 0; lp < kLogicalPrinters; ++lp)
    param_values.lp[lp].tcp_port = lp < static_cast<int>(c.raw_ports.size()) ? c.raw_ports[lp] : 0;
  test_rows_on = c.test_rows;
  services_list();
  std::vector<Listed> listed;
  Node* head = socket_manager.services();
  for (Node* n = head->next; n != head; n = n->next) {
    auto* e = static_cast<ServiceEntry*>(n->data);
    EXPECT_EQ(e->socket_type, SOCK_STREAM);
    if (e->port == 0) continue;  // listed off, listening nowhere until a setting turns it on
    bool yields = (e->flags & kServiceYieldsIdle) != 0;
    EXPECT_EQ(e->backlog, yields ? kServiceYieldingBacklog : kServiceBacklog) << e->task_name;
    listed.push_back({e->task_name, e->port, reinterpret_cast<ServiceBinding*>(e->handler_arg)->arg, yields});
  }
  EXPECT_EQ(listed, c.listed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ServiceListTest,
    ::testing::Values(
        ListCase{"every raw port, LPD first",
                 false,
                 {9100, 9101, 9102, 9103, 9104, 9105, 9106, 9107},
                 false,
                 {{"lpd", 515, 0, true},
                  {"ippd", 631, 0, true},
                  {"ftpd", 21, 0, true},
                  {"ftpsd", 990, 1, true},
                  {"tcpd", 9100, 0, true},
                  {"tcpd", 9101, 1, true},
                  {"tcpd", 9102, 2, true},
                  {"tcpd", 9103, 3, true},
                  {"tcpd", 9104, 4, true},
                  {"tcpd", 9105, 5, true},
                  {"tcpd", 9106, 6, true},
                  {"tcpd", 9107, 7, true},
                  {"thinprint", 4000, 0, true}}},
        ListCase{"a raw port of 0 is no service; the argument stays the printer's",
                 false,
                 {0, 0, 9300},
                 true,
                 {{"lpd", 515, 0, true},
                  {"ippd", 631, 0, true},
                  {"probe", 7001, kReadToEnd, false},
                  {"ftpd", 21, 0, true},
                  {"ftpsd", 990, 1, true},
                  {"tcpd", 9300, 2, true},
                  {"thinprint", 4000, 0, true}}},
        ListCase{"baseline: no LPD, IPP or ThinPrint, only the first raw port",
                 true,
                 {0, 9101, 9102},
                 false,
                 {{"ftpd", 21, 0, true}, {"ftpsd", 990, 1, true}, {"tcpd", 9101, 1, true}}}));

// After the listing, each instance wants the port its settings give now:
// a raw port set to 0 is off, and in the baseline edition the first
// printer that has a raw port is the one that listens.
TEST_F(ListedServicesTest, InstancesWantThePortsTheSettingsGiveNow) {
  for (int lp = 0; lp < kLogicalPrinters; ++lp) param_values.lp[lp].tcp_port = 9100 + lp;
  param_values.tp_port = 4000;
  services_list();
  param_values.lp[0].tcp_port = 0;
  param_values.lp[1].tcp_port = 9300;
  param_values.tp_port = 0;
  EXPECT_EQ(wanted_ports("tcpd"), (std::vector<int>{0, 9300, 9102, 9103, 9104, 9105, 9106, 9107}));
  EXPECT_EQ(wanted_ports("thinprint"), std::vector<int>{0});
  edition_flags[kEditionBaseline] = 1;
  param_values.tp_port = 4000;
  EXPECT_EQ(wanted_ports("tcpd"), (std::vector<int>{0, 9300, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(wanted_ports("lpd"), std::vector<int>{0});
  EXPECT_EQ(wanted_ports("thinprint"), std::vector<int>{0});
}

// One case of how a connection ends.
struct EndCase {
  const char* what;
  Behaviour behaviour;
  bool client_resets;  // the client leaves with a reset
  std::string received;
  int read_error;  // errno of the client's last read, 0 for an orderly end
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

// A service of the test's own, opened at once on a free port.
class OwnServiceTest : public ServiceTest {
protected:
  void open(int type, const ServiceRow& row, int arg) {
    binding_ = {&row, arg};
    port_ = free_port();
    before_ = socket_count();
    bool tcp = type == SOCK_STREAM;
    entry_ = socket_manager.add_service(port_, AF_INET, type, 1,
                                        tcp ? service_connection_task : service_datagram_task,
                                        reinterpret_cast<intptr_t>(&binding_), 1024, row.task_name,
                                        tcp ? kServiceBacklog : 0);
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    for (Node* n = socket_manager.sockets()->next; n != socket_manager.sockets();) {
      auto* s = static_cast<Socket*>(n->data);
      n = n->next;
      if (s->port == port_) socket_free(s);
    }
    if (entry_) {
      entry_->link.unlink();
      delete entry_;
    }
    ServiceTest::TearDown();
  }
  int socket_count() {
    int count = 0;
    for (Node* n = socket_manager.sockets()->next; n != socket_manager.sockets(); n = n->next) ++count;
    return count;
  }
  sockaddr_in loopback() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    return a;
  }
  ServiceBinding binding_{};
  int port_ = 0;
  int before_ = 0;  // sockets before the service opened
  ServiceEntry* entry_ = nullptr;
};

class TrampolineTest : public OwnServiceTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TrampolineTest, EndsTheConnectionAsTheHandlerAsked) {
  const EndCase& c = GetParam();
  static const ServiceRow row = {.task_name = "ender", .on_connection = test_handler};
  open(SOCK_STREAM, row, c.behaviour);
  int listening = socket_count();

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  clients_.push_back(fd);
  sockaddr_in a = loopback();
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  settle();
  if (c.client_resets) {
    EXPECT_EQ(entry_->connections, 1) << c.what;  // the handler still reads
    linger off = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  } else {
    std::string got;
    char piece[64];
    ssize_t n;
    while ((n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT)) > 0) got.append(piece, static_cast<size_t>(n));
    EXPECT_EQ(got, c.received) << c.what;
    EXPECT_EQ(n < 0 ? errno : 0, c.read_error) << c.what;
  }
  // A graceful close waits for the client's end before the task ends.
  ::close(fd);
  clients_.pop_back();
  settle();

  EXPECT_EQ(entry_->connections, 0) << c.what;
  EXPECT_LT(task_find("ender"), 0) << c.what;
  EXPECT_EQ(socket_count(), listening) << c.what;  // the connection's socket is gone
}

INSTANTIATE_TEST_SUITE_P(Ends, TrampolineTest,
                         ::testing::Values(EndCase{"returns early", kGreetAndReturn, false, "hello\n", 0},
                                           EndCase{"asks for a reset", kReset, false, "", ECONNRESET},
                                           EndCase{"peer resets", kReadToEnd, true, "", 0}));

// A host outside an active allowed-hosts list is reset before the handler
// runs, unless the service answers such hosts itself.
struct BlockedCase {
  const char* what;
  const char* peer;
  bool answers_blocked_hosts;
  const char* received;
  int read_error;
};
void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.what; }

class BlockedHostTest : public ServiceTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedHostTest, TheTrampolineResetsAHostOutsideTheList) {
  const BlockedCase& c = GetParam();
  param_values.ip[0].sender = "";
  param_values.ip[1].sender = "192.0.2.*";
  int fd = start(test_handler, kGreetAndReturn, "ender", c.peer, c.answers_blocked_hosts);
  std::string got;
  char piece[64];
  ssize_t n;
  while ((n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT)) > 0) got.append(piece, static_cast<size_t>(n));
  EXPECT_EQ(got, c.received);
  EXPECT_EQ(n < 0 ? errno : 0, c.read_error);
  finish(fd);  // a graceful close waits for the client's end
  settle();
  EXPECT_LT(task_find("ender"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BlockedHostTest,
    ::testing::Values(BlockedCase{"listed host", "192.0.2.7", false, "hello\n", 0},
                      BlockedCase{"host outside the list", "198.51.100.7", false, "", ECONNRESET},
                      BlockedCase{"outside, service answers it", "198.51.100.7", true, "hello\n", 0}));

std::string datagram_seen;
void take_one_datagram(Socket& socket, int) {
  IoBuffer b;
  if (socket.recvfrom(&b, 0, nullptr) > 0) datagram_seen.assign(reinterpret_cast<char*>(b.cursor), b.length);
  b.release();
}

TEST_F(OwnServiceTest, DatagramServiceHoldsItsSocketUntilItsHandlerReturns) {
  static const ServiceRow row = {.task_name = "udp", .on_datagrams = take_one_datagram};
  datagram_seen.clear();
  open(SOCK_DGRAM, row, 0);
  settle();
  EXPECT_GE(task_find("udp"), 0);
  EXPECT_EQ(socket_count(), before_ + 1);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback();
  ASSERT_EQ(::sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
  ::close(fd);
  settle();
  EXPECT_EQ(datagram_seen, "ping");
  EXPECT_LT(task_find("udp"), 0);
  EXPECT_EQ(socket_count(), before_);
}

}  // namespace
