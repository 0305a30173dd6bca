// The numbered control items and channel services that readers above the
// port classes ask a port's printer for (through port_control and the
// PortChannel calls of print/port.h), with the shapes of their arguments
// and the values an EPSON printer's status word and command set map to.
// The port classes answer the same numbers; this is the one place they
// are named.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- argument shapes --------------------------------------------------------

// The {buffer, length} argument of the text control items: length is the
// buffer's size on the way in and the text's length on the way out.
struct PjlControlText {
  char* buffer;
  int length;
};

// ---- items of the PJL parser ------------------------------------------------

constexpr int kPjlCtlCode = 30;
constexpr int kPjlCtlDisplay = 31;
constexpr int kPjlCtlOnline = 32;
constexpr int kPjlCtlPages = 33;           // number: the page counter
constexpr int kCtlConsoleLines = 34;       // number
constexpr int kCtlConsoleChars = 35;       // number
constexpr int kCtlMemory = 81;             // number: the printer's memory
constexpr int kPjlCtlSerial = 87;          // text
constexpr int kCtlEngineFirmware = 89;     // text
constexpr int kPjlCtlTonerLevel = 90;
constexpr int kPjlCtlCassette = 92;        // text: the asset number
constexpr int kPjlCtlSetCassette = 93;     // text in: a new asset number
constexpr size_t kAssetNumberMax = 16;     // bytes of an asset number a printer keeps
constexpr int kPjlCtlTrayName = 110;
constexpr int kPjlCtlTrayLevel = 140;
// + tray n: number; asking it also asks the printer for a fresh in-tray status.
constexpr int kPjlCtlTrayEmpty = 150;

// ---- items of an EPSON printer ----------------------------------------------
// The printer-slot card answers them all. Item 5 (kCtlVendorStatus) fills a
// caller's char buffer of kVendorStatusSize bytes, NUL-terminated, and gives
// the text's length (a status text may hold NUL bytes; 0 leaves the length
// to the NUL). Text items fill a PjlControlText {buffer, size in, length
// out}; number items write an int (the status word's bits) through the
// argument and give 0. Every item gives -1 when it has no answer.
constexpr int kCtlEpsonCounter = 80;       // uint32_t: gives 1 when the printer told it
constexpr int kCtlFirmwareVersion = 88;    // text
constexpr int kCtlTrayName = 109;          // + tray n (1..5): text
constexpr int kCtlTrayCapacity = 139;      // + tray n (1..5): number
constexpr int kCtlEpsonStatusWord = 200;   // number: ST + ER<<8 + WR2<<16 + WR1<<24
constexpr int kCtlJobLanguageIndex = 210;  // number
constexpr int kCtlSlotMode = 300;          // number: 1 refused, 2 packet, 3 D4
constexpr int kEpsonItemTextSize = 64;
constexpr int kEpsonStatusTextSize = 512;  // kVendorStatusSize of print/port.h

// ---- channel services beyond print and management ---------------------------

constexpr int kServiceHttp = 137;          // the printer's web server
constexpr int kServiceSnmpP2H = 138;       // the printer's requests to our agent
constexpr int kServiceTrapP2H = 139;       // the printer's traps
constexpr int kServiceKernelStream = 140;  // the kernel driver's stream node

// ---- what an EPSON status word and command set map to -------------------------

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
