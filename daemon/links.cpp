// The links between sibling units and from the printing core upwards that
// only the daemon, which sees them all, can make: the web pages' printer
// MIB lookups go to the SNMP agent, the printing core's page counter is the
// printer MIB's, and its job times are read through the SNTP time base.
#include <cstring>

#include "core/timer.h"
#include "daemon/startup.h"
#include "print/port_config.h"
#include "services/address/sntp.h"
#include "snmp/ber.h"
#include "snmp/message.h"
#include "snmp/mib.h"
#include "web/mib_reader.h"

namespace {

constexpr unsigned char kTagOid = 6;

// An OBJECT IDENTIFIER value (tag, length, content) asked of the agent for
// the port; the answer as an integer or as copied octets.
int mib_get(int port, const unsigned char* oid_value, int length, MibAnswer* answer) {
  if (length < 2 || oid_value[0] != kTagOid || oid_value[1] != length - 2 || length - 2 > kSnmpOidMax) return 0;
  SnmpOid oid{};
  oid.type = kTagOid;
  oid.length = static_cast<uint8_t>(length - 2);
  memcpy(oid.content, oid_value + 2, oid.length);
  SnmpValue value{};
  if (snmp_get(&oid, &value, port) != kSnmpErrNone) return 0;
  if (ber_is_integer_type(value.type)) {
    answer->integer = value.integer;
    return 1;
  }
  if (value.type != kBerOctetString || value.length < 0) return 0;
  int n = value.length < answer->size ? value.length : answer->size;
  if (n > 0 && answer->octets) memcpy(answer->octets, value.bytes, static_cast<size_t>(n));
  answer->length = answer->octets ? n : 0;
  return 1;
}

int printer_mib_page_counter(int port, int* pages) {
  long count = 0;
  if (!mib_get_pagecount(port, &count)) return 0;
  *pages = static_cast<int>(count);
  return 1;
}

// A job's times are whole seconds of the tick clock; -1 is a time not
// reached yet, which shows as no text.
size_t job_time_text(char* out, size_t size, const char* format, int64_t seconds) {
  if (seconds < 0) {
    if (size) out[0] = '\0';
    return 0;
  }
  // The printing core passes its own fixed format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return tick_strftime(out, size, Ticks{seconds} * kTicksPerSecond, format);
#pragma GCC diagnostic pop
}

}  // namespace

void startup_link_siblings() {
  mib_link.get = mib_get;
  mib_link.is_local_oid = snmp_is_local_oid;
  print_hooks.page_counter = printer_mib_page_counter;
  print_hooks.printer_memory = printer_memory_kbytes;
  print_hooks.tick_strftime = job_time_text;
}
