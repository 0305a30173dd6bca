// One web request served whole: target resolution with language suffix and
// query, the access check against a set password, the page or its refusal,
// info/file, and print data posted to a printer.
#include <sys/socket.h>
#include <unistd.h>

#include "core/params.h"
#include "harness.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/service_table.h"
#include "web/session.h"

namespace {

ConnectionEnd serve(ConnectionStream& stream, TcpSocket& client, int) {
  http_serve(stream, client, 0);
  return ConnectionEnd::kClose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static bool once = [] {
    httpd_init();
    param_values.passwd = "secret";
    param_values.access_control = 1;
    return true;
  }();
  (void)once;
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  static const ServiceRow row = {.task_name = "httpd", .on_connection = serve};
  static const ServiceBinding binding = {&row, 0};
  int task = task_create(service_connection_task, 4096, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&binding), "httpd");
  if (task < 0) abort();
  s->owner = task;
  if (write(peer, data, size) != static_cast<ssize_t>(size)) abort();
  shutdown(peer, SHUT_WR);
  fuzz_run_until_gone(task);
  fuzz_drain(peer);
  close(peer);
  fuzz_run();
  fuzz_port()->printed.clear();
  return 0;
}
