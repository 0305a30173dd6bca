// What the port classes share about EPSON printers: the one status reader
// that fetches an "@BDC" or "@EJL" status text, the alert rows that a
// status word maps to, and the interpreter languages of a command set
// (the items, rows and languages are named in print/port_items.h).
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "print/port_items.h"

class PeripheralIO;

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
