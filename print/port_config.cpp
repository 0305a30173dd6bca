// The defaults of the neighbour units' answers until they are joined.
#include "print/port_config.h"

namespace {

constexpr int kNoSuchObject = 2;  // the SNMP status noSuchName

size_t no_text(char* out, size_t size) {
  if (size) out[0] = '\0';
  return 0;
}

}  // namespace

size_t cfg_tick_strftime(char* out, size_t size, const char*, int64_t) { return no_text(out, size); }
void cfg_port_names_changed(int) {}
void cfg_snmp_set_emulation(int, int) {}
int cfg_port_printer_language(int) { return 0; }
size_t cfg_status_page_text(char* out, size_t size, int, int) { return no_text(out, size); }
size_t cfg_service_page_text(char* out, size_t size, int, int) { return no_text(out, size); }
const char* cfg_pjl_serial_number(const PJL_Parser*) { return ""; }
int cfg_printer_mib_emulate(SnmpOid*, SnmpValue*, int) { return kNoSuchObject; }

void cfg_vendor_counters(int* first, int* second) {
  *first = 0;
  *second = 0;
}

PageCounterRead cfg_page_counter_read;

int cfg_page_counter(int port, int index, int* pages) {
  return cfg_page_counter_read ? cfg_page_counter_read(port, index, pages) : 0;
}
