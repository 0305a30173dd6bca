// Print data from clients through a logical printer's processing stages
// (job start and end strings, search and replace, line ends, text to
// PostScript, hex dump, label trailers) and the binary PostScript quoting,
// and the printer's quoted back channel through the decoder.
//   byte 0: stage switches; byte 1: session protocol and write size;
//   then job start, job end, search, replace, data and back-channel bytes,
//   separated by NUL bytes.
#include <string>
#include <vector>

#include "core/params.h"
#include "harness.h"
#include "print/filters.h"
#include "print/lp.h"
#include "print/port.h"

namespace {

constexpr uint32_t kProtocols[] = {0, kLpTbcp, kLpBcp1, kLpBcp2};

std::vector<std::string> texts;

void set_up_row(uint8_t stages) {
  LogicalPrinter& lp = param_values.lp[0];
  lp.job_start = texts[0].c_str();
  lp.job_end = texts[1].c_str();
  lp.search = texts[2].c_str();
  lp.replace = texts[3].c_str();
  lp.crlf = stages & 1;
  lp.ascii_ps = (stages >> 1) & 1;
  lp.hexdump = (stages >> 2) & 1;
  lp.trailer_zpl = (stages >> 3) & 1;
  lp.trailer_epl = (stages >> 4) & 1;
  lp.trailer_dpl = (stages >> 5) & 1;
  lp.trailer_gs = (stages >> 6) & 1;
}

void print_job(uint32_t flags, size_t piece) {
  const std::string& data = texts[4];
  if (lp_open(0, flags, 1) < 0) return;
  for (size_t at = 0; at < data.size(); at += piece) {
    if (!lp_print_buffer(0, data.data() + at, std::min(piece, data.size() - at))) break;
  }
  fuzz_port()->inject(texts[5]);
  IoBuffer view;
  while (port_read(0, &view)) port_read_done(0, &view);
  lp_close(0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 2) return 0;
  uint32_t flags = kProtocols[data[1] & 3];
  size_t piece = 1 + (data[1] >> 2) * 16u;
  texts = fuzz_split(data + 2, size - 2, '\0', 6);
  texts.resize(6);
  LogicalPrinter saved = param_values.lp[0];
  set_up_row(data[0]);
  IoBuffer encoded;
  if (tbcp_encode(&encoded, reinterpret_cast<const uint8_t*>(texts[4].data()),
                  static_cast<int32_t>(texts[4].size()), flags | kLpTbcp)) {
    encoded.release();
  }
  int task = fuzz_spawn([flags, piece] { print_job(flags, piece); });
  fuzz_run_until_gone(task);
  param_values.lp[0] = saved;
  bcp_decoder_reset();
  fuzz_port()->printed.clear();
  return 0;
}
