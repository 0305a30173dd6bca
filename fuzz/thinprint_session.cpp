// One ThinPrint connection: command records, attribute blocks and data
// blocks as a ThinPrint server sends them, served through the connection
// trampoline over a socketpair, the answer read back; and the attribute
// block decoder alone.
#include "harness.h"
#include "reply_check.h"
#include "print/bufpool.h"
#include "services/thinprint/thinprint.h"
#include "services/thinprint/thinprint_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static bool pool = (bufpool_init(kBufPoolDefaultSize), true);
  (void)pool;
  TpAttributes attributes;
  tp_parse_attributes(data, size, &attributes);
  static const ServiceRow row = {.task_name = "thinprint", .on_connection = thinprint_connection};
  std::string answer = fuzz_serve(row, kThinPrintStackUnits, "", data, size);
  reply_require(check_thinprint_answer(std::string(reinterpret_cast<const char*>(data), size), answer), "ThinPrint",
                answer);
  return 0;
}
