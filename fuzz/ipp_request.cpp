// One IPP request on port 631: a fixed HTTP header and the fuzzed IPP
// message with whatever document follows, served through the trampoline.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "harness.h"
#include "net/socket.h"
#include "services/servers/ipp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  static const ServiceRow row = {.task_name = "ippd", .on_connection = ippd_connection};
  static const ServiceBinding binding = {&row, 0};
  int task = task_create(service_connection_task, 2048, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&binding), "ippd");
  if (task < 0) abort();
  s->owner = task;
  char head[128];
  int n = snprintf(head, sizeof head, "POST /ipp/lp1 HTTP/1.1\r\nContent-Length: %zu\r\n\r\n", size);
  // The socketpair holds far more than the largest input.
  if (write(peer, head, static_cast<size_t>(n)) != n) abort();
  if (write(peer, data, size) != static_cast<ssize_t>(size)) abort();
  shutdown(peer, SHUT_WR);
  fuzz_run_until_gone(task);
  fuzz_drain(peer);
  close(peer);
  fuzz_run();
  fuzz_port()->printed.clear();
  return 0;
}
