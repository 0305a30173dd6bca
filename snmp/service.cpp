// The agent's service row (UDP 161, IPv6 too where the services listen on
// both) and the start-up that fills the hooks lower layers call.
#include <cstdint>

#include "core/params.h"
#include "print/port_config.h"
#include "services/service_table.h"
#include "snmp/agent.h"
#include "snmp/mib.h"
#include "snmp/mib_epson.h"
#include "snmp/passthrough.h"
#include "snmp/velm.h"

namespace {

constexpr int kSnmpTableOrder = 50;

int snmp_port(int) { return kSnmpPort; }

void snmp_datagrams(Socket& socket, int) { snmpd(reinterpret_cast<intptr_t>(&socket), 0); }

const ServiceRow kSnmpServices[] = {
    {.task_name = "snmpd",
     .port = snmp_port,
     .stack_units = kSnmpStackUnits,
     .on_datagrams = snmp_datagrams,
     .flags = kServiceDualStack},
};
ServiceTable snmp_services(kSnmpServices, kSnmpTableOrder);

}  // namespace

void snmp_start() {
  static bool started;
  if (started) return;
  started = true;
  snmp_init_mib();
  snmp_install_port_codec();
  velm_start_tasks();
}
