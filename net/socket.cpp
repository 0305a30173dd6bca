// Socket records and their operations: opening, binding, connecting, the
// waiting reads and writes, graceful close, UNIX, packet and multicast
// sockets, and netlink reception.
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/flash.h"
#include "core/host_param.h"
#include "net/idle_slots.h"
#include "net/if.h"
#include "net/rxpool.h"
#include "net/security/tls.h"
#include "net/utils.h"
#include "platform/paths.h"

namespace {

// Size of a sockaddr_ll: 2 + 2 + 4 + 2 + 1 + 1 bytes of fields and 8 of hardware address make 20.
constexpr int kPacketAddrLen = 20;
constexpr int kAliveProbe = 4;
// All ones reads the same in both byte orders, so join_multicast can compare a group in network
// order with it directly.
constexpr uint32_t kBroadcastGroup = 0xffffffff;

// Send without raising SIGPIPE; descriptors that are not sockets (devices
// opened through open_file) take a plain write.
ssize_t write_some(int fd, const void* data, size_t n, int flags = 0) {
  ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL | flags);
  // The flags have no meaning for a plain write and are dropped here, so MSG_MORE has no effect on
  // a device descriptor.
  if (r < 0 && errno == ENOTSOCK) r = ::write(fd, data, n);
  return r;
}

ssize_t op_write(Socket* s, const void* data, int n) { return write_some(s->fd, data, n); }

// MSG_MORE tells the kernel that more follows, so it may hold back a last partial segment; the
// shutdown that comes after write_final can then put the end of the stream in the same packet.
ssize_t op_write_more(Socket* s, const void* data, int n) { return write_some(s->fd, data, n, MSG_MORE); }

// The destination is `remote`, which recvfrom overwrites with each sender's address. On an
// unconnected socket a sendto right after a recvfrom therefore answers that sender; another
// receive in between redirects it.
ssize_t op_sendto(Socket* s, const void* data, int n) {
  if (s->connected) return write_some(s->fd, data, n);
  return ::sendto(s->fd, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s->remote),
                  s->remote_len);
}

// The link-level destination is taken from `local`, not `remote`: bind_packet stores the interface
// index and hardware address there, so it must have run first.
ssize_t op_send_link(Socket* s, const void* data, int n) {
  return ::sendto(s->fd, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s->local),
                  kPacketAddrLen);
}

// An interrupted call counts as "nothing yet", so callers wait and try again instead of reporting
// an error. It reads errno, so it must be asked before another call can change it.
bool would_block(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// Gives the storage back first and then resets all the fields; the other way round the pointer to
// the storage would be lost before its release.
void buffer_clear(IoBuffer* b) {
  b->release();
  *b = IoBuffer{};
}

// Extra events already pending end a read before it starts.
bool extra_pending(uint32_t* extra) {
  // Zero as well as null means the caller waits for no extra events.
  if (!extra || !*extra) return false;
  uint32_t hit = task_poll(*extra);
  if (!hit) return false;
  *extra = hit;
  return true;
}

// Tells how much can be read without blocking; -1 covers a closed descriptor as well as one that
// does not support the request.
int pending_bytes(int fd) {
  int n = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &n) < 0) return -1;
  return n;
}

// Turns the system's 0 for success into the 1 that the Socket methods return, so that calls can be
// chained with && or tested with !.
int set_int_option(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 1 : 0;
}

}  // namespace

Socket::Socket() : if_name(net_active_if()) {}

// A socket whose write side was shut down closes normally; one deleted without that is reset,
// which is how start_connection turns a client away when no task can be created. To close quietly,
// go through socket_free, which leaves no descriptor for this code to find.
Socket::~Socket() {
  link.unlink();
  if (fd >= 0) {
    if (shut & kShutWrite) close(0, 0);
    else close(1, 0);  // abortive: resets the connection
  }
  state = kSockPlain;
  connected = 0;
  owner = -1;
}

// Falls back to IPv4 when the kernel gives no IPv6 socket, so `family` may differ from what was
// asked for; later steps must go by the member, as bind and set_dual_stack do. A descriptor
// already held would be overwritten without being closed.
int Socket::open(int fam, int typ, int protocol) {
  int s = ::socket(fam, typ, protocol);
  if (s < 0 && fam == AF_INET6) {
    fam = AF_INET;
    s = ::socket(fam, typ, protocol);
  }
  if (s < 0) return 0;
  fd = s;
  family = fam;
  type = typ;
  // A fresh descriptor has both directions open; marks left from an earlier one would make receive
  // report a close at once.
  shut = 0;
  return 1;
}

int Socket::set_reuseaddr() { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

int Socket::set_broadcast() { return set_int_option(fd, SOL_SOCKET, SO_BROADCAST, 1); }

int Socket::set_nonblocking() {
  // The present flags are read first because F_SETFL replaces the whole set; the others must
  // survive.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 1 : 0;
}

// The kernel converts the seconds into a number of handshake retransmissions, so the delay is
// approximate.
int Socket::set_data_first(int seconds) { return set_int_option(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, seconds); }

// Must run before bind, since the kernel refuses to change IPV6_V6ONLY on a bound socket. An IPv4
// socket, including one open() fell back to, has nothing to set and counts as success.
int Socket::set_dual_stack() {
  return family == AF_INET6 ? set_int_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0) : 1;
}

void Socket::set_peer_addr(const struct sockaddr* address, socklen_t length) {
  // Clips an oversized length so the copy stays inside `remote`; the memset clears what an
  // earlier, longer address left behind.
  if (length > sizeof remote) length = sizeof remote;
  memset(&remote, 0, sizeof remote);
  memcpy(&remote, address, length);
  remote_len = length;
}

int Socket::set_peer(HostParam* host, int p) {
  host_resolve(host);
  if (host->ipv6) {
    // The port goes into a copy, so the shared host record keeps its address unchanged for other
    // users.
    sockaddr_in6 peer = host->addr6;
    peer.sin6_port = htons(static_cast<uint16_t>(p));
    set_peer_addr(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return 1;
  }
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  memcpy(&peer.sin_addr, host->ipv4, sizeof host->ipv4);
  if (peer.sin_addr.s_addr == 0) return 0;
  peer.sin_port = htons(static_cast<uint16_t>(p));
  set_peer_addr(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  return 1;
}

// For IPv6 `any` plays no part: the address stays all zeros, which accepts on every address,
// unless the link-local case below fills it in. For IPv4, `any` 0 binds to the device's own
// address only.
int Socket::bind(int p, int any, const struct sockaddr* reference) {
  port = p;
  memset(&local, 0, sizeof local);
  if (family == AF_INET6) {
    auto* l6 = reinterpret_cast<sockaddr_in6*>(&local);
    const auto* r6 = reinterpret_cast<const sockaddr_in6*>(&remote);
    if (reference && reference->sa_family == AF_INET6 && remote.ss_family == AF_INET6 &&
        IN6_IS_ADDR_LINKLOCAL(&r6->sin6_addr)) {
      // A link-local address is valid only together with its interface, so the whole reference is
      // copied, scope included. This needs set_peer_addr or set_peer to have stored the peer
      // beforehand; family and port are then set again below.
      memcpy(l6, reference, sizeof *l6);
    }
    l6->sin6_family = AF_INET6;
    l6->sin6_port = htons(static_cast<uint16_t>(p));
    local_len = sizeof(sockaddr_in6);
  } else {
    auto* l4 = reinterpret_cast<sockaddr_in*>(&local);
    l4->sin_family = AF_INET;
    l4->sin_addr.s_addr = any ? INADDR_ANY : net_ipv4_addr();
    l4->sin_port = htons(static_cast<uint16_t>(p));
    local_len = sizeof(sockaddr_in);
  }
  // Has to precede the bind to have an effect on it. It lets a service take its port again while
  // old connections on it are still winding down.
  set_reuseaddr();
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), local_len) < 0) return 0;
  local_len = sizeof local;
  // Reads back what the kernel assigned: after a bind to port 0, `local` holds the chosen port
  // while the member `port` stays 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len);
  return 1;
}

int Socket::listen(int backlog) {
  // Other socket types have no listen step; for them only the state changes.
  if ((family == AF_INET || family == AF_INET6) && type == SOCK_STREAM) {
    if (::listen(fd, backlog) < 0) return 0;
  }
  state = kSockListening;
  return 1;
}

// The peer's address comes with the connection (the storage fits IPv6),
// and the descriptor is born non-blocking: no further calls per accept.
int Socket::accept(int listen_fd) {
  // The kernel reads this as the room available and overwrites it with the address length, so it
  // is set before each call.
  remote_len = sizeof remote;
  int s = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&remote), &remote_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s < 0) return 0;
  fd = s;
  // A client reached the running firmware: it is good to keep (once a run).
  boot_status_confirm();
  // On a dual-stack listener an IPv4 client also shows up as AF_INET6, with a mapped address. The
  // member `port` is not set here; accept_one copies it from the listener.
  family = remote.ss_family;
  type = SOCK_STREAM;
  shut = 0;
  return 1;
}

// Asks the kernel only when no address is known yet, as after accept or connect, and keeps the
// answer for later calls. Null means the address could not be found.
const sockaddr* Socket::local_address() {
  if (local_len == 0 && fd >= 0) {
    socklen_t n = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) == 0) local_len = n;
  }
  return local_len ? reinterpret_cast<const sockaddr*>(&local) : nullptr;
}

// Within a task a TCP connect is repeated until it succeeds, fails or runs out of time; timeout 0
// waits without limit. This relies on a non-blocking descriptor, as a blocking one would hold up
// every task. Other socket types, a negative timeout and callers outside a task get a single
// attempt, which on a non-blocking socket can return 0 with the connection still under way.
int Socket::connect(Ticks timeout) {
  bool tcp = (family == AF_INET || family == AF_INET6) && type == SOCK_STREAM;
  if (tcp && task_self() >= 0 && timeout >= 0) {
    Ticks start = ticks_now();
    remote_len = remote.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    for (;;) {
      // EISCONN is the usual good outcome of a later round: the handshake finished during the
      // wait.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), remote_len) == 0 || errno == EISCONN) {
        connected = 1;
        return 1;
      }
      if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR) return 0;
      Ticks left = 0;
      if (timeout > 0) {
        // Recomputed from the start each round, so repeated wake-ups cannot stretch the total
        // time.
        left = start + timeout - ticks_now();
        if (left <= 0) return 0;
      }
      // Writable means the handshake ended; the next connect() tells how.
      if (wait_fd(true, left, 0, nullptr) < 0) return 0;
    }
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), remote_len) < 0) return 0;
  connected = 1;
  return 1;
}

int Socket::open_file(const char* path, int flags) {
  // Refuses to replace a descriptor already held, which would leak it.
  if (fd >= 0) return 0;
  open_flags = flags;
  fd = ::open(path, flags);
  if (fd >= 0) connected = 1;
  return connected;
}

// A read that waits without limit on a connection asks the peer's system,
// once the connection has been quiet for a while, whether the peer is
// still there: a host that vanished mid-job (power, cable, sleep) would
// otherwise hold the wait, and the printer behind it, until a restart. A
// live peer answers for its silent program, which keeps its wait.
constexpr Ticks kPeerQuietTicks = 10 * kTicksPerSecond;
// With these three values a vanished host is given up after 6 unanswered probes 10 seconds apart,
// about a minute after the first probe. The connection then fails and the wait ends with an error
// or close event.
constexpr int kPeerProbeIdleSeconds = 10;
constexpr int kPeerProbeIntervalSeconds = 10;
constexpr int kPeerProbes = 6;

void Socket::watch_peer() {
  // Set once so that later unlimited reads skip the quiet check and go straight into the long
  // wait.
  peer_watched = 1;
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, kPeerProbeIdleSeconds);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, kPeerProbeIntervalSeconds);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, kPeerProbes);
}

// A wait for room to send that lasts this long finds a peer that takes
// nothing: meanwhile the connection is stalled (TcpSocket::stalled).
constexpr Ticks kSendStallTicks = kTicksPerSecond / 2;

// Splits a long wait in two so that the stall becomes visible after half a second. The total stays
// the same: the second part gets the timeout less kSendStallTicks, or 0, no limit, when there was
// none. A timeout no longer than the stall time needs no split and never marks the connection.
uint32_t Socket::wait_for_room(Ticks timeout, uint32_t events) {
  if (timeout > 0 && timeout <= kSendStallTicks) return task_wait(events, timeout);
  uint32_t got = task_wait(events, kSendStallTicks);
  if (got != EV_TIMEOUT) return got;
  set_stalled(true);
  got = task_wait(events, timeout > 0 ? timeout - kSendStallTicks : 0);
  // Cleared on every outcome, because the flag describes only a wait in progress.
  set_stalled(false);
  return got;
}

void TcpSocket::set_stalled(bool on) {
  stalled = on;
  // `holder` is linked only for connections of a service that yields idle slots (see
  // start_connection); for others nobody needs to be told.
  if (on && holder.linked()) idle_slot_stalled();
}

// The single place where socket operations sleep. Returns 1 when the descriptor is worth trying
// again, 0 for an extra event or a caller outside a task, and a negative code for timeout, close
// or error. Timeout 0 means no limit. A result of 1 is only a hint: callers repeat their system
// call and come back here if it would still block.
int Socket::wait_fd(bool for_write, Ticks timeout, uint32_t extra_mask, uint32_t* extra) {
  if (task_self() < 0) return 0;  // outside a task nothing waits
  if (for_write) socket_manager.set_writefds(fd);
  else socket_manager.set_readfds(fd);
  // Only an unlimited read on a stream connection that is not yet watched qualifies; a read with a
  // timeout ends by itself.
  bool quiet_check = !for_write && timeout == 0 && !peer_watched && type == SOCK_STREAM &&
                     (family == AF_INET || family == AF_INET6);
  uint32_t got = for_write ? wait_for_room(timeout, kFdWaitEvents | extra_mask)
                           : task_wait(kFdWaitEvents | extra_mask, quiet_check ? kPeerQuietTicks : timeout);
  if (quiet_check && got == EV_TIMEOUT) {
    watch_peer();
    // The first timeout was internal and must not reach the caller, who asked for no limit; the
    // wait goes on with keepalive now running.
    got = task_wait(kFdWaitEvents | extra_mask, 0);
  }
  if (for_write) socket_manager.clr_writefds(fd);
  else socket_manager.clr_readfds(fd);
  // Extra events win over the descriptor's own. Data that arrived at the same moment stays in the
  // kernel for the next read.
  uint32_t arrived = got & extra_mask;
  if (arrived) {
    if (extra) *extra = arrived;
    return 0;
  }
  if (got == EV_FD) return 1;
  if (got & EV_FD_ERROR) return kSockIoError;
  if (got & EV_FD_CLOSED) return kSockClosed;
  if (got & EV_TIMEOUT) return kSockTimedOut;
  return 0;
}

// Side 0 is the read side, anything else the write side. Both are remembered in `shut`, so
// repeated calls do nothing more, and the destructor uses the write mark to choose between a
// normal close and a reset.
int Socket::shutdown(int side, int drain) {
  if (fd < 0) return 0;
  socket_manager.clr_readfds(fd);
  socket_manager.clr_writefds(fd);
  // Past the peer's end of data nothing is left to read or discard.
  if (side == 0) {
    if (!(shut & (kShutRead | kShutPeer))) ::shutdown(fd, SHUT_RD);
    shut |= kShutRead;
    return 1;
  }
  if (shut & kShutWrite) return 1;
  shut |= kShutWrite;
  ::shutdown(fd, SHUT_WR);
  // Draining is pointless once the peer has ended, and a connection whose read already timed out
  // would most likely cost the full drain time again. Outside a task there is no way to wait.
  if (!drain || task_self() < 0 || state == kSockTimedOutState || (shut & kShutPeer)) return 1;
  return drain_input();
}

// Discard what the peer still sends so the close does not reset the
// connection under data it has not read yet. Bounded in time: a peer that
// keeps sending or never closes cannot hold the task. What is read is
// thrown away, so every task may share one buffer.
int Socket::drain_input() {
  // Static to keep the chunk off the small task stacks.
  static uint8_t discard[kDrainChunk];
  Ticks deadline = ticks_now() + kDrainTimeout;
  for (;;) {
    Ticks left = deadline - ticks_now();
    if (left <= 0) break;
    ssize_t n = ::read(fd, discard, sizeof discard);
    if (n > 0) {
      // Lets other tasks run between chunks, since a fast sender would otherwise keep this loop
      // busy until the deadline.
      task_yield();
      continue;
    }
    if (n == 0) shut |= kShutPeer;  // nothing left to shut on the read side
    if (n == 0 || !would_block(errno)) break;
    if (wait_fd(false, left, 0, nullptr) != 1) break;
  }
  return 1;
}

int Socket::disconnect() {
  if (fd < 0) return 0;
  // The write side goes first, so the peer sees the end and can finish while its remaining data is
  // drained; shutting the read side first would leave nothing to drain.
  if (!shutdown(1, 1)) return 0;
  return shutdown(0, 0);
}

// close(1, 0) discards unsent data and resets the connection; close(0, 0) leaves the kernel to
// deliver what is queued. It is harmless on a socket that is already closed.
int Socket::close(int linger_on, int linger_seconds) {
  if (fd >= 0) {
    socket_manager.clr_readfds(fd);
    socket_manager.clr_writefds(fd);
    // The poller must drop the number before the system closes it: the next socket opened may get
    // the same number and would inherit stale state.
    socket_manager.fd_forget(fd);
    if (linger_on) {
      struct linger l = {linger_on, linger_seconds};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  }
  fd = -1;
  connected = 0;
  return 1;
}

// The read of receive and read_buffer: a pool buffer (the heap when the
// pool is used up), one read, and the wait when nothing came. For a connection (receive) a
// zero-byte read is the peer's close and a timeout marks the socket; for a
// device descriptor (read_buffer) it only means no data yet.
int Socket::read_pending(IoBuffer* out, Ticks timeout, uint32_t* extra, bool connection) {
  buffer_clear(out);
  if (extra_pending(extra)) return 0;
  if (connection && (shut & kShutPeer)) return kSockClosed;
  // The error read_ahead met after good data is delivered now, once, with errno restored for the
  // caller.
  if (connection && ahead_error_) {
    errno = ahead_error_;
    ahead_error_ = 0;
    return kSockIoError;
  }
  uint32_t mask = extra ? *extra : 0;
  for (;;) {
    if (!rxpool_get(out) && !out->alloc(kReadMax)) return 0;
    ssize_t n = ::read(fd, out->base, static_cast<size_t>(out->capacity));
    if (n > 0) {
      if (connection) {
        net_activity_led();
        // For example, 1000 bytes read into a 4096-byte buffer leave room for 3096 more, which are
        // appended straight after them. A full buffer leaves no room and skips the second read.
        n += read_ahead(out->base + n, out->capacity - static_cast<int>(n));
      }
      out->length = static_cast<int32_t>(n);
      return static_cast<int>(n);
    }
    // Saved before the buffer is released, which may itself change errno.
    int err = errno;
    // Released before waiting, so an idle connection does not hold a pool buffer that a busy one
    // could use.
    buffer_clear(out);
    if (n == 0 && connection) {
      shut |= kShutPeer;
      return kSockClosed;
    }
    if (n < 0 && !would_block(err)) return kSockIoError;
    int w = wait_fd(false, timeout, mask, extra);
    if (w == kSockTimedOut && connection) state = kSockTimedOutState;
    if (w != 1) return w;
  }
}

// A read that did not fill the buffer reads once more: a client that sent
// its last data and closed is then known to have ended with that data (a
// job's trailer can go out with it), and what came meanwhile joins the
// buffer. The end or an error found here is the next receive's result.
int Socket::read_ahead(uint8_t* to, int room) {
  if (room <= 0 || !reads_ahead) return 0;
  ssize_t n = ::read(fd, to, static_cast<size_t>(room));
  if (n > 0) return static_cast<int>(n);
  if (n == 0) shut |= kShutPeer;
  else if (!would_block(errno)) ahead_error_ = errno;
  return 0;
}

int Socket::read_buffer(IoBuffer* out, Ticks timeout, uint32_t* extra) {
  return read_pending(out, timeout, extra, false);
}

int Socket::receive(IoBuffer* out, Ticks timeout, uint32_t* extra) {
  return read_pending(out, timeout, extra, true);
}

// Reads into the caller's own memory and takes no more than is already there, so it does not block
// even on a blocking descriptor. It neither keeps the peer's end in `shut` nor looks at it, unlike
// receive.
int Socket::read(void* buffer, int size, Ticks timeout, uint32_t* extra) {
  uint32_t mask = extra ? *extra : 0;
  for (;;) {
    int pending = pending_bytes(fd);
    if (pending < 0) return kSockIoError;
    if (pending > 0) {
      ssize_t n = ::read(fd, buffer, pending < size ? pending : size);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && !would_block(errno)) return kSockIoError;
    }
    int w = wait_fd(false, timeout, mask, extra);
    if (w != 1) return w;
  }
}

// Makes one read attempt. If nothing is there it waits once and then returns kSockFailed even when
// data has come, so the caller is expected to call again; an extra event is found in *extra.
int Socket::read_packet(IoBuffer* out, Ticks timeout, uint32_t* extra) {
  buffer_clear(out);
  if (!out->alloc(kDatagramSize)) return 0;
  ssize_t n = ::read(fd, out->base, kDatagramSize);
  if (n >= 0) {
    out->length = static_cast<int32_t>(n);
    return static_cast<int>(n);
  }
  buffer_clear(out);
  wait_fd(false, timeout, extra ? *extra : 0, extra);
  return kSockFailed;
}

// Receives one datagram into a fresh buffer and leaves its sender in `remote`, ready for sendto.
// Unlike read_pending it keeps the buffer across waits, so each way out without data has to clear
// it.
int Socket::recvfrom(IoBuffer* out, Ticks timeout, uint32_t* extra) {
  buffer_clear(out);
  if (extra_pending(extra)) return 0;
  uint32_t mask = extra ? *extra : 0;
  if (extra) *extra = 0;  // a 0 without an event (no buffer, no socket) says so
  if (!out->alloc(kDatagramSize)) return 0;
  for (;;) {
    // Checked each round because the descriptor may be closed by someone else while this task
    // waits.
    if (fd < 0) {
      buffer_clear(out);
      return 0;
    }
    ssize_t n;
    if (connected) {
      n = ::read(fd, out->base, kDatagramSize);
    } else {
      remote_len = sizeof remote;
      n = ::recvfrom(fd, out->base, kDatagramSize, 0, reinterpret_cast<sockaddr*>(&remote),
                     &remote_len);
    }
    if (n > 0) {
      const auto* from = reinterpret_cast<const sockaddr_in*>(&remote);
      uint32_t own = net_ipv4_addr();
      // The device's own broadcasts come back to it: skip them.
      if (!connected && remote.ss_family == AF_INET && own && from->sin_addr.s_addr == own) continue;
      net_activity_led();
      out->length = static_cast<int32_t>(n);
      return static_cast<int>(n);
    }
    if (n == 0) {
      buffer_clear(out);
      return kSockClosed;
    }
    if (!would_block(errno)) {
      buffer_clear(out);
      return kSockIoError;
    }
    int w = wait_fd(false, timeout, mask, extra);
    if (w != 1) {
      buffer_clear(out);
      return w;
    }
  }
}

int Socket::peek(void* buffer, int size) {
  return static_cast<int>(::recv(fd, buffer, size, MSG_PEEK));
}

// What a read would find, without taking it: 1 data, 0 the end or an
// error, -1 nothing yet.
int Socket::input_state() {
  // A few bytes are enough: only the kind of result counts, and MSG_PEEK leaves them queued for
  // the real read.
  uint8_t probe[kAliveProbe];
  ssize_t n = ::recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 1;
  return n == 0 || !would_block(errno) ? 0 : -1;
}

// Unread data counts as alive, and so does a silent peer when the timeout ends; 0 means the end,
// an error or a failed wait. Events in wake_mask end the wait early with 1 and are reported
// through `woke`.
int Socket::is_alive(Ticks timeout, uint32_t wake_mask, uint32_t* woke) {
  for (;;) {
    int state = input_state();
    if (state >= 0) return state;
    if (task_self() < 0) return 1;  // nothing to read, and no way to wait
    uint32_t extra = 0;
    int w = wait_fd(false, timeout, wake_mask, &extra);
    if (extra) {
      if (woke) *woke = extra;
      return 1;
    }
    if (w == kSockTimedOut) return 1;
    if (w != 1) return 0;
  }
}

// The loop behind all the sending methods; `op` does one system call. It goes on until everything
// is out, the deadline passes or an extra event ends a wait. A timeout or error returns its code
// instead of the count, so the caller cannot tell how much went out and must not simply resend.
// Timeout 0 waits without limit.
int Socket::send_with(ssize_t (*op)(Socket*, const void*, int), const void* data, int length,
                      int no_wait, Ticks timeout, uint32_t* extra) {
  uint32_t mask = extra ? *extra : 0;
  // Cleared so that afterwards a non-zero value proves an event cut the send short.
  if (extra) *extra = 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // One deadline covers the whole send: with a timeout of 500 ticks and 200 already spent, the
  // next wait gets at most 300.
  Ticks deadline = timeout > 0 ? ticks_now() + timeout : 0;
  int sum = 0;
  while (sum < length) {
    ssize_t n = op(this, p + sum, length - sum);
    if (n > 0) {
      sum += static_cast<int>(n);
      continue;
    }
    if (n < 0 && !would_block(errno)) return kSockIoError;
    if (no_wait) return sum;
    Ticks left = 0;
    if (deadline) {
      left = deadline - ticks_now();
      if (left <= 0) return kSockTimedOut;
    }
    int w = wait_fd(true, left, mask, extra);
    if (w == 0) return sum;  // an extra event, or outside a task: what went out
    if (w < 0) return w;
  }
  return sum;
}

int Socket::write(const void* data, int length, int no_wait, Ticks timeout, uint32_t* extra) {
  return send_with(op_write, data, length, no_wait, timeout, extra);
}

// For the last data before a shutdown; the kernel may hold the tail until the stream is ended, so
// that must follow soon.
int Socket::write_final(const void* data, int length, Ticks timeout) {
  return send_with(op_write_more, data, length, 0, timeout, nullptr);
}

int Socket::sendto(const void* data, int length, int no_wait) {
  return send_with(op_sendto, data, length, no_wait, kWriteTimeout, nullptr);
}

int Socket::send_link(const void* data, int length, int no_wait) {
  return send_with(op_send_link, data, length, no_wait, kWriteTimeout, nullptr);
}

int Socket::writev(const struct iovec* vector, int count) {
  return static_cast<int>(::writev(fd, vector, count));
}

TcpSocket::~TcpSocket() = default;

// Moves what has arrived on this connection to out_fd inside the kernel, one chunk per call. A
// return of 0 means nothing moved this time, and the caller comes back.
int TcpSocket::sendfile_to(int out_fd, Ticks timeout, uint32_t* extra) {
  if (extra_pending(extra)) return 0;
  uint32_t mask = extra ? *extra : 0;
  for (;;) {
    int pending = pending_bytes(fd);
    if (pending < 0) return kSockIoError;
    if (pending == 0) {
      if (!is_alive(1)) return kSockClosed;
      if (timeout == 0) return 0;
      // Measured from the last data moved, not from this call: with last_activity 5000 and timeout
      // 2000, tick 7000 still returns 0 and tick 7001 times out.
      return last_activity + timeout < ticks_now() ? kSockTimedOut : 0;
    }
    ssize_t n = ::sendfile(out_fd, fd, nullptr, pending < kSendfileChunk ? pending : kSendfileChunk);
    if (n > 0) {
      net_activity_led();
      last_activity = ticks_now();
      return static_cast<int>(n);
    }
    if (n == 0) return kSockClosed;
    if (!would_block(errno)) return kSockIoError;
    // Here the output is what blocks, as input is known to be pending, so the wait is on out_fd.
    socket_manager.set_writefds(out_fd);
    uint32_t got = task_wait(EV_SOCK_WRITABLE | mask, timeout);
    socket_manager.clr_writefds(out_fd);
    if (got & mask) {
      if (extra) *extra = got & mask;
      return 0;
    }
    if (got == EV_SOCK_WRITABLE) continue;
    return (got & EV_TIMEOUT) ? kSockTimedOut : 0;
  }
}

// Reads a reply such as "220-hello", "220 ready" and returns 220: the first line has '-' after its
// digits and is passed over, the second ends the reply. `pending` carries unread bytes from one
// call to the next, so the same buffer must be used throughout a session. `line` receives the text
// of the final line and is valid only when a code is returned.
int Socket::read_reply_code(IoBuffer* pending, Ticks timeout, TlsSession* tls, char* line, int line_size) {
  char head[4];  // the current line's first bytes: the code and what follows it
  int seen = 0;  // bytes of the current line so far, its CRs left out
  int copied = 0;
  for (;;) {
    if (pending->length <= 0) {
      int n = tls ? ssl_recv(tls, pending, timeout, nullptr) : receive(pending, timeout, nullptr);
      if (n <= 0) return n == kSockTimedOut ? kSockTimedOut : kSockFailed;
      continue;
    }
    uint8_t c = *pending->cursor++;
    --pending->length;
    if (c == '\r') continue;
    if (c != '\n') {
      // Longer lines are counted on but only four bytes matter for recognising the code.
      if (seen < 4) head[seen] = static_cast<char>(c);
      if (line && copied < line_size - 1) line[copied++] = static_cast<char>(c);
      ++seen;
      continue;
    }
    // A line of three digits and anything but '-' after them ends the reply;
    // the bytes after it stay for the next reply.
    bool code = seen >= 3 && isdigit(static_cast<unsigned char>(head[0])) &&
                isdigit(static_cast<unsigned char>(head[1])) && isdigit(static_cast<unsigned char>(head[2]));
    // The length test comes first: with a bare "250" there is no fourth byte, and head[3] would be
    // left from an earlier line.
    if (code && (seen == 3 || head[3] != '-')) {
      if (line && line_size > 0) line[copied] = '\0';
      if (pending->length <= 0) buffer_clear(pending);
      // Digits to number: '2', '5', '0' give 2 * 100 + 5 * 10 + 0 = 250.
      return (head[0] - '0') * 100 + (head[1] - '0') * 10 + (head[2] - '0');
    }
    seen = 0;
    copied = 0;
  }
}

int Socket::bind_unix(const char* path) {
  // Counts calls, so that with the process id each unnamed socket of this process gets a name of
  // its own.
  static int counter;
  int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  fd = s;
  family = AF_UNIX;
  type = SOCK_DGRAM;
  ++counter;
  char name[sizeof(sockaddr_un::sun_path)];
  const char* chosen = path;
  if (!chosen) {
    char own[64];
    snprintf(own, sizeof own, "/var/unixsock_%d-%d", static_cast<int>(getpid()), counter);
    PlatformPath mapped(own);
    // A mapped name that does not fit becomes empty, which the length check below rejects; a
    // cut-off name could hit the wrong file.
    if (snprintf(name, sizeof name, "%s", mapped.c_str()) >= static_cast<int>(sizeof name)) name[0] = '\0';
    chosen = name;
  }
  size_t len = strlen(chosen);
  // Strictly less, so the terminator copied with the name still fits.
  if (len > 0 && len < sizeof(sockaddr_un::sun_path)) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, chosen, len + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        memcpy(&local, &addr, sizeof addr);
        local_len = sizeof addr;
        return 1;
      }
      // Only a name in use is worth a second try, after the file is removed. This also takes the
      // name from a socket still using it, so a path must belong to one socket at a time.
      if (attempt > 0 || errno != EADDRINUSE) break;
      ::unlink(chosen);  // left over from an earlier run
    }
  }
  ::close(fd);
  fd = -1;
  return 0;
}

int Socket::connect_unix(const char* path) {
  size_t len = strlen(path);
  if (len > static_cast<size_t>(kUnixPathMax)) return 0;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, len + 1);
  set_peer_addr(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return 0;
  connected = 1;
  return 1;
}

// Ties the socket to one interface and keeps hwaddr in `local`, where send_link finds its
// destination.
int Socket::bind_packet(int index, const uint8_t* hwaddr) {
  sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(0x0800);
  ll.sll_ifindex = index;
  ll.sll_halen = 6;
  memcpy(ll.sll_addr, hwaddr, 6);
  memset(&local, 0, sizeof local);
  memcpy(&local, &ll, sizeof ll);
  local_len = kPacketAddrLen;
  return ::bind(fd, reinterpret_cast<sockaddr*>(&ll), kPacketAddrLen) == 0 ? 1 : 0;
}

int Socket::if_index() { return if_get_index(if_name); }

int Socket::set_multicast_ttl(int value) {
  // The option takes a single byte, so a value above 255 loses its upper bits.
  uint8_t ttl = static_cast<uint8_t>(value);
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 ? 1 : 0;
}

// Groups are in network byte order; `group` must not be null, `group2` may be. The broadcast
// address as group means a plain broadcast socket with no membership. On failure the socket may be
// half set up, and the caller should free it.
int Socket::join_multicast(int p, const uint32_t* group, const uint32_t* group2, int dont_route) {
  port = p;
  sockaddr_in ifaddr = {};
  if_get_addr(fd, if_name, reinterpret_cast<sockaddr*>(&ifaddr));
  auto* l4 = reinterpret_cast<sockaddr_in*>(&local);
  memset(&local, 0, sizeof local);
  l4->sin_family = AF_INET;
  l4->sin_addr = ifaddr.sin_addr;
  l4->sin_port = htons(static_cast<uint16_t>(p));
  local_len = sizeof(sockaddr_in);
  bool broadcast = *group == kBroadcastGroup;
  set_reuseaddr();
  // One hop keeps the datagrams on the local network.
  set_multicast_ttl(1);
  if (!broadcast) set_int_option(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 0);
  if (dont_route) set_int_option(fd, SOL_SOCKET, SO_DONTROUTE, dont_route);

  // Bound to any address: a socket bound to the interface's own address would not be given
  // datagrams sent to a group or to broadcast.
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(p));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0) return 0;
  if (!broadcast) {
    for (const uint32_t* g : {group, group2}) {
      if (!g) continue;
      ip_mreqn req = {};
      req.imr_multiaddr.s_addr = *g;
      req.imr_address = ifaddr.sin_addr;
      if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) < 0) return 0;
    }
  }
  local_len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len);
  return 1;
}

// With broadcast set, `any` is not used, as join_multicast binds to all addresses. Sending to the
// broadcast address additionally needs set_broadcast.
int Socket::bind_udp(int p, int broadcast, int dont_route, int any) {
  if (broadcast) {
    uint32_t all = kBroadcastGroup;
    return join_multicast(p, &all, nullptr, dont_route);
  }
  return bind(p, any, nullptr);
}

bool Socket::peer_ipv4(uint32_t* out) const {
  return sockaddr_ipv4(reinterpret_cast<const sockaddr*>(&remote), out);
}

// True only when the connection is gone altogether, by reset or timeout for instance. A peer that
// merely finished sending does not count; peer_hung_up covers that. If the state cannot be read
// the answer is 0.
int Socket::peer_closed() {
  if (fd < 0) return 1;
  tcp_info info = {};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) < 0) return 0;
  return info.tcpi_state == TCP_CLOSE ? 1 : 0;
}

bool Socket::peer_hung_up() const {
  if (fd < 0 || peer_ended()) return true;
  // With timeout 0 the poll returns at once. POLLRDHUP shows the peer's end even while unread data
  // is still queued ahead of it, which a peek could not.
  pollfd p = {fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void socket_free(Socket* socket) {
  if (!socket) return;
  // Closing here first leaves the destructor no descriptor, so it does not reset the connection.
  socket->close(0, 0);
  socket->link.unlink();
  delete socket;
}

void socket_wake_owner(int, int readable, void* data) {
  auto* s = static_cast<Socket*>(data);
  // A service's listener has no owning task, so there is nobody to wake.
  if (!s || s->owner < 0) return;
  task_post(s->owner, readable ? EV_SOCK_READABLE : EV_SOCK_WRITABLE);
}

// Each word is a small state: negative or without kWaitInterest it is left out, and kWaitReady is
// added when its side is ready. The flag is not cleared here, so the caller must clear it after
// use or the next call returns at once. Unlike the other waits, a timeout below 1 only polls.
int wait_read_write(int* first, int* second, Ticks timeout, uint32_t also) {
  struct Word {
    int* word;
    uint32_t events;
    bool takes_part() const { return *word >= 0 && (*word & kWaitInterest); }
  } words[2] = {{first, EV_SOCK_READABLE}, {second, EV_SOCK_WRITABLE | EV_PORT_DONE}};
  uint32_t mask = 0;
  int ready = 0;
  for (Word& w : words) {
    if (!w.takes_part()) continue;
    mask |= w.events;
    if (task_poll(w.events)) *w.word |= kWaitReady;
    if (*w.word & kWaitReady) ++ready;
  }
  if (ready || timeout < 1 || !mask) return ready;
  uint32_t got = task_wait(mask | also, timeout);
  // The wait has consumed these events, so they are posted back for the caller to find; they do
  // not count as ready.
  if (got & also) task_post(task_self(), got & also);
  for (Word& w : words) {
    if (w.takes_part() && (got & w.events)) {
      *w.word |= kWaitReady;
      ++ready;
    }
  }
  return ready;
}

Socket* task_socket_open(int family, int type) {
  Socket* s = new (std::nothrow) Socket;
  if (!s) return nullptr;
  if (!s->open(family, type, 0) || !s->set_nonblocking()) {
    socket_free(s);
    return nullptr;
  }
  // The owner receives the readiness events, so the socket must be used by the task that opened
  // it.
  s->owner = task_self();
  socket_manager.link(s);
  return s;
}

Socket* multicast_socket_create(const uint32_t* group, const uint32_t* group2, int port,
                                const char*) {
  Socket* s = task_socket_open(AF_INET, SOCK_DGRAM);
  if (s && (!s->set_reuseaddr() || !s->join_multicast(port, group, group2, 1))) {
    socket_free(s);
    return nullptr;
  }
  return s;
}

NetlinkSocket::NetlinkSocket(NetlinkCallback cb) : on_message(cb) {
  owner = task_self();
  buffer = static_cast<uint8_t*>(malloc(kNetlinkBufferSize));
  // Size 0 records that the allocation failed.
  buffer_size = buffer ? kNetlinkBufferSize : 0;
}

NetlinkSocket::~NetlinkSocket() { free(buffer); }

int NetlinkSocket::bind_groups(uint32_t groups) {
  sockaddr_nl nl = {};
  nl.nl_family = AF_NETLINK;
  // The task's id serves as the netlink port id, which must be unique among sockets of the same
  // netlink protocol; a second such socket in one task could not bind.
  nl.nl_pid = static_cast<uint32_t>(owner);
  nl.nl_groups = groups;
  return ::bind(fd, reinterpret_cast<sockaddr*>(&nl), sizeof nl) == 0 ? 1 : 0;
}

// Takes one datagram, which may hold several messages, and hands each to on_message. Returns 0
// when they are handled; an error message or a negative answer from the callback stops with
// kNetlinkAbort and drops the rest.
int NetlinkSocket::receive() {
  sockaddr_nl source = {};
  iovec iov = {buffer, static_cast<size_t>(buffer_size)};
  msghdr msg = {};
  msg.msg_name = &source;
  msg.msg_namelen = sizeof source;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 1) {
    if (errno != EAGAIN) return kSockIoError;
    // Waits without limit and with no extra events, so only the socket itself can end it.
    wait_fd(false, 0, 0, nullptr);
    n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 1) return kSockIoError;
  }
  size_t left = static_cast<size_t>(n);
  const uint8_t* p = buffer;
  while (left >= sizeof(nlmsghdr)) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(p);
    // A length shorter than its own header would not advance properly, and one beyond the rest
    // would read past the received data.
    if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left) break;
    if (h->nlmsg_type == NLMSG_DONE) break;
    if (h->nlmsg_type == NLMSG_ERROR || !on_message) return kNetlinkAbort;
    if (on_message(reinterpret_cast<sockaddr*>(&source), h) < 0) return kNetlinkAbort;
    size_t step = NLMSG_ALIGN(h->nlmsg_len);
    // Messages start on 4-byte boundaries, but the last may lack its padding: with 18 bytes left
    // and a length of 18 the step is 20, and subtracting it would wrap the unsigned count.
    if (step >= left) break;
    p += step;
    left -= step;
  }
  return 0;
}
