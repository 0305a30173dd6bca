// The USB server on the loopback test transport, against the printer
// simulator of the device root named by PLATFORM_ROOT. Prints the port it
// listens on; ends cleanly when its standard input closes. A line "drop N"
// on standard input asks for the device of slot N to be dropped, and a line
// "heartbeat N" sets the idle limit to N seconds (0: the server's default).
//   usbsrv_testd [PORT]
// Hooks for the tests: getHeartBeat answers the idle limit set on standard
// input, and getVXRDesKey makes a key from the slot and the client tag, so
// the device-list filter can be checked.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/product.h"
#include "tests/usbserver/testd/tcp_transport.h"
#include "usbserver/usb_srv.h"
#include "usbserver/usb_srv_hooks.h"

namespace {

constexpr unsigned kProjectMapA = 297;  // slot 0: bus 1 root port 0
constexpr int kDesKeyBytes = 13;
constexpr int kStopMs = 10000;

// Only the idle test shortens it: every other test may pause between its
// requests (a loaded machine) without losing its client.
std::atomic<int> heartbeat_seconds;

}  // namespace

extern "C" int getHeartBeat() { return heartbeat_seconds.load(); }

extern "C" int getVXRDesKey(int slot, unsigned client_tag, unsigned char* key) {
  for (int i = 0; i < kDesKeyBytes; ++i) key[i] = static_cast<unsigned char>(slot * 16 + i) ^ (client_tag & 0xFF);
  return 1;
}

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  product_params.hw_project = kProjectMapA;
  tcp_transport_install(argc > 1 ? atoi(argv[1]) : 0);
  if (usb_srv_init() < 0) {
    fprintf(stderr, "usbsrv_testd: no USB tree or no listener\n");
    return 1;
  }
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    int n;
    if (sscanf(line, "drop %d", &n) == 1) usb_srv_drop_slot(n);
    if (sscanf(line, "heartbeat %d", &n) == 1) heartbeat_seconds.store(n);
  }
  bool ended = tcp_transport_stop(kStopMs);
  usb_tree_free();
  return ended ? 0 : 1;
}
