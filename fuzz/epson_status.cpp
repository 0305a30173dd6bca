// The printer's "@BDC ST" status text as the printer-slot card reads it:
// state, error and warning numbers into the status word and its alert row,
// the flags and state name, the paper sources and capacities of the "IG:"
// list and the counter. Every reader must stay within the text's length
// (the input is copied to a buffer of exactly that size) and the word must
// read back as the numbers the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "print/ports/epson_status.h"
#include "print/ports/epson_typeb.h"
#include "print/ports/epson_typeb_text.h"

namespace {

constexpr int kTrays = 6;

// The byte a number of the text must have in the word.
int expected_byte(int number) { return number < 0 ? 255 : number >= 255 ? 254 : number; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);  // exact size: a read past it is caught
  const char* t = text.data();
  int n = static_cast<int>(size);
  EpsonFields f = epson_fields(t, n);
  EpsonStatusWord w = epson_status_word_split(epson_status_word(t, n));
  if (w.st != expected_byte(f.st) || w.er != expected_byte(f.er) || w.wr_first != expected_byte(f.wr1) ||
      w.wr_second != expected_byte(f.wr2)) {
    abort();
  }
  int row = epson_alert_row(w.st, w.er, w.wr_second + 256 * w.wr_first);
  if (row < 0 || row >= kEpsonAlertRows) abort();
  // An error the text names reads as an error row (2 .. 12), never as a
  // warning or as none, unless the printer is paused.
  constexpr int kPaused = 5, kFirstErrorRow = 2, kLastErrorRow = 12;
  if (f.er > 0 && w.st != kPaused && (row < kFirstErrorRow || row > kLastErrorRow)) abort();
  EpsonStatus s = epson_status_flags(t, n);
  if (!s.state) abort();
  for (int tray = 0; tray < kTrays; ++tray) {
    epson_paper_source(t, n, tray);
    if (epson_tray_capacity(t, n, tray) < -2) abort();
  }
  uint32_t counter = 0;
  epson_counter(t, n, &counter);
  return 0;
}
