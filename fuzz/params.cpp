// The parameter store's outside input: the log in the parameter partition
// as start-up replays it, and the name=value lines that pages, mails and
// the configuration protocols hand to params_set or store together as a
// ParamBatch (parameter files, settings mails). The first byte picks the
// path; every input starts from the factory values on an empty partition.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/params.h"
#include "harness.h"

namespace {

constexpr size_t kMaxSets = 16;

void write_partition(const uint8_t* data, size_t size) {
  FILE* f = fopen(fuzz_path(kParamPartitionPath).c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

// Path 2: one params_set a line, 3: forced, 4: one batch.
void set_lines(const uint8_t* data, size_t size, int which) {
  ParamBatch batch;
  for (const std::string& line : fuzz_split(data, size, '\n', kMaxSets)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    if (which == 4) batch.add(name.c_str(), line.c_str() + eq + 1);
    else params_set(name.c_str(), line.c_str() + eq + 1, which == 3);
  }
  batch.commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  int which = data[0] % 5;
  ++data;
  --size;
  unlink(fuzz_path(kParamPartitionPath).c_str());
  if (which == 0) {
    write_partition(data, size);  // start-up's replay
    params_init();
  } else {
    params_init();
    if (which == 1) params_replay(data, size, 0);
    else set_lines(data, size, which);
  }
  static char text[16 * 1024];
  params_export(text, sizeof text, 0, 0, nullptr);
  return 0;
}
