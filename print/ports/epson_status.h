// What the port classes share about EPSON printers: the one status reader
// that fetches an "@BDC" or "@EJL" status text, the alert rows that a
// status word maps to, and the interpreter languages of a command set.
#pragma once
#include <cstdint>

#include "core/buffer.h"

class PeripheralIO;

// Control items that an EPSON port class answers (the printer-slot card
// answers them all). Item 5 (kCtlVendorStatus) fills a caller's char buffer
// of kVendorStatusSize bytes, NUL-terminated, and gives the text's length
// (a status text may hold NUL bytes; 0 leaves the length to the NUL). Text
// items fill a PjlControlText {buffer, size in, length out}; number items
// write an int (the status word's bits) through the argument and give 0.
// Every item gives -1 when it has no answer.
constexpr int kCtlEpsonCounter = 80;       // uint32_t: gives 1 when the printer told it
constexpr int kCtlFirmwareVersion = 88;    // text
constexpr int kCtlTrayName = 109;          // + tray n (1..5): text
constexpr int kCtlTrayCapacity = 139;      // + tray n (1..5): number
constexpr int kCtlEpsonStatusWord = 200;   // number: ST + ER<<8 + WR2<<16 + WR1<<24
constexpr int kCtlJobLanguageIndex = 210;  // number
constexpr int kCtlSlotMode = 300;          // number: 1 refused, 2 packet, 3 D4
constexpr int kEpsonItemTextSize = 64;
constexpr int kEpsonStatusTextSize = 512;  // kVendorStatusSize of print/port.h

// ---- status reader --------------------------------------------------------

constexpr int kEpsonModeNone = 0;
constexpr int kEpsonModeBdc = 1;
constexpr int kEpsonModeEjl = 2;
constexpr int kEpsonCacheSize = 512;
// Given when no text was ever read.
constexpr char kEpsonFallbackStatus[] = "@BDC ST\r\nST:00;ER:08;IQ:2A2A2A2A;RV:0;\f";
// Limits of one exchange, in ticks.
constexpr Ticks kEpsonTransportLimit = 3000;
constexpr Ticks kEpsonAnswerLimit = 300;
constexpr Ticks kEpsonWriteLimit = 50;

struct EpsonStatusReader {
  int mode;
  IoBuffer cache;
  PeripheralIO* device;
};

// Bind the one reader to device (taking it from any other port): mode by
// the printer's command set, the device kept when the mode is not 0.
EpsonStatusReader* epson_reader_create(PeripheralIO* device);
void epson_reader_delete(EpsonStatusReader* reader);
// A status text into out (at most its capacity): 1, or 0 when out is
// missing or the reader has no mode or device. Failures give the cached
// text or the fallback text and still 1.
int epson_reader_query(EpsonStatusReader* reader, IoBuffer* out);

// Control items 5 (the status text, as above: its length) and 6 (replace
// the reader: 0) of a port class holding *held; -1 when they fail.
int epson_reader_control(EpsonStatusReader** held, PeripheralIO* self, int item, intptr_t argument);
// Ask a device for its status text (item 5) into a buffer of
// kVendorStatusSize bytes: the text's length, or -1.
int epson_status_item(PeripheralIO* device, int handle, char* text);
// At detach.
void epson_reader_drop(EpsonStatusReader** held);

// ---- alert rows -----------------------------------------------------------

constexpr int kEpsonAlertRows = 17;
struct EpsonAlert {
  int32_t severity;
  int32_t training;
  int32_t code;
  const char* description;
};
extern const EpsonAlert kEpsonAlerts[kEpsonAlertRows];
// The alert row (0 .. 16) of a status: state ST, error ER and the two
// warning numbers as WR = second + 256 * first.
int epson_alert_row(int st, int er, int wr);

// The parts of a status word (control item 200): each 255 when missing.
struct EpsonStatusWord {
  int st, er, wr_first, wr_second;
};
EpsonStatusWord epson_status_word_split(uint32_t word);

// ---- interpreter languages ------------------------------------------------

constexpr int kPrtLanguageRows = 23;
struct PrtLanguage {
  const char* keyword;
  int32_t family;
  const char* description;
  int32_t feed;
  int32_t cross_feed;
  int32_t charset_in;
  int32_t charset_out;
  int32_t two_way;
};
extern const PrtLanguage kPrtLanguages[kPrtLanguageRows];
// The first row whose keyword begins text (case-sensitive), or -1.
int prt_lang_find(const char* text);
