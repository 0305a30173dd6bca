// Which idle connection gives its slot up to a waiting client, and ending
// it. The poller calls in for the clients that wait for a slot; the slot
// comes free when the connection's task ends, and the poller then starts
// the next waiting client.
#include "net/idle_slots.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/kernel.h"
#include "net/service.h"
#include "net/socket.h"

namespace {

// Every connection of a service has a task: there are no more of them.
constexpr int kSlotHoldersMax = kMaxTasks;

// Fires when the youngest idle connection wanted is old enough to go.
TimerNode recheck;

struct Holders {
  SlotHolder list[kSlotHoldersMax];
  TcpSocket* socket[kSlotHoldersMax];
  int count = 0;
};

int slots_of_host(const SlotHolder* holders, int count, const uint8_t* host) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (!holders[i].ending && memcmp(holders[i].host, host, sizeof holders[i].host) == 0) ++n;
  }
  return n;
}

// What a host holds that does no work: its idle connections (not ending),
// and whether one of them was never served (silent, or still sending its
// first request), young or not.
struct HostIdle {
  int count = 0;
  bool unserved = false;
};

HostIdle idle_of_host(const SlotHolder* holders, int count, const uint8_t* host) {
  HostIdle idle;
  for (int i = 0; i < count; ++i) {
    const SlotHolder& h = holders[i];
    if (h.working || h.ending || memcmp(h.host, host, sizeof h.host) != 0) continue;
    ++idle.count;
    idle.unserved = idle.unserved || !h.served;
  }
  return idle;
}

// Whether the connection may give its slot up once old enough. A host's
// served connection goes only when it is not the host's last idle one and
// the host holds nothing idle that was never served: those go first, once
// old enough, or a host's own flood of new connections would cut the
// session of a user behind the same address. Its last stays however many
// of its other connections work: a user's one upload is not cut because
// the same browser fetches a page meanwhile.
bool may_go(const SlotHolder* holders, int count, const SlotHolder& h) {
  if (h.working || h.ending) return false;
  if (!h.served) return true;
  HostIdle idle = idle_of_host(holders, count, h.host);
  return idle.count >= 2 && !idle.unserved;
}

// The connections of the yielding services of the port (0: of all).
void gather(Holders& out, int port) {
  Node* services = socket_manager.services();
  for (Node* n = services->next; n != services; n = n->next) {
    auto* e = static_cast<ServiceEntry*>(n->data);
    if (!(e->flags & kServiceYieldsIdle) || (port != 0 && e->port != port)) continue;
    for (Node* h = e->holders.next; h != &e->holders && out.count < kSlotHoldersMax; h = h->next) {
      auto* s = static_cast<TcpSocket*>(h->data);
      SlotHolder& slot = out.list[out.count];
      slot_holder_host(s->remote, slot.host);
      slot.since = s->connected_at;
      slot.working = s->working && !s->stalled;
      slot.served = s->served || s->stalled;
      slot.ending = s->ending;
      out.socket[out.count++] = s;
    }
  }
}

// The peer sees the connection closed, and the task serving it finds the
// end of its input at once and ends, which frees the slot. The task's other
// connections (an FTP session's data connection) end with it, or a task
// that waits on one of them would keep the slot until that one's timeout.
void end_connection(TcpSocket* s) {
  s->ending = true;
  ::shutdown(s->fd, SHUT_RDWR);
  if (s->owner < 0) return;
  Node* sockets = socket_manager.sockets();
  for (Node* n = sockets->next; n != sockets; n = n->next) {
    auto* other = static_cast<Socket*>(n->data);
    if (other != s && other->owner == s->owner && other->type == SOCK_STREAM && other->state != kSockListening) {
      ::shutdown(other->fd, SHUT_RDWR);
    }
  }
  task_post(s->owner, EV_FD);
}

// Parked listeners and waiting connections are looked at again.
void recheck_due(uint32_t, uint32_t, Ticks) { socket_manager.unpark_all(); }

void recheck_at(Ticks at) {
  if (recheck.link.linked() && recheck.expiry <= at) return;
  recheck.link.unlink();
  recheck.callback = recheck_due;
  Ticks now = ticks_now();
  timer_add(&recheck, at > now ? at - now : 0);
}

// Whether one of them does no work and is not ending yet.
bool any_idle(const Holders& holders) {
  for (int i = 0; i < holders.count; ++i) {
    if (!holders.list[i].working && !holders.list[i].ending) return true;
  }
  return false;
}

// As many connections end as clients wait, less those already ending: a
// burst of clients is served in one round, and no slot is given up that
// no one waits for.
void end_for(Holders& holders, int waiting) {
  for (int i = 0; i < holders.count; ++i) waiting -= holders.list[i].ending ? 1 : 0;
  Ticks now = ticks_now();
  Ticks ready_at = 0;
  for (; waiting > 0; --waiting) {
    int i = idle_slot_choose(holders.list, holders.count, now, &ready_at);
    if (i < 0) break;
    holders.list[i].ending = true;
    end_connection(holders.socket[i]);
  }
  if (waiting > 0 && ready_at != 0) recheck_at(ready_at);
}

}  // namespace

void slot_holder_host(const sockaddr_storage& peer, uint8_t host[16]) {
  memset(host, 0, 16);
  if (peer.ss_family == AF_INET6) {
    memcpy(host, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
  } else if (peer.ss_family == AF_INET) {
    host[10] = host[11] = 0xff;
    memcpy(host + 12, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
  }
}

int idle_slot_choose(const SlotHolder* holders, int count, Ticks now, Ticks* ready_at) {
  int best = -1;
  *ready_at = 0;
  // Only a host holding the most slots of those with one to give gives one
  // up: while its idle ones are young the others wait for them, or one
  // host reopening dozens of connections would cut another host's one
  // connection still logging in, the only one old enough.
  int most = 0;
  for (int i = 0; i < count; ++i) {
    if (may_go(holders, count, holders[i])) {
      int slots = slots_of_host(holders, count, holders[i].host);
      most = slots > most ? slots : most;
    }
  }
  for (int i = 0; i < count; ++i) {
    const SlotHolder& h = holders[i];
    if (!may_go(holders, count, h) || slots_of_host(holders, count, h.host) < most) continue;
    Ticks from = h.since + kIdleSlotGrace;
    if (now < from) {
      if (*ready_at == 0 || from < *ready_at) *ready_at = from;
      continue;
    }
    if (best < 0 || h.since < holders[best].since) best = i;
  }
  if (best >= 0) *ready_at = 0;
  return best;
}

void idle_slot_working(TcpSocket& connection, bool working) {
  connection.working = working;
  connection.served = connection.served || working;
}

void idle_slot_receiving(TcpSocket& connection) {
  connection.working = false;
  connection.served = true;
}

void idle_slot_stalled() { socket_manager.unpark_all(); }

void idle_slots_end_for(int port, int waiting) {
  Holders holders;
  gather(holders, port);
  if (any_idle(holders)) end_for(holders, waiting);
}
