// The port's device as readers above print/ see it: what the printer is,
// its control items, what its PJL parser keeps, and channels that a task
// holds across waits. Also the device's links to the port's job session
// and parser, which the device base cannot know of itself.
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/ports/epson_status.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_stack.h"

namespace {

// The two waste toner values that port_pjl_cell turns into words; with any other value the cell
// stays empty.
constexpr int kWasteNotFull = 5;
constexpr int kWasteFull = 100;
constexpr size_t kMediaNameMax = 64;

// Guards each index into the per-port arrays (port_top, port_dev, port_handle, port_generation),
// which have kPortCount rows.
bool valid(int port) { return port >= 0 && port < kPortCount; }

// The port's top device, or null (a test may leave a row empty).
PeripheralIO* top(int port) { return valid(port) ? port_top[port] : nullptr; }

// The parser reached through the top device, which can differ from raw_parser while a transport is
// stacked on the raw device.
const PJL_Parser* parser(int port) {
  PeripheralIO* device = top(port);
  return device ? device->parser() : nullptr;
}

// The parser of the port's raw device: the page's PJL rows read it, so
// they stay empty while a transport stands on the printer.
const PJL_Parser* raw_parser(int port) { return valid(port) ? pjl_parser_of_port(port) : nullptr; }

bool media_types(const PJL_Parser& p, char* cell) {
  size_t n = 0;
  // A row takes at most 64 + 64 characters and 4 for the blanks and brackets, 132 in all. A row is
  // begun while n + 132 is below the cell's 6208 bytes, so snprintf never cuts one and n stays the
  // true text length. Further media types are left out.
  for (int t = 1; t <= p.media_type_count && n + 2 * kMediaNameMax + 4 < kPjlCellSize; ++t) {
    char name[kMediaNameMax + 1], weight[kMediaNameMax + 1];
    p.media_type(t, name, sizeof name);
    p.media_weight(t, weight, sizeof weight);
    n += static_cast<size_t>(snprintf(cell + n, kPjlCellSize - n, "%s (%s) ", name, weight));
  }
  // With no media types the cell is not written at all, so the caller must not read it after
  // false.
  return n > 0;
}

}  // namespace

// ---- the device's links -------------------------------------------------------

void PeripheralIO::wake_holders(uint32_t events) {
  // Two tasks may be waiting on the device: the owner of the port's job session and the holder of
  // the device's lock. A negative owner means there is none, and a task that is both gets the
  // events once.
  int owner = lp_session_owner(port);
  if (owner >= 0) task_post(owner, events);
  if (lock_owner >= 0 && lock_owner != owner) task_post(lock_owner, events);
}

// Gives an empty string, not null, without a parser, so callers can use the result as text
// directly.
const char* PeripheralIO::serial_number() const { return pjl ? pjl->serial_number.text : ""; }

// ---- what the printer is ------------------------------------------------------

bool port_has_device(int port) { return valid(port) && port_dev[port] && port_dev[port] != peripheral_placeholder(); }

// Reads port_dev, not port_top, so the answer stays the raw device's kind while a transport stands
// on it.
int port_kind(int port) { return port_has_device(port) ? port_dev[port]->kind : 0; }

int port_maker(int port) {
  PeripheralIO* device = top(port);
  return device ? device->maker : kMakerNone;
}

// A port out of range and an empty row both count as not attached.
bool port_attached(int port) {
  PeripheralIO* device = top(port);
  return device && device->attached;
}

int port_has_snmp(int port) {
  PeripheralIO* device = top(port);
  return device && device->has_snmp();
}

int port_has_http(int port) {
  PeripheralIO* device = top(port);
  return device && device->has_http();
}

int port_can_splice(int port) {
  PeripheralIO* device = top(port);
  return device && device->can_splice();
}

int port_counts_pages(int port) {
  PeripheralIO* device = top(port);
  return device ? device->counts_pages() : 0;
}

const char* port_command_set_item(int port, int n, int* length) {
  PeripheralIO* device = top(port);
  // The device sets the length itself; without a device it is zeroed below, so the caller has a
  // defined length beside the null pointer.
  if (device) return device->command_set_item(n, length);
  *length = 0;
  return nullptr;
}

int port_control(int port, int item, intptr_t argument) {
  PeripheralIO* device = top(port);
  // The item is asked on the port's current print handle, so the caller needs no channel of its
  // own.
  return device ? device->control(port_handle[port], item, argument) : -1;
}

int port_vendor_status(int port, char* text) {
  PeripheralIO* device = top(port);
  return device ? epson_status_item(device, port_handle[port], text) : -1;
}

// The parser takes any handle: the request goes out on its own.
void port_ask_tray_status(int port) {
  PeripheralIO* device = top(port);
  if (!device || !raw_parser(port)) return;
  // The item needs somewhere to put its number; the answer is dropped, since the call is made for
  // the fresh status request that goes out with it.
  int level = 0;
  device->control(0, kPjlCtlTrayEmpty, reinterpret_cast<intptr_t>(&level));
}

// ---- what the parser keeps ----------------------------------------------------

bool port_has_pjl(int port) { return parser(port) != nullptr; }

// Follows the parser back to the device it listens on, so the maker belongs to the same source as
// the cells of port_pjl_cell.
int port_pjl_maker(int port) {
  const PJL_Parser* p = raw_parser(port);
  return p && p->device ? p->device->maker : kMakerNone;
}

// Unlike port_pjl_cell this asks the top device's parser, so the texts and the cells can come from
// different parsers while a transport is stacked. The pointer leads into the parser's own storage:
// a caller that keeps the text must copy it.
const char* port_pjl_text(int port, PortPjlText which) {
  const PJL_Parser* p = parser(port);
  if (!p) return "";
  switch (which) {
    case PortPjlText::kFirmware: return p->firmware_version.text;
    case PortPjlText::kEngine: return p->engine_version.text;
    case PortPjlText::kCassette: return p->cassette.text;
    case PortPjlText::kSerial: return p->serial_number.text;
  }
  return "";
}

// A table the printer has not told has length 0; the test before each table call then gives false
// and leaves the cell untouched.
bool port_pjl_cell(int port, PortPjlCell which, char* cell) {
  const PJL_Parser* parser_of_port = raw_parser(port);
  if (!parser_of_port) return false;
  const PJL_Parser& p = *parser_of_port;
  switch (which) {
    case PortPjlCell::kInTrays:
      return p.in_trays.len && PJL_Parser::table_html(cell, kPjlCellSize, p.in_trays.view());
    case PortPjlCell::kInTrayStatus:
      return p.in_tray_status.len && PJL_Parser::table_html(cell, kPjlCellSize, p.in_tray_status.view());
    case PortPjlCell::kOutTrays:
      return p.out_trays.len && PJL_Parser::table_text(cell, kPjlCellSize, p.out_trays.view(), ',');
    case PortPjlCell::kPapers:
      return p.papers.len && PJL_Parser::table_text(cell, kPjlCellSize, p.papers.view(), ',');
    case PortPjlCell::kBlackToner:
      // A negative level means that none is known, while 0 is a real level and shows as "0 %".
      if (p.black_toner < 0) return false;
      snprintf(cell, kPjlCellSize, "%d %%", p.black_toner);
      return true;
    case PortPjlCell::kWasteToner:
      if (p.waste_toner != kWasteNotFull && p.waste_toner != kWasteFull) return false;
      snprintf(cell, kPjlCellSize, "%s", p.waste_toner == kWasteFull ? "Full" : "Not full");
      return true;
    case PortPjlCell::kMediaTypes: return media_types(p, cell);
  }
  return false;
}

// ---- channels -----------------------------------------------------------------

int port_channel_open(PortChannel* channel, int port, int mode, int service) {
  *channel = PortChannel{};
  PeripheralIO* device = top(port);
  if (!device) return -1;
  // Port, device and generation are noted before the open call. If the stack is changed while open
  // runs, the channel then counts as gone instead of passing for one of the new stack.
  channel->port = port;
  channel->device = device;
  channel->generation = port_generation[port];
  channel->handle = device->open(mode, service);
  // A failed open still leaves the device in the channel, and port_channel_stands tests the stack,
  // not the handle. The caller must check this result before using the channel.
  return channel->handle;
}

// Both tests are needed: the pointer shows another device on top, the generation shows a stack
// that was rebuilt with the same pointer. A default or closed channel has a null device and does
// not stand.
bool port_channel_stands(const PortChannel& channel) {
  return channel.device && valid(channel.port) && port_top[channel.port] == channel.device &&
         port_generation[channel.port] == channel.generation;
}

int port_channel_read(const PortChannel& channel, uint8_t* buffer, int length, Ticks timeout) {
  if (!port_channel_stands(channel)) return -1;
  return channel.device->read(channel.handle, buffer, length, timeout);
}

int port_channel_write(const PortChannel& channel, IoBuffer* buffer, Ticks timeout) {
  // The device has not seen the buffer in this case, so it still belongs to the caller, as after a
  // failed write.
  if (!port_channel_stands(channel)) return 0;
  return channel.device->write(channel.handle, buffer, timeout);
}

// A transport taken down meanwhile is no longer ours to close.
void port_channel_close(PortChannel* channel) {
  // The channel is cleared whether or not the stack still stands, so a second close finds a null
  // device and does nothing.
  if (port_channel_stands(*channel)) channel->device->close(channel->handle);
  *channel = PortChannel{};
}

Socket* port_channel_socket(const PortChannel& channel) {
  return port_channel_stands(channel) ? channel.device->channel_socket(channel.handle) : nullptr;
}

int port_channel_relay(const PortChannel& channel, Socket* client, TlsSession* tls) {
  // The kind test is what makes the cast below valid, and it must stay ahead of it. A result of 0
  // leaves the client untouched for the caller to relay.
  if (!port_channel_stands(channel) || channel.device->kind != kKindDot4) return 0;
  static_cast<Ieee1284_Dot4*>(channel.device)->relay_connection(client, tls);
  return 1;
}
