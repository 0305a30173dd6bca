// The relay from the device's web server to the web server of the printer
// behind a printer port, over the printer's own HTTP channel: the IEEE 1284.4
// transport's channel, or a node of its own (the kernel driver's), which
// the poller joins to the client.
#include "web/web_session.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/buffer.h"
#include "core/kernel.h"
#include "net/socket.h"
#include "net/stream.h"
#include "print/port.h"
#include "print/port_config.h"
#include "services/http/keywords.h"
#include "web/support.h"

namespace {

constexpr Ticks kRelayLockWait = 500;
constexpr Ticks kPrinterWriteWait = 2000;
// A node relay with no traffic either way for this long gives the node up.
constexpr Ticks kNodeRelayIdle = 3000;
constexpr Ticks kNodeRelayLook = 10;

// One relay at a time: it holds the printer's HTTP channel until the
// client closes.
Semaphore relay_lock;

// "peripheral" then a digit 1-8 names the port; without a digit port 1.
// -1 for a digit that names no port.
int relay_port(const char* path) {
  const char* p = strstr(path, "peripheral");
  if (!p) return -1;
  char c = p[sizeof "peripheral" - 1];
  if (c < '0' || c > '9') return 0;
  int port = c - '1';
  return port >= 0 && port < printer_port_count() ? port : -1;
}

// The port when its printer has a web server of its own, else -1.
int printer_web_server(int port) { return port >= 0 && port_has_http(port) ? port : -1; }

bool send_buffer(const PortChannel& printer, IoBuffer* b) {
  if (port_channel_write(printer, b, kPrinterWriteWait)) return true;
  b->release();
  return false;
}

bool send_to_printer(const PortChannel& printer, const void* data, int n) {
  if (n <= 0) return true;
  IoBuffer b;
  if (!b.alloc(n)) return false;
  memcpy(b.cursor, data, static_cast<size_t>(n));
  b.length = n;
  return send_buffer(printer, &b);
}

bool send_view(const PortChannel& printer, const IoBuffer& b) {
  return send_to_printer(printer, b.cursor, b.length);
}

constexpr char kCloseLine[] = "Connection: close\r\n";
constexpr char kConnectionName[] = "connection:";

// The client's Connection line, or a line folded into it, is left out.
bool connection_line(const char* line, size_t n, bool after_connection) {
  if (n > 0 && (line[0] == ' ' || line[0] == '\t')) return after_connection;
  return n >= sizeof kConnectionName - 1 && strncasecmp(line, kConnectionName, sizeof kConnectionName - 1) == 0;
}

// The rest of the head, with a close in place of the client's Connection
// line: the relay joins the client to the printer until either side
// closes, so on a connection the printer kept open the client's next
// request, for whatever page, would reach the printer. Its first line is
// the rest of the request line, its last the empty line.
bool send_head(const PortChannel& printer, const IoBuffer& head) {
  IoBuffer b;
  if (!b.alloc(head.length + static_cast<int>(sizeof kCloseLine) - 1)) return false;
  const char* at = reinterpret_cast<const char*>(head.cursor);
  const char* end = at + head.length;
  char* out = reinterpret_cast<char*>(b.cursor);
  bool dropped = false;
  for (bool first = true; at < end; first = false) {
    const char* lf = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
    size_t n = static_cast<size_t>((lf ? lf + 1 : end) - at);
    bool blank = !first && (n == 1 || (n == 2 && at[0] == '\r'));
    if (blank) {
      memcpy(out, kCloseLine, sizeof kCloseLine - 1);
      out += sizeof kCloseLine - 1;
    }
    dropped = !first && connection_line(at, n, dropped);
    if (!dropped) {
      memcpy(out, at, n);
      out += n;
    }
    at += n;
  }
  b.length = static_cast<int>(out - reinterpret_cast<char*>(b.cursor));
  return send_buffer(printer, &b);
}

// The request line, the rest of the head, then what the stream already
// holds of the body; the relay carries the remainder.
bool forward_request(WebSession& s, const PortChannel& printer) {
  if (!send_to_printer(printer, s.relay_line, static_cast<int>(strlen(s.relay_line))) ||
      !send_head(printer, s.relay_head)) {
    return false;
  }
  IoBuffer& held = s.stream.buffer;
  if (!send_view(printer, held)) return false;
  s.stream.skip(held.length);
  return true;
}

// One side of a node relay: relay_handler's end, and the time of the last
// traffic either way.
struct NodeRelayEnd {
  RelayEnd end;
  Ticks* last;
};

void node_relay_handler(int fd, int readable, void* data) {
  auto* e = static_cast<NodeRelayEnd*>(data);
  relay_handler(fd, readable, &e->end);
  if (readable) *e->last = ticks_now();
}

// The poller copies each way between the client and the printer's HTTP
// node until either side ends or both stay silent for the idle limit. The
// bytes go as they are, so a TLS client is not relayed this way.
void relay_node(WebSession& s, const PortChannel& printer) {
  Socket* client = s.stream.socket;
  Socket* channel = port_channel_socket(printer);
  if (!channel || !client || s.stream.tls) return;
  volatile int ended = 0;
  Ticks last = ticks_now();
  NodeRelayEnd to_printer{{&ended, channel->fd}, &last}, to_client{{&ended, client->fd}, &last};
  SocketCallback client_callback = client->callback;
  void* client_data = client->callback_data;
  client->callback = node_relay_handler;
  client->callback_data = &to_printer;
  channel->owner = task_self();
  channel->callback = node_relay_handler;
  channel->callback_data = &to_client;
  socket_manager.link(channel);
  socket_manager.set_readfds(client->fd);
  socket_manager.set_readfds(channel->fd);
  while (!ended && ticks_now() - last < kNodeRelayIdle) task_wait(0, kNodeRelayLook);
  socket_manager.clr_readfds(channel->fd);
  socket_manager.clr_readfds(client->fd);
  socket_manager.unlink(channel);
  channel->callback = nullptr;
  channel->callback_data = nullptr;
  client->callback = client_callback;
  client->callback_data = client_data;
}

void relay(WebSession& s, const PortChannel& printer) {
  if (!port_channel_relay(printer, s.stream.socket, s.stream.tls)) relay_node(s, printer);
}

}  // namespace

// A target that filled the reader's room may have been cut: it is refused
// rather than passed on cut, whatever the method (the line holds any).
void WebSession::relay_prepare(int method, const char* path) {
  bool whole = strlen(path) + 1 < static_cast<size_t>(kHttpTargetSize) - 1;  // with its '/'
  int n = snprintf(relay_line, sizeof relay_line, "%s /%s", http_header_text(method), path);
  if (!whole || n < 0 || n >= kRelayLineSize || !relay_head.alloc(kRelayHeadSize)) {
    relay_end();
    return;
  }
  relay_head.length = 0;
  stream.record = &relay_head;
  stream.record_short = 0;
}

void WebSession::relay_end() {
  if (stream.record == &relay_head) stream.record = nullptr;
  relay_head.release();
  relay_head = IoBuffer{};
  relay_line[0] = '\0';
}

bool peripheral_relay(WebSession& s) {
  s.stream.record = nullptr;
  int port = printer_web_server(relay_port(s.relay_line));
  if (port < 0 || s.stream.record_short) return false;
  if (!relay_lock.acquire(kRelayLockWait)) return false;
  PortChannel printer;
  int handle = port_channel_open(&printer, port, kOpenRead | kOpenWrite, kServiceHttp);
  if (handle > 0) {
    // Once bytes went to the printer the request is the printer's to answer.
    if (forward_request(s, printer)) relay(s, printer);
    s.stream.end_of_stream = 1;
    port_channel_close(&printer);
  }
  relay_lock.signal();
  return handle > 0;
}
