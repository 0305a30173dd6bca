// The port daemon interface: everything outside the port classes reaches a
// printer port by its index 0..7 through these calls, which act on the top
// device of the port (the raw device, or a transport stacked on it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/events.h"
#include "print/peripheral.h"
#include "print/port_config.h"
#include "print/port_items.h"

class Socket;
struct TlsSession;

// Printer languages a status page is laid out for; 0, 1, 2, 6 and 7 are
// also values of the sp_mode setting.
enum PrinterLanguage {
  kLanguageText = 0,
  kLanguagePostScript = 1,
  kLanguageTolmarine = 2,
  kLanguageDpl = 6,
  kLanguageZpl = 7,
  kLanguageEscPage = 8,
  kLanguageEpl = 9,
};

// Lock taken by the port monitor while it changes a port's stack.
SmallSemaphore& port_monitor_lock();
// 2 on a two-port device, 3 with more ports, 0 with one (read by "portd").
int port_monitor_mode();

// Put the placeholder into every row and close every handle.
void port_tables_reset();

int port_open(int port);
// 0 when the port lost data of the session it closes.
int port_close(int port);
// The device has taken all that was written (PeripheralIO::drain).
int port_drain(int port);
int port_write(int port, IoBuffer* buffer);
int port_read(int port, IoBuffer* view);
void port_read_done(int port, const IoBuffer* view);
void port_flush_input(int port);
uint32_t port_has_input(int port, uint32_t mask);
int port_ready(int port);
uint16_t port_status(int port);
Socket* port_socket(int port);
const char* port_device_id(int port);
const char* port_model(int port);
const char* port_manufacturer(int port);
const char* port_command_set(int port);
const char* port_serial_number(int port);
// 1 when the port's printer has its own services (the VELM family): its
// alerts and page counters are the mirrored tables of print/velm_tables.h.
int port_has_own_services(int port);
// What an EPSON printer tells of itself through the port's device: its
// firmware text (control item kCtlFirmwareVersion of print/port_items.h,
// cut to size) and its counter (item kCtlEpsonCounter there). 1 when the
// printer gave the value, else 0.
constexpr int kMakerFirmwareSize = 88;
int port_firmware_item(int port, char* text, int size);
int port_counter_item(int port, long* count);

// ---- the port's device as readers above print/ see it ----------------------
// Each call answers for the port's top device (a port without a printer:
// the placeholder's answers); a port out of range answers 0 or nothing.

// Whether a port class stands on the port (a printer may still be absent).
bool port_has_device(int port);
// The raw device's kind (kKind... of print/peripheral.h), 0 without one.
int port_kind(int port);
// The maker kind (kMaker...) the printer's manufacturer names.
int port_maker(int port);
// The printer is there and its stack stands.
bool port_attached(int port);
int port_has_snmp(int port);
int port_has_http(int port);
int port_can_splice(int port);
// PeripheralIO::counts_pages of the top device.
int port_counts_pages(int port);
// Item n (0-based) of the printer's command set, its length in *length;
// see PeripheralIO::command_set_item.
const char* port_command_set_item(int port, int n, int* length);
// Control item of print/port_items.h on the port's print handle: the
// device's answer, -1 when it has none.
int port_control(int port, int item, intptr_t argument);
// The printer's status text (control item kCtlVendorStatus) into text of
// kVendorStatusSize bytes: its length, or -1.
int port_vendor_status(int port, char* text);
// Ask the printer for a fresh in-tray status (when the raw device has a
// PJL parser).
void port_ask_tray_status(int port);

// ---- what the port's PJL parser keeps of the printer -----------------------

// Whether a parser listens on the port's top device.
bool port_has_pjl(int port);
// The maker kind of the device the raw device's parser listens on,
// kMakerNone without one.
int port_pjl_maker(int port);
enum class PortPjlText { kFirmware, kEngine, kCassette, kSerial };
// The text as the printer told it ("" without a parser or before it told).
const char* port_pjl_text(int port, PortPjlText which);
// The cells of the port page's PJL rows, from the raw device's parser.
enum class PortPjlCell { kInTrays, kInTrayStatus, kOutTrays, kPapers, kBlackToner, kWasteToner, kMediaTypes };
// The tables of trays come as HTML (escaped), the rest as plain text.
constexpr size_t kPjlTableSize = 2048;
constexpr size_t kPjlCellSize = 3 * kPjlTableSize + 64;
// The cell into cell (kPjlCellSize bytes); false when the parser has nothing
// for it.
bool port_pjl_cell(int port, PortPjlCell which, char* cell);

// The emulated media columns of a printer MIB that the SNMP agent serves
// from the parser: per port p and row r, the in-trays' media type and paper
// indexes, and each media type's name and weight class.
constexpr size_t kPjlShortText = 63;
enum PjlMediaColumn { kPjlTrayMediaType, kPjlTrayPaper, kPjlMediaName, kPjlMediaWeight };
struct PjlMediaValue {
  bool is_text;
  int32_t number;
  char text[kPjlShortText + 1];
  size_t length;
};
// The value of row (1-based) in the column for the parser of port (0-based):
// 1, or 0 when the port has no parser or the row is beyond its table.
int pjl_media_value(int column, int port, int row, PjlMediaValue* out);

// ---- a channel held across waits ---------------------------------------------
// A channel of the port's printer that a task keeps open while it waits (the
// printer's SNMP and trap channels, its web server, the kernel driver's
// stream node). The port monitor may take the stack down or stand another
// meanwhile: a channel of a stack that no longer stands reads, writes and
// closes nothing, so no call reaches a device already taken down.
struct PortChannel {
  int port = -1;
  int handle = -1;
  PeripheralIO* device = nullptr;
  uint32_t generation = 0;
};
// Open service's channel (mode of kOpenRead/kOpenWrite) on the port's top
// device: the device's handle (its own sign for failure), -1 without one.
int port_channel_open(PortChannel* channel, int port, int mode, int service);
// The stack the channel was opened on still stands.
bool port_channel_stands(const PortChannel& channel);
// As PeripheralIO::read; -1 once the stack is gone.
int port_channel_read(const PortChannel& channel, uint8_t* buffer, int length, Ticks timeout);
// As PeripheralIO::write (the buffer is the device's on success); 0 once
// the stack is gone.
int port_channel_write(const PortChannel& channel, IoBuffer* buffer, Ticks timeout);
void port_channel_close(PortChannel* channel);
// The socket a channel of its own node carries, or null.
Socket* port_channel_socket(const PortChannel& channel);
// An IEEE 1284.4 transport carries a web client's connection to the
// printer's web server itself: 1 when it did, 0 when the caller relays
// through port_channel_socket.
int port_channel_relay(const PortChannel& channel, Socket* client, TlsSession* tls);

int port_filters_on(int port);
int port_filters_off(int port);
void port_poll_all();
int port_type_code(int port);
inline int portd_type_code(int port) { return port_type_code(port); }
const char* port_name(int port);
int port_unused_query();

// Start the port monitor task "portd".
void portd_start();
// Whether the port's printer is identified: the port monitor brought its
// stack up and it told its device ID (or is of a kind that has none).
bool port_identified(int port);
// The port monitor's task entry (never returns).
void portd_task(intptr_t, intptr_t);
// Shutdown: stop the port monitor and detach every port.
void ports_detach_all();

// Kinds of status_page_task.
constexpr int kPageStatus = 0;
constexpr int kPageService = 1;
// Entry of the tasks "SPg3", "SPg5" and "ZSPage", and their stack.
constexpr int kStatusPageStackUnits = 2048;
void status_page_task(intptr_t row, intptr_t kind);
// Print the text status page on the port of logical printer row (-1: the
// first attached port, through logical printer 0).
void print_status_page(int row);
// The printer status part of the information page; returns the length.
size_t port_status_html(char* buffer, size_t size);

// Control items 3, 5 and 8 write a text into a caller's buffer of these sizes.
constexpr size_t kStatusTextSize = 2048;
constexpr size_t kVendorStatusSize = 512;

constexpr int kPortdStackUnits = 1024;
