// One FTP control connection: the command lines a client sends, served
// through the connection trampoline over a socketpair. A peer that is no
// IP address is never a data connection's target, so the data commands
// stop at their refusals and the passive wait.
#include "harness.h"
#include "services/servers/ftp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static const ServiceRow row = {.task_name = "ftpd", .on_connection = ftpd_connection};
  fuzz_serve(row, kFtpStackUnits, "USER fuzz\r\n", data, size);
  return 0;
}
