// Status words as words, the status lines of the ports, and the service
// page printed through a logical printer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "print/lp_internal.h"
#include "print/port.h"
#include "print/ports/port_stack.h"

namespace {

// This caps each part handed to lp_print_buffer. The buffer itself is allocated with
// kParamsExportSize, because the parameter export is written into the same memory.
constexpr size_t kServicePageSize = 20480;
constexpr char kFormFeed = '\f';

// Status bits and the ids of their names, in the order they are listed.
struct StatusName {
  uint32_t bit;
  int text;
};
constexpr StatusName kStatusNames[] = {
    {0x1, 44},   {0x2, 45},   {0x4, 47},   {0x8, 46},    {0x10, 43},    {0x20, 42},
    {0x40, 48},  {0x80, 49},  {0x100, 41}, {0x200, 40},  {0x400, 39},   {0x4000, 38},
    {0x8000, 37},
};
constexpr int kStatusBits = 16;

const char* status_name(uint32_t bit) {
  for (const StatusName& n : kStatusNames)
    if (n.bit == bit) return ui_text(n.text);
  // Bits 0x800, 0x1000 and 0x2000 have no row in the table, so they are listed under this word
  // instead of being dropped.
  return "unknown";
}

// Port 0 on a single-port device, else the first port with a printer.
int service_port() {
  // With one port or none the answer is 0 whether or not a printer is attached.
  if (printer_port_count() <= 1) return 0;
  for (int port = 0; port < printer_port_count(); ++port)
    if (port_dev[port]->attached) return port;
  return -1;
}

// The page sections, then the parameter text when it fits.
void service_page_print(int row, int port, int language) {
  char* text = static_cast<char*>(malloc(kParamsExportSize));
  if (!text) return;
  size_t n = print_hooks.service_page_text(text, kServicePageSize, port, language);
  // An empty section text counts as printed, so the parameters still follow. A text that reaches
  // the limit or fails to print ends the page here.
  bool printed = n == 0 || (n < kServicePageSize && lp_print_buffer(row, text, n));
  int len = printed ? params_export(text, kParamsExportSize, 0, -1, nullptr) : -1;
  // One byte is kept for the form feed, so the longest parameter text that still prints is 20479
  // bytes.
  if (len >= 0 && static_cast<size_t>(len) + 1 <= kServicePageSize) {
    text[len] = kFormFeed;
    lp_print_buffer(row, text, static_cast<size_t>(len) + 1);
  }
  free(text);
}

}  // namespace

// Names come out from bit 0 upward: status 0x5 gives the name of 0x1, a comma, then the name of
// 0x4. Returns the length without the terminator.
size_t status_flags_text(uint32_t status, char* out, size_t size) {
  if (size == 0) return 0;
  size_t len = 0;
  out[0] = '\0';
  for (int i = 0; i < kStatusBits; ++i) {
    uint32_t bit = 1u << i;
    if (!(status & bit)) continue;
    const char* name = status_name(bit);
    size_t n = strlen(name);
    // Room is needed for the name, its comma and the terminator: with size 10 and nothing written
    // yet, 8 characters fit and 9 do not. Later, shorter names are still tried.
    if (len + n + 1 >= size) continue;  // a name that does not fit is left out
    memcpy(out + len, name, n);
    len += n;
    out[len++] = ',';
    out[len] = '\0';
  }
  // Each name was written with a comma behind it, so the last one is cut off.
  if (len > 0) out[--len] = '\0';
  return len;
}

// With silent set, nothing goes to out and the summed line lengths are returned, which lets a
// caller measure the text first.
size_t ports_status_text(char* out, size_t size, int silent) {
  char scratch[1];
  TextBuf sink(silent ? scratch : out, silent ? 0 : size);
  size_t total = 0;
  int ports = printer_port_count();
  for (int port = 0; port < ports; ++port) {
    char names[kStatusTextSize];
    uint16_t status = lp_last_status(port);
    const char* words = status ? (status_flags_text(status, names, sizeof names), names) : ui_text(kTextNoError);
    char number[16] = "";
    if (ports > 1) snprintf(number, sizeof number, " %d", port + 1);
    char line[kStatusTextSize + 64];
    int n = snprintf(line, sizeof line, "%s%s: %s\n", ui_text(kTextPrinterPort), number, words);
    // snprintf returns the length the full line would have had, so a cut line is counted as what
    // was really stored.
    if (n > 0) total += static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    sink.puts(line);
  }
  return silent ? total : sink.length();
}

void print_service_page(int row) {
  if (edition_flags[kEditionOem]) return;
  int port = service_port();
  if (port < 0 || row < 0 || row >= kLogicalPrinters) return;
  int language = print_hooks.port_printer_language(port);
  // The setup must come before the open, and lp_page_restore undoes it even when the open fails,
  // so the row does not keep the page's settings.
  lp_page_setup(row, port, language, LpPage::kService);
  if (lp_open(row, 0, kNoJobId) >= 0) {
    service_page_print(row, port, language);
    lp_close(row, 0);
  }
  lp_page_restore(row);
}
