// The port kinds with their port classes. A new port class is one row here.
#include "core/product.h"
#include "print/peripheral.h"
#include "print/port_class.h"
#include "print/ports/serial_tty.h"
#include "print/ports/usb_printer.h"

const PortClass kPortClasses[] = {
    {PORT_USB, "USB", PortNumbering::kByInstance, 7, usb_printer_new, usb_printer_portd_start, usb_ports_stop},
    {PORT_PARALLEL, "LPT", PortNumbering::kByPort, 0, nullptr, nullptr, nullptr},
    {PORT_SERIAL, "COM", PortNumbering::kByInstance, 1, serial_tty_new, nullptr, nullptr},
    {PORT_SLOT, "Epson Typ-B", PortNumbering::kNone, kNoPortTypeCode, nullptr, nullptr, nullptr},
    {PORT_DOT4, "PAVU", PortNumbering::kNone, 9, nullptr, nullptr, nullptr},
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
