// Connections of full yielding services, taken from the kernel's backlog
// to wait here for a slot. The backlog serves first come first: one host
// with a few hundred connections queued on every port put another host's
// one request behind all of them, and a task slot that came free went to
// whichever port's queue the poller looked at first. Here the slot goes to
// the waiting connection of the host that holds the fewest, whatever its
// port, and the oldest of those.
#include <algorithm>
#include <cstring>
#include <new>

#include "net/idle_slots.h"
#include "net/service.h"
#include "net/socket.h"

namespace {

bool same_host(const TcpSocket* a, const TcpSocket* b) {
  uint8_t x[16];
  uint8_t y[16];
  slot_holder_host(a->remote, x);
  slot_holder_host(b->remote, y);
  return memcmp(x, y, sizeof x) == 0;
}

bool host_less(const TcpSocket* a, const TcpSocket* b) {
  uint8_t x[16];
  uint8_t y[16];
  slot_holder_host(a->remote, x);
  slot_holder_host(b->remote, y);
  return memcmp(x, y, sizeof x) < 0;
}

}  // namespace

// Drains the listener's backlog. With the room full, the host waiting with
// the most connections loses its newest one (the new one, when that is
// its): a host cannot fill the room and leave another's client in the
// backlog behind its own.
void SocketManager::take_waiting(Socket* listener) {
  for (;;) {
    auto* s = new (std::nothrow) TcpSocket;
    if (!s) break;
    if (!s->accept(listener->fd)) {
      delete s;
      break;
    }
    s->port = listener->port;
    s->connected_at = ticks_now();
    if (waiting_count_ == kWaitingRoomMax) {
      int victim = crowded_waiting(s);
      if (victim < 0) {
        delete s;  // resets it
        continue;
      }
      delete waiting_[victim];
      std::copy(waiting_ + victim + 1, waiting_ + waiting_count_, waiting_ + victim);
      --waiting_count_;
    }
    waiting_[waiting_count_++] = s;
  }
  waiting_look_ = true;
}

// The newest waiting connection of the host with the most in the room,
// counting `incoming`; -1 when that is incoming's host.
int SocketManager::crowded_waiting(const TcpSocket* incoming) {
  const TcpSocket* by_host[kWaitingRoomMax + 1];
  std::copy(waiting_, waiting_ + waiting_count_, by_host);
  by_host[waiting_count_] = incoming;
  int n = waiting_count_ + 1;
  std::sort(by_host, by_host + n, host_less);
  const TcpSocket* crowded = by_host[0];
  int most = 0;
  for (int i = 0, run = 0; i < n; ++i) {
    run = (i > 0 && same_host(by_host[i - 1], by_host[i])) ? run + 1 : 1;
    if (run > most) {
      most = run;
      crowded = by_host[i];
    }
  }
  if (same_host(crowded, incoming)) return -1;
  for (int i = waiting_count_ - 1; i >= 0; --i) {
    if (same_host(waiting_[i], crowded)) return i;
  }
  return -1;
}

// Live connections of the yielding services from the connection's host.
int SocketManager::slots_held(const TcpSocket* s) {
  int held = 0;
  for (Node* n = services_.next; n != &services_; n = n->next) {
    auto* e = static_cast<ServiceEntry*>(n->data);
    if (!(e->flags & kServiceYieldsIdle)) continue;
    for (Node* h = e->holders.next; h != &e->holders; h = h->next) {
      held += same_host(static_cast<TcpSocket*>(h->data), s) ? 1 : 0;
    }
  }
  return held;
}

// Which waiting connection a free task slot goes to: of those whose
// service has room, one of the host with the fewest slots and waiting
// connections together, its oldest. Counting what a host has waiting, a
// host that queued hundreds of connections while it held none does not go
// before another host's one.
int SocketManager::next_waiting() {
  int order[kWaitingRoomMax];
  for (int i = 0; i < waiting_count_; ++i) order[i] = i;
  std::sort(order, order + waiting_count_, [this](int a, int b) {
    if (host_less(waiting_[a], waiting_[b])) return true;
    return !host_less(waiting_[b], waiting_[a]) && a < b;
  });
  int best = -1;
  int best_load = 0;
  for (int run = 0, end; run < waiting_count_; run = end) {
    int first = -1;
    for (end = run; end < waiting_count_ && same_host(waiting_[order[run]], waiting_[order[end]]); ++end) {
      if (first < 0 && service_with_room(waiting_[order[end]]->port)) first = order[end];
    }
    if (first < 0) continue;
    int load = slots_held(waiting_[first]) + end - run;
    if (best >= 0 && (load > best_load || (load == best_load && first > best))) continue;
    best = first;
    best_load = load;
  }
  return best;
}

// Starts waiting connections while task slots and room allow; for the ones
// left, idle connections give their slots up: of their port's services
// when those are full, of any yielding service when only task slots lack.
// True when a connection was started.
bool SocketManager::serve_waiting() {
  if (!waiting_look_) return false;
  waiting_look_ = false;
  bool started = false;
  for (int i; task_slot_free() && (i = next_waiting()) >= 0;) {
    TcpSocket* s = waiting_[i];
    std::copy(waiting_ + i + 1, waiting_ + waiting_count_, waiting_ + i);
    --waiting_count_;
    started = start_connection(s, service_with_room(s->port)) || started;
  }
  int lacking_task = 0;
  for (int i = 0; i < waiting_count_; ++i) {
    int port = waiting_[i]->port;
    if (service_with_room(port)) {
      ++lacking_task;
      continue;
    }
    bool first_of_port = true;
    for (int k = 0; k < i && first_of_port; ++k) first_of_port = waiting_[k]->port != port;
    if (!first_of_port) continue;
    int of_port = 0;
    for (int k = i; k < waiting_count_; ++k) of_port += waiting_[k]->port == port ? 1 : 0;
    idle_slots_end_for(port, of_port);
  }
  if (lacking_task > 0) idle_slots_end_for(0, lacking_task);
  return started;
}

// What waits for a port no service listens on any more is refused.
void SocketManager::drop_waiting_unwanted() {
  int kept = 0;
  for (int i = 0; i < waiting_count_; ++i) {
    if (listener_of(waiting_[i]->port)) waiting_[kept++] = waiting_[i];
    else delete waiting_[i];
  }
  waiting_count_ = kept;
}

void SocketManager::close_waiting() {
  for (int i = 0; i < waiting_count_; ++i) delete waiting_[i];
  waiting_count_ = 0;
}
