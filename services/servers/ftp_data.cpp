// FTP data connections: prepared by PORT and EPRT (the server connects at
// the next transfer) or PASV and EPSV (the client connects to a port the
// server opens). Either way only the control connection's peer is served:
// an active connection goes nowhere else, a passive port takes no one else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/idle_slots.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"
#include "services/servers/ftp.h"

namespace {

constexpr int kPortNumbers = 6;
constexpr int kProtocolIpv4 = 1;
constexpr int kProtocolIpv6 = 2;

// The control peer as an IPv6 address (IPv4 peers mapped), so that either
// family compares with one memcmp.
in6_addr mapped(const sockaddr_storage& a) {
  in6_addr out = {};
  if (a.ss_family == AF_INET6) return reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  out.s6_addr[10] = out.s6_addr[11] = 0xFF;
  memcpy(&out.s6_addr[12], &reinterpret_cast<const sockaddr_in&>(a).sin_addr, 4);
  return out;
}

bool is_ip(const sockaddr_storage& a) { return a.ss_family == AF_INET || a.ss_family == AF_INET6; }

bool same_host(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (!is_ip(a) || !is_ip(b)) return false;
  in6_addr x = mapped(a), y = mapped(b);
  return memcmp(&x, &y, sizeof x) == 0;
}

int port_of(const sockaddr_storage& a) {
  int p = sock_addr_port(reinterpret_cast<const sockaddr*>(&a));
  return p < 0 ? 0 : ntohs(static_cast<uint16_t>(p));
}

// An IPv4 client of a listener for both families shows as an IPv4 address
// mapped into IPv6: it is not on IPv6.
bool control_on_ipv6(const FtpSession& s) {
  in6_addr peer = mapped(s.client.remote);
  return !ipv6_holds_ipv4(&peer);
}

// A new data socket that will connect to `peer` from the data port.
void prepare_active(FtpSession& s, const sockaddr_storage& peer) {
  ftp_data_drop(s);
  s.passive = false;
  Socket* d = task_socket_open(peer.ss_family, SOCK_STREAM);
  if (!d) return;
  // The peer first: a link-local one is reached from the control
  // connection's own address, whose scope names the link.
  d->set_peer_addr(reinterpret_cast<const sockaddr*>(&peer),
                   peer.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  const sockaddr* ref = s.client.local_address();
  // The data port may be held by another session's connection: any port then.
  if (!d->bind(s.data_port, 0, ref) && !d->bind(0, 0, ref)) {
    socket_free(d);
    return;
  }
  s.data = d;
}

// The RFC 2577 rule: the client's own address, an unprivileged port.
bool active_peer_allowed(const FtpSession& s, const sockaddr_storage& peer) {
  return same_host(peer, s.client.remote) && port_of(peer) >= kFtpLowestDataPort;
}

void take_active(FtpSession& s, const sockaddr_storage& peer) {
  if (!active_peer_allowed(s, peer)) return ftp_reply(s, kFtpNotAccepted);
  ftp_reply(s, kFtpOk);
  prepare_active(s, peer);
}

// "h1,h2,h3,h4,p1,p2", commas or blanks between: 1 and the address.
int parse_port(const char* text, sockaddr_storage* out) {
  int v[kPortNumbers];
  const char* p = text;
  for (int i = 0; i < kPortNumbers; ++i) {
    while (*p == ',' || *p == ' ') ++p;
    char* end = nullptr;
    long n = strtol(p, &end, 10);
    if (end == p || n < 0 || n > 255) return 0;
    v[i] = static_cast<int>(n);
    p = end;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  memset(out, 0, sizeof *out);
  a->sin_family = AF_INET;
  uint8_t bytes[4] = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                      static_cast<uint8_t>(v[3])};
  memcpy(&a->sin_addr, bytes, 4);
  a->sin_port = htons(static_cast<uint16_t>(v[4] * 256 + v[5]));
  return 1;
}

// "|proto|address|port|" with any delimiter: the protocol (0 when it is
// missing) and, when every field is there, the address.
int parse_eprt(char* text, int* protocol, sockaddr_storage* out) {
  char delimiter = text[0];
  char* fields[3];
  char* p = text + 1;
  for (int i = 0; i < 3; ++i) {
    char* end = strchr(p, delimiter);
    if (!end) return 0;
    *end = '\0';
    fields[i] = p;
    p = end + 1;
    if (i == 0) *protocol = atoi(fields[0]);
  }
  char* scope = strchr(fields[1], '%');
  if (scope) *scope = '\0';
  char* end = nullptr;
  long port = strtol(fields[2], &end, 10);
  if (*end || end == fields[2] || port <= 0 || port > 65535) return 0;
  memset(out, 0, sizeof *out);
  if (*protocol == kProtocolIpv4) {
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, fields[1], &a->sin_addr) == 1;
  }
  auto* a6 = reinterpret_cast<sockaddr_in6*>(out);
  a6->sin6_family = AF_INET6;
  a6->sin6_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET6, fields[1], &a6->sin6_addr) == 1;
}

// When a passive port stops waiting: its own limit, or the session's login
// deadline when that comes first.
Ticks data_wait_end(const FtpSession& s) {
  Ticks end = ticks_now() + kFtpDataWaitTicks;
  return s.control.deadline != 0 && s.control.deadline < end ? s.control.deadline : end;
}

// Accept on the listener until the control peer connects or the wait ends:
// a connection from anyone else is closed at once. A client that closes the
// control connection meanwhile will never connect, so that ends the wait too.
Socket* accept_peer(FtpSession& s, Socket* listener) {
  Ticks deadline = data_wait_end(s);
  for (;;) {
    auto* d = new (std::nothrow) TcpSocket;
    if (!d) return nullptr;
    if (d->accept(listener->fd)) {
      if (same_host(d->remote, s.client.remote)) {
        d->owner = task_self();
        socket_manager.link(d);
        return d;
      }
      d->close(1, 0);
      delete d;
      continue;
    }
    int error = errno;
    delete d;
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) return nullptr;
    Ticks left = deadline - ticks_now();
    if (left <= 0 || s.client.peer_hung_up()) return nullptr;
    int w = listener->wait_fd(false, left < kFtpControlCheckTicks ? left : kFtpControlCheckTicks, 0, nullptr);
    if (w < 0 && w != kSockTimedOut) return nullptr;
  }
}

// A passive port of the family, announced by reply; then the client's
// connection on it.
void open_passive(FtpSession& s, int family, int reply) {
  ftp_data_drop(s);
  Socket* listener = task_socket_open(family, SOCK_STREAM);
  if (!listener || !listener->bind(0, family == AF_INET6, nullptr) || !listener->listen(1)) {
    socket_free(listener);
    return ftp_reply(s, kFtpNoData);
  }
  ftp_reply(s, reply, port_of(listener->local));
  // Waiting for the client, the session holds its slot no more than while
  // it waits for a command.
  idle_slot_working(s.client, false);
  s.data = accept_peer(s, listener);
  socket_free(listener);
  s.passive = s.data != nullptr;
}

}  // namespace

void ftp_data_drop(FtpSession& s) {
  socket_free(s.data);
  s.data = nullptr;
}

void ftp_cmd_port(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  sockaddr_storage peer;
  if (!parse_port(s.words[1], &peer)) return ftp_reply(s, kFtpInvalid);
  take_active(s, peer);
}

void ftp_cmd_eprt(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  char copy[kFtpWordSize];
  snprintf(copy, sizeof copy, "%s", s.words[1]);
  int protocol = 0;
  sockaddr_storage peer;
  int ok = parse_eprt(copy, &protocol, &peer);
  if (protocol != kProtocolIpv4 && protocol != kProtocolIpv6) return ftp_reply(s, kFtpBadProtocol);
  if (!ok) return ftp_reply(s, kFtpInvalid);
  take_active(s, peer);
}

// PASV's reply holds an IPv4 address: a client on IPv6 uses EPSV.
void ftp_cmd_pasv(FtpSession& s) {
  if (control_on_ipv6(s)) return ftp_reply(s, kFtpBadProtocol, kFtpUseEpsv);
  open_passive(s, AF_INET, kFtpPassive);
}

// The client connects to the port at the control connection's address, so
// a port of the other family is one it cannot reach: that protocol is
// refused, naming the one this connection serves.
void ftp_cmd_epsv(FtpSession& s) {
  if (s.argc >= 1 && strcasecmp(s.words[1], "ALL") == 0) {
    s.epsv_all = true;
    return ftp_reply(s, kFtpOk);
  }
  bool on_ipv6 = control_on_ipv6(s);
  int own = on_ipv6 ? kProtocolIpv6 : kProtocolIpv4;
  int protocol = s.argc >= 1 ? atoi(s.words[1]) : own;
  if (protocol != kProtocolIpv4 && protocol != kProtocolIpv6) return ftp_reply(s, kFtpBadProtocol);
  if (protocol != own) return ftp_reply(s, kFtpBadProtocol, on_ipv6 ? kFtpUseIpv6 : kFtpUseIpv4);
  open_passive(s, on_ipv6 ? AF_INET6 : AF_INET, kFtpExtPassive);
}

int ftp_data_open(FtpSession& s, ConnectionStream& stream, const char* caller) {
  bool ready = s.data && (s.passive || s.data->connect(kFtpDataWaitTicks));
  if (!ready) {
    ftp_data_drop(s);
    ftp_reply(s, kFtpNoData);
    return 0;
  }
  ftp_reply(s, kFtpOpening);
  stream.attach(s.data, nullptr);
  s.data = nullptr;
  s.passive = false;
  // The data comes or goes at the client's pace: meanwhile the session
  // holds its slot as one between commands does, so a host's transfers
  // that it never feeds or reads give their slots up, all but its last.
  idle_slot_receiving(s.client);
  if (!(s.flags & kFtpDataTls) || stream.upgrade_ssl23(0)) return 1;
  fprintf(stderr, "%s(): upgrade_ssl23() failed\n", caller);
  ftp_reply(s, kFtpAborted);
  return 0;
}
