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

class Socket;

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

// The raw device of each port, the top device (what these calls use) and
// the open print-channel handle (-1 closed). A port without a device holds
// the placeholder.
extern PeripheralIO* port_dev[kPortCount];
extern PeripheralIO* port_top[kPortCount];
extern int port_handle[kPortCount];

// Lock taken by the port monitor while it changes a port's stack.
SmallSemaphore& port_monitor_lock();
// 2 on a two-port device, 3 with more ports, 0 with one (read by "portd").
int port_monitor_mode();

// Put the placeholder into every row and close every handle.
void port_tables_reset();

int port_open(int port);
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
// firmware text (control item kCtlFirmwareVersion of
// print/ports/epson_status.h, cut to size) and its counter (item
// kCtlEpsonCounter there). 1 when the printer gave the value, else 0.
constexpr int kMakerFirmwareSize = 88;
int port_firmware_item(int port, char* text, int size);
int port_counter_item(int port, long* count);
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
