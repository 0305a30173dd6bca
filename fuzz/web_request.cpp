// One web request served whole: target resolution with language suffix and
// query, the access check against a set password, the page or its refusal,
// info/file, and print data posted to a printer. Each request starts from
// the factory settings with a password set, so a form's changes never
// carry over. Every answer is read back; a HEAD request is served again as
// GET and both heads must agree.
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/params.h"
#include "harness.h"
#include "net/socket.h"
#include "net/stream.h"
#include "reply_check.h"
#include "services/service_table.h"
#include "web/web_session.h"

namespace {

ConnectionEnd serve(ConnectionStream& stream, TcpSocket& client, int) {
  http_serve(stream, client, 0);
  return ConnectionEnd::kClose;
}

std::string serve_once(const uint8_t* data, size_t size) {
  fuzz_reset_params();  // a form may change them
  param_values.passwd = "secret";
  param_values.access_control = 1;
  static const ServiceRow row = {.task_name = "httpd", .on_connection = serve};
  return fuzz_serve(row, 4096, "", data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static bool once = (httpd_init(), true);
  (void)once;
  // Empty lines before the request line are skipped; the method is the
  // leading word (token characters and '/', as the server reads words), and
  // the server reads it in any case, as it reads its other keywords.
  size_t at = 0;
  while (at < size && (data[at] == '\n' || (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n'))) {
    at += data[at] == '\r' ? 2 : 1;
  }
  bool head = size - at >= 4 && strncasecmp(reinterpret_cast<const char*>(data + at), "HEAD", 4) == 0 &&
              (size - at == 4 || (!is_token_char(data[at + 4]) && data[at + 4] != '/'));
  std::string answer = serve_once(data, size);
  HttpReply as_head;
  reply_require(check_http_replies(answer, head, true, -1, &as_head), "web", answer);
  if (head) {
    std::string get(reinterpret_cast<const char*>(data), size);
    get.replace(at, 4, "GET");
    std::string got = serve_once(reinterpret_cast<const uint8_t*>(get.data()), get.size());
    HttpReply as_get;
    reply_require(check_http_replies(got, false, true, -1, &as_get), "web", got);
    if (as_get.status != as_head.status || as_get.head != as_head.head) {
      reply_require("a HEAD answer whose head differs from GET's:\n" + as_get.head, "web", answer);
    }
  }
  return 0;
}
