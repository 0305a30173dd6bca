// The daemon's network core with TLS services of the test's own, for the
// TLS system test and the handshake benchmark:
//   port 7443, "tlsecho": TLS server; echoes lines until "QUIT".
//   port 7000, "tlsctl": plain text; "CONNECT <ipv4> <port> <name>" makes
//     the device a TLS client of that server, sends "hello from device",
//     reads one line and answers "verified <line>", "unverified <line>"
//     or "refused".
// Like the daemon's start-up, it first makes a key and certificate when
// the device has none.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "daemon/mainloop.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/security/cert.h"
#include "net/security/tls.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/service_table.h"
#include "testd_main.h"

namespace {

constexpr int kEchoPort = 7443;
constexpr int kControlPort = 7000;
constexpr Ticks kReadTimeout = 10 * kTicksPerSecond;
constexpr Ticks kConnectTimeout = 5 * kTicksPerSecond;
constexpr int kLineSize = 256;

ConnectionEnd echo_connection(ConnectionStream& cs, TcpSocket&, int) {
  if (!cs.start_tls(0)) return ConnectionEnd::kClose;
  cs.read_timeout = kReadTimeout;
  char line[kLineSize];
  while (cs.read_line(line, sizeof line, 0) && strcmp(line, "QUIT") != 0) cs.printf("%s\n", line);
  return ConnectionEnd::kClose;
}

// The device as TLS client of ip:port, checking the server against name.
void client_check(ConnectionStream& control, const char* ip, int port, const char* name) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  auto* s = new TcpSocket;
  ConnectionStream cs;
  bool ok = inet_pton(AF_INET, ip, &a.sin_addr) == 1 && s->open(AF_INET, SOCK_STREAM, 0) && s->set_nonblocking();
  s->owner = task_self();
  socket_manager.link(s);
  s->set_peer_addr(reinterpret_cast<sockaddr*>(&a), sizeof a);
  cs.attach(s, nullptr);
  cs.tls_host = name;
  cs.read_timeout = kReadTimeout;
  char line[kLineSize] = "";
  ok = ok && s->connect(kConnectTimeout) && cs.start_tls(1);
  if (ok) cs.printf("hello from device\n");
  if (ok && cs.read_line(line, sizeof line, 0)) {
    control.printf("%s %s\n", ssl_verified(cs.tls) ? "verified" : "unverified", line);
  } else {
    control.printf("refused\n");
  }
  cs.close();
}

ConnectionEnd control_connection(ConnectionStream& cs, TcpSocket&, int) {
  cs.read_timeout = kReadTimeout;
  char line[kLineSize];
  while (cs.read_line(line, sizeof line, 0)) {
    char ip[64], name[128];
    int port = 0;
    if (sscanf(line, "CONNECT %63s %d %127s", ip, &port, name) == 3) client_check(cs, ip, port, name);
    else if (strcmp(line, "QUIT") == 0) break;
  }
  return ConnectionEnd::kClose;
}

const ServiceRow kTestServices[] = {
    {.task_name = "tlsecho",
     .port = [](int) { return kEchoPort; },
     .max_connections = 8,
     .stack_units = 2048,
     .on_connection = echo_connection},
    {.task_name = "tlsctl",
     .port = [](int) { return kControlPort; },
     .max_connections = 2,
     .stack_units = 2048,
     .on_connection = control_connection},
};
ServiceTable test_services(kTestServices, 0);

}  // namespace

int main() { run_test_daemon([] { cert_generator_start(); }); }
