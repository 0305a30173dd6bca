// One IPP request on port 631 framed as ipptool sends it: no length, the
// message and document in chunks ("Transfer-Encoding: chunked") behind
// "Expect: 100-continue", served through the trampoline; the answer is
// read back (HTTP framing, the IPP response).
//   byte 0: the largest chunk is (byte % 64) + 1 bytes, each chunk one
//           shorter than the one before (down to 1, then from the top);
//   the rest: the IPP message and whatever document follows.
#include <cstdio>
#include <string>

#include "harness.h"
#include "reply_check.h"
#include "services/servers/ipp.h"

namespace {

constexpr size_t kChunkSpan = 64;

std::string chunked(const uint8_t* data, size_t size, size_t largest) {
  std::string body;
  size_t chunk = largest;
  for (size_t at = 0; at < size; at += chunk, chunk = chunk > 1 ? chunk - 1 : largest) {
    if (chunk > size - at) chunk = size - at;
    char head[16];
    snprintf(head, sizeof head, "%zx\r\n", chunk);
    body += head;
    body.append(reinterpret_cast<const char*>(data + at), chunk);
    body += "\r\n";
  }
  return body + "0\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  static const ServiceRow row = {.task_name = "ippd", .on_connection = ippd_connection};
  static const std::string head =
      "POST /ipp/lp1 HTTP/1.1\r\nHost: localhost:631\r\nTransfer-Encoding: chunked\r\n"
      "Expect: 100-continue\r\nContent-Type: application/ipp\r\n\r\n";
  std::string body = chunked(data + 1, size - 1, data[0] % kChunkSpan + 1);
  std::string answer = fuzz_serve(row, 2048, head, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  reply_require(check_http_replies(answer, false, true, ipp_request_id(data + 1, size - 1)), "IPP", answer);
  return 0;
}
