// The printer port of a serial printer: the serial device opened once with
// the line settings of the port's parameters, written buffers queued in a
// ring and written as the device takes them, received bytes kept in the
// back channel. A serial printer reports no status.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "platform/serial.h"
#include "print/peripheral.h"
#include "print/port_queue.h"
#include "print/port_watch.h"

constexpr int kSerialMaxTransfer = 8192;
constexpr int kSerialReadChunk = 1024;

struct EpsonStatusReader;

class Serial_Tty : public PeripheralIO {
public:
  Serial_Tty(int instance, int port);
  ~Serial_Tty() override;

  void attach(PeripheralIO* lower) override;
  void detach() override;
  int control(int handle, int item, intptr_t argument) override;
  void poll() override;
  // A line that failed (the adapter pulled) is given up, so the port
  // monitor takes the port down and the job on it ends.
  int online() override { return fd >= 0 ? 1 : 0; }
  int max_send_size() override { return kSerialMaxTransfer; }
  int max_recv_size() override { return kSerialMaxTransfer; }
  int ready(int mode) override;
  void flush(Ticks limit) override;
  int enqueue(IoBuffer* buffer) override;

  // What the poller watches; -1 while the device is closed.
  int descriptor() const { return fd; }
  const char* device_path() const { return path; }

private:
  EpsonStatusReader* epson_reader = nullptr;
  void read_input();
  void write_output();
  void watch_line();
  void line_failed(const char* what);

  static constexpr int kPathSize = 32;
  PortQueue queue;
  char path[kPathSize];
  int fd = -1;
  PortWatch line;  // wakes the loop when the device has bytes or room
};

// A serial port device for the instance-th serial port of the product.
PeripheralIO* serial_tty_new(int instance);
