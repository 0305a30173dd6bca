// Bulk-out cost through the usbfs stand-in: URBs of a given size, eight in
// flight, to a simulated printer that throws the data away or captures it.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <cerrno>
#include <vector>

#include "platform/usbfs.h"
#include "printersim_fixture.h"

namespace {

constexpr int kInFlight = 8;

// range(0): URB size; range(1): 1 when the simulator writes a capture file.
void BM_StandInBulkOut(benchmark::State& state) {
  PrinterSimRoot sim;
  std::vector<std::string> printer = {"--printer", "1:0"};
  if (!state.range(1)) printer.insert(printer.end(), {"--capture", "/dev/null"});
  if (!sim.start(printer)) {
    state.SkipWithError("printersim did not start");
    return;
  }
  int fd = usbfs_open("/dev/bus/usb/001/002");
  UsbfsWatch watch;
  if (fd < 0 || usbfs_watch(fd, &watch) < 0) {
    state.SkipWithError("no node");
    return;
  }
  const int size = static_cast<int>(state.range(0));
  std::vector<uint8_t> data(static_cast<size_t>(size), 0x5A);
  UsbUrb urbs[kInFlight] = {};
  std::vector<UsbUrb*> idle;
  for (UsbUrb& u : urbs) {
    u.type = USBDEVFS_URB_TYPE_BULK;
    u.endpoint = 0x01;
    u.buffer = data.data();
    u.buffer_length = size;
    idle.push_back(&u);
  }
  int64_t done = 0;
  for (auto _ : state) {
    while (!idle.empty() && usbfs_submit(fd, idle.back()) == 0) idle.pop_back();
    UsbUrb* u = nullptr;
    while (usbfs_reap(fd, &u) < 0) {
      if (errno != EAGAIN) {
        state.SkipWithError("reap failed");
        return;
      }
      pollfd p = {watch.fd, POLLIN, 0};
      poll(&p, 1, 1000);
    }
    idle.push_back(u);
    ++done;
  }
  state.SetBytesProcessed(done * size);
  usbfs_close(fd);
}
BENCHMARK(BM_StandInBulkOut)
    ->Args({2048, 0})
    ->Args({16384, 0})
    ->Args({65536, 0})
    ->Args({16384, 1})
    ->UseRealTime();

}  // namespace
