// The serial printer port: line settings, the write queue and the back
// channel on "/dev/ttyS<n>".
#include "print/ports/serial_tty.h"

#include <cstdio>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "platform/board.h"
#include "print/port.h"
#include "print/port_config.h"
#include "print/ports/epson_status.h"
#include "print/ports/port_instance.h"

namespace {

constexpr uint32_t kLineDriverBit = 0x1;  // of mcr_setup

// The board's serial line driver follows mcr_setup when the board has one.
void setup_line_driver() {
  if (!board_is_open()) return;
  int probe = 0;
  if (board_request(kBoardSerialProbe, &probe) < 0) return;
  int mode = static_cast<int>(param_values.mcr_setup & kLineDriverBit);
  board_request(kBoardSerialSetup, &mode);
}

}  // namespace

Serial_Tty::Serial_Tty(int instance_index, int port_index)
    : PeripheralIO(instance_index, port_index, "serial") {
  kind = kKindSerial;
  snprintf(path, sizeof path, "/dev/ttyS%d", instance_index + 1);
  setup_line_driver();
  const PortParams& pp = param_values.pp[port_index >= 0 && port_index < kPortCount ? port_index : 0];
  fd = serial_open(path, {pp.baudrate, pp.databits, pp.stopbits, pp.parity, pp.flowcontrol});
  if (fd >= 0) line.watch(fd, true, false);
}

Serial_Tty::~Serial_Tty() {
  queue.drop();
  line.stop();
  serial_close(fd);
}

void Serial_Tty::attach(PeripheralIO* lower) {
  PeripheralIO::attach(lower);
  attached = fd >= 0;
}

void Serial_Tty::detach() {
  epson_reader_drop(&epson_reader);
  if (queue.drop()) data_lost = 1;
  PeripheralIO::detach();
}

int Serial_Tty::control(int handle, int item, intptr_t argument) {
  switch (item) {
    case kCtlStatus:
      if (argument) *reinterpret_cast<uint32_t*>(argument) = 0;
      return 0;
    case kCtlStatusText:
      if (!argument) return -1;
      snprintf(reinterpret_cast<char*>(argument), kStatusTextSize, "serial status: ");
      return 0;
    case kCtlVendorStatus:
    case kCtlEpsonReader:
      return epson_reader_control(&epson_reader, this, item, argument);
    default:
      return PeripheralIO::control(handle, item, argument);
  }
}

// The device is served here each main-loop turn: what arrived goes to the
// back channel, what is queued goes out as far as the device takes it.
void Serial_Tty::poll() {
  if (fd < 0) return;
  read_input();
  if (fd >= 0) write_output();
  dispatch_input(lock_owner);
  if (fd >= 0) watch_line();
}

// Read interest only while the back channel has room, or a full one would
// keep the loop awake; write interest only while something waits to go.
void Serial_Tty::watch_line() {
  line.want(back.count() < BackChannelRing::kCapacity, queue.count() > 0);
}

void Serial_Tty::read_input() {
  int room = BackChannelRing::kCapacity - back.count();
  if (room <= 0) return;
  uint8_t buffer[kSerialReadChunk];
  int n = serial_read(fd, buffer, room < kSerialReadChunk ? static_cast<size_t>(room) : sizeof buffer);
  if (n < 0) line_failed("::read");
  if (n > 0) back.put(buffer, n);
}

// Nothing more goes over a failed line; the queued data is dropped by the
// detach that follows.
void Serial_Tty::line_failed(const char* what) {
  perror(what);
  line.stop();
  serial_close(fd);
  fd = -1;
}

void Serial_Tty::write_output() {
  while (IoBuffer* b = queue.front()) {
    if (fd < 0) return;
    if (b->length > 0) {
      int n = serial_write(fd, b->cursor, static_cast<size_t>(b->length));
      if (n < 0) return line_failed("::write");
      if (n == 0) return;  // the device takes more later
      queue.consume_front(n);
      if (b->length > 0) return;
    }
    queue.finish_front(port, lock_owner);
  }
}

int Serial_Tty::ready(int mode) {
  if (!(mode & kOpenWrite)) return 1;
  return queue.full() ? 0 : 1;
}

void Serial_Tty::flush(Ticks limit) {
  queue.flush(limit, [](void* device) { static_cast<Serial_Tty*>(device)->write_output(); }, this);
}

int Serial_Tty::enqueue(IoBuffer* buffer) {
  if (!queue.push(*buffer)) return 0;
  watch_line();
  return 1;
}

PeripheralIO* serial_tty_new(int instance) {
  return new Serial_Tty(instance, port_of_instance(PORT_SERIAL, instance));
}
