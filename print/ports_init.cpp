// Start-up of the port layer: the job list, the port tables and sessions,
// the shared receive-buffer pool, and a device of the right class for
// every port the product has.
#include "core/product.h"
#include "print/bufpool.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_class.h"
#include "print/ports/port_stack.h"

void ports_init() {
  bufpool_init(kBufPoolDefaultSize);
  job_list_load();
  port_tables_reset();
  lp_sessions_reset();
  ports_create();
}

// Each kind numbers its devices by its own count.
void ports_create() {
  int counts[kMaxPortClasses] = {};
  for (int port = 0; port < printer_port_count(); ++port) {
    const PortClass* row = port_class_of(port_kinds[port]);
    if (!row || !row->create) continue;
    PeripheralIO* device = row->create(counts[row - kPortClasses]++);
    if (device) port_dev[port] = device;  // the port monitor stacks the top
  }
  for (int i = 0; i < kPortClassCount; ++i) {
    if (counts[i] > 0 && kPortClasses[i].start) kPortClasses[i].start();
  }
  portd_start();
}
