// ENPC datagrams: every letter, category and command with the payload as
// received, locked and unlocked, against the scripted EPSON printer of
// port 0. Every byte of every reply piece is read, so a piece that reaches
// past its source shows.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/params.h"
#include "harness.h"
#include "services/discovery/enpc.h"

namespace {

constexpr size_t kReplyLimit = 1500;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static bool printer_set;
  if (!printer_set) {
    fuzz_port()->set_device_id("MFG:EPSON;CMD:ESCPL2,BDC;MDL:Fuzz E;");
    fuzz_port()->scan_device_id();
    printer_set = true;
  }
  if (size < 1) return 0;
  static EnpcState state;
  enpc_reset(&state);
  uint8_t flags = data[0];
  fuzz_reset_params();  // a datagram may set the address or the password
  if (flags & 1) params_set("passwd", "pw", 1);
  uint8_t mac[6] = {2, 0, 0, 0, 0, flags};
  EnpcSender sender{0x0A00020C, mac};
  if (flags & 2) {
    state.unlocked_until = ticks_now() + 100;
    state.unlocked_ip = sender.ip;
    memcpy(state.unlocked_mac, mac, sizeof mac);
  }
  std::vector<uint8_t> message(data + 1, data + size);
  EnpcAnswer answer;
  if (!enpc_answer(&state, message.data(), static_cast<int>(message.size()), sender, 0, &answer)) return 0;
  size_t total = 0;
  unsigned sum = 0;
  for (int i = 0; i < answer.count; ++i) {
    for (int j = 0; j < answer.pieces[i].length; ++j) sum += answer.pieces[i].data[j];
    total += static_cast<size_t>(answer.pieces[i].length);
  }
  if (total > kReplyLimit || (sum == 0xFFFFFFFF && total == 0)) abort();
  return 0;
}
