// A network service the poller listens for and the count of its live
// connection tasks.
#pragma once
#include <cstdint>

class Socket;

using ServiceHandler = void (*)(intptr_t socket, intptr_t arg);

struct ServiceEntry {
  uint16_t port;
  int family;
  int socket_type;
  int max_connections;
  ServiceHandler handler;
  intptr_t handler_arg;
  int stack_units;
  const char* task_name;
  int connections;
  int backlog;
};
