// The update client's reading of the update server's answers: the head of
// an HTTP answer, or the FTP session's replies in turn (greeting, USER,
// PASS, TYPE, PASV with its data port, RETR, the transfer's end, QUIT), as
// one stream from a server that plays the input and then hangs up.
//   byte 0: bit 0 set, FTP; else HTTP;
//   the rest: what the server sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/buffer.h"
#include "harness.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/update/update.h"

namespace {

struct Step {
  const char* line;
  int code_a, code_b;
};
constexpr Step kFtpSteps[] = {
    {nullptr, 220, 220},          {"USER anonymous\r\n", 331, 230}, {"PASS fuzz@update.example.net\r\n", 230, 230},
    {"TYPE I\r\n", 200, 200},     {"PASV\r\n", 227, 227},           {"RETR fw.bin\r\n", 125, 150},
    {nullptr, 226, 250},          {"QUIT\r\n", 221, 221},
};

bool http_head(Socket* s, const std::string& answer) {
  ConnectionStream stream;
  stream.attach(s, nullptr);
  stream.read_timeout = kUpdateReplyTicks;
  int64_t length = 0;
  int code = dyn_update_http_head(stream, &length);
  stream.close();
  // 200 only for an answer whose status line says so.
  return code == -1 || (code == 200 && (answer.compare(0, 12, "HTTP/1.0 200") == 0 ||
                                        answer.compare(0, 12, "HTTP/1.1 200") == 0));
}

bool ftp_replies(Socket* s) {
  bool sound = true;
  UpdateControl control{s, {}, {}};
  for (const Step& step : kFtpSteps) {
    int code = dyn_update_command(&control, step.line, step.code_a, step.code_b);
    sound &= code == step.code_a || code == step.code_b || code == -1 || code == kSockTimedOut;
    if (code == 227) {
      int port = dyn_update_pasv_port(control.reply);
      sound &= port >= -1 && port <= 65535;
    }
    if (code < 0) break;
  }
  control.unread.release();
  socket_free(s);
  return sound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  bool ftp = data[0] & 1;
  std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  // The socketpair holds far more than the largest input.
  if (write(peer, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) abort();
  shutdown(peer, SHUT_WR);
  bool sound = true;
  int task = fuzz_spawn([&] { sound = ftp ? ftp_replies(s) : http_head(s, answer); }, "update");
  s->owner = task;
  fuzz_run_until_gone(task, [peer] { fuzz_drain(peer); });
  close(peer);
  fuzz_run();
  if (!sound) abort();
  return 0;
}
