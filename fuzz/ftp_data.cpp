// An FTP session with its data connections: the client's commands go over
// a loopback control connection, and every data connection the session
// opens is served, whether the server connects to the client (PORT, EPRT)
// or the client to the server's passive port (PASV, EPSV, found in the
// replies). Each data connection sends the same data part of the input and
// reads what the server sends, so STOR reaches the print path, the
// parameter file and the firmware loader, and LIST, NLST and RETR the
// virtual files. A bare "PORT" or "EPRT" line is filled with the client's
// data port. Each input starts from the factory settings: a parameter file
// changes them.
//   input: command lines, a NUL byte, the data part.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "core/kernel.h"
#include "harness.h"
#include "net/socket.h"
#include "services/servers/ftp.h"

namespace {

// After this long the client ends its control side: a session that still
// waits for a command then ends.
constexpr Ticks kControlEndTicks = 100 * kTicksPerSecond;

std::string with_data_port(const std::string& commands, int port) {
  std::string out;
  size_t at = 0;
  while (at < commands.size()) {
    size_t nl = commands.find('\n', at);
    size_t end = nl == std::string::npos ? commands.size() : nl;
    std::string line = commands.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    char filled[64];
    if (strcasecmp(line.c_str(), "PORT") == 0) {
      snprintf(filled, sizeof filled, "PORT 127,0,0,1,%d,%d", port >> 8, port & 0xFF);
      line = filled;
    } else if (strcasecmp(line.c_str(), "EPRT") == 0) {
      snprintf(filled, sizeof filled, "EPRT |1|127.0.0.1|%d|", port);
      line = filled;
    }
    out += line + "\r\n";
    at = end + 1;
  }
  return out;
}

// The port of a passive reply line ("227 ... (h,h,h,h,p,p)" or
// "229 ... (|||port|)"), or 0.
int passive_port(const std::string& line) {
  int h[4], p1, p2, port;
  size_t open = line.find('(');
  if (open == std::string::npos) return 0;
  const char* at = line.c_str() + open;
  if (line.compare(0, 4, "227 ") == 0 && sscanf(at, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &p1, &p2) == 6)
    return p1 * 256 + p2;
  if (line.compare(0, 4, "229 ") == 0 && sscanf(at, "(|||%d|)", &port) == 1) return port;
  return 0;
}

// A connection to the server's passive port; loopback connects at once.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The client's side of the session.
struct Client {
  std::string data;
  FuzzScriptPeer control;
  std::string heard;
  size_t scanned = 0;
  std::list<FuzzScriptPeer> transfers;
  Ticks control_end = 0;

  void transfer(int fd) {
    if (fd < 0) return;
    transfers.emplace_back();
    transfers.back().start(fd, data);
  }

  // Replies that offer a passive port: connect to it.
  void read_replies() {
    for (size_t nl; (nl = heard.find('\n', scanned)) != std::string::npos; scanned = nl + 1) {
      int port = passive_port(heard.substr(scanned, nl - scanned));
      if (port > 0) transfer(connect_to(port));
    }
  }

  void round(const FuzzListener& listener) {
    control.pump(&heard);
    read_replies();
    transfer(fuzz_accept(listener));
    for (FuzzScriptPeer& t : transfers) t.pump();
    if (ticks_now() >= control_end) control.end();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static const FuzzListener listener = fuzz_listen();
  fuzz_reset_params();
  const char* text = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(memchr(text, '\0', size));
  size_t command_length = nul ? static_cast<size_t>(nul - text) : size;
  Client client;
  if (nul) client.data.assign(nul + 1, text + size);
  std::string script = "USER fuzz\r\n" + with_data_port(std::string(text, command_length), listener.port) + "QUIT\r\n";

  static const ServiceRow row = {.task_name = "ftpd", .on_connection = ftpd_connection};
  static const ServiceBinding binding = {&row, 0};
  int peer = -1;
  Socket* s = fuzz_tcp_pair(&peer);
  int task = task_create(service_connection_task, kFtpStackUnits, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&binding), row.task_name);
  if (task < 0) abort();
  s->owner = task;
  client.control.start(peer, script, true);
  client.control_end = ticks_now() + kControlEndTicks;
  fuzz_run_until_gone(task, [&] { client.round(listener); });
  client.control.close();
  client.transfers.clear();
  // A connection the server made after the session ended.
  for (int fd; (fd = fuzz_accept(listener)) >= 0;) close(fd);
  fuzz_run();
  fuzz_port()->printed.clear();
  return 0;
}
