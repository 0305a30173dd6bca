// Special handlers of the printer ports as the device knows them: port
// facts of the maker's port table, the port monitor MIB's printer and port
// texts, and the current rendezvous names.
#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/mib_objects.h"
#include "print/port.h"
#include "services/discovery/mdns.h"
#include "services/discovery/mdns_task.h"
#include "snmp/handler_slots.h"
#include "snmp/message.h"
#include "snmp/mib_printer.h"

namespace {

// Columns of the maker's port table (g.t.1.column.port).
constexpr int kFactType = 3;
constexpr int kFactJobName = 4;
constexpr int kFactCurrentDeviceId = 7;
constexpr int kFactModel = 15;
constexpr int kFactManufacturer = 16;
constexpr int kFactCommandSet = 17;
constexpr int kFactDeviceId = 24;

constexpr const char* kNoJob = "no print job available";

// The 0-based port of a 1-based sub-identifier, or -1 outside the ports.
int port_of(int number) { return number >= 1 && number <= printer_port_count() ? number - 1 : -1; }

// The session must exist, have an owner (zero or above) and carry a job id that job_find still
// knows; when one of these fails the fixed text is returned, so the result is never null.
const char* job_name_on(int port) {
  const PortSession* s = lp_session(port);
  const PrintJob* job = s && s->owner >= 0 ? job_find(s->job_id) : nullptr;
  return job ? job->name : kNoJob;
}

// A null text is answered as an empty one, so callers can pass on what a port getter returns
// without testing it. The result is always kSnmpErrNone, which lets a handler return this call
// directly.
int put_port_text(SnmpVariable* v, SnmpValue* value, const char* text) {
  special_put_text(value, text ? text : "", v->max_length);
  return kSnmpErrNone;
}

// The raw TCP port of the first logical printer on the port; 0 without one.
int32_t raw_port_of(int port) {
  // The lowest row wins: with rows 1 and 3 both on this port, the TCP port of row 1 is reported.
  for (int row = 0; row < kLogicalPrinters; ++row) {
    if (lp_port_of(row) == port) return param_values.lp[row].tcp_port;
  }
  return 0;
}

// A null model and an empty one both count as unknown.
bool model_known(int port) {
  const char* model = port_model(port);
  return model && *model;
}

}  // namespace

int special_port_facts(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  // The column is the fourth of at least five sub-identifiers; a shorter suffix gives column 0,
  // which matches no case below.
  int column = v->suffix_length >= 5 ? v->suffix[3] : 0;
  int port = port_of(special_last(v));
  int current = snmp_current_port;
  // The current device id belongs to snmp_current_port and not to the port in the suffix, so that
  // column answers for an index outside the ports too.
  if (port < 0 && column != kFactCurrentDeviceId) return kSnmpErrNoSuchName;
  switch (column) {
    case kFactType: special_put_integer(value, portd_type_code(port)); return kSnmpErrNone;
    case kFactJobName: return put_port_text(v, value, job_name_on(port));
    case kFactCurrentDeviceId: return put_port_text(v, value, port_device_id(current));
    case kFactModel: return put_port_text(v, value, port_model(port));
    case kFactManufacturer: return put_port_text(v, value, port_manufacturer(port));
    case kFactCommandSet: return put_port_text(v, value, port_command_set(port));
    case kFactDeviceId: return put_port_text(v, value, port_device_id(port));
    default: return kSnmpErrNone;  // the value holder is left as it was
  }
}

int special_ppm_printer(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  int port = port_of(special_last(v));
  if (port < 0) return kSnmpErrNoSuchName;
  switch (special_second_last(v)) {
    case kPpmPrinterName: return put_port_text(v, value, port_model(port));
    case kPpmPrinterIEEE1284DeviceId: return put_port_text(v, value, port_device_id(port));
    case kPpmPrinterSnmpCommunityName:
      // The password itself is never sent: a set one reads as the mask, a null or empty one as
      // "public".
      return put_port_text(v, value, param_values.passwd && *param_values.passwd ? kParamSecretMask : "public");
    default: return kSnmpErrNoSuchName;
  }
}

// Suffix 1.column.printer.protocol; a URI column's storage is its service.
int special_ppm_port(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  // The protocol comes last in this suffix, so the port is the sub-identifier before it.
  int port = port_of(special_second_last(v));
  if (port < 0 || v->suffix_length < 3) return kSnmpErrNoSuchName;
  switch (v->suffix[1]) {
    // The port counts as enabled (1) once its model is known, otherwise as disabled (2).
    case kPpmPortEnabled: special_put_integer(value, model_known(port) ? 1 : 2); return kSnmpErrNone;
    case kPpmPortProtocolTargetPort: special_put_integer(value, raw_port_of(port)); return kSnmpErrNone;
    case kPpmPortServiceNameOrURI: {
      const auto* service = static_cast<const PpmService*>(v->storage);
      const char* address = ipv4_text(param_values.ip_addr.b, 0);
      char uri[96];
      if (service->raw) {
        // A raw service is told apart by its TCP port: a first logical printer with tcp_port 9100
        // gives a URI ending in ":9100", a port without one ":0".
        snprintf(uri, sizeof uri, "%s%s:%d", service->scheme, address, static_cast<int>(raw_port_of(port)));
      } else {
        // Other services carry the 1-based port number right after the path, so port index 1 ends
        // in "2".
        snprintf(uri, sizeof uri, "%s%s%s%d", service->scheme, address, service->path, port + 1);
      }
      return put_port_text(v, value, uri);
    }
    default: return kSnmpErrNoSuchName;
  }
}

int special_channel_record(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  // The record is binary: max_length is its exact size here, not an upper limit, and zero bytes
  // within it are kept.
  memcpy(value->bytes, v->storage, v->max_length);
  value->length = static_cast<int16_t>(v->max_length);
  value->type = kBerOctetString;
  return kSnmpErrNone;
}

int special_rdzv_name(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  int port = port_of(special_last(v));
  const MdnsResponder* responder = mdns_responder();
  // An index outside the ports, or no responder, reads as an empty name and not as
  // kSnmpErrNoSuchName.
  if (port < 0 || !responder) return put_port_text(v, value, "");
  return put_port_text(v, value, responder->names[port]);
}
