// Connection set-up and tear-down through the real main loop: a client
// connects over loopback to a service of the service table, the poller
// accepts it into a task of its own, the task answers and closes through
// its connection stream, and the client reads to the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/kernel.h"
#include "daemon/mainloop.h"
#include "net/service.h"
#include "net/socket.h"
#include "net/stream.h"
#include "tests/net/free_port.h"

namespace {

constexpr int kConnections = 10000;
constexpr int kLimit = 8;

void answer_task(intptr_t sock, intptr_t) {
  ConnectionStream cs;
  cs.attach(reinterpret_cast<Socket*>(sock), nullptr);
  cs.printf("ok\n");
  cs.close();
  task_exit();
}

// One connection: connect, let the loop serve it, read to the end.
bool one_connection(const sockaddr_in& to) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return false;
  }
  char buf[16];
  for (;;) {
    main_loop_step();
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0 && errno != EAGAIN) break;
  }
  ::close(fd);
  return true;
}

void BM_OpenCloseConnections(benchmark::State& state) {
  task_init();
  ticks_start();
  int port = free_port();
  socket_manager.add_service(port, AF_INET, SOCK_STREAM, kLimit, answer_task, 0, 2048, "bench",
                             kServiceBacklog);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  for (auto _ : state) {
    if (!one_connection(to)) {
      state.SkipWithError("connect failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["connections_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCloseConnections)->Iterations(kConnections)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
