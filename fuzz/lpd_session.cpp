// One LPD connection: the commands, control files and data files a client
// sends, served through the connection trampoline over a socketpair.
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "net/socket.h"
#include "services/servers/lpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  static const ServiceRow row = {.task_name = "lpd", .on_connection = lpd_connection};
  static const ServiceBinding binding = {&row, 0};
  int task = task_create(service_connection_task, kLpdStackUnits, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&binding), "lpd");
  if (task < 0) abort();
  s->owner = task;
  // The socketpair holds far more than the largest input.
  if (write(peer, data, size) != static_cast<ssize_t>(size)) abort();
  shutdown(peer, SHUT_WR);
  fuzz_run_until_gone(task);
  fuzz_drain(peer);
  close(peer);
  fuzz_run();
  fuzz_port()->printed.clear();
  return 0;
}
