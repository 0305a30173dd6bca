// One IPP request on port 631: a fixed HTTP header and the fuzzed IPP
// message with whatever document follows, served through the trampoline;
// the answer is read back (HTTP framing, the IPP response).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "harness.h"
#include "reply_check.h"
#include "net/socket.h"
#include "services/servers/ipp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static const ServiceRow row = {.task_name = "ippd", .on_connection = ippd_connection};
  char head[128];
  snprintf(head, sizeof head, "POST /ipp/lp1 HTTP/1.1\r\nHost: printer\r\nContent-Length: %zu\r\n\r\n", size);
  std::string answer = fuzz_serve(row, 2048, head, data, size);
  reply_require(check_http_replies(answer, false, true, ipp_request_id(data, size)), "IPP", answer);
  return 0;
}
