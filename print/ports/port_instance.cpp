// Port index of a port class instance, from the product record's port kinds.
#include "print/ports/port_instance.h"

#include "core/product.h"

int port_of_instance(int kind, int instance) {
  int seen = 0;
  for (int i = 0; i < kMaxPrinterPorts; ++i) {
    if (port_kinds[i] != kind) continue;
    if (seen++ == instance) return i;
  }
  return instance;
}
