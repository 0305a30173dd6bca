// The one poller: interest sets, the socket list, and the wait of every
// main-loop turn that wakes the tasks waiting for their descriptors.
//
// The wait is an epoll set kept in step with the interest sets, so a wait
// costs what is ready rather than what is watched, and a turn walks only
// the events the wait returned. A change of interest puts its descriptor
// on a list that is brought up to date before the next wait: new interest
// joins then, and interest that went away leaves then. A descriptor whose
// interest went away is checked at that point even when it is wanted
// again, for its number may have been closed and handed to another socket
// meanwhile; a socket's own close takes it out of the set without a call.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/select.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/html.h"
#include "core/textbuf.h"
#include "net/idle_slots.h"
#include "net/ipfilter.h"
#include "net/socket.h"
#include "net/utils.h"

SocketManager socket_manager;

namespace {

bool valid_fd(int fd) { return fd >= 0 && fd < kMaxPollFds; }

// What the epoll set watches for a descriptor.
constexpr uint8_t kArmRead = 1;
constexpr uint8_t kArmWrite = 2;
// What the poller knows of a descriptor beside that.
constexpr uint8_t kMarkCheck = 1;   // interest went away since the last wait
constexpr uint8_t kMarkDirty = 2;   // on the list brought up to date before the wait
constexpr uint8_t kMarkParked = 4;  // a listener whose services are all full
constexpr int kEventsPerWait = 64;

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

void SocketManager::mark_dirty(int fd) {
  if (marks_[fd] & kMarkDirty) return;
  marks_[fd] |= kMarkDirty;
  dirty_[dirty_count_++] = fd;
}

void SocketManager::set_readfds(int fd) {
  if (!valid_fd(fd)) return;
  FD_SET(fd, &readfds_);
  if (!(armed_[fd] & kArmRead)) mark_dirty(fd);
}

void SocketManager::set_writefds(int fd) {
  if (!valid_fd(fd)) return;
  FD_SET(fd, &writefds_);
  if (!(armed_[fd] & kArmWrite)) mark_dirty(fd);
}

// Interest that goes stays in the epoll set until the next wait: a task
// that waits again before it (a request answered, the next one awaited)
// costs no call.
void SocketManager::drop_interest(int fd, uint8_t arm) {
  if (!(armed_[fd] & arm)) return;
  marks_[fd] |= kMarkCheck;
  mark_dirty(fd);
}

void SocketManager::clr_readfds(int fd) {
  if (fd < 0) {
    fprintf(stderr, "%s(%d) illegal call?! (%s)\n", "clr_readfds", fd, task_name(task_self()));
    return;
  }
  if (fd >= kMaxPollFds) return;
  FD_CLR(fd, &readfds_);
  drop_interest(fd, kArmRead);
}

void SocketManager::clr_writefds(int fd) {
  if (fd < 0) {
    fprintf(stderr, "%s(%d) illegal call?! (%s)\n", "clr_writefds", fd, task_name(task_self()));
    return;
  }
  if (fd >= kMaxPollFds) return;
  FD_CLR(fd, &writefds_);
  drop_interest(fd, kArmWrite);
}

void SocketManager::fd_forget(int fd) {
  if (!valid_fd(fd)) return;
  if (armed_[fd]) --watched_;
  armed_[fd] = 0;
  if (marks_[fd] & kMarkParked) unpark(fd);
  marks_[fd] &= kMarkDirty;
}

// Bring the epoll set's entry for fd to `want`. A MOD that finds nothing
// (the number was closed and reused unseen) or an ADD that finds an entry
// turns into the other.
void SocketManager::arm(int fd, uint8_t want) {
  uint8_t had = armed_[fd];
  if (epoll_fd_ < 0) want = 0;
  epoll_event e = {};
  e.events = epoll_events_of(want);
  e.data.fd = fd;
  int rc = 0;
  if (epoll_fd_ >= 0 && (want || had)) {
    int op = want == 0 ? EPOLL_CTL_DEL : had == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    rc = epoll_ctl(epoll_fd_, op, fd, &e);
    if (rc < 0 && op == EPOLL_CTL_MOD && errno == ENOENT) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e);
    if (rc < 0 && op == EPOLL_CTL_ADD && errno == EEXIST) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &e);
  }
  armed_[fd] = rc == 0 ? want : 0;
  watched_ += (armed_[fd] != 0) - (had != 0);
}

bool SocketManager::is_extra(int fd) const {
  for (int i = 0; i < extra_count_; ++i) {
    if (extra_[i] == fd) return true;
  }
  return false;
}

// The caller's extra descriptors are watched for reading beside the
// interest sets; a change of them is a change of interest.
void SocketManager::take_extras(const int* extra, int count) {
  if (count > kPollExtrasMax) count = kPollExtrasMax;
  bool same = count == extra_count_;
  for (int i = 0; same && i < count; ++i) same = extra[i] == extra_[i];
  if (same) return;
  for (int i = 0; i < extra_count_; ++i) {
    if (valid_fd(extra_[i])) drop_interest(extra_[i], kArmRead);
  }
  extra_count_ = count;
  for (int i = 0; i < count; ++i) {
    extra_[i] = extra[i];
    if (valid_fd(extra[i]) && !(armed_[extra[i]] & kArmRead)) mark_dirty(extra[i]);
  }
}

uint8_t SocketManager::wanted(int fd) const {
  uint8_t want = 0;
  if ((FD_ISSET(fd, &readfds_) || is_extra(fd)) && !(marks_[fd] & kMarkParked)) want |= kArmRead;
  if (FD_ISSET(fd, &writefds_)) want |= kArmWrite;
  return want;
}

// The epoll set to what this wait watches: only the descriptors whose
// interest changed since the last one.
void SocketManager::arm_changed() {
  for (int i = 0; i < dirty_count_; ++i) {
    int fd = dirty_[i];
    uint8_t want = wanted(fd);
    if (want != armed_[fd] || (marks_[fd] & kMarkCheck)) arm(fd, want);
    marks_[fd] &= static_cast<uint8_t>(~(kMarkDirty | kMarkCheck));
  }
  dirty_count_ = 0;
}

// A listener whose services are all full leaves the wait once it shows a
// connection they cannot take (a waiting backlog must not spin the loop);
// until then it stays in, or a service of one connection would leave and
// rejoin the wait with every job.
void SocketManager::park(int fd, int port, bool for_task) {
  if (!valid_fd(fd) || (marks_[fd] & kMarkParked) || parked_count_ == kParkedMax) return;
  parked_[parked_count_++] = {fd, port, for_task, false};
  marks_[fd] |= kMarkParked;
  mark_dirty(fd);
}

void SocketManager::unpark(int fd) {
  for (int i = 0; i < parked_count_; ++i) {
    if (parked_[i].fd != fd) continue;
    parked_[i] = parked_[--parked_count_];
    marks_[fd] &= static_cast<uint8_t>(~kMarkParked);
    mark_dirty(fd);
    return;
  }
}

// A parked listener left the wait with a connection in its backlog, so
// once a service of its port has room that connection is taken at the
// next wait's start rather than by the wait itself (which would cost two
// changes of the epoll set and a turn). Not here: the task whose end made
// the room still holds its slot.
void SocketManager::port_got_room(int port) {
  for (int i = 0; i < parked_count_; ++i) {
    if (parked_[i].port != port) continue;
    parked_[i].room = true;
    return;
  }
}

// unpark moves the last entry into the freed place: walk from the end.
void SocketManager::task_got_room() {
  waiting_look_ = true;
  for (int i = parked_count_ - 1; i >= 0; --i) {
    if (parked_[i].for_task) unpark(parked_[i].fd);
  }
}

void SocketManager::unpark_all() {
  while (parked_count_ > 0) unpark(parked_[parked_count_ - 1].fd);
  waiting_look_ = true;
}

// While its services stay full the listener stays out of the wait; with
// room left, or with nothing taken (the client gave up meanwhile, or no task
// slot is free), it joins this wait. True when a connection was taken.
bool SocketManager::take_from_parked() {
  bool took_any = false;
  for (int i = parked_count_ - 1; i >= 0; --i) {
    if (i >= parked_count_ || !parked_[i].room) continue;
    parked_[i].room = false;
    int fd = parked_[i].fd;
    int port = parked_[i].port;
    Socket* listener = find(fd);
    ServiceEntry* e = service_with_room(port);
    bool took = false;
    while (listener && e && task_slot_free() && accept_one(listener, e)) {
      took = true;
      e = service_with_room(port);
    }
    if (!took || e) unpark(fd);
    took_any = took_any || took;
  }
  return took_any;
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

int SocketManager::poll(int timeout_ms, const int* extra, int extra_count) {
  if (!started_) start_services();
  follow_settings();
  if (epoll_fd_ < 0) epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  // A new connection's task is ready, so the wait would only look: with a
  // queue of clients (a service of one connection at a time) that look
  // finds nothing in almost every turn, and the next turn looks anyway.
  // Never two turns in a row: connections that end at once must not keep
  // every other descriptor waiting.
  bool took = take_from_parked();
  took = serve_waiting() || took;
  if (took && !look_skipped_) {
    look_skipped_ = true;
    return 0;
  }
  look_skipped_ = false;
  if (took) timeout_ms = 0;
  take_extras(extra, extra_count);
  arm_changed();
  if (watched_ == 0 && timeout_ms == 0) return 0;
  epoll_event events[kEventsPerWait];
  int ready = epoll_fd_ < 0 ? 0 : epoll_wait(epoll_fd_, events, kEventsPerWait, timeout_ms);
  int extras_ready = 0;
  for (int i = 0; i < ready; ++i) {
    int fd = events[i].data.fd;
    if (!valid_fd(fd)) continue;
    // As select reports them: an error or hang-up makes a descriptor
    // readable, an error writable too.
    uint32_t e = events[i].events;
    bool readable = (armed_[fd] & kArmRead) && (e & (EPOLLIN | EPOLLHUP | EPOLLERR));
    bool writable = (armed_[fd] & kArmWrite) && (e & (EPOLLOUT | EPOLLERR));
    if (readable && !FD_ISSET(fd, &readfds_)) {
      for (int k = 0; k < extra_count && k < kPollExtrasMax; ++k) {
        if (extra[k] == fd) extras_ready |= 1 << k;
      }
      readable = false;  // an extra one, or interest that went since
    }
    if (readable) handle_read(fd);
    if (writable && FD_ISSET(fd, &writefds_)) handle_write(fd, ready);
  }
  return extras_ready;
}

// Shutting the read side of a listener stops it listening: the kernel
// refuses new connections instead of queueing them for nobody to accept,
// and those waiting for a slot are refused with them, so that none starts
// a task while the device shuts down. A setting changed after this opens
// no listener again.
void SocketManager::clear_listener_fds() {
  listeners_shut_ = true;
  close_waiting();
  for (Node* n = sockets_.next; n != &sockets_; n = n->next) {
    Socket* s = socket_of(n);
    if (s->state == kSockListening) s->shutdown(0, 0);
  }
}

void SocketManager::close_all() {
  close_waiting();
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
