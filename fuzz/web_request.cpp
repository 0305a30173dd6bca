// One web request served whole: target resolution with language suffix and
// query, the access check against a set password, the page or its refusal,
// info/file, and print data posted to a printer. Each request starts from
// the factory settings with a password set, so a form's changes never
// carry over.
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
  static bool once = (httpd_init(), true);
  (void)once;
  fuzz_reset_params();  // a form may change them
  param_values.passwd = "secret";
  param_values.access_control = 1;
  static const ServiceRow row = {.task_name = "httpd", .on_connection = serve};
  fuzz_serve(row, 4096, "", data, size);
  return 0;
}
