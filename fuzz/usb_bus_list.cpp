// The usbfs bus list as the USB tree reads it: bus directories whose names
// end in their number, each with its device nodes, under the device root's
// /dev/bus/usb; then two scans and the tree freed again. Nodes here are
// plain files, which no device answers through, so each scan meets nodes
// that fail and must keep the tree as it was.
//   byte 0: the port map (0 none, 1 A, 2 B);
//   the rest: lines "BUS" or "BUS/NODE", each name of at most 40 of the
//   characters a usbfs name may hold.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"
#include "print/usb_tree.h"

namespace {

constexpr size_t kLinesMax = 32;
constexpr size_t kNameMax = 40;
constexpr unsigned kProjectMapA = 297;
constexpr unsigned kProjectSwitching = 303;  // map A before hardware version 3, B from it

bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > kNameMax || name == "." || name == "..") return false;
  for (char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  const std::filesystem::path usbfs = fuzz_path("/dev/bus/usb");
  std::error_code ignored;
  std::filesystem::remove_all(usbfs, ignored);
  std::filesystem::create_directories(usbfs);
  for (const std::string& line : fuzz_split(data + 1, size - 1, '\n', kLinesMax)) {
    size_t slash = line.find('/');
    std::string bus = line.substr(0, slash);
    if (!plain_name(bus)) continue;
    std::filesystem::create_directories(usbfs / bus, ignored);
    if (slash == std::string::npos) continue;
    std::string node = line.substr(slash + 1);
    if (plain_name(node)) std::ofstream(usbfs / bus / node).put('\0');
  }
  const UsbPortMap* maps[] = {nullptr, usb_port_map_for(kProjectMapA, 0), usb_port_map_for(kProjectSwitching, 3)};
  usb_tree_free();
  if (usb_init(maps[data[0] % 3]) == 0) {
    if (usb_rescan() != 0) abort();  // no plain file is a device
    usb_rescan();
    for (int slot = 0; slot < kUsbSlots; ++slot) {
      if (usb_slot_device(slot)) abort();
    }
  }
  usb_tree_free();
  return 0;
}
