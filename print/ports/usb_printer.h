// The printer port of a USB printer: print data as bulk-out URBs (one per
// buffer, no copy), back-channel bytes from a bulk-in URB, device ID and
// port status by the printer class requests, the vendor starts for
// printers that can switch to IEEE 1284.4 and for the USB-to-parallel
// cable, and the task "usb_printer_portd" that rescans the USB tree and
// watches the printers.
#pragma once
#include <cstdint>

#include "core/node.h"
#include "print/peripheral.h"
#include "print/port_watch.h"

struct EpsonStatusReader;
struct UsbDevice;
struct UsbAltSetting;

constexpr int kUsbFreeCredits = 32;   // bulk-out buffers a printer holds
constexpr int kUsbSubmitCredits = 8;  // of them in the kernel at once
constexpr int kUsbBulkInCredits = 1;
constexpr int kUsbMaxTransfer = 16384;
constexpr Ticks kUsbStatusInterval = 500;  // between port status requests
constexpr int kUsbTaskStackUnits = 2048;

class Usb_Printer : public PeripheralIO {
public:
  Usb_Printer(int instance, int port);
  ~Usb_Printer() override;

  void attach(PeripheralIO* lower) override;
  void detach() override;
  int write(int handle, IoBuffer* buffer, Ticks timeout) override;
  int control(int handle, int item, intptr_t argument) override;
  void poll() override;
  int online() override;
  int max_send_size() override { return kUsbMaxTransfer; }
  int max_recv_size() override { return kUsbMaxTransfer; }
  int ready(int mode) override;
  void flush(Ticks limit) override;
  int drain(int handle) override;
  int vendor_start(int no_dot4) override;
  int enqueue(IoBuffer* buffer) override;

  // The USB task's look at the port: completions, the node still there,
  // the port status.
  void watch();
  // The node answers (used by the task when it stops).
  int node_alive() const;
  // The printer went away or failed: release everything, wake the writer.
  void usb_disconnect();
  // Take every finished URB (the poller's completion callback).
  void reap_completions();

  int has_error() const { return error; }
  int free_credits() const { return free_credits_; }

  struct Urb;  // a URB record of the shared pool

private:
  EpsonStatusReader* epson_reader = nullptr;
  Urb* make_bulk(uint8_t endpoint, char direction);
  void submit_pending();
  void start_bulk_in();
  void finish(Urb* urb);
  void drop(Urb* urb);
  bool requeue_stalled(Urb* urb);
  bool out_in_kernel() const;
  void discard_all();
  void drop_unreaped();

  int open_device(UsbDevice* candidate);
  void release_device();
  int select_interface(int protocol);
  int interface_number() const;
  int class_request(uint8_t type, uint8_t request, uint16_t value, uint16_t index, void* data,
                    uint16_t length);
  int read_device_id();
  void poll_port_status();
  int unidirectional() const;

  int cable_registers(uint8_t regs[4]);
  void cable_wait_ready();
  void await_cable_printer_gone();
  void cable_force_nibble();
  int setup_prolific_cable();
  int hp_start(int no_dot4, int flags);
  int epson_start(int dot4);
  int epson_await_switch();
  int write_bytes(int handle, const uint8_t* data, int length);
  void drain_input(Ticks period);
  size_t status_text(char* out, size_t size);

  UsbDevice* device = nullptr;
  int fd = -1;
  PortWatch completions;  // the node's URB completions wake the loop
  uint8_t ep_out = 0;
  uint8_t ep_in = 0;
  const UsbAltSetting* altsetting = nullptr;
  Node pending;    // bulk-out URBs not yet submitted, oldest first
  Node submitted;  // URBs handed to the kernel
  // A stalled bulk-out endpoint: its URBs come back unsent, in order, and
  // wait at the head of the pending ones until the last is back and the
  // halt is cleared.
  uint8_t halted = 0;
  Node* resend_after = nullptr;  // the last URB put back in this round
  int stall_rounds = 0;          // since the printer last took a URB
  int free_credits_ = 0;
  int submit_credits = 0;
  int in_credits = 0;
  uint8_t cable = 0;
  uint8_t status_polling = 0;
  uint8_t error = 0;
  Ticks next_read_tick = 0;
  Ticks read_interval = 1;
  uint8_t cable_regs[4] = {};
};

// The status word of a GET_PORT_STATUS byte.
uint32_t usb_port_status_word(uint8_t status_byte);
// The vendor start flags of a device (0 when its vendor is not listed).
int usb_vendor_flags(uint16_t vendor, uint16_t product);

// A USB printer port device for the instance-th USB port of the product.
PeripheralIO* usb_printer_new(int instance);
// Start task "usb_printer_portd": its id, or -1.
int usb_printer_portd_start();
// Shutdown: stop the task, disconnect the printers, free the USB tree.
void usb_ports_stop();
