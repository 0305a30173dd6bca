// The two per-port tasks of VELM printers and the reader of one BER
// message from a channel. Both tasks wait for the printer, open their
// printer-to-host channel and serve it until it fails; while the port's
// 1284.4 setting stays on they start again.
#include "snmp/velm.h"

#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "print/ports/ieee1284_dot4.h"
#include "snmp/agent.h"
#include "snmp/message.h"
#include "snmp/mib.h"

int velm_snmpd_task[kPortCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
int velm_trapd_task[kPortCount] = {-1, -1, -1, -1, -1, -1, -1, -1};

namespace {

constexpr Ticks kProbeTicks = 100;
constexpr Ticks kWriteTicks = 100;
constexpr Ticks kPassTicks = 1;
constexpr int kMessageHead = 11;  // read before the length is decoded
constexpr const char* kSnmpdName = "VELM SNMPD";
constexpr const char* kTrapdName = "velm_trapd";

bool device_exists(int port) { return port_dev[port] != peripheral_placeholder(); }
bool relays_snmp(int port) { return device_exists(port) && port_top[port]->has_snmp(); }

void drain_mailbox() {
  TaskSlot* self = task_slot(task_self());
  while (self && self->mail_count > 0) task_receive(0, kPassTicks);
  task_poll(~0u);
}

// Wait until the port's printer relays SNMP and is on line; its device, or
// null when the port has no device or a slot card. Whether the link is on
// line is the port monitor's keep-alive to find out: a second keep-alive
// from here would take its reply.
PeripheralIO* wait_for_printer(int port) {
  if (port < 0 || port >= kPortCount) return nullptr;
  while (!relays_snmp(port)) {
    if (!device_exists(port) || port_dev[port]->kind == kKindSlotCard) return nullptr;
    task_wait(0, kProbeTicks);
  }
  for (;;) {
    PeripheralIO* top = port_top[port];
    if (top->attached && top->has_snmp()) return top;
    if (!device_exists(port)) return nullptr;
    drain_mailbox();
    task_wait(0, kProbeTicks);
  }
}

int read_some(PeripheralIO* device, int handle, uint8_t* buffer, int have, int want) {
  while (have < want) {
    int n = device->read(handle, buffer + have, want - have, 0);
    if (n < 0) return n;
    if (n == 0) return have == 0 ? 0 : -2;  // a message that stops half-way
    have += n;
  }
  return have;
}

using MessageHandler = void (*)(int port, PeripheralIO* device, int handle, uint8_t* message, int length);

// Open the channel of the service and hand it every message until it fails.
void serve_channel(int port, PeripheralIO* device, int service, MessageHandler handle_message) {
  int handle = device->open(kOpenRead | kOpenWrite, service);
  if (handle <= 0) {
    task_wait(0, kProbeTicks);  // the task starts again: not at once
    return;
  }
  auto* buffer = static_cast<uint8_t*>(malloc(kVelmBufferSize));
  while (buffer && port_top[port] == device && relays_snmp(port)) {
    int n = snmp_read_stream_message(device, handle, buffer, kVelmBufferSize);
    if (n < 0) break;
    if (n > 0) handle_message(port, device, handle, buffer, n);
    task_wait(0, kPassTicks);
  }
  // A transport taken down meanwhile is no longer ours to close.
  if (port_top[port] == device) device->close(handle);
  free(buffer);
}

// Start the task again while the port keeps its printer and its setting.
[[noreturn]] void end_task(int port, TaskEntry entry, const char* name, int* ids) {
  ids[port] = -1;
  if (port >= 0 && port < kPortCount && device_exists(port) && param_values.pp[port].dot4) {
    ids[port] = task_create(entry, kVelmStackUnits, port, 0, name);
  }
  task_exit();
}

// The answer to a printer's request: a bare GetResponse PDU.
int build_bare_response(const SnmpMessage* m, uint8_t* out, int capacity) {
  uint8_t head[3 * 6];
  int n = ber_encode_int(head, kBerInteger, m->request_id);
  n += ber_encode_int(head + n, kBerInteger, m->error_status);
  n += ber_encode_int(head + n, kBerInteger, m->error_index);
  int content = n + m->bindings_length;
  if (content + 4 > capacity) return 0;
  out[0] = kPduGetResponse;
  int at = 1 + ber_encode_length(out + 1, content, nullptr) - content;
  memcpy(out + at, head, n);
  memcpy(out + at + n, m->buffer + kSnmpHeaderRoom, m->bindings_length);
  return at + content;
}

void answer_request(int port, PeripheralIO* device, int handle, uint8_t* message, int length) {
  static SnmpMessage messages[kPortCount];
  SnmpMessage* m = &messages[port];
  m->in = message;
  m->in_end = message + length;
  m->source = kSnmpSrcPort;
  m->port = port;
  m->socket = nullptr;
  snmp_deferred_action = SHUTDOWN_NONE;
  if (!snmp_process_pdu(m)) return;
  int action = snmp_deferred_action;
  // The answer goes in a buffer of its own, which the transport releases
  // once it is sent: the next request may be read before that.
  IoBuffer answer;
  if (!answer.alloc(kVelmBufferSize)) return;
  answer.length = build_bare_response(m, answer.cursor, kVelmBufferSize);
  if (answer.length <= 0 || !device->write(handle, &answer, kWriteTicks)) answer.release();
  request_shutdown(action);
}

void take_trap(int port, PeripheralIO*, int, uint8_t* message, int length) { velm_handle_trap(port, message, length); }

}  // namespace

int snmp_read_stream_message(PeripheralIO* device, int handle, uint8_t* buffer, int capacity) {
  if (capacity < kMessageHead) return -1;
  int have = read_some(device, handle, buffer, 0, kMessageHead);
  if (have <= 0) return have;
  uint32_t length;
  int n = ber_decode_length(buffer + 1, buffer + have, &length);
  if (!n || length > static_cast<uint32_t>(capacity - 1 - n)) return -1;
  return read_some(device, handle, buffer, have, 1 + n + static_cast<int>(length));
}

void velm_snmpd(intptr_t port_arg, intptr_t) {
  int port = static_cast<int>(port_arg);
  if (port < 0 || port >= kPortCount) task_exit();
  if (PeripheralIO* device = wait_for_printer(port)) serve_channel(port, device, kServiceSnmpP2H, answer_request);
  end_task(port, velm_snmpd, kSnmpdName, velm_snmpd_task);
}

void velm_trapd(intptr_t port_arg, intptr_t) {
  int port = static_cast<int>(port_arg);
  if (port < 0 || port >= kPortCount) task_exit();
  if (PeripheralIO* device = wait_for_printer(port)) {
    velm_mirror_tables(port);
    serve_channel(port, device, kServiceTrapP2H, take_trap);
  }
  end_task(port, velm_trapd, kTrapdName, velm_trapd_task);
}

void velm_start_tasks() {
  for (int port = 0; port < printer_port_count(); ++port) {
    if (!param_values.pp[port].dot4) continue;
    velm_trapd_task[port] = task_create(velm_trapd, kVelmStackUnits, port, 0, kTrapdName);
    velm_snmpd_task[port] = task_create(velm_snmpd, kVelmStackUnits, port, 0, kSnmpdName);
  }
}
