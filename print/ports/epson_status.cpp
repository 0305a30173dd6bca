// The EPSON status reader, the alert rows and the interpreter languages.
#include "print/ports/epson_status.h"

#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "print/peripheral.h"

namespace {

constexpr int kServiceEpsonControl = 135;
constexpr int kAnswerBufferSize = 256;
// Printer states in which nothing is written to the printer.
constexpr uint32_t kStatusBlocksQuery = 0xC301;

const uint8_t kTransportRequest[] = {'s', 't', 0x01, 0x00, 0x01};
const uint8_t kBdcStart[] = {0x1B, '(', 'R', 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1', 'S', 'T',
                             0x02, 0x00, 0x00, 0x01, 'S', 'M', 0x02, 0x00, 0x00, 0x02, 0x1B, 0x00, 0x00, 0x00};
const uint8_t kBdcStop[] = {0x1B, '(', 'R', 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E',
                            '1', 'S', 'T', 0x02, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};
const char kEjlStart[] = "\x1B\x01@EJL REQUEST STATUS = 2 \r\n";
const char kEjlStop[] = "\x1B\x01@EJL REQUEST STATUS = 0 \r\n";
static_assert(sizeof kBdcStart == 29 && sizeof kBdcStop == 23 && sizeof kEjlStart - 1 == 28);

constexpr char kBdcHead[] = "@BDC";
constexpr char kBdcSized[] = "@BDC ST2";
constexpr int kBdcLengthAt = 10;   // little-endian length of the sized answer
constexpr int kBdcSizedHead = 12;  // bytes before that length counts

uint8_t cache_bytes[kEpsonCacheSize];
EpsonStatusReader the_reader;

void copy_out(IoBuffer* out, const uint8_t* text, int n) {
  if (n > out->capacity) n = out->capacity;
  if (n < 0) n = 0;
  memmove(out->cursor, text, static_cast<size_t>(n));
  out->length = n;
}

void remember(EpsonStatusReader* r, const uint8_t* text, int n) {
  if (n > kEpsonCacheSize) n = kEpsonCacheSize;
  memcpy(r->cache.cursor, text, static_cast<size_t>(n));
  r->cache.length = n;
}

const uint8_t* find(const uint8_t* from, const uint8_t* end, const char* pattern) {
  size_t n = strlen(pattern);
  for (const uint8_t* p = from; p + n <= end; ++p)
    if (memcmp(p, pattern, n) == 0) return p;
  return nullptr;
}

// Where an answer that starts at start ends within the bytes seen, or null.
const uint8_t* answer_end(int mode, const uint8_t* start, const uint8_t* end) {
  const char* head = mode == kEpsonModeBdc ? kBdcHead : "@";
  if (mode == kEpsonModeEjl) {
    if (const uint8_t* crlf = find(start, end, "\r\n")) return crlf + 2;
  } else if (find(start, end, kBdcSized) && end - start >= kBdcSizedHead) {
    int length = start[kBdcLengthAt] | start[kBdcLengthAt + 1] << 8;
    if (end - start >= kBdcSizedHead + length) return start + kBdcSizedHead + length;
  }
  return find(start + 1, end, head);
}

bool write_bytes(PeripheralIO* d, int handle, const void* data, int n) {
  IoBuffer view = IoBuffer::view(data, n);
  return d->write(handle, &view, kEpsonWriteLimit) > 0;
}

// The answer to a start sequence from the back channel: its length at
// answer (moved to the front of buf), or 0 when none came in time.
int collect_answer(EpsonStatusReader* r, uint8_t* buf) {
  const char* head = r->mode == kEpsonModeBdc ? kBdcHead : "@";
  int have = 0;
  Ticks deadline = ticks_now() + kEpsonAnswerLimit;
  while (ticks_now() < deadline) {
    int n = r->device->back.read(buf + have, kAnswerBufferSize - 1 - have);
    if (n == 0) {
      task_wait(0, 1);
      continue;
    }
    have += n;
    const uint8_t* start = find(buf, buf + have, head);
    if (!start) continue;
    const uint8_t* end = answer_end(r->mode, start, buf + have);
    if (!end) continue;
    int length = static_cast<int>(end - start);
    memmove(buf, start, static_cast<size_t>(length));
    return length;
  }
  return 0;
}

// Over an IEEE 1284.4 transport: the printer's control service.
bool query_transport(EpsonStatusReader* r, IoBuffer* out) {
  PeripheralIO* d = r->device;
  int handle = d->open(kOpenRead | kOpenWrite, kServiceEpsonControl);
  if (handle <= 0) return false;
  bool done = false;
  if (write_bytes(d, handle, kTransportRequest, sizeof kTransportRequest)) {
    int n = d->read(handle, out->cursor, out->capacity, kEpsonTransportLimit);
    if (n >= 1) {
      out->length = n;
      remember(r, out->cursor, n);
      done = true;
    }
  }
  d->close(handle);
  return done;
}

// Over a raw port: the request into the print channel, the answer from the
// back channel, only while no task holds the port.
bool query_raw(EpsonStatusReader* r, IoBuffer* out) {
  PeripheralIO* d = r->device;
  if (param_values.enpcCache && r->cache.length > 0) return false;
  if (d->status & kStatusBlocksQuery) return false;
  fprintf(stderr, "%s %d\n", "is_open", d->lock_owner);
  if (d->lock_owner >= 0) return false;
  int handle = d->open(kOpenRead | kOpenWrite, kServiceDefault);
  if (handle <= 0) return false;
  bool bdc = r->mode == kEpsonModeBdc;
  bool started = bdc ? write_bytes(d, handle, kBdcStart, sizeof kBdcStart)
                     : write_bytes(d, handle, kEjlStart, sizeof kEjlStart - 1);
  uint8_t buf[kAnswerBufferSize] = {};
  int n = started ? collect_answer(r, buf) : 0;
  if (n > 0) {
    copy_out(out, buf, n);
    remember(r, buf, n);
    if (bdc) write_bytes(d, handle, kBdcStop, sizeof kBdcStop);
    else write_bytes(d, handle, kEjlStop, sizeof kEjlStop - 1);
  }
  d->close(handle);
  return n > 0;
}

}  // namespace

EpsonStatusReader* epson_reader_create(PeripheralIO* device) {
  EpsonStatusReader* r = &the_reader;
  r->cache = IoBuffer::view(cache_bytes, 0);
  r->cache.capacity = kEpsonCacheSize;
  r->mode = kEpsonModeNone;
  r->device = nullptr;
  if (device && device->maker == kMakerEpson) {
    const char* set = device->command_set.c_str();
    if (strstr(set, "BDC")) r->mode = kEpsonModeBdc;
    else if (strstr(set, "EJL")) r->mode = kEpsonModeEjl;
  }
  if (r->mode != kEpsonModeNone) r->device = device;
  return r;
}

void epson_reader_delete(EpsonStatusReader* reader) {
  if (!reader) return;
  reader->mode = kEpsonModeNone;
  reader->device = nullptr;
  reader->cache.length = 0;
}

int epson_reader_query(EpsonStatusReader* r, IoBuffer* out) {
  if (!out || !r || r->mode == kEpsonModeNone || !r->device) return 0;
  bool done = r->device->kind == kKindDot4 ? query_transport(r, out) : query_raw(r, out);
  if (done) return 1;
  if (r->cache.length > 0) copy_out(out, r->cache.cursor, r->cache.length);
  else copy_out(out, reinterpret_cast<const uint8_t*>(kEpsonFallbackStatus), sizeof kEpsonFallbackStatus - 1);
  return 1;
}

int epson_reader_control(EpsonStatusReader** held, PeripheralIO* self, int item, intptr_t argument) {
  if (item == kCtlVendorStatus) {
    char* text = reinterpret_cast<char*>(argument);
    IoBuffer out = IoBuffer::view(text, 0);
    out.capacity = kEpsonStatusTextSize - 1;
    if (!text || !*held || !epson_reader_query(*held, &out)) return -1;
    text[out.length] = '\0';
    return out.length;
  }
  epson_reader_drop(held);
  if (self->maker != kMakerEpson) return -1;
  *held = epson_reader_create(self);
  return 0;
}

int epson_status_item(PeripheralIO* device, int handle, char* text) {
  memset(text, 0, kEpsonStatusTextSize);
  int n = device->control(handle, kCtlVendorStatus, reinterpret_cast<intptr_t>(text));
  if (n < 0) return -1;
  return n > 0 && n < kEpsonStatusTextSize ? n : static_cast<int>(strnlen(text, kEpsonStatusTextSize - 1));
}

void epson_reader_drop(EpsonStatusReader** held) {
  epson_reader_delete(*held);
  *held = nullptr;
}

// ---- alert rows -------------------------------------------------------------

const EpsonAlert kEpsonAlerts[kEpsonAlertRows] = {
    {3, 3, 1, "Paused"},
    {3, 4, 1, "Turn off the printer"},
    {3, 3, 3, "Close top cover"},
    {3, 3, 1, "Set the paper release lever to the correct position"},
    {3, 4, 8, "Remove the paper"},
    {3, 4, 1103, "Set the ribbon cartridge"},
    {3, 3, 808, "Supply the paper"},
    {3, 4, 1, "Panel operation"},
    {3, 4, 1, "Set correct paper"},
    {3, 4, 1, "Set correct paper"},
    {3, 4, 1, "Change the ribbon cartridge"},
    {3, 4, 1, "Remove the paper"},
    {3, 4, 4, "Unknown error"},
    {4, 4, 807, "Supply the paper"},
    {4, 4, 807, "Supply the paper"},
    {4, 4, 4, "Unknown warning"},
    {0, 0, 0, ""},
};

int epson_alert_row(int st, int er, int wr) {
  constexpr int kPaused = 5, kNoError = 255, kNoWarning = 0xFFFF;
  if (st == kPaused) return 0;
  if (er == 0) return 1;
  if (er >= 2 && er <= 7) return er;
  if (er >= 9 && er <= 12) return er - 1;
  if (er != kNoError) return 12;
  if (wr == 0) return 13;
  if (wr == 1) return 14;
  return wr == kNoWarning ? 16 : 15;
}

EpsonStatusWord epson_status_word_split(uint32_t word) {
  return {static_cast<int>(word & 0xFF), static_cast<int>(word >> 8 & 0xFF), static_cast<int>(word >> 24 & 0xFF),
          static_cast<int>(word >> 16 & 0xFF)};
}

// ---- interpreter languages ------------------------------------------------------

const PrtLanguage kPrtLanguages[kPrtLanguageRows] = {
    {"EJL", 1, "EJL", -1, -1, 2001, 2001, 3},
    {"BDC", 1, "BDC", -1, -1, 2, 2001, 3},
    {"PJL", 5, "PJL", -1, -1, 2001, 2001, 3},
    {"ESCP24", 9, "ESC/P", -1, -1, 2, 2, 4},
    {"ESCPL2", 9, "ESC/P2", -1, -1, 2, 2, 4},
    {"ESCP2", 9, "ESC/P2", -1, -1, 2, 2, 4},
    {"ESCP9", 9, "FX", 216, 240, 2, 2, 4},
    {"ESCPAGECOLOR", 1, "ESC/Page Color", -1, -1, 2, 2, 4},
    {"ESCPAGES", 1, "ESC/Page", -1, -1, 2, 2, 3},
    {"ESCPAGE", 1, "ESC/Page", -1, -1, 2, 2, 4},
    {"ESCPSUPER", 9, "ESC/P Super", -1, -1, 2, 2, 4},
    {"PR201", 36, "PC-PR201H", 160, 120, 2, 2, 4},
    {"PRPII9", 1, "1238x", 216, 240, 2, 2, 4},
    {"PRPXL", 1, "1239x", 216, 120, 2, 2, 4},
    {"OKI5530SC", 1, "OKI", 120, 180, 2, 2, 4},
    {"POSTSCRIPT", 6, "Post Script", -1, -1, 2, 2001, 3},
    {"PCLXL", 1, "PCL/XL", 7200, 7200, 2, 2004, 3},
    {"PCL", 3, "PCL", 7200, 7200, 2, 2001, 3},
    {"HP ENHACED PCL", 3, "PCL", 7200, 7200, 2, 2001, 3},
    {"HPGL2", 4, "GL", -1, -1, 2, 2, 4},
    {"EPGL", 4, "EP-GL", -1, -1, 2, 2001, 3},
    {"Other", 1, "other", -1, -1, 2, 2, 4},
    {"Unknown", 1, "unknown", -1, -1, 2, 2, 4},
};

int prt_lang_find(const char* text) {
  if (!text) return -1;
  for (int row = 0; row < kPrtLanguageRows; ++row) {
    const char* keyword = kPrtLanguages[row].keyword;
    if (strncmp(text, keyword, strlen(keyword)) == 0) return row;
  }
  return -1;
}
