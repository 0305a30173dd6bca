// Slots given up by connections that do no work. A service whose clients
// may connect and then send nothing, or a byte now and then, carries
// kServiceYieldsIdle: while it is full (or no task slot is free) and a
// client waits for a slot, the poller ends a connection that has
// not completed its request, so one host with a few dozen cheap
// connections cannot keep a service away from everybody else until their
// deadlines pass. The connection ended is the oldest idle one of the host
// that holds the most of the slots; a connection younger than
// kIdleSlotGrace is spared.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "core/timer.h"

class TcpSocket;

// A browser opens a few connections at once and sends on one of them
// first, and a TLS handshake takes some round trips: neither is cut.
// A handshake still unfinished after this counts as idle.
constexpr Ticks kIdleSlotGrace = kTicksPerSecond / 2;

// What the choice knows of one connection.
struct SlotHolder {
  uint8_t host[16];  // the peer's address, IPv4 in its IPv6-mapped form
  Ticks since;       // when it was accepted
  bool working;      // its request is complete
  bool served;       // its request was taken: it waits for the next one, or
                     // for the rest of this one (a body)
  bool ending;       // already told to end
};

// The peer's address as SlotHolder::host.
void slot_holder_host(const sockaddr_storage& peer, uint8_t host[16]);

// Which connection gives its slot up first: of the hosts with an idle one
// that may go, one holding the most of the slots (the connections not
// ending), its oldest idle one at least kIdleSlotGrace old; while those
// are all younger, none, though another host's older one waits. A served
// one that is its host's last idle connection keeps its slot, however many
// of the host's others work: a user's one session between requests, or one
// upload whose body comes slowly, is never taken for another client; nor
// while its host holds an idle connection never served, which goes first.
// -1 when none; *ready_at then gets the tick from which a younger idle one
// could go (0: none).
int idle_slot_choose(const SlotHolder* holders, int count, Ticks now, Ticks* ready_at);

// The handler's request is complete (a request with its body, the command
// line of an LPD file, an FTP login): from now on the connection keeps its
// slot. A connection that serves one request after another (an FTP or LPD
// session) is idle again, false, while it waits for the client's next one;
// once served it keeps its slot while it is its host's last idle one.
void idle_slot_working(TcpSocket& connection, bool working = true);

// The request's head is taken and its body follows at the client's pace
// (a form, an upload): the connection is idle as a served one is, so a
// host that holds slots with bodies it trickles gives them up, all but its
// last. The handler calls idle_slot_working once the body is in.
void idle_slot_receiving(TcpSocket& connection);

// A connection's peer stopped taking what it sends (TcpSocket::stalled):
// the clients that wait for room are looked at again, for the connection
// may now give its slot up.
void idle_slot_stalled();

// Clients wait for a slot of the port's services, which are full: ends
// idle connections of its yielding services for them, as many as wait
// less those already ending, or looks again once one is old enough.
// port 0: the waiting clients lack task slots; the connections ended may
// be of any yielding service.
void idle_slots_end_for(int port, int waiting);
