// One LPD connection: the commands, control files and data files a client
// sends, through the server's connection task over a socketpair.
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "net/socket.h"
#include "services/servers/lpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  int task = task_create(lpd_task, kLpdStackUnits, reinterpret_cast<intptr_t>(s), 0, "lpd");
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
