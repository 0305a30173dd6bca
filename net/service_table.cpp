// The built-in service table as data. A server joins the device by adding
// its row here, in the order the services open:
//   {"name", SOCK_STREAM or SOCK_DGRAM, connection limit, stack units,
//    task entry, task argument, instances, port of an instance, flags}
#include <sys/socket.h>

#include "core/params.h"
#include "net/service.h"
#include "print/port_config.h"
#include "services/servers/lpd.h"
#include "services/servers/raw.h"

namespace {

const ServiceRow* registered;
int registered_count;

}  // namespace

const ServiceRow kServiceTable[] = {
    {"lpd", SOCK_STREAM, kLpdMaxConnections, kLpdStackUnits, lpd_task, 0, 1, lpd_service_port, 0},
    {"tcpd", SOCK_STREAM, kRawMaxConnections, kRawStackUnits, tcpd_task, 0, kLogicalPrinters,
     raw_service_port, 0},
    {nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, 0},
};

void services_register(const ServiceRow* rows, int count) {
  registered = rows;
  registered_count = count;
}

const ServiceRow* services_registered(int* count) {
  *count = registered_count;
  return registered;
}

int service_ipv6_on() { return param_values.ipv6 ? 1 : 0; }
