// The daemon's network core with two services of the test's own, for the
// system tests in the network namespace:
//   port 7000, "echo8", at most 8 connections: greets with "ready", echoes
//     lines; "FRAME <n>" sends a broadcast frame of n bytes (type 0x88b5)
//     and answers "sent"; "QUIT" ends.
//   port 9100, "raw1", one connection at a time: greets with "ready",
//     takes what arrives with a 10-second read timeout (sending nothing
//     back, so a client killed while it sends ends with a close, not a
//     reset), and prints the result that ended the connection ("raw:
//     receive %d").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "daemon/mainloop.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/service_table.h"
#include "testd_main.h"

namespace {

constexpr int kEchoPort = 7000;
constexpr int kRawPort = 9100;
constexpr uint16_t kTestType = 0x88b5;
// Long enough that a client the test holds (and feeds) is never taken for
// idle on a busy machine.
constexpr Ticks kRawTimeout = 10 * kTicksPerSecond;
constexpr Ticks kEchoTimeout = 300 * kTicksPerSecond;
constexpr int kLineSize = 256;
const uint8_t kBroadcast[kEthAddrSize] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

int send_test_frame(int length) {
  static uint8_t payload[kFrameBufferSize];
  if (length <= kEthHeaderSize || length - kEthHeaderSize > static_cast<int>(sizeof payload)) return 0;
  FrameDesc* d = task_slot(task_self())->frame;
  frame_desc_reset(d);
  memset(payload, 0x5a, sizeof payload);
  d->segments[++d->count] = {payload, static_cast<size_t>(length - kEthHeaderSize)};
  if (!frame_send(d, kBroadcast, kTestType)) return 0;
  return (task_wait(EV_FRAME_SENT, kTicksPerSecond) & EV_FRAME_SENT) ? 1 : 0;
}

ConnectionEnd echo_connection(ConnectionStream& cs, TcpSocket&, int) {
  cs.read_timeout = kEchoTimeout;
  cs.printf("ready\n");
  char line[kLineSize];
  while (cs.read_line(line, sizeof line, 0)) {
    if (strcmp(line, "QUIT") == 0) break;
    if (strncmp(line, "FRAME ", 6) == 0) {
      cs.printf("%s\n", send_test_frame(atoi(line + 6)) ? "sent" : "failed");
      continue;
    }
    cs.printf("%s\n", line);
  }
  return ConnectionEnd::kClose;
}

ConnectionEnd raw_connection(ConnectionStream&, TcpSocket& s, int) {
  s.write("ready\n", 6, 0);
  IoBuffer b;
  int r;
  while ((r = s.receive(&b, kRawTimeout, nullptr)) > 0) continue;
  b.release();
  printf("raw: receive %d\n", r);
  return ConnectionEnd::kClose;
}

const ServiceRow kTestServices[] = {
    {.task_name = "echo8",
     .port = [](int) { return kEchoPort; },
     .max_connections = 8,
     .stack_units = 2048,
     .on_connection = echo_connection},
    {.task_name = "raw1",
     .port = [](int) { return kRawPort; },
     .max_connections = 1,
     .stack_units = 2048,
     .on_connection = raw_connection},
};
ServiceTable test_services(kTestServices, 0);

}  // namespace

int main() { run_test_daemon(); }
