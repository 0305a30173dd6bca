// The printer-slot card port (kind 8, "epson"): the print server as a card
// in the Type-B slot of an EPSON printer, reached through the slot bus
// driver's nodes (platform/slotcard.h). Packet mode prints to the data node
// and talks to the printer in one-byte commands and short packets; D4 mode
// prints through the IEEE 1284.4 print node and reads and sets the
// printer's MIB over the MIB node, with the printer's traps on the trap node.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "platform/slotcard.h"
#include "print/peripheral.h"
#include "print/port_queue.h"
#include "print/port_watch.h"
#include "print/ports/epson_mib.h"
#include "print/ports/epson_status.h"

constexpr int kSlotTransferSize = 8192;
constexpr int kSlotReplyMax = 515;     // data bytes of a printer reply
constexpr int kSlotPacketMax = 512;    // data bytes of a packet to the printer
constexpr int kSlotIdChars = 127;
constexpr int kSlotStatusMax = 512;
constexpr int kSlotReadChunk = 1024;

// Modes of the card.
enum SlotMode { kSlotUnknown = 0, kSlotRefused = 1, kSlotPacket = 2, kSlotD4 = 3 };
// Print path states.
enum SlotPrintState { kPrintClosed = 1, kPrintOpening = 2, kPrintOpen = 3 };

// The card answers the EPSON control items of print/ports/epson_status.h
// (mode 300, status word 200, ...): numbers go to the int the argument
// points at; texts to a PjlControlText.

// The flags and state name of an "@BDC ST" status text.
struct EpsonStatus {
  uint32_t flags = 0;
  const char* state = "unknown";
};
EpsonStatus epson_status_flags(const char* text, int length);
// ST + ER * 256 + second WR * 65536 + first WR * 16777216, 255 for each
// number the text lacks and 254 for one of 255 or more.
uint32_t epson_status_word(const char* text, int length);

class Epson_TypeB : public PeripheralIO {
public:
  Epson_TypeB(int instance, int port);
  ~Epson_TypeB() override;

  void attach(PeripheralIO* lower) override;
  void detach() override;
  int open(int mode, int service) override;
  int write(int handle, IoBuffer* buffer, Ticks timeout) override;
  void close(int handle) override;
  int control(int handle, int item, intptr_t argument) override;
  void poll() override;
  int online() override { return 1; }
  int max_send_size() override { return kSlotTransferSize; }
  int max_recv_size() override { return kSlotTransferSize; }
  int has_snmp() override { return mode == kSlotD4 ? 1 : 0; }
  int snmp_get(SnmpOid* oid, SnmpValue* value) override;
  int snmp_getnext(SnmpOid* oid, SnmpValue* value) override;
  int snmp_set(SnmpOid* oid, SnmpValue* value) override;
  int ready(int mode) override;
  void flush(Ticks limit) override;
  int vendor_start(int) override { return 0; }
  int counts_pages() override;
  int enqueue(IoBuffer* buffer) override;

  // One command byte to the printer: the reply's length (its data in
  // reply_data when accepted), or -1 without a reply. code gets the reply code.
  int epson_command(uint8_t command, uint8_t* code);
  // A packet offered to the printer and fetched by it: the length of the
  // printer's answer (in reply_data), or -1.
  int epson_packet(const uint8_t* data, int length);
  // The current status text (reused while young): its length, 0 without.
  int epson_status_text();
  // MIB channel requests (D4 mode only, else kEpsonFailed).
  int epson_mib_get(int next, EpsonOid* oid, EpsonMibValue* value);
  int epson_mib_set(const EpsonOid& oid, const EpsonMibValue& value);

  // Task bodies and the start-up writes of D4 mode.
  void init_task();
  void trap_task();
  void open_print_task();
  int epson_d4_setup();
  // What the printer sent on the trap node, applied.
  void apply_trap(const EpsonTrap& trap);
  // The printer's trap said its print path is ready.
  void signal_print_path();

  int current_mode() const { return mode; }
  int print_state() const { return print; }
  const char* status_text() const { return status_buf; }
  int status_length() const { return status_len; }
  const uint8_t* reply() const { return reply_data; }

private:
  struct Channel {
    Channel(SocketCallback handler, void* data) : watch(handler, data) {}
    int fd = -1;
    int user = -1;  // the task that waits on it
    bool ready = false;
    PortWatch watch;
  };

  // Poller callbacks.
  static void on_opcmd(int fd, int readable, void* card);
  static void on_mncmd(int fd, int readable, void* card);
  static void on_data(int fd, int readable, void* card);
  static void on_channel(int fd, int readable, void* channel);
  static void open_print_entry(intptr_t card, intptr_t);
  static void on_control(int fd, int readable, void* card);

  void read_reply();
  void answer_request(uint8_t request);
  void reply_done();
  void stop_on_error(int n);
  int command_once(uint8_t command, uint8_t* code);
  int slot_status();
  int slot_control(unsigned long request, uint8_t value);
  bool open_mncmd();
  bool open_opcmd();
  bool open_d4_nodes();
  void start_packet_mode();
  void shut_slot();
  void close_channel(Channel* c);
  int exchange(const uint8_t* request, int n, uint8_t* reply, int room);
  int mib_request(const uint8_t* request, int n, EpsonOid* oid, EpsonMibValue* value, EpsonReplyBindings* b,
                  uint8_t* reply, int room);
  int snmp_operation(int which, SnmpOid* oid, SnmpValue* value);
  int set_integer(const char* dotted, int32_t n);
  int open_print_node();
  void write_output();
  void read_input();
  int flush_queue(Ticks limit);
  bool wait_print_open(Ticks limit);
  uint32_t d4_status_word();
  int control_text(int item, intptr_t argument);
  int control_number(int item, int* value);
  void keep_device_id(const char* text);

  int mode = kSlotUnknown;
  bool card_locked = false;
  bool print_path_signal = false;
  int print_path_task = -1;
  int print = kPrintClosed;
  PortQueue queue;
  char status_buf[kSlotStatusMax + 1] = {};
  EpsonStatusReader* epson_reader = nullptr;  // set by item 6; the card's own text serves item 5
  int status_len = 0;
  Ticks status_tick = 0;
  bool status_busy = false;

  int data_fd = -1;
  int opcmd_fd = -1;
  int mncmd_fd = -1;
  PortWatch data_watch;
  PortWatch opcmd_watch;
  PortWatch mncmd_watch;
  Channel control_node, mib, trap;

  // The printer's reply to a command.
  uint8_t reply_header = 0;
  int reply_length = 0;
  uint8_t reply_code = 0;
  uint8_t reply_data[kSlotReplyMax] = {};
  int reply_state = 0;
  int reply_got = 0;
  Ticks reply_trailer_since = 0;
  int reply_waiter = -1;

  // The packet offered to the printer.
  uint8_t packet[kSlotPacketMax + 4] = {};
  int packet_len = 0;
  int packet_state = 0;
  int packet_sender = -1;

  char id[kSlotIdChars + 1] = {};
  char printer_id[kDeviceIdSize] = {};  // read once at start-up; a detach keeps it
  uint8_t init_started = 0;
  uint8_t d4_state = 0;
};

PeripheralIO* epson_typeb_new(int instance);
