// The built-in service table as data. A server joins the device by adding
// its row here, in the order the services open:
//   {"name", SOCK_STREAM or SOCK_DGRAM, connection limit, stack units,
//    task entry, task argument, instances, port of an instance, flags}
#include "services/service_table.h"

#include <sys/socket.h>

#include "print/port_config.h"
#include "services/servers/lpd.h"
#include "services/servers/raw.h"

const ServiceRow kServiceTable[] = {
    {"lpd", SOCK_STREAM, kLpdMaxConnections, kLpdStackUnits, lpd_task, 0, 1, lpd_service_port, 0},
    {"tcpd", SOCK_STREAM, kRawMaxConnections, kRawStackUnits, tcpd_task, 0, kLogicalPrinters,
     raw_service_port, 0},
    {nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, 0},
};
