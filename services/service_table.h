// The service table. Each server unit writes its services as rows of a
// table of its own and registers it with a ServiceTable beside the rows;
// once the network is up with an address the poller opens every offered
// service of every table. So a new service is one step: its unit with its
// rows and its ServiceTable.
//
// A TCP row's port() and enabled() are asked again whenever a live setting
// changes, and each instance moves to its port (or stops, or starts) at
// once, its connections under way going on. A UDP row's are read once: its
// task holds its socket for the life of the process (a kServiceDualStack
// row's socket changes family under it when `ipv6` changes).
//
// A TCP service's connections are served by its handler through one
// trampoline: the trampoline attaches the stream, calls the handler, and
// closes (or resets) the connection whichever way the handler ends. It
// resets a connection from a host outside an active allowed-hosts list at
// once, so the list holds even when the kernel rules could not be installed.
#pragma once
#include <cstddef>

#include "net/service.h"

class ConnectionStream;
class Socket;
class TcpSocket;

// How a connection handler wants its connection ended.
enum class ConnectionEnd { kClose, kReset };

// Serves one accepted connection; the stream is attached to client. `arg` is
// the row's argument plus the instance (a logical printer for the raw ports).
// A handler returns rather than end its task, so the connection is ended.
using ConnectionHandler = ConnectionEnd (*)(ConnectionStream& stream, TcpSocket& client, int arg);
// Serves a UDP service for the life of the process on its bound socket.
using DatagramHandler = void (*)(Socket& socket, int arg);

// The enabled() of a service the device always offers.
bool service_always(int instance);

// One row: a service, or one per instance (per logical printer, say).
// Exactly one of on_connection (TCP) and on_datagrams (UDP) is set.
struct ServiceRow {
  const char* task_name = nullptr;
  int (*port)(int instance) = nullptr;  // host order
  int instances = 1;
  // Whether the instance is offered on this device (parameters, product).
  bool (*enabled)(int instance) = service_always;
  int max_connections = kServiceUnlimited;
  int stack_units = 0;  // the task kernel's stack units
  ConnectionHandler on_connection = nullptr;
  DatagramHandler on_datagrams = nullptr;
  int arg = 0;  // the handler's argument; instance n gets arg + n
  unsigned flags = 0;  // kServiceOwnAddress, kServiceDualStack, kServiceDataFirst, kServiceYieldsIdle
  // TCP: the handler itself tells a host outside the allowed-hosts list
  // what it may not do, rather than the trampoline resetting it.
  bool answers_blocked_hosts = false;
};

struct ServiceTable;
// Adds a table to those the poller opens (ServiceTable does it).
void services_register(ServiceTable* table);
// Lists every row of every table, in table order, to the poller (the
// service hook's list).
void services_list();

// A registered table, defined at namespace scope beside its rows so that it
// registers before main. Tables open by their order, lower first (LPD 30,
// the raw ports 70): of two services on one port, the first opened takes
// the connections first.
struct ServiceTable {
  template <size_t N>
  ServiceTable(const ServiceRow (&table)[N], int open_order)
      : rows(table), count(static_cast<int>(N)), order(open_order) {
    services_register(this);
  }

  const ServiceRow* rows;
  int count;
  int order;
  ServiceTable* next = nullptr;
};

// What a connection task runs with besides its socket.
struct ServiceBinding {
  const ServiceRow* row;
  int arg;
};
// The trampolines, (socket, ServiceBinding*): the task of every TCP
// connection, and the one task of a UDP service, which keeps its socket
// until the handler returns.
void service_connection_task(intptr_t socket, intptr_t binding);
void service_datagram_task(intptr_t socket, intptr_t binding);
