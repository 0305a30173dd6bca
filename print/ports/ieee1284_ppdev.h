// The printer port of an IEEE 1284 parallel printer ("/dev/parport<n>"):
// compatibility-mode writes from a queue, the back channel in nibble or
// ECP mode, the device ID in nibble mode, the status lines as a status
// word, and ECP channel addressing for a transport stacked on it.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "print/peripheral.h"
#include "print/port_queue.h"
#include "print/port_watch.h"

constexpr int kParallelMaxTransfer = 8192;
constexpr int kParallelReadChunk = 1024;

// Control items of the parallel port.
constexpr int kCtlEcpMode = 14;     // argument 1: enter ECP, 0: back to compatibility
constexpr int kCtlEcpChannel = 15;  // argument: channel address 0..127

struct EpsonStatusReader;

class Ieee1284_Ppdev : public PeripheralIO {
public:
  enum Mode { kCompat = 0, kEcp = 3 };

  Ieee1284_Ppdev(int instance, int port);
  ~Ieee1284_Ppdev() override;

  void attach(PeripheralIO* lower) override;
  void detach() override;
  int open(int mode, int service) override;
  void close(int handle) override;
  int control(int handle, int item, intptr_t argument) override;
  void poll() override;
  int online() override;
  int max_send_size() override { return kParallelMaxTransfer; }
  int max_recv_size() override { return kParallelMaxTransfer; }
  int ready(int mode) override;
  void flush(Ticks limit) override;
  int can_splice() override { return 0; }
  int enqueue(IoBuffer* buffer) override;

  // Enter an IEEE 1284 mode (platform/parport.h values): 1 on success.
  int negotiate(int purpose);
  int set_ecp_channel(int channel);

  int descriptor() const { return fd; }
  int current_mode() const { return mode; }
  bool is_present() const { return present; }
  bool is_compliant() const { return compliant; }
  bool is_claimed() const { return claimed; }

private:
  EpsonStatusReader* epson_reader = nullptr;
  bool open_device(const char* path);
  void close_device();
  void claim();
  void release();
  int status_lines();
  bool no_printer(int lines) const;
  uint32_t status_word(int lines) const;
  void back_to_compat();
  void refresh_device_id();
  void read_device_id();
  int read_into_ring(int limit);
  void poll_reverse();
  void write_output();
  int status_table(char* out);
  int enter_ecp();

  static constexpr int kPathSize = 32;
  char path[kPathSize];
  int fd = -1;
  int mode = kCompat;
  int ecp_channel = 0;
  bool claimed = false;
  bool present = false;
  bool compliant = false;
  Ticks id_tick = 0;
  Ticks last_poll = 0;
  PortQueue queue;
  PortWatch line;
};

// A parallel port device for the instance-th parallel port of the product.
PeripheralIO* ieee1284_ppdev_new(int instance);
