// The service table: every server the poller listens for, with its port,
// socket type, connection limit and the task it starts per connection (TCP)
// or once (UDP). The built-in rows live in services/ and come through
// service_hooks.
#pragma once
#include <cstdint>

#include "core/node.h"

using ServiceHandler = void (*)(intptr_t socket, intptr_t arg);

constexpr int kServiceBacklog = 64;  // listen() backlog of every TCP service
constexpr int kServiceUnlimited = -1;

// Row flags.
constexpr unsigned kServiceOwnAddress = 0x1;  // UDP: bind to the device's address
constexpr unsigned kServiceDualStack = 0x2;   // UDP: IPv6 socket when `ipv6` is on

// One live service and the count of its connection tasks.
struct ServiceEntry {
  Node link;
  int port;
  int family;
  int socket_type;
  int max_connections;  // kServiceUnlimited: no limit
  ServiceHandler handler;
  intptr_t handler_arg;
  int stack_units;
  const char* task_name;
  int connections;
  int backlog;
  unsigned flags;
};

// A row of the table. A row stands for `instances` services (one per
// logical printer, say); instance n gets handler_arg + n and the port that
// port(n) gives, where 0 means no service for that instance.
struct ServiceRow {
  const char* task_name;
  int socket_type;
  int max_connections;
  int stack_units;
  ServiceHandler handler;
  intptr_t handler_arg;
  int instances;
  int (*port)(int instance);
  unsigned flags;
};

// The owner of the built-in rows sets them at start-up.
struct ServiceHooks {
  const ServiceRow* builtin = nullptr;  // ends with a null name
};
extern ServiceHooks service_hooks;

// Rows a program adds to the built-in ones before the services start (the
// test programs' own services).
void services_register(const ServiceRow* rows, int count);
// The registered rows (count through *count).
const ServiceRow* services_registered(int* count);

// Count the task as one of the service's connections until it ends.
void service_track_task(int id, ServiceEntry* entry);

// The parameter `ipv6` (factory default off): TCP services listen dual-stack.
int service_ipv6_on();
