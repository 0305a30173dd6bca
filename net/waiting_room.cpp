// Connections of full yielding services, taken from the kernel's backlog
// to wait here for a slot. The backlog serves first come first: one host
// with a few hundred connections queued on every port put another host's
// one request behind all of them, and a task slot that came free went to
// whichever port's queue the poller looked at first. Here the slot goes to
// the waiting connection of the host that holds the fewest, whatever its
// port, and the oldest of those. Each keeps its host's key, so that the
// sorts a flood of connections causes compare bytes only.
#include <algorithm>
#include <cstring>
#include <new>

#include "net/idle_slots.h"
#include "net/service.h"
#include "net/socket.h"

namespace {

bool same_host(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 16) == 0; }
bool host_less(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 16) < 0; }

}  // namespace

void SocketManager::remove_waiting(int index) {
  std::copy(waiting_ + index + 1, waiting_ + waiting_count_, waiting_ + index);
  --waiting_count_;
}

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
    Waiting w = {s, {}};
    slot_holder_host(s->remote, w.host);
    if (waiting_count_ == kWaitingRoomMax) {
      int victim = crowded_waiting(w);
      if (victim < 0) {
        delete s;  // resets it
        continue;
      }
      delete waiting_[victim].socket;
      remove_waiting(victim);
    }
    waiting_[waiting_count_++] = w;
  }
  waiting_look_ = true;
}

// The newest waiting connection of the host with the most in the room,
// counting `incoming`; -1 when that is incoming's host.
int SocketManager::crowded_waiting(const Waiting& incoming) {
  const uint8_t* hosts[kWaitingRoomMax + 1];
  for (int i = 0; i < waiting_count_; ++i) hosts[i] = waiting_[i].host;
  hosts[waiting_count_] = incoming.host;
  int n = waiting_count_ + 1;
  std::sort(hosts, hosts + n, host_less);
  const uint8_t* crowded = hosts[0];
  int most = 0;
  for (int i = 0, run = 0; i < n; ++i) {
    run = (i > 0 && same_host(hosts[i - 1], hosts[i])) ? run + 1 : 1;
    if (run > most) {
      most = run;
      crowded = hosts[i];
    }
  }
  if (same_host(crowded, incoming.host)) return -1;
  for (int i = waiting_count_ - 1; i >= 0; --i) {
    if (same_host(waiting_[i].host, crowded)) return i;
  }
  return -1;
}

// Live connections of the yielding services from the host.
int SocketManager::slots_held(const uint8_t host[16]) {
  int held = 0;
  for (Node* n = services_.next; n != &services_; n = n->next) {
    auto* e = static_cast<ServiceEntry*>(n->data);
    if (!(e->flags & kServiceYieldsIdle)) continue;
    for (Node* h = e->holders.next; h != &e->holders; h = h->next) {
      uint8_t holder[16];
      slot_holder_host(static_cast<TcpSocket*>(h->data)->remote, holder);
      held += same_host(holder, host) ? 1 : 0;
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
    int c = memcmp(waiting_[a].host, waiting_[b].host, 16);
    return c < 0 || (c == 0 && a < b);
  });
  int best = -1;
  int best_load = 0;
  for (int run = 0, end; run < waiting_count_; run = end) {
    const uint8_t* host = waiting_[order[run]].host;
    int first = -1;
    for (end = run; end < waiting_count_ && same_host(host, waiting_[order[end]].host); ++end) {
      if (first < 0 && service_with_room(waiting_[order[end]].socket->port)) first = order[end];
    }
    if (first < 0) continue;
    int load = slots_held(host) + end - run;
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
    TcpSocket* s = waiting_[i].socket;
    remove_waiting(i);
    started = start_connection(s, service_with_room(s->port)) || started;
  }
  int lacking_task = 0;
  for (int i = 0; i < waiting_count_; ++i) {
    int port = waiting_[i].socket->port;
    if (service_with_room(port)) {
      ++lacking_task;
      continue;
    }
    bool first_of_port = true;
    for (int k = 0; k < i && first_of_port; ++k) first_of_port = waiting_[k].socket->port != port;
    if (!first_of_port) continue;
    int of_port = 0;
    for (int k = i; k < waiting_count_; ++k) of_port += waiting_[k].socket->port == port ? 1 : 0;
    idle_slots_end_for(port, of_port);
  }
  if (lacking_task > 0) idle_slots_end_for(0, lacking_task);
  return started;
}

// What waits for a port no service listens on any more is refused.
void SocketManager::drop_waiting_unwanted() {
  int kept = 0;
  for (int i = 0; i < waiting_count_; ++i) {
    if (listener_of(waiting_[i].socket->port)) waiting_[kept++] = waiting_[i];
    else delete waiting_[i].socket;
  }
  waiting_count_ = kept;
}

void SocketManager::close_waiting() {
  for (int i = 0; i < waiting_count_; ++i) delete waiting_[i].socket;
  waiting_count_ = 0;
}
