// The loopback TCP transport of the USB server's tests.
#include "tests/usbserver/testd/tcp_transport.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

// Carries the USB server's requests over loopback sockets. accept_loop gives each client a
// UsbSrvConn and a detached thread, which runs the server's handler; that handler drives its
// connection through the callbacks in kTcp. conn_poll waits on the client's socket and its started
// channels, then serve_ready puts the record being served in serving and calls its receiver. One
// struct serves both roles: client_thread closes a connection's socket, while a channel only
// borrows its watch's descriptor. The port must be installed before tcp_listen runs.
struct UsbSrvConn {
  int fd = -1;  // the client's socket, or a channel's usbfs watch
  bool writable = false;
  // Set by channel_start together with fd; until then conn_poll leaves the channel out.
  bool started = false;
  UsbSrvHandler receiver = nullptr;
  void* data = nullptr;
  UsbSrvConn* owner = nullptr;          // a channel's connection
  std::vector<UsbSrvConn*> channels;    // a connection's channels
};

namespace {

int listen_port;
int listen_fd = -1;
pthread_t accept_thread;
UsbSrvHandler on_client;
std::atomic<int> running;
// One per thread, so that client() gives the data of the record this thread is serving, whatever
// the other clients do.
thread_local UsbSrvConn* serving;

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Wait for events on fd until the deadline (-1: none): > 0 ready.
int wait_fd(int fd, short events, int64_t deadline) {
  // A deadline already past gives 0, so poll still reports a descriptor that is ready now.
  int left = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - now_ms()));
  pollfd p = {fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, left);
  } while (r < 0 && errno == EINTR);
  return r;
}

void* client_thread(void* arg) {
  UsbSrvConn* conn = static_cast<UsbSrvConn*>(arg);
  on_client(conn);
  close(conn->fd);
  delete conn;
  --running;
  return nullptr;
}

void* accept_loop(void*) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return nullptr;
    }
    UsbSrvConn* conn = new UsbSrvConn;
    conn->fd = fd;
    // Counted before the thread exists, so that tcp_transport_stop cannot see 0 while a client is
    // starting; a failed pthread_create takes it back.
    ++running;
    pthread_t t;
    if (pthread_create(&t, nullptr, client_thread, conn) != 0) {
      --running;
      close(fd);
      delete conn;
      continue;
    }
    pthread_detach(t);
  }
}

int tcp_listen(UsbSrvHandler handler, int) {
  on_client = handler;
  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(listen_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // getsockname overwrites a with the bound address, so port 0 prints the number the system chose.
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
      listen(listen_fd, 8) < 0 || getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &size) < 0) {
    perror("usbsrv_testd: listen");
    return -1;
  }
  printf("listening on %d\n", ntohs(a.sin_port));
  fflush(stdout);
  return pthread_create(&accept_thread, nullptr, accept_loop, nullptr) == 0 ? 0 : -1;
}

void nothing(UsbSrvConn*) {}

void set_receiver(UsbSrvConn* c, UsbSrvHandler receiver) { c->receiver = receiver; }
void set_data(UsbSrvConn* c, void* data) { c->data = data; }
void* client() { return serving ? serving->data : nullptr; }

bool has_channel(UsbSrvConn* conn, UsbSrvConn* ch) {
  return std::find(conn->channels.begin(), conn->channels.end(), ch) != conn->channels.end();
}

// Serve what is ready: the channels' completions, then the requests.
int serve_ready(UsbSrvConn* conn, const std::vector<pollfd>& fds, const std::vector<UsbSrvConn*>& who) {
  int handled = 0;
  for (size_t i = 1; i < fds.size(); ++i) {
    // A receiver called earlier in this pass may have closed this channel and deleted its record,
    // so the pointer is looked up among the connection's channels before it is used.
    if (!fds[i].revents || !has_channel(conn, who[i])) continue;
    serving = who[i];
    who[i]->receiver(who[i]);
    ++handled;
  }
  if (fds[0].revents) {
    serving = conn;
    if (conn->receiver(conn) < 0) return -1;
    ++handled;
  }
  return handled;
}

int conn_poll(UsbSrvConn* conn, int timeout_ms) {
  // fds and who run in parallel, with the client's socket at index 0; serve_ready relies on this
  // when it starts the channels at 1.
  std::vector<pollfd> fds = {{conn->fd, POLLIN, 0}};
  std::vector<UsbSrvConn*> who = {conn};
  for (UsbSrvConn* ch : conn->channels) {
    if (!ch->started) continue;
    fds.push_back({ch->fd, static_cast<short>(ch->writable ? POLLOUT : POLLIN), 0});
    who.push_back(ch);
  }
  int r = poll(fds.data(), fds.size(), timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  int handled = serve_ready(conn, fds, who);
  // Even if the ready channels were closed before their turn, return at least 1, since 0 means
  // that the wait brought no events.
  return handled < 0 ? -1 : std::max(handled, 1);
}

int conn_recv(UsbSrvConn* c, void* buf, size_t length, int timeout_ms) {
  // Here 0 waits without limit; in conn_sendv it makes the deadline the present moment.
  int64_t deadline = timeout_ms ? now_ms() + timeout_ms : -1;
  size_t got = 0;
  while (got < length) {
    if (wait_fd(c->fd, POLLIN, deadline) <= 0) return -1;
    ssize_t n = recv(c->fd, static_cast<char*>(buf) + got, length - got, MSG_DONTWAIT);
    // The client closed its end: a result below length, 0 if nothing came, tells the caller so.
    if (n == 0) return static_cast<int>(got);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

int send_all(int fd, const void* data, size_t length, int64_t deadline) {
  size_t sent = 0;
  while (sent < length) {
    if (wait_fd(fd, POLLOUT, deadline) <= 0) return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process. MSG_DONTWAIT leaves the waiting to wait_fd, which knows the deadline.
    ssize_t n = send(fd, static_cast<const char*>(data) + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  return 0;
}

int conn_sendv(UsbSrvConn* c, const UsbSrvPiece* pieces, int count, int timeout_ms) {
  // One deadline covers all the pieces together, not each in turn.
  int64_t deadline = now_ms() + timeout_ms;
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (send_all(c->fd, pieces[i].data, pieces[i].length, deadline) < 0) return -1;
    total += pieces[i].length;
  }
  return static_cast<int>(total);
}

int conn_peer(UsbSrvConn* c, sockaddr* addr, size_t size) {
  socklen_t length = static_cast<socklen_t>(size);
  return getpeername(c->fd, addr, &length) == 0;
}

int no_entitlement(UsbSrvConn*) { return 0; }

void link_channel(UsbSrvConn* conn, UsbSrvConn* ch) {
  ch->owner = conn;
  conn->channels.push_back(ch);
}

UsbSrvConn* channel_new() { return new UsbSrvConn; }

void channel_start(UsbSrvConn* ch, UsbfsWatch watch) {
  ch->fd = watch.fd;
  ch->writable = watch.writable;
  ch->started = true;
}

void channel_close(UsbSrvConn* ch) {
  // Unlinking makes has_channel fail for the rest of the pass, and clearing serving keeps client()
  // from reading the deleted record.
  if (ch->owner) std::erase(ch->owner->channels, ch);
  if (serving == ch) serving = nullptr;
  delete ch;
}

void web_printf(void*, const char* format, va_list args) { vprintf(format, args); }

const UsbSrvTransport kTcp = {
    tcp_listen, nothing,       nothing,      set_receiver, set_data,      client,
    conn_poll,  conn_recv,     conn_sendv,   conn_peer,    nothing,       nothing,
    no_entitlement, link_channel, channel_new, channel_start, channel_close, web_printf,
};

}  // namespace

void tcp_transport_install(int port) {
  listen_port = port;
  usb_srv_transport_set(&kTcp);
}

bool tcp_transport_stop(int limit_ms) {
  if (listen_fd >= 0) {
    // Makes the blocked accept4 fail, so that accept_loop returns and can be joined. The close
    // waits for the join, or the thread could use a descriptor number that had been given out
    // again.
    shutdown(listen_fd, SHUT_RDWR);
    pthread_join(accept_thread, nullptr);
    close(listen_fd);
    listen_fd = -1;
  }
  // With the accepting thread joined, running can only fall.
  int64_t deadline = now_ms() + limit_ms;
  while (running > 0 && now_ms() < deadline) usleep(10000);
  return running == 0;
}
