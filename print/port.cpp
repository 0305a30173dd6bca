// The port daemon interface: port tables, the wrappers of the top device's
// operations, the port monitor's start and stop, and the status page.
#include "print/port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/html.h"
#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/textbuf.h"
#include "print/filters.h"
#include "print/lp.h"
#include "print/port_class.h"
#include "print/ports/epson_status.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_stack.h"

// port_dev holds the raw device of each port and port_top the device at the top of its stack; the
// wrappers below call the top one. After port_tables_reset no slot is null, because the
// placeholder fills the empty ones. The wrappers therefore check only the port number before they
// dereference a slot.
PeripheralIO* port_dev[kPortCount];
PeripheralIO* port_top[kPortCount];
int port_handle[kPortCount];
// Counts the stack changes of each port: port_tables_reset and port_stack_set_top raise it.
// port_open copies it into session_generation, and port_close compares the two to learn whether
// the session's own stack still stands.
uint32_t port_generation[kPortCount];

namespace {

constexpr int kMonitorTwoPorts = 2;
constexpr int kMonitorManyPorts = 3;
constexpr size_t kStatusPageSize = 20480;

SmallSemaphore monitor_lock;
// Stays 0 when there are fewer than two ports, as portd_start sets it only for two or more.
int monitor_mode;
// The stack generation each port's open session was opened on.
uint32_t session_generation[kPortCount];

// Fills the tables during static initialisation, so that the slots hold placeholders before
// portd_start runs. It also lifts the generations above the zeroed session_generation, so a
// port_close with no earlier port_open sees a mismatch and calls no device.
struct PortInit {
  PortInit() { port_tables_reset(); }
} port_init;

bool valid(int port) { return port >= 0 && port < kPortCount; }

// Null only for a port number out of range; a port without a device gives the placeholder.
PeripheralIO* top(int port) { return valid(port) ? port_top[port] : nullptr; }

// Names of the printer languages on the information page.
struct LanguageName {
  int code;
  const char* name;
};
constexpr LanguageName kLanguageNames[] = {
    {kLanguageText, "ASCII"}, {kLanguagePostScript, "PostScript"}, {kLanguageDpl, "DATAMAX"},
    {kLanguageZpl, "Taldrix-Z"}, {kLanguageEpl, "EPL2"},
};

const char* language_name(int code) {
  for (const LanguageName& l : kLanguageNames)
    if (l.code == code) return l.name;
  return "unknown";
}

// What the pages show of a port: its raw device's kind row.
const PortClass* port_class_row(int port) { return valid(port) ? port_class_of(port_dev[port]->kind) : nullptr; }

}  // namespace

SmallSemaphore& port_monitor_lock() { return monitor_lock; }
int port_monitor_mode() { return monitor_mode; }

void port_tables_reset() {
  for (int i = 0; i < kPortCount; ++i) {
    port_dev[i] = peripheral_placeholder();
    port_top[i] = peripheral_placeholder();
    port_handle[i] = -1;
    // Raised rather than cleared, so that a session opened before the reset no longer matches and
    // its handle is not passed to the placeholder.
    ++port_generation[i];
  }
}

// The new top must not be null; a port without a device takes the placeholder, since port_poll_all
// and others call through the slot unchecked. port_handle is left alone here, and the raised count
// is what tells port_close that the handle belongs to an earlier stack.
void port_stack_set_top(int port, PeripheralIO* top) {
  if (!valid(port)) return;
  port_top[port] = top;
  ++port_generation[port];
}

// Returns 1 when a session is open and 0 otherwise. Handle 0 is a good handle, so only negative
// values count as failure, and a failed open leaves handle and generation as they were.
int port_open(int port) {
  if (!valid(port)) return 0;
  int handle = port_top[port]->open_print();
  if (handle < 0) return 0;
  // Cleared for each session, so that port_close reports only a loss that happened during this
  // one.
  port_top[port]->data_lost = 0;
  port_handle[port] = handle;
  session_generation[port] = port_generation[port];
  // Drops back-channel data that was queued before the session, so that the new job does not read
  // it as an answer to its own data.
  port_flush_input(port);
  return 1;
}

// A stack taken down under the session (its printer failed or went away)
// took what it still held of the session's data with it, and the device
// that stands now, if any, never had the session's handle.
int port_close(int port) {
  if (!valid(port)) return 0;
  // If the session was opened at generation 5 and the stack was replaced since, the count is 6 or
  // more: the close is skipped and the result is 0.
  bool same_stack = session_generation[port] == port_generation[port];
  if (same_stack) port_top[port]->close(port_handle[port]);
  port_handle[port] = -1;
  // data_lost is read after the close, because the close may wait for queued writes and a printer
  // failure during that wait counts against the job too.
  return same_stack && !port_top[port]->data_lost;
}

int port_drain(int port) { return valid(port) ? port_top[port]->drain(port_handle[port]) : 0; }

// No time limit of our own: the device bounds every wait it makes.
int port_write(int port, IoBuffer* buffer) {
  // On a result of 0 the caller still owns buffer and must release it; on success it must not
  // touch it again. Both the plain and the encoded path have to keep this rule.
  if (!valid(port)) return 0;
  PeripheralIO* device = port_top[port];
  uint32_t flags = lp_session_flags(port);
  if (!(flags & kLpBinaryProtocols)) return device->write(port_handle[port], buffer, 0);
  IoBuffer encoded;
  // The session uses a binary protocol, so the data is encoded into a second buffer. When that
  // fails nothing has been sent and the caller's buffer is untouched.
  if (!tbcp_encode(&encoded, buffer->cursor, buffer->length, flags)) return 0;
  int ok = device->write(port_handle[port], &encoded, 0);
  // After a good write the device has the encoded copy, so the original is released here. After a
  // failed one only the copy is released and the original stays with the caller.
  if (ok) {
    buffer->release();
  } else {
    encoded.release();
  }
  return ok;
}

int port_read(int port, IoBuffer* view) { return valid(port) ? port_top[port]->next_input(view) : 0; }

// Counterpart of port_read: each view that port_read delivered is handed back here before the next
// one is asked for, as port_flush_input does.
void port_read_done(int port, const IoBuffer* view) {
  if (valid(port)) port_top[port]->read_done(view);
}

void port_flush_input(int port) {
  IoBuffer view;
  while (port_read(port, &view)) port_read_done(port, &view);
}

// The result is an event bit, not a count: waiting input gives EV_PORT_INPUT, and 0 if the
// caller's mask leaves that bit out.
uint32_t port_has_input(int port, uint32_t mask) {
  return valid(port) && port_top[port]->back.count() > 0 ? EV_PORT_INPUT & mask : 0;
}

// -1 means a bad port or no attached device; otherwise the answer is the device's own for write
// mode.
int port_ready(int port) {
  PeripheralIO* device = top(port);
  if (!device || !device->attached) return -1;
  return device->ready(kOpenWrite);
}

uint16_t port_status(int port) {
  PeripheralIO* device = top(port);
  if (!device) return kStatusNoSelect;
  uint32_t status = 0;
  // When the device cannot give its status, the last one the print session recorded is used
  // instead. The result keeps the low 16 bits, so 0x10200 would come back as 0x0200.
  if (device->control(port_handle[port], kCtlStatus, reinterpret_cast<intptr_t>(&status)) < 0) {
    return lp_last_status(port);
  }
  return static_cast<uint16_t>(status);
}

Socket* port_socket(int port) {
  PeripheralIO* device = top(port);
  Socket* socket = nullptr;
  if (!device || device->control(port_handle[port], kCtlSocket, reinterpret_cast<intptr_t>(&socket)) < 0) {
    return nullptr;
  }
  return socket;
}

const char* port_device_id(int port) {
  PeripheralIO* device = top(port);
  const char* id = nullptr;
  if (!device || device->control(port_handle[port], kCtlDeviceId, reinterpret_cast<intptr_t>(&id)) < 0) {
    return "";
  }
  // Never null, so callers such as put_device_id can walk the text without a check.
  return id ? id : "";
}

const char* port_model(int port) { return valid(port) ? port_top[port]->model.c_str() : ""; }
const char* port_manufacturer(int port) { return valid(port) ? port_top[port]->manufacturer.c_str() : ""; }
const char* port_command_set(int port) { return valid(port) ? port_top[port]->command_set.c_str() : ""; }
const char* port_serial_number(int port) { return valid(port) ? port_top[port]->serial_number() : ""; }

int port_has_own_services(int port) { return valid(port) && port_top[port]->has_own_services(); }

// Returns 1 only for a non-empty text. With a bad port or a size of 0 the buffer is not written at
// all.
int port_firmware_item(int port, char* text, int size) {
  if (!valid(port) || size <= 0) return 0;
  PjlControlText arg{text, size};
  text[0] = '\0';
  if (port_top[port]->control(port_handle[port], kCtlFirmwareVersion, reinterpret_cast<intptr_t>(&arg)) < 0) return 0;
  // Terminates the text whatever length comes back. With size 16, a length of 5 ends it at
  // text[5], while 16 or -1 ends it at text[15].
  text[arg.length >= 0 && arg.length < size ? arg.length : size - 1] = '\0';
  return text[0] != '\0';
}

int port_counter_item(int port, long* count) {
  if (!valid(port)) return 0;
  uint32_t value = 0;
  // Only an exact 1 counts as an answer here, unlike the other items, where any result that is not
  // negative will do. On failure *count keeps its old value.
  if (port_top[port]->control(port_handle[port], kCtlEpsonCounter, reinterpret_cast<intptr_t>(&value)) != 1) return 0;
  *count = static_cast<long>(value);
  return 1;
}

int port_filters_on(int port) {
  if (valid(port)) port_top[port]->filters_on(port_handle[port], port);
  return 1;
}

int port_filters_off(int port) {
  if (valid(port)) port_top[port]->filters_off(port_handle[port], port);
  return 1;
}

void port_poll_all() {
  for (int i = 0; i < kPortCount; ++i) port_top[i]->poll();
}

int port_type_code(int port) {
  const PortClass* row = port_class_row(port);
  return row ? row->type_code : kNoPortTypeCode;
}

// The text lives in one static buffer that the next call overwrites, so use or copy it at once. A
// kind without a class row gives an empty name.
const char* port_name(int port) {
  static char name[16];
  name[0] = '\0';
  const PortClass* row = port_class_row(port);
  if (!row) return name;
  const PeripheralIO* device = port_dev[port];
  if (row->numbered == PortNumbering::kNone) {
    snprintf(name, sizeof name, "%s", row->name);
  } else {
    // Numbers start at 1 for the reader: index 0 is shown as 1.
    int n = row->numbered == PortNumbering::kByPort ? device->port : device->instance;
    snprintf(name, sizeof name, "%s%d", row->name, n + 1);
  }
  return name;
}

int port_unused_query() { return 0; }

void portd_start() {
  for (int& handle : port_handle) handle = -1;
  int ports = printer_port_count();
  // The mode is set before the task is created, so it is in place when the monitor first runs.
  if (ports == 2) monitor_mode = kMonitorTwoPorts;
  if (ports > 2) monitor_mode = kMonitorManyPorts;
  task_create(portd_task, kPortdStackUnits, 0, 0, "portd");
}

// Called from the shutdown task. The monitor holds its lock only for short
// stack changes, so the wait is short; it is bounded all the same.
void ports_detach_all() {
  int monitor = task_find("portd");
  if (monitor >= 0) task_post(monitor, EV_PORTD_STOP);
  // If the lock does not come in time the detach goes on regardless, and only a lock that was
  // really taken is signalled at the end.
  int locked = monitor_lock.acquire(kPortLockWait);
  for (int i = 0; i < kPortCount; ++i) {
    if (port_top[i] != peripheral_placeholder()) port_top[i]->detach();
  }
  // The class stop hooks run after the detach loop, once the devices above them have been told to
  // detach.
  for (int i = 0; i < kPortClassCount; ++i) {
    if (kPortClasses[i].stop) kPortClasses[i].stop();
  }
  if (locked) monitor_lock.signal();
}

// In the label edition the status page goes out in the printer's own
// language; a printer that speaks none of the label languages gets it in
// DPL and then in ZPL, as the language cannot be told.
void status_page_task(intptr_t row, intptr_t kind) {
  // A negative row means no particular session. The service page then uses row 0, while
  // print_status_page receives the negative value and picks the first attached port itself.
  int r = static_cast<int>(row);
  if (kind == kPageService) {
    print_service_page(r < 0 ? 0 : r);
  } else if (edition_flags[kEditionOem]) {
    // sp_mode is a shared setting that is borrowed for the page, so it is saved here and put back
    // after the last print.
    uint8_t saved = param_values.sp_mode;
    int port = lp_port_of(r < 0 ? 0 : r);
    int language = print_hooks.port_printer_language(port);
    param_values.sp_mode = static_cast<uint8_t>(language);
    // A printer whose command set names ESC/POS is left out of the double print: it gets one page,
    // with the language that was detected.
    if (language != kLanguageEpl && language != kLanguageDpl && language != kLanguageZpl &&
        !str_casefind(port_command_set(port), "ESC/POS")) {
      param_values.sp_mode = kLanguageDpl;
      print_status_page(r);
      param_values.sp_mode = kLanguageZpl;
    }
    print_status_page(r);
    param_values.sp_mode = saved;
  } else {
    print_status_page(r);
  }
  task_exit();
}

namespace {

int first_attached_port() {
  for (int i = 0; i < printer_port_count(); ++i)
    if (port_top[i]->attached) return i;
  return -1;
}

// Build the page into a fresh buffer and hand it to the session; 0 when it
// cannot be built or does not fit.
int status_page_print(int row, int port, int language) {
  IoBuffer page;
  if (!page.alloc(static_cast<int32_t>(kStatusPageSize))) return 0;
  // The page is made in German if that is the current language and in English for every other. The
  // choice is undone as soon as the text is built, before the write, which may wait long for the
  // printer.
  const char* saved_lang = lang_select(strcmp(lang_current(), "de") == 0 ? "de" : "en");
  // These two trace lines are part of the device's output, wanted around
  // the page text's making (a hang shows between them): not debug noise.
  printf("%s %d\n", "statuspage", __LINE__);
  size_t n = print_hooks.status_page_text(reinterpret_cast<char*>(page.cursor), kStatusPageSize, port, language);
  printf("%s %d\n", "statuspage", __LINE__);
  lang_select(saved_lang);
  // The text must be shorter than the buffer: 20479 bytes is the most that is accepted, and 20480
  // counts as cut off.
  if (n == 0 || n >= kStatusPageSize) {
    page.release();
    return 0;
  }
  page.length = static_cast<int32_t>(n);
  // A successful write takes the buffer over; only after a failed one is it released here.
  if (lp_write(row, &page)) return 1;
  page.release();
  return 0;
}

}  // namespace

void print_status_page(int row) {
  int port = first_attached_port();
  // Nothing is printed when no port is attached, even if the caller named a row.
  if (port < 0) return;
  if (row >= 0) port = lp_port_of(row);
  int r = row < 0 ? 0 : row;
  int language = print_hooks.port_printer_language(port);
  lp_page_setup(r, port, language, LpPage::kStatus);
  // The close belongs to a successful open only, but lp_page_restore below runs either way, so
  // that the setup made for the page does not outlive it.
  if (lp_open(r, 0, kNoJobId) >= 0) {
    status_page_print(r, port, language);
    lp_close(r, 0);
  }
  lp_page_restore(r);
}

namespace {

constexpr int kStatusWidths[] = {180, 520, 0};
constexpr int kParamWidths[] = {150, 100, 0};

// Builds the parameter name from the port number counted from 1: port 0 with "_ecp" gives pp1_ecp.
void put_switch(TextBuf& out, int port, const char* row, int on) {
  out.printf("<tr><td>pp%d%s</td><td>%s</td></tr>\n", port + 1, row, on ? "on" : "off");
}

void put_number(TextBuf& out, int port, const char* row, int value) {
  out.printf("<tr><td>pp%d%s</td><td>%d</td></tr>\n", port + 1, row, value);
}

void put_port_settings(TextBuf& out, int port) {
  const PortClass* kind = port_class_row(port);
  const PortParams& s = param_values.pp[port];
  out.puts("<TR><TD>Parameters:<TD>\n<table border=\"0\" cellpadding=\"0\"><tbody valign=top>\n");
  html_table_head(out, kParamWidths);
  // Without a class row the 1284.4 switch is shown, but the parallel settings below are not.
  if (!kind || !kind->hides_dot4_switch) put_switch(out, port, "_1284_4", s.dot4);
  if (kind && kind->shows_parallel_settings) {
    put_switch(out, port, "_pjl", s.pjl);
    put_switch(out, port, "_ecp", s.ecp);
    put_switch(out, port, "_rev_imm", s.rev_imm);
    put_number(out, port, "_compat_poll", s.compat_poll);
    put_number(out, port, "_strobe", s.strobe);
    put_number(out, port, "_sethold", s.sethold);
    put_number(out, port, "_wq_limit", s.wq_limit);
    put_number(out, port, "_rq_limit", s.rq_limit);
    out.printf("<tr><td>pp%d%s</td><td>%08x</td></tr>\n", port + 1, "_critical_error", s.critical_error);
  }
  const char* mode = s.port_mode == 0 ? ui_text_bidir() : s.port_mode == 1 ? ui_text_unidir() : "unknown";
  out.printf("<tr><td>pp%d%s</td><td>%s</td></tr>\n", port + 1, "_port_mode", mode);
  out.puts("</tbody></TABLE>\n");
}

// The device ID one key per row; it comes from the printer, so it is escaped.
void put_device_id(TextBuf& out, const char* id) {
  char item[kDeviceIdSize];
  while (*id) {
    // Each key ends at a semicolon, which is printed and opens a new row: "MFG:A;MDL:B;" gives two
    // filled rows and an empty third. A key too long for item is cut in the output, but id still
    // moves past all of it.
    size_t n = strcspn(id, ";");
    snprintf(item, sizeof item, "%.*s", static_cast<int>(n), id);
    page_put_html(out, item);
    id += n;
    if (*id == ';') {
      out.puts(";\n<TR><TD><TD>");
      ++id;
    }
  }
}

// epson_status_item gets the buffer in put_vendor_status without a size, so the two constants must
// agree.
static_assert(kEpsonStatusTextSize == kVendorStatusSize);

void put_vendor_status(TextBuf& out, int port) {
  char text[kVendorStatusSize];
  int length = epson_status_item(port_top[port], port_handle[port], text);
  out.puts("<TR><TD>EnpcStatus:<TD>");
  if (length < 0) {
    out.puts("not accessible<TR>\n");
  } else {
    for (int i = 0; i < length; ++i) {
      // The unsigned type matters for bytes from 0x80 up: 0xE4 prints as [e4], where a
      // sign-extended char would print as [ffffffe4].
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == ';') {
        out.puts(";\n<TR><TD><TD>");
      } else if (c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&') {
        out.printf("%c", c);
      } else {
        out.printf("[%02x]", c);
      }
    }
  }
  char info[kStatusTextSize] = {};
  if (port_top[port]->control(port_handle[port], kCtlSystemInfo, reinterpret_cast<intptr_t>(info)) >= 0) {
    info[sizeof info - 1] = '\0';
    out.puts("<TR><TD>MainSystemInfo:<TD> ");
    page_put_html(out, info);
    out.puts("\n");
  }
  int first = 0, second = 0;
  print_hooks.vendor_counters(&first, &second);
  out.printf("<TR><TD>PrivateCounter:<TD> %d,%d\n", first, second);
}

void put_port_status(TextBuf& out, int port, bool* epson_shown) {
  // The status text is asked of the raw device, whose class writes it, while the connection state
  // and maker come from the top of the stack. A dot4 layer is thus visible as the top device's
  // kind.
  PeripheralIO* raw = port_dev[port];
  PeripheralIO* device = port_top[port];
  out.printf("<TR><TH ALIGN=LEFT>%s\n", port_name(port));
  out.puts("<TR><TD>Device id:<TD>\n");
  put_device_id(out, port_device_id(port));
  out.puts("<TR><TD>Device status:<TD>");
  char text[kStatusTextSize] = {};
  if (raw->control(port_handle[port], kCtlStatusText, reinterpret_cast<intptr_t>(text)) >= 0) {
    text[sizeof text - 1] = '\0';
    out.puts(text);  // the port class's own markup
  }
  out.puts("<TR><TD>Device state:");
  if (device->attached) {
    out.puts("<TD>connected");
    if (device->kind == kKindDot4) out.puts(", dot4");
    if (device->kind == kKindVelm || device->kind == kKindVelm2) out.puts(", velm");
  } else {
    out.puts("<TD>disconnected\n");
  }
  put_port_settings(out, port);
  int language = print_hooks.port_printer_language(port);
  out.printf("<TR><TD>Sp mode(%d):<TD>%s (%d)\n", port, language_name(language), language);
  // The vendor block appears once per page, for the first port with an Epson printer; the flag is
  // shared by the calls for all ports.
  if (!*epson_shown && device->maker == kMakerEpson) {
    *epson_shown = true;
    put_vendor_status(out, port);
  }
}

}  // namespace

size_t port_status_html(char* buffer, size_t size) {
  TextBuf out(buffer, size);
  out.printf("<HR><H3>Printer status information </H3>\n%s",
             "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  html_table_head(out, kStatusWidths);
  bool epson_shown = false;
  for (int i = 0; i < printer_port_count(); ++i) put_port_status(out, i, &epson_shown);
  out.puts("</tbody></TABLE>\n");
  return out.length();
}
