// One HTTP request through the session's parser and body readers: the
// request line, the headers, and a plain, chunked or multipart body read
// by peeks, takes, copies and big-endian numbers in turn.
//   byte 0: bit 0 the IPP default target, bits 1..2 the reader order;
//   the rest: what the client sends.
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/http/http_session.h"
#include "services/service_table.h"

namespace {

constexpr int kMaxReads = 4096;

void read_body(HttpSession& s, int order) {
  uint8_t piece[13];
  for (int i = 0; i < kMaxReads; ++i) {
    IoBuffer view;
    int got;
    switch ((i + order) % 4) {
      case 0: got = s.read_body(piece, sizeof piece); break;
      case 1: got = s.peek_body(&view) && s.read_body(piece, 1); break;
      case 2:
        got = s.take_body(&view);
        if (got) view.release();
        break;
      default: got = s.read_u32() || !s.body_error; break;
    }
    if (!got && (s.body_done || s.body_error || s.stream.end_of_stream)) return;
  }
}

int mode;

ConnectionEnd serve(ConnectionStream& stream, TcpSocket&, int) {
  HttpSession s(stream);
  s.parse_request(mode & 1 ? "ipp/lp1" : nullptr);
  s.body_length();
  read_body(s, mode >> 1 & 3);
  s.status_line(s.status);
  s.header_line(kHttpContentLength, s.content_length);
  s.end_headers();
  return ConnectionEnd::kClose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  mode = data[0];
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  static const ServiceRow row = {.task_name = "http", .on_connection = serve};
  static const ServiceBinding binding = {&row, 0};
  int task = task_create(service_connection_task, 2048, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&binding), "http");
  if (task < 0) abort();
  s->owner = task;
  if (write(peer, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  shutdown(peer, SHUT_WR);
  fuzz_run_until_gone(task);
  fuzz_drain(peer);
  close(peer);
  fuzz_run();
  return 0;
}
