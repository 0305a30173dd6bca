// Task "update": one download of a firmware image per start.
#include "services/update/update.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "net/if.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/address/dns.h"
#include "services/http/url.h"

namespace {

// Fetches one image and ends: the task splits the URL, waits for the network, downloads over HTTP
// or FTP and asks for a restart if the receiver wants one. Both protocols end in receive_firmware
// on a ConnectionStream, which owns its socket once attached; until then whoever holds the socket
// must free it. The FTP control socket is never attached and stays with fetch. Failures travel up
// as negative results and the download is not retried here.
constexpr const char* kMailDomain = "update.example.net";
// Bounds the HTTP head lines read as well as the requests and FTP commands built here.
constexpr size_t kLineSize = 512;
constexpr int kPasvNumbers = 6;

struct Target {
  uint8_t address[4];  // network order
  // In host order, unlike the address; connect_to converts it.
  int port;
};

// The caller owns the socket returned; on a failed connect it is freed here, so null leaves
// nothing to clean up.
Socket* connect_to(const uint8_t* address, int port) {
  Socket* s = task_socket_open(AF_INET, SOCK_STREAM);
  if (!s) return nullptr;
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  memcpy(&peer.sin_addr, address, 4);
  peer.sin_port = htons(static_cast<uint16_t>(port));
  s->set_peer_addr(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  if (!s->connect(kUpdateReplyTicks)) {
    socket_free(s);
    return nullptr;
  }
  return s;
}

bool send_text(Socket* s, const char* text) {
  int n = static_cast<int>(strlen(text));
  // A partial write counts as a failure, since half a command or request is of no use to the
  // server.
  return s->write(text, n, 0) == n;
}

// The image on an accepted stream; the stream owns the socket from here on.
// The firmware's result, or -1 when no image came.
int receive_on(Socket* s, int64_t length, int* restart) {
  ConnectionStream stream;
  stream.attach(s, nullptr);
  stream.read_timeout = kUpdateReplyTicks;
  return stream.receive_firmware(restart, length, software_params.software_release);
}

}  // namespace

int dyn_update_http_head(ConnectionStream& stream, int64_t* length) {
  char line[kLineSize];
  if (!stream.read_line(line, sizeof line, 0)) return -1;
  if (strncmp(line, "HTTP/1.0 200", 12) != 0 && strncmp(line, "HTTP/1.1 200", 12) != 0) return -1;
  *length = -1;
  // An empty line ends the head and is the only way to 200; if the stream ends before it, the
  // answer is -1 even after a good status line. Without a Content-Length line, *length stays -1.
  while (stream.read_line(line, sizeof line, 0)) {
    if (!line[0]) return 200;
    if (strncasecmp(line, "Content-Length:", 15) == 0) *length = strtoll(line + 15, nullptr, 10);
  }
  return -1;
}

namespace {

int fetch_http(Socket* s, const char* request, int* restart) {
  if (!send_text(s, request)) {
    // No stream has the socket yet, so it is freed here; after attach, the early return below must
    // not free it.
    socket_free(s);
    return -1;
  }
  ConnectionStream stream;
  stream.attach(s, nullptr);
  stream.read_timeout = kUpdateReplyTicks;
  int64_t length = -1;
  if (dyn_update_http_head(stream, &length) != 200) return -1;
  return stream.receive_firmware(restart, length, software_params.software_release);
}

}  // namespace

int dyn_update_pasv_port(const char* reply) {
  const char* open = strchr(reply, '(');
  int v[kPasvNumbers];
  if (!open || sscanf(open, "(%d,%d,%d,%d,%d,%d)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != kPasvNumbers) {
    return -1;
  }
  // Only the last two numbers are used, so only they are checked: 19 and 137 give 19 * 256 + 137 =
  // 5001.
  if (v[4] < 0 || v[4] > 255 || v[5] < 0 || v[5] > 255) return -1;
  return v[4] * 256 + v[5];
}

namespace {

bool command_ok(UpdateControl* control, const char* line, int code_a, int code_b) {
  return dyn_update_command(control, line, code_a, code_b) >= 0;
}

bool ftp_login(UpdateControl* control) {
  // The server speaks first: a null line sends nothing and just reads the greeting.
  if (!command_ok(control, nullptr, 220, 220)) return false;
  int code = dyn_update_command(control, "USER anonymous\r\n", 331, 230);
  if (code < 0) return false;
  // A server that answers USER with 230 has already logged the client in and gets no PASS.
  if (code == 331) {
    char pass[kLineSize];
    snprintf(pass, sizeof pass, "PASS %s@%s\r\n", param_values.sys_name, kMailDomain);
    if (!command_ok(control, pass, 230, 230)) return false;
  }
  // Binary type, so that the server does not convert line ends inside the image.
  return command_ok(control, "TYPE I\r\n", 200, 200);
}

int ftp_session(UpdateControl* control, const Target& server, const char* path, int* restart) {
  if (!ftp_login(control)) return -1;
  int code = dyn_update_command(control, "PASV\r\n", 227, 227);
  // code can also be negative here, for a timeout or another reply, and then reply holds no port
  // to parse.
  int port = code == 227 ? dyn_update_pasv_port(control->reply) : -1;
  if (port <= 0) return -1;
  // In passive mode the server listens, so the data connection is opened before RETR asks for the
  // file.
  Socket* data = connect_to(server.address, port);
  if (!data) return -1;
  char retr[kLineSize];
  snprintf(retr, sizeof retr, "RETR %s\r\n", path);
  if (!command_ok(control, retr, 125, 150)) {
    // The data socket has not reached receive_on yet, so it is still freed here.
    socket_free(data);
    return -1;
  }
  int result = receive_on(data, -1, restart);
  // Takes the transfer's closing reply before QUIT is sent, so that QUIT is matched with its own
  // reply. Neither outcome changes the result, which rests on the image alone.
  command_ok(control, nullptr, 226, 250);
  command_ok(control, "QUIT\r\n", 221, 221);
  control->socket->shutdown(1, 0);
  return result;
}

int fetch_ftp(Socket* s, const Target& server, const char* path, int* restart) {
  UpdateControl control = {s, {}, {}};
  int result = ftp_session(&control, server, path, restart);
  // Every way out of ftp_session returns through here, so the leftover reply bytes are released on
  // failure too.
  control.unread.release();
  return result;
}

// Wait for the network: the services open once it is up with an address
// (and a lease when one is asked for).
bool wait_for_address() {
  if (param_values.ip_dhcp || param_values.ip_bootp) task_wait(0, kUpdateDhcpWaitTicks);
  // Polls once a second and needs both an address and started services. waited does not include
  // the lease wait above, so that wait comes on top of the 60 seconds.
  for (Ticks waited = 0; net_ipv4_addr() == 0 || !socket_manager.services_started(); waited += kTicksPerSecond) {
    if (waited >= kUpdateAddressWaitTicks) return false;
    task_wait(0, kTicksPerSecond);
  }
  return true;
}

int fetch_through_proxy(const UrlParts& url, int* restart) {
  UrlParts proxy;
  Target p;
  // The proxy must be given as a numeric IPv4 address, because inet_pton does not look up names.
  if (!url_split(&proxy, param_values.dyn_proxy_url) || inet_pton(AF_INET, proxy.host, p.address) != 1) return -1;
  Socket* s = connect_to(p.address, proxy.port);
  if (!s) return -1;
  char request[kLineSize];
  // A proxy needs the full URL in the request line. url.scheme carries its own colon, as the
  // comparison with "http:" in fetch shows, so the format adds only the slashes. The exchange with
  // the proxy is HTTP whatever the scheme.
  snprintf(request, sizeof request, "GET %s//%s:%d/%s HTTP/1.0\r\n\r\n", url.scheme, url.host, url.port,
           url.path ? url.path : "");
  return fetch_http(s, request, restart);
}

int fetch(const UrlParts& url, int* restart) {
  const char* path = url.path ? url.path : "";
  Target server;
  if (!dns_resolve(url.host, server.address)) return -1;
  server.port = url.port;
  if (param_values.dyn_proxy) return fetch_through_proxy(url, restart);
  Socket* s = connect_to(server.address, server.port);
  if (!s) return -1;
  if (strcmp(url.scheme, "http:") == 0) {
    char request[kLineSize];
    snprintf(request, sizeof request, "GET /%s HTTP/1.0\r\n\r\n", path);
    return fetch_http(s, request, restart);
  }
  // Any scheme but "http:" is fetched as FTP. Unlike fetch_http, fetch_ftp leaves the socket to
  // its caller.
  int result = fetch_ftp(s, server, path, restart);
  socket_free(s);
  return result;
}

}  // namespace

int dyn_update_command(UpdateControl* control, const char* line, int code_a, int code_b) {
  if (line && !send_text(control->socket, line)) return -1;
  int code = control->socket->read_reply_code(&control->unread, kUpdateReplyTicks, nullptr, control->reply,
                                               sizeof control->reply);
  // A timeout is passed through as its own negative code, so callers must test for a negative
  // value and not just for -1.
  return code == code_a || code == code_b || code == kSockTimedOut ? code : -1;
}

void dyn_update_task(intptr_t, intptr_t) {
  UrlParts url;
  if (url_split(&url, param_values.dyn_update_url) && wait_for_address()) {
    int restart = kFirmwareNoRestart;
    int result = fetch(url, &restart);
    if (result == kFirmwareNotNewer) fprintf(stderr, "update: the image is not newer than the running firmware\n");
    // Both conditions count: the image was taken, and the receiver replaced the initial "no
    // restart" value.
    if (result == 0 && restart != kFirmwareNoRestart) request_shutdown(restart);
  }
  task_exit();
}

void dyn_update_start() {
  if (param_values.dyn_update) task_create(dyn_update_task, kUpdateStackUnits, 0, 0, "update");
}
