// Start-up of the port layer: the job list, the port tables and sessions,
// and a device of the right class for every port the product has.
#include "core/product.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/ports/serial_tty.h"
#include "print/ports/usb_printer.h"

namespace {

// Which instance count a port class numbers its devices by.
enum class Count { kUsb, kParallel, kSerial };
constexpr int kCounts = 3;

// A port class by port kind: its constructor, the count it numbers its
// instances by, whether its device always sits on port 0, and settings it
// gets once made.
struct PortClassRow {
  PortKind kind;
  PeripheralIO* (*create)(int instance);
  Count count;
  bool on_port0;
  void (*setup)(PeripheralIO* device);
};

// A kind without a row gets no device.
constexpr PortClassRow kPortClasses[] = {
    {PORT_USB, usb_printer_new, Count::kUsb, false, nullptr},
    {PORT_SERIAL, serial_tty_new, Count::kSerial, false, nullptr},
};

const PortClassRow* class_of(int kind) {
  for (const PortClassRow& row : kPortClasses)
    if (row.kind == kind) return &row;
  return nullptr;
}

}  // namespace

void ports_init() {
  job_list_load();
  port_tables_reset();
  lp_sessions_reset();
  ports_create();
}

void ports_create() {
  int counts[kCounts] = {};
  for (int port = 0; port < printer_port_count(); ++port) {
    const PortClassRow* row = class_of(port_kinds[port]);
    if (!row) continue;
    int& count = counts[static_cast<int>(row->count)];
    PeripheralIO* device = row->create(count++);
    if (!device) continue;
    if (row->setup) row->setup(device);
    port_dev[row->on_port0 ? 0 : port] = device;  // the port monitor stacks the top
  }
  if (counts[static_cast<int>(Count::kUsb)] > 0) usb_printer_portd_start();
  portd_start();
}
