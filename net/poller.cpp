// The one poller: interest sets, the socket list, and the zero-timeout
// select() of every main-loop turn that wakes the tasks waiting for their
// descriptors.
#include <arpa/inet.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>

#include "core/html.h"
#include "core/textbuf.h"
#include "net/ipfilter.h"
#include "net/socket.h"
#include "net/utils.h"

SocketManager socket_manager;

namespace {

bool valid_fd(int fd) { return fd >= 0 && fd < kMaxPollFds; }

Socket* socket_of(Node* n) { return static_cast<Socket*>(n->data); }

}  // namespace

SocketManager::SocketManager() {
  FD_ZERO(&readfds_);
  FD_ZERO(&writefds_);
  sockets_.init_head();
  services_.init_head();
}

SocketManager::~SocketManager() {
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
  if (fd + 1 == nfds_) lower_nfds();
}

void SocketManager::clr_writefds(int fd) {
  if (fd < 0) {
    fprintf(stderr, "%s(%d) illegal call?! (%s)\n", "clr_writefds", fd, task_name(task_self()));
    return;
  }
  if (fd >= kMaxPollFds) return;
  FD_CLR(fd, &writefds_);
  if (fd + 1 == nfds_) lower_nfds();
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

// Listeners whose services are all full stay out of the wait, so a waiting
// backlog does not spin the loop.
void SocketManager::leave_out_full_listeners(fd_set* r) {
  for (Node* p = sockets_.next; p != &sockets_; p = p->next) {
    Socket* s = socket_of(p);
    // A listener a task owns (a passive data port, say) is that task's to
    // wait on; only the services' listeners have a connection limit.
    if (s->state == kSockListening && s->owner < 0 && valid_fd(s->fd) && !listener_has_room(s)) FD_CLR(s->fd, r);
  }
}

int SocketManager::poll(int timeout_ms, const int* extra, int extra_count) {
  if (!started_) start_services();
  fd_set r = readfds_;
  fd_set w = writefds_;
  int n = nfds_;
  leave_out_full_listeners(&r);
  for (int i = 0; i < extra_count; ++i) {
    if (!valid_fd(extra[i])) continue;
    FD_SET(extra[i], &r);
    if (n < extra[i] + 1) n = extra[i] + 1;
  }
  if (n == 0 && timeout_ms == 0) return 0;
  struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int ready = select(n, &r, &w, nullptr, timeout_ms < 0 ? nullptr : &tv);
  if (ready <= 0) return 0;
  int extras_ready = 0;
  for (int i = 0; i < extra_count; ++i) {
    if (valid_fd(extra[i]) && FD_ISSET(extra[i], &r) && !FD_ISSET(extra[i], &readfds_)) {
      extras_ready |= 1 << i;
      FD_CLR(extra[i], &r);
    }
  }
  for (int fd = 0; fd < nfds_; ++fd) {
    if (FD_ISSET(fd, &r)) handle_read(fd);
    if (FD_ISSET(fd, &w)) handle_write(fd, ready);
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
