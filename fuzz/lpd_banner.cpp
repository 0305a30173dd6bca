// The banner page's texts come from LPD clients and mail senders, and
// LPD's decimal counts from the command lines: the job name, sender and
// date separated by NUL bytes after a print mode byte.
#include <string>

#include "core/buffer.h"
#include "harness.h"
#include "services/servers/lpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  int mode = data[0];
  std::vector<std::string> f = fuzz_split(data + 1, size - 1, '\0', 4);
  f.resize(4);
  int64_t count = parse_decimal(f[3].c_str());
  IoBuffer out;
  build_banner(&out, mode, f[0].c_str(), count, f[1].c_str(), f[2].c_str());
  out.release();
  return 0;
}
