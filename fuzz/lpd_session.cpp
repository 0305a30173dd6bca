// One LPD connection: the commands, control files and data files a client
// sends, served through the connection trampoline over a socketpair; the
// answers are read back.
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "reply_check.h"
#include "net/socket.h"
#include "services/servers/lpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static const ServiceRow row = {.task_name = "lpd", .on_connection = lpd_connection};
  std::string answer = fuzz_serve(row, kLpdStackUnits, "", data, size);
  reply_require(check_lpd_reply(answer), "LPD", answer);
  return 0;
}
