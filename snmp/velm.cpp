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
#include "print/port.h"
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

bool relays_snmp(int port) { return port_has_device(port) && port_has_snmp(port); }

void drain_mailbox() {
  TaskSlot* self = task_slot(task_self());
  while (self && self->mail_count > 0) task_receive(0, kPassTicks);
  task_poll(~0u);
}

// Wait until the port's printer relays SNMP and is on line; false when the
// port has no device or a slot card. Whether the link is on line is the
// port monitor's keep-alive to find out: a second keep-alive from here
// would take its reply.
bool wait_for_printer(int port) {
  if (port < 0 || port >= kPortCount) return false;
  while (!relays_snmp(port)) {
    if (!port_has_device(port) || port_kind(port) == kKindSlotCard) return false;
    task_wait(0, kProbeTicks);
  }
  for (;;) {
    if (port_attached(port) && port_has_snmp(port)) return true;
    if (!port_has_device(port)) return false;
    drain_mailbox();
    task_wait(0, kProbeTicks);
  }
}

int read_some(const PortChannel& channel, uint8_t* buffer, int have, int want) {
  while (have < want) {
    int n = port_channel_read(channel, buffer + have, want - have, 0);
    if (n < 0) return n;
    if (n == 0) return have == 0 ? 0 : -2;  // a message that stops half-way
    have += n;
  }
  return have;
}

using MessageHandler = void (*)(const PortChannel& channel, uint8_t* message, int length);

// Open the channel of the service and hand it every message until it fails
// or the stack it was opened on is taken down.
void serve_channel(int port, int service, MessageHandler handle_message) {
  PortChannel channel;
  if (port_channel_open(&channel, port, kOpenRead | kOpenWrite, service) <= 0) {
    task_wait(0, kProbeTicks);  // the task starts again: not at once
    return;
  }
  auto* buffer = static_cast<uint8_t*>(malloc(kVelmBufferSize));
  while (buffer && port_channel_stands(channel) && relays_snmp(port)) {
    int n = snmp_read_stream_message(channel, buffer, kVelmBufferSize);
    if (n < 0) break;
    if (n > 0) handle_message(channel, buffer, n);
    task_wait(0, kPassTicks);
  }
  port_channel_close(&channel);
  free(buffer);
}

// Start the task again while the port keeps its printer and its setting.
[[noreturn]] void end_task(int port, TaskEntry entry, const char* name, int* ids) {
  ids[port] = -1;
  if (port >= 0 && port < kPortCount && port_has_device(port) && param_values.pp[port].dot4) {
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

void answer_request(const PortChannel& channel, uint8_t* message, int length) {
  static SnmpMessage messages[kPortCount];
  int port = channel.port;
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
  if (answer.length <= 0 || !port_channel_write(channel, &answer, kWriteTicks)) answer.release();
  request_shutdown(action);
}

void take_trap(const PortChannel& channel, uint8_t* message, int length) {
  velm_handle_trap(channel.port, message, length);
}

}  // namespace

int snmp_read_stream_message(const PortChannel& channel, uint8_t* buffer, int capacity) {
  if (capacity < kMessageHead) return -1;
  int have = read_some(channel, buffer, 0, kMessageHead);
  if (have <= 0) return have;
  uint32_t length;
  int n = ber_decode_length(buffer + 1, buffer + have, &length);
  if (!n || length > static_cast<uint32_t>(capacity - 1 - n)) return -1;
  return read_some(channel, buffer, have, 1 + n + static_cast<int>(length));
}

void velm_snmpd(intptr_t port_arg, intptr_t) {
  int port = static_cast<int>(port_arg);
  if (port < 0 || port >= kPortCount) task_exit();
  if (wait_for_printer(port)) serve_channel(port, kServiceSnmpP2H, answer_request);
  end_task(port, velm_snmpd, kSnmpdName, velm_snmpd_task);
}

void velm_trapd(intptr_t port_arg, intptr_t) {
  int port = static_cast<int>(port_arg);
  if (port < 0 || port >= kPortCount) task_exit();
  if (wait_for_printer(port)) {
    velm_mirror_tables(port);
    serve_channel(port, kServiceTrapP2H, take_trap);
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
