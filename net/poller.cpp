// The one poller: interest sets, the socket list, and the wait of every
// main-loop turn that wakes the tasks waiting for their descriptors.
//
// The wait is an epoll set kept in step with the interest sets, so a wait
// costs what is ready rather than what is watched (a select over every
// listener and port on each turn cost more than a small job's own work).
// The set is brought up to date before each wait: new interest joins then,
// and interest that went away leaves then. A descriptor whose interest
// went away is checked at that point even when it is wanted again, for its
// number may have been closed and handed to another socket meanwhile; a
// socket's own close takes it out of the set without a call.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/select.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/html.h"
#include "core/textbuf.h"
#include "net/ipfilter.h"
#include "net/socket.h"
#include "net/utils.h"
#include "platform/clock.h"

SocketManager socket_manager;

namespace {

bool valid_fd(int fd) { return fd >= 0 && fd < kMaxPollFds; }

constexpr uint8_t kArmRead = 1;
constexpr uint8_t kArmWrite = 2;
constexpr uint8_t kArmBoth = kArmRead | kArmWrite;
constexpr uint8_t kArmCheck = 4;  // interest went away since the last wait
constexpr int kEventsPerWait = 64;
constexpr int kFullPortsLooked = 64;  // more ports than the services use
// A client's first data follows its handshake closely (its last handshake
// segment and its data leave back to back), so the wait polls this long
// for a new connection's data rather than sleep: a sleep and a wake-up for
// it cost more. A client that stays silent costs this once.
constexpr int64_t kFirstDataPollNs = 50000;

uint32_t epoll_events_of(uint8_t arm) {
  return ((arm & kArmRead) ? EPOLLIN : 0u) | ((arm & kArmWrite) ? EPOLLOUT : 0u);
}

Socket* socket_of(Node* n) { return static_cast<Socket*>(n->data); }

}  // namespace

SocketManager::SocketManager() {
  FD_ZERO(&readfds_);
  FD_ZERO(&writefds_);
  sockets_.init_head();
  services_.init_head();
}

SocketManager::~SocketManager() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  while (!services_.empty()) services_.next->unlink();
  while (!sockets_.empty()) sockets_.next->unlink();
}

void SocketManager::set_readfds(int fd) {
  if (!valid_fd(fd)) return;
  FD_SET(fd, &readfds_);
  if (nfds_ < fd + 1) nfds_ = fd + 1;
}

void SocketManager::set_writefds(int fd) {
  if (!valid_fd(fd)) return;
  FD_SET(fd, &writefds_);
  if (nfds_ < fd + 1) nfds_ = fd + 1;
}

void SocketManager::lower_nfds() {
  while (nfds_ > 0 && !FD_ISSET(nfds_ - 1, &readfds_) && !FD_ISSET(nfds_ - 1, &writefds_)) --nfds_;
}

void SocketManager::clr_readfds(int fd) {
  if (fd < 0) {
    fprintf(stderr, "%s(%d) illegal call?! (%s)\n", "clr_readfds", fd, task_name(task_self()));
    return;
  }
  if (fd >= kMaxPollFds) return;
  FD_CLR(fd, &readfds_);
  if (armed_[fd] & kArmRead) armed_[fd] |= kArmCheck;
  if (fd + 1 == nfds_) lower_nfds();
}

void SocketManager::clr_writefds(int fd) {
  if (fd < 0) {
    fprintf(stderr, "%s(%d) illegal call?! (%s)\n", "clr_writefds", fd, task_name(task_self()));
    return;
  }
  if (fd >= kMaxPollFds) return;
  FD_CLR(fd, &writefds_);
  if (armed_[fd] & kArmWrite) armed_[fd] |= kArmCheck;
  if (fd + 1 == nfds_) lower_nfds();
}

void SocketManager::fd_forget(int fd) {
  if (valid_fd(fd)) armed_[fd] = 0;
}

// Bring the epoll set's entry for fd to `want`. A MOD that finds nothing
// (the number was closed and reused unseen) or an ADD that finds an entry
// turns into the other.
void SocketManager::arm(int fd, uint8_t want) {
  if (epoll_fd_ < 0) {
    armed_[fd] = 0;
    return;
  }
  epoll_event e = {};
  e.events = epoll_events_of(want);
  e.data.fd = fd;
  int op = want == 0 ? EPOLL_CTL_DEL : (armed_[fd] & kArmBoth) == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  int rc = epoll_ctl(epoll_fd_, op, fd, &e);
  if (rc < 0 && op == EPOLL_CTL_MOD && errno == ENOENT) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e);
  if (rc < 0 && op == EPOLL_CTL_ADD && errno == EEXIST) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &e);
  armed_[fd] = rc == 0 ? want : 0;
}

// The epoll set to what this wait watches: the interest sets with the
// extra descriptors; a full listener stays as it is.
void SocketManager::arm_all(const fd_set& r, const fd_set& w, const fd_set& full, int n) {
  int top = n > armed_top_ ? n : armed_top_;
  int highest = -1;
  for (int fd = 0; fd < top; ++fd) {
    uint8_t want = 0;
    if (fd < n) {
      if (FD_ISSET(fd, &r)) want |= kArmRead;
      if (FD_ISSET(fd, &w)) want |= kArmWrite;
      if (FD_ISSET(fd, &full)) want = (want & ~kArmRead) | (armed_[fd] & kArmRead);
    }
    if (want != armed_[fd]) arm(fd, want);  // a check flag always differs
    if (armed_[fd]) highest = fd;
  }
  armed_top_ = highest + 1;
}

void SocketManager::link(Socket* socket) { sockets_.append(&socket->link, socket); }

void SocketManager::unlink(Socket* socket) {
  if (socket->link.linked()) socket->link.unlink();
}

Socket* SocketManager::find(int fd) {
  for (Node* n = sockets_.next; n != &sockets_; n = n->next) {
    if (socket_of(n)->fd == fd) return socket_of(n);
  }
  return nullptr;
}

void SocketManager::handle_read(int fd) {
  for (Node* n = sockets_.next; n != &sockets_;) {
    Node* next = n->next;  // a callback may unlink this socket
    Socket* s = socket_of(n);
    if (s->fd == fd) {
      if (s->callback) {
        s->callback(fd, 1, s->callback_data);
      } else {
        if (s->owner >= 0) task_post(s->owner, EV_FD);
        else if (s->state == kSockListening) accept(s);
        return;
      }
    }
    n = next;
  }
}

void SocketManager::handle_write(int fd, int remaining) {
  for (Node* n = sockets_.next; n != &sockets_;) {
    Node* next = n->next;
    Socket* s = socket_of(n);
    if (s->fd == fd) {
      if (s->callback) s->callback(fd, 0, s->callback_data);
      else if (s->owner >= 0) task_post(s->owner, EV_FD);
      else fprintf(stderr, "%s:%d %p illegal call TCP_OK n:%d fd:%d?!\n", "poll", 776,
                   static_cast<void*>(s), remaining, fd);
    }
    n = next;
  }
}

// Listeners whose services are all full: a waiting backlog must not spin
// the loop, so such a listener leaves the wait once it shows a connection
// it cannot take. Until then it stays in (a service of one connection would
// otherwise leave and rejoin the wait with every job).
void SocketManager::find_full_listeners(fd_set* full) {
  FD_ZERO(full);
  int ports[kFullPortsLooked];
  int count = full_ports(ports, kFullPortsLooked);
  if (count == 0) return;
  for (Node* p = sockets_.next; p != &sockets_; p = p->next) {
    Socket* s = socket_of(p);
    // A listener a task owns (a passive data port, say) is that task's to
    // wait on; only the services' listeners have a connection limit.
    if (s->state != kSockListening || s->owner >= 0 || !valid_fd(s->fd)) continue;
    for (int i = 0; i < count; ++i) {
      if (ports[i] == s->port) FD_SET(s->fd, full);
    }
  }
}

void SocketManager::await_first_data(int fd) {
  first_data_fd_ = fd;
  first_data_until_ns_ = clock_monotonic_ns() + kFirstDataPollNs;
}

int SocketManager::wait_ready(epoll_event* events, int timeout_ms) {
  if (first_data_fd_ >= 0 && timeout_ms != 0) {
    while (clock_monotonic_ns() < first_data_until_ns_) {
      int ready = epoll_wait(epoll_fd_, events, kEventsPerWait, 0);
      if (ready != 0) return ready;
    }
    first_data_fd_ = -1;  // a silent client is waited for asleep
  }
  return epoll_wait(epoll_fd_, events, kEventsPerWait, timeout_ms);
}

int SocketManager::poll(int timeout_ms, const int* extra, int extra_count) {
  if (!started_) start_services();
  if (epoll_fd_ < 0) epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  fd_set r = readfds_;
  int n = nfds_;
  fd_set full;
  find_full_listeners(&full);
  for (int i = 0; i < extra_count; ++i) {
    if (!valid_fd(extra[i])) continue;
    FD_SET(extra[i], &r);
    if (n < extra[i] + 1) n = extra[i] + 1;
  }
  if (n == 0 && timeout_ms == 0) return 0;
  arm_all(r, writefds_, full, n);
  epoll_event events[kEventsPerWait];
  int ready = epoll_fd_ < 0 ? 0 : wait_ready(events, timeout_ms);
  if (ready <= 0) return 0;
  // As select reports them: an error or hang-up makes a descriptor readable,
  // an error writable too.
  fd_set rr;
  fd_set ww;
  FD_ZERO(&rr);
  FD_ZERO(&ww);
  for (int i = 0; i < ready; ++i) {
    int fd = events[i].data.fd;
    uint32_t e = events[i].events;
    if (fd == first_data_fd_) first_data_fd_ = -1;
    if (!valid_fd(fd)) continue;
    if (FD_ISSET(fd, &full)) {
      arm(fd, armed_[fd] & kArmWrite);  // a connection it cannot take yet
      continue;
    }
    if ((armed_[fd] & kArmRead) && (e & (EPOLLIN | EPOLLHUP | EPOLLERR))) FD_SET(fd, &rr);
    if ((armed_[fd] & kArmWrite) && (e & (EPOLLOUT | EPOLLERR))) FD_SET(fd, &ww);
  }
  int extras_ready = 0;
  for (int i = 0; i < extra_count; ++i) {
    if (valid_fd(extra[i]) && FD_ISSET(extra[i], &rr) && !FD_ISSET(extra[i], &readfds_)) {
      extras_ready |= 1 << i;
      FD_CLR(extra[i], &rr);
    }
  }
  for (int fd = 0; fd < nfds_; ++fd) {
    if (FD_ISSET(fd, &rr)) handle_read(fd);
    if (FD_ISSET(fd, &ww)) handle_write(fd, ready);
  }
  return extras_ready;
}

// Shutting the read side of a listener stops it listening: the kernel
// refuses new connections instead of queueing them for nobody to accept.
void SocketManager::clear_listener_fds() {
  for (Node* n = sockets_.next; n != &sockets_; n = n->next) {
    Socket* s = socket_of(n);
    if (s->state == kSockListening) s->shutdown(0, 0);
  }
}

void SocketManager::close_all() {
  while (!sockets_.empty()) {
    Socket* s = socket_of(sockets_.next);
    s->link.unlink();
    s->close(0, 0);
    delete s;
  }
  ipfilter_remove();
}

int SocketManager::status_html(char* buffer, size_t size, int mode) {
  static constexpr int kWidths[] = {100, 50, 50, 50, 50, 100, 100, 100, 100, 50, 200, 0};
  if (mode != 2) return 0;
  TextBuf out(buffer, size);
  out.puts("<HR><H3>Connection Status</H3>\n");
  out.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  html_table_head(out, kWidths);
  out.puts("<TR><TH>conn<TH>port<TH>pfamily<TH>socktype<TH>sockfd<TH>o_flags<TH>remote"
           "<TH>cb_function<TH>cb_data<TH>state<TH>task</TR>\n");
  for (Node* n = sockets_.next; n != &sockets_; n = n->next) {
    Socket* s = socket_of(n);
    bool r = valid_fd(s->fd) && FD_ISSET(s->fd, &readfds_);
    bool w = valid_fd(s->fd) && FD_ISSET(s->fd, &writefds_);
    const char* remote = "";
    if (s->remote.ss_family == AF_INET || s->remote.ss_family == AF_INET6) {
      remote = sock_ntop(reinterpret_cast<const sockaddr*>(&s->remote), 0);
    }
    out.printf("<TR><TD>%08lx<TD>%d<TD>%d<TD>%d<TD>%d %c%c<TD>%08x<TD>%s<TD>%p<TD>%p"
               "<TD>%d / %d<TD>%s(%d)</TR>\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)), s->port, s->family,
               s->type, s->fd, r ? 'r' : '-', w ? 'w' : '-', static_cast<unsigned>(s->open_flags),
               remote, reinterpret_cast<void*>(s->callback), s->callback_data, s->connected,
               s->state == kSockListening ? 1 : 0, task_name(s->owner), s->owner);
  }
  out.puts("</tbody></TABLE>\n");
  return static_cast<int>(out.length());
}
