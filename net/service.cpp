// Opening the listed services once the network is up with an address, and
// accepting each TCP connection into a task of its own within the service's
// connection limit.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "core/params.h"
#include "net/idle_slots.h"
#include "net/if.h"
#include "net/ipfilter.h"
#include "net/service.h"
#include "net/socket.h"

namespace {

ServiceEntry* service_of(Node* n) { return static_cast<ServiceEntry*>(n->data); }

// A service's listener: a task's own (an FTP data port) has an owner.
bool service_listener(const Socket* s) { return s->state == kSockListening && s->owner < 0; }

// A datagram service's task holds its socket for life: it keeps its port.
bool follows_settings(const ServiceEntry* e) { return e->wanted_port && e->socket_type == SOCK_STREAM; }

// The family a service's socket opens in now: while `ipv6` is on, one
// dual-stack listener per TCP port, and an IPv6 socket for a dual-stack
// datagram service.
int wanted_family(const ServiceEntry* e) {
  bool dual = e->socket_type == SOCK_STREAM || (e->flags & kServiceDualStack);
  return dual && service_ipv6_on() ? AF_INET6 : AF_INET;
}

// Its socket's bind: any address, or the device's own.
int bind_any(const ServiceEntry* e) { return (e->flags & kServiceOwnAddress) ? 0 : 1; }

// A datagram service's socket that binds and reads without waiting.
bool open_datagram(Socket* s, const ServiceEntry* e) {
  return s->open(e->family, SOCK_DGRAM, 0) && s->set_reuseaddr() && s->bind_udp(e->port, 0, 0, bind_any(e)) &&
         s->set_nonblocking();
}

bool has_room(const ServiceEntry* e) {
  return e->max_connections < 0 || e->connections < e->max_connections;
}

ServiceEntry* entry_new(int port, int type, int max_connections, TaskEntry handler, intptr_t arg,
                        int stack_units, const char* name, int backlog, unsigned flags) {
  auto* e = new (std::nothrow) ServiceEntry{};
  if (!e) return nullptr;
  e->port = port;
  e->family = AF_INET;
  e->socket_type = type;
  e->max_connections = max_connections;
  e->handler = handler;
  e->handler_arg = arg;
  e->stack_units = stack_units;
  e->task_name = name;
  e->backlog = backlog;
  e->flags = flags;
  e->full = !has_room(e);  // a service of no connections is full from the start
  e->holders.init_head();
  return e;
}

void untrack_task(TaskSlot* t) {
  socket_manager.task_got_room();
  ServiceEntry* e = t->service;
  if (!e) return;
  --e->connections;
  t->service = nullptr;
  if (!e->full || !has_room(e)) return;
  e->full = false;
  socket_manager.port_got_room(e->port);
}

const TaskHooks kServiceTaskHooks = {nullptr, untrack_task};

}  // namespace

ServiceHooks service_hooks;

void SocketManager::start_services() {
  if (started_ || !net_is_up() || net_ipv4_addr() == 0) return;
  settings_seen_ = params_changes();  // the list reads the settings as they are now
  if (service_hooks.list) service_hooks.list();
  ipfilter_install();
  for (Node* n = services_.next; n != &services_; n = n->next) open_service(service_of(n));
  started_ = true;
}

// Connections already taken keep their tasks and sockets; what waits in
// the backlog of a listener that closes is refused. A port that could not
// be opened is tried again at the next change. A change of `ipv6` opens
// each listener again in its new family (a dual-stack listener and an IPv4
// one cannot hold a port side by side) and moves each dual-stack datagram
// service to a socket of that family.
void SocketManager::follow_settings() {
  if (listeners_shut_ || params_changes() == settings_seen_) return;
  settings_seen_ = params_changes();
  for (Node* n = services_.next; n != &services_; n = n->next) {
    ServiceEntry* e = service_of(n);
    if (follows_settings(e)) e->port = e->wanted_port(e->handler_arg);
  }
  for (Node* n = sockets_.next; n != &sockets_;) {
    auto* s = static_cast<Socket*>(n->data);
    n = n->next;
    if (service_listener(s) && !listener_wanted(s->port)) socket_free(s);
  }
  drop_waiting_unwanted();
  for (Node* n = services_.next; n != &services_; n = n->next) {
    ServiceEntry* e = service_of(n);
    bool moved = e->family != wanted_family(e);
    if (e->socket_type == SOCK_DGRAM) {
      if (moved) move_datagram(e);
    } else if (moved || follows_settings(e)) {
      open_listener(e);
    }
  }
}

// The task keeps its Socket and its descriptor's number: a socket of the
// new family binds the port beside the old one (both reuse the address)
// and takes the old one's place under that number, so the task reads on
// from it. A datagram under way in the task may be answered into the
// wrong family and lost; its client asks again.
void SocketManager::move_datagram(ServiceEntry* e) {
  Socket* s = datagram_socket_of(e);
  if (!s) return;
  int family = e->family;
  e->family = wanted_family(e);
  Socket fresh;
  bool moved = open_datagram(&fresh, e) && dup2(fresh.fd, s->fd) >= 0;
  if (!moved) fprintf(stderr, "%s: cannot bind port %d: %m\n", e->task_name, e->port);
  fresh.close(0, 0);
  if (!moved) {
    e->family = family;  // tried again at the next change
    return;
  }
  fd_forget(s->fd);  // the old socket left the epoll set as it closed
  mark_dirty(s->fd);
  s->family = fresh.family;
  s->local = fresh.local;
  s->local_len = fresh.local_len;
}

Socket* SocketManager::datagram_socket_of(const ServiceEntry* e) {
  for (Node* n = sockets_.next; n != &sockets_; n = n->next) {
    auto* s = static_cast<Socket*>(n->data);
    if (s->type == SOCK_DGRAM && s->port == e->port && s->owner >= 0 && task_slot(s->owner)->name == e->task_name) {
      return s;
    }
  }
  return nullptr;
}

Socket* SocketManager::listener_of(int port) {
  for (Node* n = sockets_.next; n != &sockets_; n = n->next) {
    auto* s = static_cast<Socket*>(n->data);
    if (service_listener(s) && s->port == port) return s;
  }
  return nullptr;
}

bool SocketManager::listener_wanted(int port) {
  for (Node* n = services_.next; n != &services_; n = n->next) {
    ServiceEntry* e = service_of(n);
    if (e->port == port && e->socket_type == SOCK_STREAM && e->family == wanted_family(e)) return true;
  }
  return false;
}

void SocketManager::open_service(ServiceEntry* e) {
  if (e->socket_type == SOCK_STREAM) return open_listener(e);
  auto* s = new (std::nothrow) Socket;
  if (!s) return;
  e->family = wanted_family(e);
  int id = -1;
  if (open_datagram(s, e)) {
    id = task_create(e->handler, e->stack_units, reinterpret_cast<intptr_t>(s), e->handler_arg,
                     e->task_name);
  }
  if (id < 0) {
    socket_free(s);
    return;
  }
  s->owner = id;
  link(s);
}

// Port 0 is a service that is off. A port already listened on serves this
// service too (two printers on one raw port): the first service listed
// there takes its connections first.
void SocketManager::open_listener(ServiceEntry* e) {
  e->family = wanted_family(e);
  if (e->port == 0 || listener_of(e->port)) return;
  task_hooks_register(&kServiceTaskHooks);  // a task's end may let a connection in
  auto* s = new (std::nothrow) TcpSocket;
  if (!s) return;
  // Non-blocking, so a connection reset before accept() cannot stall the loop.
  if (!s->open(e->family, SOCK_STREAM, 0) || !s->set_dual_stack() || !s->set_reuseaddr() ||
      !s->bind(e->port, 1, nullptr) || !s->set_nonblocking() || !s->listen(e->backlog)) {
    fprintf(stderr, "%s: cannot listen on port %d: %m\n", e->task_name, e->port);
    socket_free(s);
    return;
  }
  if (e->flags & kServiceDataFirst) s->set_data_first(kServiceDataWait);
  link(s);
  set_readfds(s->fd);
}

ServiceEntry* SocketManager::service_with_room(int port) {
  for (Node* n = services_.next; n != &services_; n = n->next) {
    ServiceEntry* e = service_of(n);
    if (e->port == port && e->socket_type == SOCK_STREAM && !e->full) return e;
  }
  return nullptr;
}

bool SocketManager::yields_idle(int port) {
  for (Node* n = services_.next; n != &services_; n = n->next) {
    ServiceEntry* e = service_of(n);
    if (e->port == port && e->socket_type == SOCK_STREAM && (e->flags & kServiceYieldsIdle)) return true;
  }
  return false;
}

// A yielding service's listener hands every connection to the waiting
// room, which starts it at once while there is room. Other services take
// what waits in the backlog while they have room, so a burst of clients
// never overflows it. A listener that shows a connection when every
// service of the port is full leaves the wait; one that just filled them
// stays in, so a service of one connection does not leave and rejoin the
// wait with each of them. With no task slot free a connection stays in the
// backlog rather than be accepted and reset, and an idle connection of a
// yielding service may give its slot up to it.
void SocketManager::accept(Socket* listener) {
  if (yields_idle(listener->port)) {
    take_waiting(listener);
    serve_waiting();
    return;
  }
  ServiceEntry* e = service_with_room(listener->port);
  if (!e || !task_slot_free()) {
    if (e) idle_slots_end_for(0, 1);
    park(listener->fd, listener->port, e != nullptr);
    return;
  }
  while (e && task_slot_free() && accept_one(listener, e)) e = service_with_room(listener->port);
}

bool SocketManager::accept_one(Socket* listener, ServiceEntry* e) {
  if (e->family != AF_INET && e->family != AF_INET6) return false;
  auto* s = new (std::nothrow) TcpSocket;
  if (!s) return false;
  if (!s->accept(listener->fd)) {
    delete s;  // nothing (more) waiting
    return false;
  }
  s->port = listener->port;
  return start_connection(s, e);
}

// The connection's task, which owns it from now on.
bool SocketManager::start_connection(TcpSocket* s, ServiceEntry* e) {
  s->last_activity = ticks_now();
  int id = task_create(e->handler, e->stack_units, reinterpret_cast<intptr_t>(s), e->handler_arg,
                       e->task_name);
  if (id < 0) {
    delete s;  // resets an accepted connection
    return false;
  }
  s->owner = id;
  service_track_task(id, e);
  link(s);
  if (e->flags & kServiceYieldsIdle) {
    s->connected_at = s->last_activity;
    e->holders.append(&s->holder, s);
  }
  return true;
}

ServiceEntry* SocketManager::list_service(int port, int type, int max_connections, TaskEntry handler,
                                          intptr_t handler_arg, int stack_units, const char* task_name,
                                          unsigned flags, int (*wanted_port)(intptr_t)) {
  int backlog = 0;
  if (type == SOCK_STREAM) backlog = (flags & kServiceYieldsIdle) ? kServiceYieldingBacklog : kServiceBacklog;
  ServiceEntry* e = entry_new(port, type, max_connections, handler, handler_arg, stack_units, task_name,
                              backlog, flags);
  if (!e) return nullptr;
  e->wanted_port = wanted_port;
  services_.append(&e->link, e);
  return e;
}

ServiceEntry* SocketManager::add_service(int port, int family, int type, int max_connections,
                                         TaskEntry handler, intptr_t handler_arg, int stack_units,
                                         const char* task_name, int backlog, unsigned flags) {
  ServiceEntry* e = entry_new(port, type, max_connections, handler, handler_arg, stack_units,
                              task_name, backlog ? backlog : max_connections, flags);
  if (!e) return nullptr;
  e->family = family;
  services_.append(&e->link, e);
  open_service(e);
  return e;
}

void service_track_task(int id, ServiceEntry* e) {
  task_hooks_register(&kServiceTaskHooks);
  ++e->connections;
  e->full = !has_room(e);
  task_slot(id)->service = e;
}

int service_ipv6_on() { return param_values.ipv6 ? 1 : 0; }
