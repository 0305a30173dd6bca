// The service table: services open once the network is up with an address,
// connections run in their own tasks within the service's limit, and the
// task's end lowers the count. The services and handler here are the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/params.h"
#include "net/idle_slots.h"
#include "net/if.h"
#include "net/service.h"
#include "net_fixture.h"
#include "net/free_port.h"

namespace {

constexpr uint32_t kFinish = 0x10000;
std::vector<int> live;  // tasks of the test service, in start order

// Holds its connection until told to finish.
void hold_handler(intptr_t sock, intptr_t) {
  auto* s = reinterpret_cast<Socket*>(sock);
  live.push_back(task_self());
  task_wait(kFinish, 0);
  socket_free(s);
  task_exit();
}

// Reads its connection until the peer or the service ends it; a request
// that starts with 'W' is complete, and its connection works from then on.
void reading_handler(intptr_t sock, intptr_t) {
  auto* s = reinterpret_cast<TcpSocket*>(sock);
  live.push_back(task_self());
  char buffer[64];
  while (s->wait_fd(false, 0, 0, nullptr) == 1) {
    ssize_t n = ::recv(s->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    if (n > 0 && buffer[0] == 'W') idle_slot_working(*s);
  }
  std::erase(live, task_self());
  socket_free(s);
  task_exit();
}

// Waits for kFinish; a stand-in for the other tasks of the daemon.
void other_task(intptr_t, intptr_t) {
  task_wait(kFinish, 0);
  task_exit();
}

// From a loopback address of its own (127.0.0.0/8 is all local), so the
// service sees another host.
int client_connect(int port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from) {
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  }
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A client whose request is complete: its connection works from now on.
int working_client(int port, const char* from = nullptr) {
  int fd = client_connect(port, from);
  EXPECT_EQ(::send(fd, "W", 1, 0), 1);
  return fd;
}

class ServiceTest : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    live.clear();
  }
  // The process keeps its services for life; a test closes them itself.
  void TearDown() override {
    NetTest::TearDown();
    param_values.ipv6 = 0;
    service_hooks = ServiceHooks{};
    socket_manager.close_all();
    Node* head = socket_manager.services();
    while (!head->empty()) {
      auto* e = static_cast<ServiceEntry*>(head->next->data);
      e->link.unlink();
      delete e;
    }
  }
  // Let the oldest connection task end (its slot may be reused at once).
  void finish_oldest() {
    int id = live.front();
    live.erase(live.begin());
    task_post(id, kFinish);
    run();
  }
  // A few loop rounds, for the tasks to start and the backlog to move.
  void settle() {
    for (int i = 0; i < 20; ++i) run();
  }
  // A service on a port of its own whose idle connections yield their slots.
  ServiceEntry* add_yielding(int* port, int slots) {
    *port = free_port();
    return socket_manager.add_service(*port, AF_INET, SOCK_STREAM, slots, reading_handler, 0, 1024,
                                      "yielding", kServiceYieldingBacklog, kServiceYieldsIdle);
  }
};

}  // namespace

TEST_F(ServiceTest, ConnectionLimitHoldsAndTheBacklogWaits) {
  int port = free_port();
  ServiceEntry* e = socket_manager.add_service(port, AF_INET, SOCK_STREAM, 2, hold_handler, 0,
                                               1024, "holder", kServiceBacklog);
  ASSERT_NE(e, nullptr);
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(client_connect(port));
  settle();
  EXPECT_EQ(live.size(), 2u);
  EXPECT_EQ(e->connections, 2);
  // The connection it cannot take does not keep the loop's wait from waiting.
  auto start = std::chrono::steady_clock::now();
  socket_manager.poll(200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  finish_oldest();
  settle();
  EXPECT_EQ(live.size(), 2u);  // the third connection left the backlog
  EXPECT_EQ(e->connections, 2);

  while (!live.empty()) finish_oldest();
  EXPECT_EQ(e->connections, 0);  // lowered by each task's end
  for (int fd : clients) ::close(fd);
}

// A burst of clients is taken from the backlog in one poll, as far as the
// limit allows: one per turn would let a burst overflow the backlog.
TEST_F(ServiceTest, OnePollAcceptsTheWaitingBurstUpToTheLimit) {
  constexpr int kLimit = 12;
  constexpr int kBurst = 20;
  int port = free_port();
  ServiceEntry* e = socket_manager.add_service(port, AF_INET, SOCK_STREAM, kLimit, hold_handler, 0,
                                               1024, "holder", kServiceBacklog);
  ASSERT_NE(e, nullptr);
  std::vector<int> clients;
  for (int i = 0; i < kBurst; ++i) clients.push_back(client_connect(port));
  socket_manager.poll();
  EXPECT_EQ(e->connections, kLimit);
  settle();
  while (!live.empty()) finish_oldest();
  settle();
  while (!live.empty()) finish_oldest();
  EXPECT_EQ(e->connections, 0);
  for (int fd : clients) ::close(fd);
}

// A queue of clients whose connections end at once keeps no other
// descriptor waiting: a turn that takes one from the queue may leave the
// look at the descriptors to the next turn, but the next turn looks.
TEST_F(ServiceTest, AQueueOfShortConnectionsKeepsNoOtherDescriptorWaiting) {
  constexpr int kQueued = 8;
  TaskEntry quick = [](intptr_t sock, intptr_t) {
    socket_free(reinterpret_cast<Socket*>(sock));
    task_exit();
  };
  int port = free_port();
  ServiceEntry* e = socket_manager.add_service(port, AF_INET, SOCK_STREAM, 1, hold_handler, 0, 1024,
                                               "holder", kServiceBacklog);
  ASSERT_NE(e, nullptr);
  std::vector<int> clients{client_connect(port)};
  settle();
  ASSERT_EQ(live.size(), 1u);
  e->handler = quick;  // the queued ones end as soon as they are taken
  for (int i = 0; i < kQueued; ++i) clients.push_back(client_connect(port));
  settle();  // the listener saw them while the service was full
  int peer = -1;
  Socket* other = paired_socket(&peer);
  ASSERT_NE(other, nullptr);
  std::function<void()> body = [&] { task_wait(EV_FD, 0); };
  other->owner = spawn(&body);
  run();
  socket_manager.set_readfds(other->fd);
  // The main loop's turns, one at a time.
  auto turn = [] {
    timer_poll();
    socket_manager.poll();
    task_dispatch();
  };
  task_post(live.front(), kFinish);
  live.clear();
  turn();  // the holder ends: from here a queued connection is taken each turn
  ASSERT_EQ(::send(peer, "x", 1, 0), 1);
  auto woken = [&] { return !task_alive(other->owner) || (task_slot(other->owner)->pending & EV_FD); };
  int turns = 0;
  while (!woken() && turns < kQueued) {
    turn();
    ++turns;
  }
  EXPECT_TRUE(woken());
  EXPECT_LE(turns, 2);
  settle();
  EXPECT_EQ(e->connections, 0);
  socket_manager.clr_readfds(other->fd);
  socket_free(other);
  ::close(peer);
  for (int fd : clients) ::close(fd);
}

// The wait for a new connection's first data sleeps: a client that
// connects and stays silent does not keep the loop busy, and its data
// still wakes its task when it comes.
TEST_F(ServiceTest, ASilentNewConnectionLetsTheWaitSleep) {
  static int first_byte;
  first_byte = -1;
  TaskEntry first_data_handler = [](intptr_t sock, intptr_t) {
    auto* s = reinterpret_cast<Socket*>(sock);
    live.push_back(task_self());
    uint8_t byte = 0;
    if (s->wait_fd(false, 0, 0, nullptr) == 1 && ::recv(s->fd, &byte, 1, 0) == 1) first_byte = byte;
    live.clear();
    socket_free(s);
    task_exit();
  };
  int port = free_port();
  ASSERT_NE(socket_manager.add_service(port, AF_INET, SOCK_STREAM, 1, first_data_handler, 0, 1024,
                                       "first-data", kServiceBacklog),
            nullptr);
  int client = client_connect(port);
  settle();
  ASSERT_EQ(live.size(), 1u);

  timespec cpu_before;
  timespec cpu_after;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_before);
  socket_manager.poll(300);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_after);
  double cpu_ms = (cpu_after.tv_sec - cpu_before.tv_sec) * 1e3 + (cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e6;
  EXPECT_LT(cpu_ms, 100.0);  // slept through most of its 300 ms
  EXPECT_EQ(first_byte, -1);

  ASSERT_EQ(::send(client, "P", 1, 0), 1);
  socket_manager.poll(5000);
  settle();
  EXPECT_EQ(first_byte, 'P');
  EXPECT_TRUE(live.empty());
  ::close(client);
}

// A connection that waits in a full service's backlog gets the task slot
// that the end of the service's task frees, even when the task table has
// no other: the backlog is taken once that task is gone. The listener
// then waits again for the next client.
TEST_F(ServiceTest, AWaitingConnectionGetsTheSlotOfTheTaskThatEnded) {
  int port = free_port();
  ServiceEntry* e = socket_manager.add_service(port, AF_INET, SOCK_STREAM, 1, hold_handler, 0,
                                               1024, "holder", kServiceBacklog);
  ASSERT_NE(e, nullptr);
  std::vector<int> clients{client_connect(port)};
  settle();
  ASSERT_EQ(live.size(), 1u);
  TaskEntry sleeper = [](intptr_t, intptr_t) {
    task_wait(kFinish, 0);
    task_exit();
  };
  std::vector<int> sleepers;
  for (int id; (id = task_create(sleeper, 1024, 0, 0, "sleeper")) >= 0;) sleepers.push_back(id);
  run();
  clients.push_back(client_connect(port));
  settle();  // it showed while the service was full

  finish_oldest();
  settle();
  ASSERT_EQ(live.size(), 1u);  // the second connection's task
  EXPECT_EQ(e->connections, 1);
  for (int id : sleepers) task_post(id, kFinish);
  run();
  finish_oldest();  // nothing waits now

  clients.push_back(client_connect(port));
  for (int i = 0; i < 3000 && live.empty(); ++i) {
    socket_manager.poll(10);
    run();
  }
  EXPECT_EQ(live.size(), 1u);  // the listener is back in the wait
  while (!live.empty()) finish_oldest();
  for (int fd : clients) ::close(fd);
}

TEST_F(ServiceTest, TwoEntriesOnOnePortShareItInTableOrder) {
  int port = free_port();
  ServiceEntry* first = socket_manager.add_service(port, AF_INET, SOCK_STREAM, 1, hold_handler, 0,
                                                   1024, "raw1", kServiceBacklog);
  // Same port: this entry cannot bind a listener of its own but still takes
  // connections that the first entry has no room for.
  ServiceEntry* second = socket_manager.add_service(port, AF_INET, SOCK_STREAM, 1, hold_handler, 1,
                                                    1024, "raw2", kServiceBacklog);
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(client_connect(port));
  settle();
  EXPECT_EQ(first->connections, 1);
  EXPECT_EQ(second->connections, 1);
  EXPECT_EQ(live.size(), 2u);
  EXPECT_STREQ(task_name(live[0]), "raw1");
  finish_oldest();
  finish_oldest();
  settle();
  EXPECT_EQ(live.size(), 1u);  // the third came out of the backlog
  while (!live.empty()) finish_oldest();
  for (int fd : clients) ::close(fd);
}

TEST_F(ServiceTest, ServicesOpenAtTheFirstPollWithAnAddress) {
  static int port;
  port = free_port();
  service_hooks.list = [] { socket_manager.list_service(port, SOCK_STREAM, 8, hold_handler, 0, 1024, "holder", 0); };
  run();
  EXPECT_FALSE(socket_manager.services_started());  // network not up yet
  net_set_up(htonl(INADDR_LOOPBACK));
  run();
  ASSERT_TRUE(socket_manager.services_started());
  int fd = client_connect(port);
  settle();
  ASSERT_EQ(live.size(), 1u);
  TaskSlot* t = task_slot(live.front());
  ASSERT_NE(t->service, nullptr);
  EXPECT_EQ(t->service->port, port);
  EXPECT_EQ(t->service->backlog, kServiceBacklog);
  finish_oldest();
  ::close(fd);
}

// A service for clients that speak first takes a connection only once its
// data came: a client that connected and said nothing has no task yet.
TEST_F(ServiceTest, ADataFirstServiceTakesAConnectionWithItsData) {
  int port = free_port();
  ASSERT_NE(socket_manager.add_service(port, AF_INET, SOCK_STREAM, 8, hold_handler, 0, 1024, "holder",
                                       kServiceBacklog, kServiceDataFirst),
            nullptr);
  int silent = client_connect(port);
  int speaking = client_connect(port);
  settle();
  EXPECT_TRUE(live.empty());
  ASSERT_EQ(::send(speaking, "G", 1, 0), 1);
  settle();
  EXPECT_EQ(live.size(), 1u);
  ::close(silent);  // its end of data hands it over too
  ::close(speaking);
  settle();
  while (!live.empty()) finish_oldest();
}

// What a client sees of its connection without waiting: the service ended
// it (its end of data), reset it, or it is still open.
enum class Seen { kOpen, kEnded, kReset };
Seen seen(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  if (n == 0) return Seen::kEnded;
  if (n < 0 && errno == ECONNRESET) return Seen::kReset;
  return Seen::kOpen;
}

// A full service ends idle connections only while a client waits and only
// once they are half a second old: first one of the host that holds the
// most of its slots, then, hosts being even, the oldest. A connection whose
// request is complete keeps its slot.
TEST_F(ServiceTest, AWaitingClientTakesTheSlotOfAnIdleConnection) {
  int port;
  ServiceEntry* e = add_yielding(&port, 4);
  ASSERT_NE(e, nullptr);
  int working = working_client(port, "127.0.0.3");
  settle();
  advance(1);
  int other = client_connect(port, "127.0.0.2");
  settle();
  advance(1);
  int first = client_connect(port, "127.0.0.1");
  settle();
  int second = client_connect(port, "127.0.0.1");
  settle();
  ASSERT_EQ(e->connections, 4);
  advance(2 * kIdleSlotGrace);  // nobody waits: every slot stays taken
  for (int fd : {working, other, first, second}) EXPECT_EQ(seen(fd), Seen::kOpen);

  int waiting = client_connect(port, "127.0.0.4");
  settle();
  EXPECT_EQ(seen(first), Seen::kEnded);  // 127.0.0.1 held two slots
  for (int fd : {working, other, second, waiting}) EXPECT_EQ(seen(fd), Seen::kOpen);
  EXPECT_EQ(e->connections, 4);  // the waiting one took the slot

  // Each host holds one slot now: the oldest idle connection goes.
  int next = client_connect(port);
  settle();
  EXPECT_EQ(seen(other), Seen::kEnded);
  EXPECT_EQ(seen(working), Seen::kOpen);
  int last = client_connect(port);
  settle();
  EXPECT_EQ(seen(second), Seen::kEnded);  // 127.0.0.1 held two again, with next
  // Working, or connected within the grace: the next client waits it out.
  int late = client_connect(port);
  settle();
  advance(kIdleSlotGrace - 1);
  for (int fd : {working, waiting, next, last, late}) EXPECT_EQ(seen(fd), Seen::kOpen);
  advance(1);
  EXPECT_EQ(seen(next), Seen::kEnded);
  for (int fd : {working, waiting, last, late}) EXPECT_EQ(seen(fd), Seen::kOpen);
  EXPECT_EQ(e->connections, 4);

  for (int fd : {working, other, first, second, waiting, next, last, late}) ::close(fd);
  settle();
  EXPECT_EQ(e->connections, 0);
}

// With no task slot free a connection stays in the backlog rather than be
// accepted and reset; an idle connection of a yielding service gives its
// task up for it.
TEST_F(ServiceTest, WithoutATaskSlotAConnectionWaitsInTheBacklog) {
  int port;
  ServiceEntry* yielding = add_yielding(&port, 8);
  int raw_port = free_port();
  ServiceEntry* raw = socket_manager.add_service(raw_port, AF_INET, SOCK_STREAM, 1, reading_handler, 0,
                                                 1024, "raw", kServiceBacklog);
  ASSERT_NE(yielding, nullptr);
  ASSERT_NE(raw, nullptr);
  std::vector<int> others;
  while (task_slot_free()) others.push_back(task_create(other_task, 1024, 0, 0, "other"));
  task_post(others.back(), kFinish);
  others.pop_back();
  run();
  int idle = client_connect(port);
  settle();
  ASSERT_EQ(yielding->connections, 1);
  ASSERT_FALSE(task_slot_free());

  int job = client_connect(raw_port);
  settle();
  EXPECT_EQ(raw->connections, 0);
  EXPECT_EQ(seen(job), Seen::kOpen);  // not reset
  advance(kIdleSlotGrace);
  EXPECT_EQ(seen(idle), Seen::kEnded);
  EXPECT_EQ(raw->connections, 1);
  EXPECT_EQ(seen(job), Seen::kOpen);

  for (int id : others) task_post(id, kFinish);
  ::close(idle);
  ::close(job);
  settle();
  EXPECT_EQ(raw->connections, 0);
}

// A burst of waiting clients ends as many idle connections as there are
// clients, and no more: a slot nobody waits for stays with its holder.
TEST_F(ServiceTest, AsManyIdleConnectionsEndAsClientsWait) {
  int port;
  ServiceEntry* e = add_yielding(&port, 3);
  ASSERT_NE(e, nullptr);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(client_connect(port));
    settle();
    advance(1);
  }
  advance(kIdleSlotGrace);
  int first = client_connect(port);
  int second = client_connect(port);
  settle();
  EXPECT_EQ(seen(idle[0]), Seen::kEnded);
  EXPECT_EQ(seen(idle[1]), Seen::kEnded);
  EXPECT_EQ(seen(idle[2]), Seen::kOpen);
  EXPECT_EQ(e->connections, 3);
  advance(2 * kIdleSlotGrace);  // the newcomers are old now, but nobody waits
  for (int fd : {idle[2], first, second}) EXPECT_EQ(seen(fd), Seen::kOpen);
  for (int fd : idle) ::close(fd);
  ::close(first);
  ::close(second);
  settle();
  EXPECT_EQ(e->connections, 0);
}

namespace {

// The poller's epoll instance: the one the process has.
int poller_epoll_fd() {
  char path[64];
  char target[64];
  for (int e = 0; e < 1024; ++e) {
    snprintf(path, sizeof path, "/proc/self/fd/%d", e);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strcmp(target, "anon_inode:[eventpoll]") == 0) return e;
  }
  return -1;
}

// Whether the epoll instance watches fd: the kernel lists what it watches
// in its fdinfo, one "tfd:" line each.
bool epoll_watches(int epoll_fd, int fd) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fdinfo/%d", epoll_fd);
  FILE* info = fopen(path, "r");
  char line[256];
  bool found = false;
  int watched;
  while (info && !found && fgets(line, sizeof line, info)) {
    found = sscanf(line, "tfd: %d", &watched) == 1 && watched == fd;
  }
  if (info) fclose(info);
  return found;
}

int listener_of(int port) {
  Node* head = socket_manager.sockets();
  for (Node* n = head->next; n != head; n = n->next) {
    auto* s = static_cast<Socket*>(n->data);
    if (s->state == kSockListening && s->port == port) return s->fd;
  }
  return -1;
}

int poller_epoll = -1;
int watched_listener = -1;
bool listener_left = false;  // it was missing from a wait of the poller

void poll_and_look() {
  socket_manager.poll();
  listener_left = listener_left || !epoll_watches(poller_epoll, watched_listener);
}

}  // namespace

// A port of one connection hands its slot from one waiting client to the
// next without its listener leaving the wait and rejoining it between
// them (its backlog is drained, so it does not wake the loop), and a
// waiting client still gets the slot of an idle connection so taken. With
// nobody waiting the next client who comes is taken.
TEST_F(ServiceTest, WaitingClientsTakeTheSlotInTurnWithTheListenerInTheWait) {
  int port;
  ServiceEntry* e = add_yielding(&port, 1);
  ASSERT_NE(e, nullptr);
  int first = working_client(port);
  settle();
  int second = working_client(port);
  int silent = client_connect(port);
  int last = working_client(port);
  settle();  // the service is full: they wait for its slot
  watched_listener = listener_of(port);
  poller_epoll = poller_epoll_fd();
  ASSERT_GE(watched_listener, 0);
  ASSERT_GE(poller_epoll, 0);
  listener_left = false;
  step_hook = poll_and_look;

  ::close(first);
  settle();
  EXPECT_EQ(seen(second), Seen::kOpen);
  ::close(second);
  settle();  // the silent one has the slot, the last one waits
  EXPECT_FALSE(listener_left);
  advance(kIdleSlotGrace);
  EXPECT_EQ(seen(silent), Seen::kEnded);
  EXPECT_EQ(seen(last), Seen::kOpen);
  EXPECT_EQ(e->connections, 1);

  ::close(last);
  settle();  // nobody waits now
  EXPECT_EQ(e->connections, 0);
  int next = client_connect(port);
  settle();
  EXPECT_EQ(e->connections, 1);
  for (int fd : {silent, next}) ::close(fd);
  settle();
  EXPECT_EQ(e->connections, 0);
}

// Once the listeners shut for good (the device shuts down), a client that
// waited for a slot is refused, not started when the slot comes free.
TEST_F(ServiceTest, AClientWaitingForASlotIsRefusedWhenTheListenersShut) {
  int port;
  ServiceEntry* e = add_yielding(&port, 1);
  ASSERT_NE(e, nullptr);
  int first = working_client(port);
  settle();
  int waiting = working_client(port);
  settle();
  EXPECT_EQ(e->connections, 1);
  socket_manager.clear_listener_fds();
  ::close(first);
  settle();
  EXPECT_EQ(e->connections, 0);
  EXPECT_NE(seen(waiting), Seen::kOpen);
  ::close(waiting);
}

// A silent client taken from the queue while nobody else waits: a client
// who comes once it is old enough still gets its slot.
TEST_F(ServiceTest, ASilentClientTakenFromTheQueueGivesItsSlotUpLater) {
  int port;
  ServiceEntry* e = add_yielding(&port, 1);
  ASSERT_NE(e, nullptr);
  int first = working_client(port);
  settle();
  int silent = client_connect(port);
  settle();
  ::close(first);
  settle();
  ASSERT_EQ(e->connections, 1);
  advance(kIdleSlotGrace);
  int late = client_connect(port);
  settle();
  EXPECT_EQ(seen(silent), Seen::kEnded);
  EXPECT_EQ(seen(late), Seen::kOpen);
  EXPECT_EQ(e->connections, 1);
  for (int fd : {silent, late}) ::close(fd);
  settle();
  EXPECT_EQ(e->connections, 0);
}

// Connections of the service's tasks from the host.
int taken_from(const char* host) {
  in_addr want = {};
  inet_pton(AF_INET, host, &want);
  int n = 0;
  Node* head = socket_manager.sockets();
  for (Node* node = head->next; node != head; node = node->next) {
    auto* s = static_cast<Socket*>(node->data);
    const auto& peer = reinterpret_cast<const sockaddr_in&>(s->remote);
    n += s->owner >= 0 && s->remote.ss_family == AF_INET && peer.sin_addr.s_addr == want.s_addr ? 1 : 0;
  }
  return n;
}

// A busy host queues connections on every port ahead of another host's
// one: the slot that an idle connection gives up goes to the other host,
// whether its port was full or only task slots lacked. Taken first come
// first, the busy host's queue went before it, and each of those took the
// slot of the one before.
TEST_F(ServiceTest, AFreedSlotGoesToTheHostHoldingFewest) {
  int full_port;
  ServiceEntry* full = add_yielding(&full_port, 2);
  int other_port;
  ServiceEntry* other = add_yielding(&other_port, 8);
  ASSERT_NE(full, nullptr);
  ASSERT_NE(other, nullptr);
  std::vector<int> others;
  while (task_slot_free()) others.push_back(task_create(other_task, 1024, 0, 0, "other"));
  for (int i = 0; i < 3; ++i) {
    task_post(others.back(), kFinish);
    others.pop_back();
  }
  run();
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(client_connect(i < 2 ? full_port : other_port, "127.0.0.1"));
  settle();
  ASSERT_EQ(full->connections + other->connections, 3);
  ASSERT_FALSE(task_slot_free());
  for (int i = 0; i < 6; ++i) busy.push_back(client_connect(i % 2 ? full_port : other_port, "127.0.0.1"));
  settle();
  int waiting = client_connect(full_port, "127.0.0.2");
  int lacking_task = client_connect(other_port, "127.0.0.3");
  settle();
  EXPECT_EQ(taken_from("127.0.0.2") + taken_from("127.0.0.3"), 0);

  advance(kIdleSlotGrace);
  settle();
  EXPECT_EQ(taken_from("127.0.0.2"), 1);
  EXPECT_EQ(taken_from("127.0.0.3"), 1);
  EXPECT_EQ(seen(waiting), Seen::kOpen);
  EXPECT_EQ(seen(lacking_task), Seen::kOpen);

  for (int id : others) task_post(id, kFinish);
  for (int fd : busy) ::close(fd);
  ::close(waiting);
  ::close(lacking_task);
  settle();
  EXPECT_EQ(full->connections + other->connections, 0);
}

// A host that fills the waiting room loses its newest connections, not
// another host's one: that one is kept and gets the next free slot.
TEST_F(ServiceTest, AFullWaitingRoomStillTakesAnotherHost) {
  int port;
  ServiceEntry* e = add_yielding(&port, 1);
  ASSERT_NE(e, nullptr);
  int working = working_client(port, "127.0.0.3");
  settle();
  ASSERT_EQ(e->connections, 1);
  constexpr int kOver = 10;
  std::vector<int> busy;
  for (int i = 0; i < kWaitingRoomMax + kOver; ++i) busy.push_back(client_connect(port, "127.0.0.1"));
  settle();
  int other = client_connect(port, "127.0.0.2");
  settle();
  int refused = 0;
  for (int fd : busy) refused += seen(fd) == Seen::kOpen ? 0 : 1;
  EXPECT_EQ(refused, kOver + 1);
  EXPECT_EQ(seen(busy.front()), Seen::kOpen);  // the oldest keep their places

  ::close(working);
  settle();
  EXPECT_EQ(taken_from("127.0.0.2"), 1);
  EXPECT_EQ(seen(other), Seen::kOpen);
  for (int fd : busy) ::close(fd);
  ::close(other);
  settle();
  for (int i = 0; i < 1000 && e->connections > 0; ++i) settle();  // each waiting one starts and ends
  EXPECT_EQ(e->connections, 0);
}

namespace {

int port_setting;  // what the moving service's setting says now
int port_of_setting(intptr_t) { return port_setting; }

bool refuses(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// Another program's listener on every address of the port.
int occupy(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 1), 0);
  return fd;
}

}  // namespace

// A service whose port is a live setting moves when the setting changes:
// the new port takes connections and the old one refuses them, while the
// connection taken before goes on; at 0 it listens nowhere. A port another
// program holds is reported and taken at a later change once it is free.
TEST_F(ServiceTest, AServiceMovesWithItsPortSetting) {
  port_setting = free_port();
  int old_port = port_setting;
  ServiceEntry* e = socket_manager.add_service(old_port, AF_INET, SOCK_STREAM, 8, hold_handler, 0,
                                               1024, "mover", kServiceBacklog);
  ASSERT_NE(e, nullptr);
  e->wanted_port = port_of_setting;
  std::vector<int> clients{client_connect(old_port)};
  settle();
  ASSERT_EQ(live.size(), 1u);

  port_setting = free_port();
  params_changed();
  settle();
  EXPECT_TRUE(refuses(old_port));
  clients.push_back(client_connect(port_setting));
  settle();
  EXPECT_EQ(live.size(), 2u);
  EXPECT_EQ(e->connections, 2);
  EXPECT_EQ(seen(clients[0]), Seen::kOpen);

  int moved_port = port_setting;
  port_setting = 0;
  params_changed();
  settle();
  EXPECT_TRUE(refuses(moved_port));

  port_setting = free_port();
  int holder = occupy(port_setting);
  testing::internal::CaptureStderr();
  params_changed();
  settle();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("mover: cannot listen on port " + std::to_string(port_setting)), std::string::npos) << log;
  ::close(holder);
  EXPECT_TRUE(refuses(port_setting));
  params_changed();  // any setting
  settle();
  clients.push_back(client_connect(port_setting));
  settle();
  EXPECT_EQ(live.size(), 3u);

  while (!live.empty()) finish_oldest();
  for (int fd : clients) ::close(fd);
}

namespace {

// A connection over IPv6 loopback: its descriptor, or -1 when refused.
int connect6(int port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

bool has_ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

}  // namespace

// `ipv6` switched while running: every listener opens again, IPv4 alone
// (an IPv6 client is refused) or dual-stack (both families served), also
// one whose port is no setting; the connections taken before go on.
TEST_F(ServiceTest, ListenersFollowTheIpv6Switch) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this host";
  param_values.ipv6 = 1;
  port_setting = free_port();
  int fixed_port = free_port();
  ServiceEntry* mover = socket_manager.add_service(port_setting, AF_INET, SOCK_STREAM, 8, hold_handler, 0,
                                                   1024, "mover", kServiceBacklog);
  ASSERT_NE(mover, nullptr);
  mover->wanted_port = port_of_setting;
  ASSERT_NE(socket_manager.add_service(fixed_port, AF_INET, SOCK_STREAM, 8, hold_handler, 0, 1024, "fixed",
                                       kServiceBacklog),
            nullptr);
  std::vector<int> clients{connect6(port_setting)};
  ASSERT_GE(clients[0], 0);
  settle();
  ASSERT_EQ(live.size(), 1u);

  param_values.ipv6 = 0;
  params_changed();
  settle();
  for (int port : {port_setting, fixed_port}) {
    EXPECT_EQ(connect6(port), -1) << port;
    clients.push_back(client_connect(port));
  }
  settle();
  EXPECT_EQ(live.size(), 3u);
  EXPECT_EQ(seen(clients[0]), Seen::kOpen);

  param_values.ipv6 = 1;
  params_changed();
  settle();
  for (int port : {port_setting, fixed_port}) {
    clients.push_back(connect6(port));
    EXPECT_GE(clients.back(), 0) << port;
    clients.push_back(client_connect(port));
  }
  settle();
  EXPECT_EQ(live.size(), 7u);

  while (!live.empty()) finish_oldest();
  for (int fd : clients) ::close(fd);
}

namespace {

// Answers every datagram with itself until told to finish.
void echo_handler(intptr_t sock, intptr_t) {
  auto* s = reinterpret_cast<Socket*>(sock);
  live.push_back(task_self());
  IoBuffer datagram;
  for (;;) {
    uint32_t events = kFinish;
    int n = s->recvfrom(&datagram, 0, &events);
    if (events & kFinish) break;
    if (n > 0) s->sendto(datagram.base, n, 1);
    datagram.release();
  }
  datagram.release();
  socket_free(s);
  task_exit();
}

// A datagram to the loopback port from a connected client: answered, or
// refused (the ICMP error on loopback comes back at once), after the
// service had its turn.
template <typename Turn>
bool answered(int family, int port, Turn turn) {
  int fd = ::socket(family, SOCK_DGRAM, 0);
  sockaddr_storage to = {};
  socklen_t length = sizeof(sockaddr_in);
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<uint16_t>(port));
    // From another host: a datagram from the device's own address (the
    // loopback one, after an earlier test) is its own broadcast and skipped.
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  }
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), length), 0);
  EXPECT_EQ(::send(fd, "x", 1, 0), 1);
  turn();
  char byte;
  bool got = ::recv(fd, &byte, 1, MSG_DONTWAIT) == 1;
  ::close(fd);
  return got;
}

}  // namespace

// A dual-stack datagram service keeps its task when `ipv6` changes: its
// socket moves to IPv4 alone (an IPv6 client is refused) and back, and it
// answers in either family as the switch says.
TEST_F(ServiceTest, ADatagramServiceFollowsTheIpv6Switch) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this host";
  param_values.ipv6 = 1;
  int port = free_port();
  ASSERT_NE(socket_manager.add_service(port, AF_INET, SOCK_DGRAM, 1, echo_handler, 0, 1024, "echo", 0,
                                       kServiceDualStack),
            nullptr);
  settle();
  ASSERT_EQ(live.size(), 1u);
  int task = live.front();
  auto turn = [this] { settle(); };
  struct Step {
    int ipv6;
    bool over_ipv6;  // answered over IPv6; IPv4 is answered always
  };
  for (Step step : {Step{1, true}, Step{0, false}, Step{1, true}}) {
    param_values.ipv6 = step.ipv6;
    params_changed();
    settle();
    EXPECT_EQ(answered(AF_INET6, port, turn), step.over_ipv6) << "ipv6 " << step.ipv6;
    EXPECT_TRUE(answered(AF_INET, port, turn)) << "ipv6 " << step.ipv6;
  }
  EXPECT_EQ(live, std::vector<int>{task});
  while (!live.empty()) finish_oldest();
}
