// The registered service tables, how their rows become the poller's
// services, and the trampolines the services' tasks run in.
#include "services/service_table.h"

#include <sys/socket.h>

#include <new>

#include "net/socket.h"
#include "net/stream.h"

namespace {

ServiceTable* tables;  // by order

// Serves the connection and ends it the way the handler asked, on every
// path; a separate frame so the stream is gone before the task ends.
void serve(TcpSocket& client, const ServiceBinding& binding) {
  ConnectionStream stream;
  stream.attach(&client, nullptr);
  if (!binding.row->answers_blocked_hosts && !client.peer_allowed()) return stream.reset();
  if (binding.row->on_connection(stream, client, binding.arg) == ConnectionEnd::kReset) stream.reset();
  else stream.close();
}

// The port an instance is to listen on now; 0 while it is not offered.
int wanted_port(intptr_t binding) {
  const auto* b = reinterpret_cast<const ServiceBinding*>(binding);
  int instance = b->arg - b->row->arg;
  return b->row->enabled(instance) ? b->row->port(instance) : 0;
}

// Every instance of a TCP row is listed, one not offered with port 0, so
// each follows its settings; a datagram row lists the offered ones.
void list_row(const ServiceRow& row) {
  bool tcp = row.on_connection != nullptr;
  for (int n = 0; n < row.instances; ++n) {
    if (!tcp && !row.enabled(n)) continue;
    // Lives as long as the service: for the process' life.
    auto* binding = new (std::nothrow) ServiceBinding{&row, row.arg + n};
    if (!binding) continue;
    auto arg = reinterpret_cast<intptr_t>(binding);
    ServiceEntry* e = socket_manager.list_service(
        wanted_port(arg), tcp ? SOCK_STREAM : SOCK_DGRAM, row.max_connections,
        tcp ? service_connection_task : service_datagram_task, arg, row.stack_units, row.task_name,
        row.flags, tcp ? wanted_port : nullptr);
    if (!e) delete binding;
  }
}

}  // namespace

void services_list() {
  for (const ServiceTable* t = tables; t; t = t->next)
    for (int i = 0; i < t->count; ++i) list_row(t->rows[i]);
}

bool service_always(int) { return true; }

void services_register(ServiceTable* table) {
  ServiceTable** at = &tables;
  while (*at && (*at)->order <= table->order) at = &(*at)->next;
  table->next = *at;
  *at = table;
}

void service_connection_task(intptr_t socket, intptr_t binding) {
  serve(*reinterpret_cast<TcpSocket*>(socket), *reinterpret_cast<const ServiceBinding*>(binding));
  task_exit();
}

void service_datagram_task(intptr_t socket, intptr_t binding) {
  auto* s = reinterpret_cast<Socket*>(socket);
  const auto* b = reinterpret_cast<const ServiceBinding*>(binding);
  b->row->on_datagrams(*s, b->arg);
  socket_free(s);
  task_exit();
}
