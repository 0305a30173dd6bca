// One FTP control connection: the command lines a client sends, served
// through the connection trampoline over a socketpair. The client ends its
// side only once the server has answered what it could, since a server
// runs no command of a client already gone; every reply line is read back.
// A peer that is no IP address is never a data connection's target, so the
// data commands stop at their refusals and the passive wait.
#include "harness.h"
#include "reply_check.h"
#include "services/servers/ftp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static const ServiceRow row = {.task_name = "ftpd", .on_connection = ftpd_connection};
  std::string answer = fuzz_serve(row, kFtpStackUnits, "USER fuzz\r\n", data, size, true);
  reply_require(check_ftp_replies(answer), "FTP", answer);
  return 0;
}
