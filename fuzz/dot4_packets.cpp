// IEEE 1284.4 packets from a printer: a transport comes up on the scripted
// port against the simulator's printer side, a task opens a channel and
// reads from it, and the input arrives on the back channel in pieces (cut
// at 0xFF bytes), the receive engine polled between them. Then the link is
// taken down again.
#include <cstring>

#include "harness.h"
#include "print/ports/ieee1284_dot4.h"
#include "sim/printersim_dot4.h"

namespace {

constexpr int kPollsPerPiece = 8;
constexpr size_t kMaxPieces = 64;

void step(Ieee1284_Dot4* t, int polls) {
  for (int i = 0; i < polls; ++i) {
    t->poll();
    fuzz_run();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  TestPort lower(1, kKindUsb);
  lower.complete_at_once = true;
  printersim::Dot4Peer peer("generic");
  lower.responder = [&](const std::string& b) { return peer.take(b.data(), b.size()); };
  lower.set_device_id("MFG:Simulated;MDL:Fuzz;CMD:PJL;");
  lower.scan_device_id();
  lower.attach(nullptr);
  auto* t = new Ieee1284_Dot4(Dot4Variant::kA, 0, 0);
  int reader = fuzz_spawn([&] {
    t->attach(&lower);
    int h = t->open(kOpenRead | kOpenWrite, kServiceEcho);
    uint8_t buffer[128];
    while (h > 0 && t->read(h, buffer, sizeof buffer, 20) > 0) {
    }
    if (h > 0) t->close(h);
  });
  step(t, 200);
  for (const std::string& piece : fuzz_split(data, size, '\xFF', kMaxPieces)) {
    lower.inject(piece, false);
    step(t, kPollsPerPiece);
  }
  for (int i = 0; i < 3000 && task_slot(reader)->state != TASK_FREE; ++i) {
    step(t, 1);
    ticks_advance_fake(1);
  }
  int closer = fuzz_spawn([&] { t->detach(); });
  fuzz_run_until_gone(closer);
  fuzz_run_until_gone(reader);
  PeripheralIO::destroy(t);
  lower.detach();
  return 0;
}
