// The poller's services: each a listening TCP port or a bound UDP port with
// the task it starts per connection (TCP) or once (UDP), its connection
// limit and the count of its live tasks. Which services exist is not known
// here: the owner of the service table lists them through service_hooks
// when the network is up with an address. A TCP service whose port is a
// live setting moves with it while the device runs: its new listener opens,
// the old one closes, and the connections already taken go on. Every TCP
// listener does the same when `ipv6` changes, and a dual-stack UDP service
// moves to a socket of the new family under its task.
#pragma once
#include <cstdint>

#include "core/kernel.h"
#include "core/node.h"

constexpr int kServiceBacklog = 64;  // listen() backlog of a TCP service
// The backlog of a service that yields idle slots: a host that reopens
// dozens of connections as soon as they are closed must not fill the
// queue, or the kernel drops the SYN of every other client, which then
// waits out its retransmission back-off. The kernel caps it at somaxconn.
constexpr int kServiceYieldingBacklog = 4096;
constexpr int kServiceUnlimited = -1;

// Service flags.
constexpr unsigned kServiceOwnAddress = 0x1;  // UDP: bind to the device's address
constexpr unsigned kServiceDualStack = 0x2;   // UDP: IPv6 socket when `ipv6` is on
// TCP, for clients that speak first: a connection is taken once its first
// data came (or a silent one after kServiceDataWait seconds), so its task
// finds the request there instead of waiting for it.
constexpr unsigned kServiceDataFirst = 0x4;
constexpr int kServiceDataWait = 2;
// TCP: while the service is full and a client waits, a connection that has
// not completed its request gives its slot up (net/idle_slots.h).
constexpr unsigned kServiceYieldsIdle = 0x8;

// One live service and the count of its connection tasks.
struct ServiceEntry {
  Node link;
  int port;
  int family;
  int socket_type;
  int max_connections;  // kServiceUnlimited: no limit
  TaskEntry handler;    // started as handler(socket, handler_arg)
  intptr_t handler_arg;
  int stack_units;
  const char* task_name;
  int connections;
  bool full;  // no room for another connection, kept by their start and end
  int backlog;
  unsigned flags;
  // kServiceYieldsIdle: its connections (TcpSocket::holder), oldest first.
  Node holders;
  // TCP: the port to listen on now, 0 for none, asked again whenever a
  // live setting changed. Null: the port it was listed with, for good.
  int (*wanted_port)(intptr_t handler_arg);
};

// Set by the owner of the service table; null: no services.
struct ServiceHooks {
  // Lists every service to open (SocketManager::list_service), in order.
  void (*list)();
};
extern ServiceHooks service_hooks;

// Count the task as one of the service's connections until it ends.
void service_track_task(int id, ServiceEntry* entry);

// The parameter `ipv6` (factory default off): TCP services listen dual-stack,
// and follow the switch while running.
int service_ipv6_on();
