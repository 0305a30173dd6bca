// The port kinds with their port classes. A new port class is one row here.
#include "core/product.h"
#include "print/peripheral.h"
#include "print/port_class.h"
#include "print/ports/epson_typeb.h"
#include "print/ports/ieee1284_ppdev.h"
#include "print/ports/kernel_dot4.h"
#include "print/ports/serial_tty.h"
#include "print/ports/usb_printer.h"

const PortClass kPortClasses[] = {
    {.kind = PORT_USB,
     .name = "USB",
     .numbered = PortNumbering::kByInstance,
     .type_code = 7,
     .create = usb_printer_new,
     .start = usb_printer_portd_start,
     .stop = usb_ports_stop},
    {.kind = PORT_PARALLEL,
     .name = "LPT",
     .numbered = PortNumbering::kByPort,
     .type_code = 0,
     .shows_parallel_settings = true,
     .create = ieee1284_ppdev_new},
    {.kind = PORT_SERIAL,
     .name = "COM",
     .numbered = PortNumbering::kByInstance,
     .type_code = 1,
     .create = serial_tty_new},
    {.kind = PORT_SLOT,
     .name = "Epson Typ-B",
     .hides_dot4_switch = true,
     .identified_without_id = true,  // the card reads the printer's ID once, at its start-up
     .create = epson_typeb_new},
    {.kind = PORT_DOT4, .name = "PAVU", .type_code = 9, .identified_without_id = true, .create = kernel_dot4_new},
};
const int kPortClassCount = static_cast<int>(sizeof kPortClasses / sizeof kPortClasses[0]);
static_assert(sizeof kPortClasses / sizeof kPortClasses[0] <= kMaxPortClasses);

// A raw device's kind is its port kind.
static_assert(PORT_USB == kKindUsb && PORT_PARALLEL == kKindParallel && PORT_SERIAL == kKindSerial &&
              PORT_SLOT == kKindSlotCard && PORT_DOT4 == kKindKernelDot4);

const PortClass* port_class_of(int kind) {
  for (int i = 0; i < kPortClassCount; ++i)
    if (kPortClasses[i].kind == kind) return &kPortClasses[i];
  return nullptr;
}
