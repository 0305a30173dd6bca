// The ThinPrint wire format: the client's 36-byte command records, the job
// attribute block, the compressed data blocks and the printer lists the
// device answers with. Pure functions over bytes, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t kTpGreeting = 0x94;
constexpr uint8_t kTpDataError = 0;  // also: job attributes refused
constexpr uint8_t kTpProceed = 1;
constexpr uint8_t kTpWaiting = 2;
constexpr uint8_t kTpRefused = 3;

constexpr size_t kTpRecordSize = 36;
constexpr size_t kTpCommandOffset = 24;
constexpr size_t kTpBlockHeaderSize = 10;
constexpr size_t kTpBlockLengthOffset = 2;
constexpr int32_t kTpBlockMax = 32632;  // compressed and inflated alike
constexpr uint32_t kTpVersion = 32120;

// Job attribute block: total size, refusal flag, text offsets.
constexpr size_t kTpAttrMin = 12;
constexpr size_t kTpAttrMax = 4096;
constexpr size_t kTpAttrRefusal = 2;
constexpr size_t kTpAttrUser = 4;
constexpr size_t kTpAttrName = 6;
constexpr size_t kTpAttrHost = 10;

enum TpCommand : uint32_t {
  kTpListPrinters = 2,
  kTpPrint = 7,
  kTpVersionQuery = 8,
  kTpBandwidth = 9,
  kTpPrintWithAttributes = 13,
  kTpListPrintersWide = 14,
  kTpStartTls = 16,
};

struct TpCommandRecord {
  uint32_t command;
  int lp;  // logical printer 0..7
};
TpCommandRecord tp_parse_command(const uint8_t (&record)[kTpRecordSize]);

// The three texts of a job attribute block, pointing into the block.
struct TpAttributes {
  const char* user;
  const char* name;
  const char* host;
};
enum class TpAttrResult { kOk, kRefused, kMalformed };
// The block as received, its first u16 being its size: the texts when the
// size is in bounds, each offset lies inside and each text ends before the
// block does.
TpAttrResult tp_parse_attributes(const uint8_t* block, size_t size, TpAttributes* out);

// The compressed length a data block header announces.
uint32_t tp_block_length(const uint8_t (&header)[kTpBlockHeaderSize]);

// Inflate a zlib stream of `size` bytes into destination (capacity bytes):
// the inflated length, or -1 when it does not decompress or does not fit.
int32_t tp_inflate(const uint8_t* data, size_t size, uint8_t* destination, size_t capacity);

// One named logical printer for a list.
struct TpPrinter {
  int number;  // 1..8
  const char* printer_class;
  const char* name;
  const char* driver;
};
// The list answer (after its leading byte 1) in 8-bit or UTF-16 form: the
// bytes written, or 0 when out does not hold it.
constexpr size_t kTpListMax = 4096;
constexpr size_t kTpNameUnits = 64;
size_t tp_printer_list(const TpPrinter* printers, int count, bool wide, uint8_t* out, size_t size);

// The fixed answers, leading byte included.
size_t tp_version_answer(uint8_t* out, size_t size);
size_t tp_bandwidth_answer(uint32_t value, uint8_t* out, size_t size);
