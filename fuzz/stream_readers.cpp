// The connection stream's readers (lines, tokens, URLs, paths, fields,
// literals, hex numbers, bytes, whole buffers) over a socketpair, the input
// arriving in pieces so that every reader meets buffer ends.
//   byte 0: piece size; byte 1: strict line ends (bit 0), a bare LF
//   breaking the line (bit 1); bytes 2..9: the readers
//   to call in turn (low nibble: which, high nibble: destination size);
//   the rest: what the peer sends.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "harness.h"
#include "net/socket.h"
#include "net/stream.h"

namespace {

constexpr size_t kProgram = 8;
constexpr int kMaxCalls = 4096;

void call(ConnectionStream& cs, uint8_t op) {
  std::vector<char> buf(1 + (op >> 4) * 8u);
  char* d = buf.data();
  size_t n = buf.size();
  IoBuffer own;
  switch (op & 15) {
    case 0: cs.read_line(d, n, 0); break;
    case 1: cs.read_line(d, n, 1); break;
    case 2: cs.skip_line(op >> 4 & 1); break;
    case 3: cs.read_token(d, n, 0); break;
    case 4: cs.read_token(d, n, 1); break;
    case 5: cs.read_url(d, n, op >> 4 & 1); break;
    case 6: cs.read_path(d, n, op >> 4 & 1); break;
    case 7: cs.read_field(d, n); break;
    case 8: cs.skip_to_char(op >> 4 ? ':' : '\n'); break;
    case 9: cs.skip_past("--b\r\n"); break;
    case 10: cs.at_line_end(); break;
    case 11: cs.read_hex(op >> 4); break;
    case 12: cs.peek_char() >= 0 && cs.get_char(); break;
    case 13: cs.read(d, static_cast<int>(n)); break;
    case 14:
      // An owner consumes the view the stream keeps before it lets go, as
      // the print relays do.
      if (!cs.take_buffer(&own, op >> 4 & 1)) break;
      cs.skip(own.length);
      own.release();
      break;
    default: cs.skip(static_cast<int>(n)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 2 + kProgram) return 0;
  size_t piece = data[0] + 1u;
  int strict = data[1] & 1;
  bool bare_lf_breaks = data[1] & 2;
  std::vector<uint8_t> program(data + 2, data + 2 + kProgram);
  data += 2 + kProgram;
  size -= 2 + kProgram;
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  int task = fuzz_spawn([s, strict, bare_lf_breaks, program] {
    ConnectionStream cs;
    cs.attach(s, nullptr);
    cs.strict = strict;
    cs.bare_lf_breaks = bare_lf_breaks;
    for (int i = 0; i < kMaxCalls && !(cs.end_of_stream && cs.buffer.length == 0); ++i) {
      call(cs, program[static_cast<size_t>(i) % kProgram]);
    }
    cs.close();
  }, "reader");
  s->owner = task;
  fuzz_run();
  for (size_t at = 0; at < size; at += piece) {
    size_t n = std::min(piece, size - at);
    if (write(peer, data + at, n) != static_cast<ssize_t>(n)) abort();
    fuzz_run();
  }
  shutdown(peer, SHUT_WR);
  fuzz_run_until_gone(task);
  close(peer);
  fuzz_run();
  return 0;
}
