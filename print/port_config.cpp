// The answers of the printing core's hooks until their owners are there.
#include "print/port_config.h"

PrintHooks print_hooks;

namespace {

constexpr int kNoSuchObject = 2;  // the SNMP status noSuchName

size_t print_no_text(char* out, size_t size) {
  if (size) out[0] = '\0';
  return 0;
}

}  // namespace

size_t print_no_time(char* out, size_t size, const char*, int64_t) { return print_no_text(out, size); }
size_t print_no_page(char* out, size_t size, int, int) { return print_no_text(out, size); }
void print_no_port_event(int) {}
void print_no_emulation(int, int) {}
int print_no_language(int) { return 0; }
int print_no_mib(SnmpOid*, SnmpValue*, int) { return kNoSuchObject; }

void print_no_counters(int* first, int* second) {
  *first = 0;
  *second = 0;
}

int print_no_page_counter(int, int*) { return 0; }
int print_no_memory(int, long*) { return 0; }
