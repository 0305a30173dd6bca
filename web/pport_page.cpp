// status/pport.html: one column per printer port (serial ports have none)
// with what the port device, its PJL parser and the printer's MIB tell;
// the tray and toner rows are status_pjl's.
// Every value a printer gave is escaped on its way into the page.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "print/mib_objects.h"
#include "print/peripheral.h"
#include "print/port.h"
#include "print/velm_tables.h"
#include "web/html_helpers.h"
#include "web/mib_reader.h"
#include "web/pages.h"
#include "web/status_pjl.h"

namespace {

constexpr int kColumnWidth = 200;
constexpr int kMaxDisplayLines = 8;
constexpr int kMaxDisplayChars = 64;
constexpr size_t kCellSize = kPjlTableSize * 4;

enum Text {
  kModel = 105, kManufacturer = 97, kPortStatus = 106, kEmulation = 112, kMemory = 113, kFirmware = 114,
  kEngine = 115, kAsset = 116, kEngineLower = 117, kCounter = 118, kPages = 119, kLines = 120, kDisplay = 121,
};

// Printer status bits in the order they are listed; the second group is
// shown in red.
struct StatusBit {
  uint16_t bit;
  int text;
  bool alarm;
};
constexpr StatusBit kStatusBits[] = {
    {0x40, 48, false},  {0x80, 49, false},  {0x200, 40, false}, {0x2, 45, true},   {0x8, 46, true},
    {0x4, 47, true},    {0x10, 43, true},   {0x1, 44, true},    {0x20, 109, true}, {0x8000, 37, true},
    {0x100, 41, true},  {0x400, 39, true},  {0x4000, 38, true}, {0x1000, 111, true},
};

// prtGeneralSerialNumber.1, prtGeneralConsoleNumberOfDisplayLines.1 and
// ...Chars.1, prtConsoleDisplayBufferText.1.n.
constexpr unsigned char kSerialOid[] = {MIB_PRINTER, MIB_PRT_GENERAL_ENTRY, kPrtGeneralSerialNumber, 1};
constexpr unsigned char kDisplayLinesOid[] = {MIB_PRINTER, MIB_PRT_GENERAL_ENTRY, kPrtConsoleNumberOfDisplayLines, 1};
constexpr unsigned char kDisplayCharsOid[] = {MIB_PRINTER, MIB_PRT_GENERAL_ENTRY, kPrtConsoleNumberOfDisplayChars, 1};
constexpr unsigned char kDisplayTextOid[] = {MIB_PRINTER, MIB_PRT_CONSOLE_DISPLAY_BUFFER_ENTRY, kPrtConsoleDisplayBufferText, 1, 0};
constexpr int kDeviceIndexAt = 10;
constexpr int kDisplayLineAt = 11;

// What the page knows of one shown port.
struct Column {
  int port;
  int maker;
  bool pjl;  // a PJL parser listens on the port's device
  bool snmp;  // the printer answers MIB requests
};

int columns_of(Column* columns) {
  int count = 0;
  for (int p = 0; p < static_cast<int>(product_params.printer_ports) && p < kMaxPrinterPorts; ++p) {
    if (port_kinds[p] == PORT_SERIAL) continue;
    columns[count++] = {p, port_maker(p), port_has_pjl(p), printer_answers_snmp(p)};
  }
  return count;
}

int maker_of(const Column& c) { return c.maker; }

// A local OID names the port by its device index.
template <size_t N>
void local_index(unsigned char (&oid)[N], int port) {
  static_assert(N > kDeviceIndexAt, "a table OID with a device index");
  if (mib_link.is_local_oid && mib_link.is_local_oid(oid, N)) oid[kDeviceIndexAt] = static_cast<unsigned char>(port + 1);
}

template <size_t N>
bool mib_int(int port, const unsigned char (&oid)[N], long* value) {
  unsigned char copy[N];
  memcpy(copy, oid, N);
  local_index(copy, port);
  return snmp_get_int(port, copy, N, value);
}

// --- Cells: each writes one column's content after its <TD>.

using CellWriter = void (*)(PageWriter& out, const Column& c, char* scratch);

void label_row(PageWriter& out, const char* label, const Column* cols, int count, CellWriter cell, char* scratch,
               const char* td = "<TD>") {
  out.printf("<TR><TD VALIGN=TOP>%s", label);
  for (int i = 0; i < count; ++i) {
    out.puts(td);
    cell(out, cols[i], scratch);
  }
  out.puts("\n");
}

void row(PageWriter& out, int label, const Column* cols, int count, CellWriter cell, char* scratch) {
  label_row(out, ui_text(label), cols, count, cell, scratch);
}

void cell_model(PageWriter& out, const Column& c, char*) { out.html(port_model(c.port)); }
void cell_manufacturer(PageWriter& out, const Column& c, char*) { out.html(port_manufacturer(c.port)); }

bool serial_of(const Column& c, char* scratch) {
  const char* s = port_serial_number(c.port);
  if (s && *s) {
    snprintf(scratch, kCellSize, "%s", s);
    return true;
  }
  if (!c.snmp || maker_of(c) != kMakerHp) return false;
  MibAnswer a;
  a.octets = reinterpret_cast<unsigned char*>(scratch);
  a.size = static_cast<int>(kCellSize) - 1;
  if (!snmp_get_octets(c.port, kSerialOid, sizeof kSerialOid, &a) || a.length <= 0) return false;
  scratch[a.length < a.size ? a.length : a.size] = '\0';
  return true;
}

void cell_serial(PageWriter& out, const Column& c, char* scratch) {
  if (serial_of(c, scratch)) out.puts(" [").html(scratch).puts("] ");
}

// An alert the port's lists do not select brings no trap from the printer:
// its state is asked of the printer before it is shown.
void refresh_alert(int port, VelmAlert& alert) {
  if (alert.selected) return;
  uint8_t oid[kVelmCellOidMax];
  int length = velm_cell_oid(oid, kVelmAlertTable, kVelmColumnState, alert.index);
  long state = 0;
  if (snmp_get_int(port, oid, length, &state)) alert.active = state != 0;
}

// The printer's own alerts (mirrored from it): the active ones, severe in red.
void printer_alerts(PageWriter& out, int port) {
  bool any = false;
  for (int code = 1; code < kVelmAlertRows; ++code) {
    VelmAlert* alert = velm_alert(code);
    if (!alert) continue;
    refresh_alert(port, *alert);
    if (!alert->active) continue;
    bool severe = alert->number == kVelmAlertSevere;
    out.puts(severe ? "<font color=\"red\"> " : "").html(alert->text).puts(severe ? " </font><br>" : "<br>");
    any = true;
  }
  if (!any) out.puts(ui_text(kTextOk));
}

void cell_status(PageWriter& out, const Column& c, char*) {
  if (port_has_own_services(c.port)) return printer_alerts(out, c.port);
  uint16_t status = port_status(c.port);
  if (status == 0) {
    out.printf("%s", ui_text(kTextOk));
    return;
  }
  for (const StatusBit& b : kStatusBits) {
    if (!(status & b.bit)) continue;
    if (b.alarm) out.printf("<FONT COLOR=\"RED\"> %s </FONT><BR>", ui_text(b.text));
    else out.printf(" %s<BR>", ui_text(b.text));
  }
}

// The command set, one item a line: ',' separates items, ';' ends the list.
void cell_emulation(PageWriter& out, const Column& c, char* scratch) {
  snprintf(scratch, kCellSize, "%s", port_command_set(c.port) ? port_command_set(c.port) : "");
  scratch[strcspn(scratch, ";")] = '\0';
  for (char* item = strtok(scratch, ","); item; item = strtok(nullptr, ",")) out.html(item).puts(" <BR>");
}

void cell_memory(PageWriter& out, const Column& c, char*) {
  long kbytes = 0;
  if (printer_memory_kbytes(c.port, &kbytes)) out.printf("%ld KByte", kbytes);
}

// The firmware as the printer's maker tells it: an EPSON printer through the
// port's device, makers with their own MIB there; else the PJL parser's.
void cell_firmware(PageWriter& out, const Column& c, char* scratch) {
  if (maker_of(c) == kMakerEpson) {
    if (port_firmware_item(c.port, scratch, kMakerFirmwareSize + 1)) out.html(scratch);
  } else if (printer_mib_firmware(c.port, scratch, static_cast<int>(kCellSize))) {
    out.html(scratch);
  } else if (edition_flags[kEditionLabel] && c.pjl) {
    out.puts(" ").html(port_pjl_text(c.port, PortPjlText::kFirmware)).puts(" ");
  }
}

void cell_engine(PageWriter& out, const Column& c, char*) {
  if (c.pjl) out.puts(" ").html(port_pjl_text(c.port, PortPjlText::kEngine)).puts(" ");
}

void cell_asset(PageWriter& out, const Column& c, char*) {
  if (c.pjl) out.puts(" ").html(port_pjl_text(c.port, PortPjlText::kCassette)).puts(" ");
}

// The count in the text table's "%ld ..." form, without using it as a format.
void count_text(PageWriter& out, const char* text, long value) {
  const char* at = strstr(text, "%ld");
  if (!at) return (void)out.html(text);
  out.write(text, static_cast<size_t>(at - text));
  out.printf("%ld", value);
  out.puts(at + 3);
}

void cell_counter(PageWriter& out, const Column& c, char*) {
  long count = 0;
  bool known = false;
  if (c.snmp) known = mib_get_pagecount(c.port, &count);
  if (!known && maker_of(c) == kMakerEpson) known = port_counter_item(c.port, &count);
  if (known) count_text(out, ui_text(port_counts_pages(c.port) ? kPages : kLines), count);
}

void display_line(PageWriter& out, int port, int n, int width, char* scratch) {
  unsigned char oid[sizeof kDisplayTextOid];
  memcpy(oid, kDisplayTextOid, sizeof oid);
  oid[kDisplayLineAt] = static_cast<unsigned char>(n);
  local_index(oid, port);
  MibAnswer a;
  a.octets = reinterpret_cast<unsigned char*>(scratch);
  a.size = kMaxDisplayChars;
  if (!snmp_get_octets(port, oid, sizeof oid, &a)) a.length = 0;
  int length = a.length < width ? (a.length < 0 ? 0 : a.length) : width;
  out.puts("<TR><TD BGCOLOR=\"#D0D0D0\" NOWRAP><FONT COLOR=\"#000000\"><tt><b>");
  for (int i = 0; i < width; ++i) {
    char ch[2] = {i < length ? scratch[i] : ' ', '\0'};
    if (ch[0] == ' ' || ch[0] == '\0') out.puts("&nbsp;");
    else out.html(ch);
  }
  out.puts("</tt></b></FONT></TD></TR>\n");
}

// The panel display as the printer MIB gives it: at most 8 lines, each
// filled with blanks to the display's width.
void cell_display(PageWriter& out, const Column& c, char* scratch) {
  out.puts("<TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"0\">");
  long lines = 0, chars = 0;
  if (mib_int(c.port, kDisplayLinesOid, &lines) && mib_int(c.port, kDisplayCharsOid, &chars)) {
    if (lines > kMaxDisplayLines) lines = kMaxDisplayLines;
    if (chars < 0 || chars > kMaxDisplayChars) chars = kMaxDisplayChars;
    for (long n = 1; n <= lines; ++n) display_line(out, c.port, static_cast<int>(n), static_cast<int>(chars), scratch);
  }
  out.puts("</TABLE></TH>\n");
}

bool any(const Column* cols, int count, bool (*has)(const Column& c)) {
  for (int i = 0; i < count; ++i)
    if (has(cols[i])) return true;
  return false;
}

// Whether a port may show a serial number (the MIB is asked in the row).
bool has_serial(const Column& c) {
  const char* s = port_serial_number(c.port);
  return (s && *s) || (c.snmp && maker_of(c) == kMakerHp);
}

// The rows that a printer with a PJL parser of maker kind 8 adds.
bool extended(const Column* cols, int count, int* ports) {
  for (int i = 0; i < count; ++i) ports[i] = cols[i].port;
  return pjl_rows_apply(ports, count);
}

void port_heads(PageWriter& out, const Column* cols, int count) {
  out.puts("<table border=\"0\" cellpadding=\"2\"><tbody valign=\"top\">\n<TR><TH WIDTH=200>");
  for (int i = 0; i < count; ++i) out.printf("<TH WIDTH=%d>", kColumnWidth);
  out.puts("</TR>\n");
  if (count <= 1) return;
  out.puts("<TR><TD>");
  for (int i = 0; i < count; ++i) out.puts("<TH ALIGN=LEFT>").html(port_name(cols[i].port));
  out.puts("\n");
}

void printer_rows(PageWriter& out, const Column* cols, int count, const int* ports, bool ext, char* scratch) {
  row(out, kEmulation, cols, count, cell_emulation, scratch);
  row(out, kMemory, cols, count, cell_memory, scratch);
  row(out, kFirmware, cols, count, cell_firmware, scratch);
  if (ext) {
    row(out, kEngine, cols, count, cell_engine, scratch);
    row(out, kAsset, cols, count, cell_asset, scratch);
  } else if (edition_flags[kEditionLabel]) {
    row(out, kEngineLower, cols, count, cell_engine, scratch);
  }
  row(out, kCounter, cols, count, cell_counter, scratch);
  if (!edition_flags[kEditionOem])
    label_row(out, ui_text(kDisplay), cols, count, cell_display, scratch, "<TH ALIGN=\"left\" VALIGN=TOP>");
  if (ext) pjl_status_rows(out, ports, count);
}

}  // namespace

void get_status_pport(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextStatus), ui_text(kTextPrinterPort), ctx.local_address, nullptr);
  char* scratch = static_cast<char*>(malloc(kCellSize));
  Column cols[kMaxPrinterPorts];
  int count = columns_of(cols);
  int ports[kMaxPrinterPorts];
  bool ext = extended(cols, count, ports);
  port_heads(out, cols, count);
  if (scratch) {
    row(out, kModel, cols, count, cell_model, scratch);
    if (any(cols, count, has_serial)) label_row(out, "", cols, count, cell_serial, scratch);
    row(out, kManufacturer, cols, count, cell_manufacturer, scratch);
    label_row(out, ui_text(kPortStatus), cols, count, cell_status, scratch, "<TD VALIGN=TOP>");
    if (ext) out.printf("<TR HEIGHT=\"0\"  BGCOLOR=\"grey\">  <TD COLSPAN=\"%d\"> </TR>\n", count + 1);
    printer_rows(out, cols, count, ports, ext, scratch);
    free(scratch);
  }
  out.puts("</tbody></TABLE>\n<HR>");
  reload_button(out, ctx);
  page_footer(out);
}
