// The printer simulator: plays USB printers (and the hubs they hang on) on
// the usbfs stand-in's sockets, and a serial printer on a pseudo-terminal,
// so a test or a person can be the printer. See printersim.cpp for the
// command line and the control commands.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/usbfs_wire.h"
#include "sim/printersim_dot4.h"
#include "sim/printersim_kdot4.h"
#include "sim/printersim_parallel.h"
#include "sim/printersim_pjl.h"
#include "sim/printersim_slot.h"

namespace printersim {

constexpr int kHubPorts = 4;           // ports of every simulated hub
constexpr int kFirstDevnum = 2;        // 1 is the root hub
constexpr uint8_t kEndpointOut = 0x01;
constexpr uint8_t kEndpointIn = 0x82;
constexpr uint8_t kEndpointHub = 0x81;
constexpr uint8_t kDefaultStatus = 0x18;  // selected, no error

struct Device;

// One open of a device node (a connection to its socket).
struct Connection {
  int fd = -1;
  Device* device = nullptr;
  std::set<unsigned> claims;
  std::deque<std::vector<uint8_t>> outbox;  // records the peer had no room for
};

struct PendingUrb {
  Connection* conn;
  uint64_t tag;
  uint32_t length;
};

// What a printer is told on the command line and by control commands.
struct PrinterConfig {
  int bus = 1;          // bus number (directory "001")
  int root_port = 0;    // port index on the root hub
  int hub_port = -1;    // port index on a hub behind the root port, -1 none
  uint16_t vid = 0x1234;
  uint16_t pid = 0x5678;
  std::string manufacturer = "Simulated";
  std::string product = "Printer";
  std::string serial = "SIM0001";
  std::string device_id = "MFG:Simulated;MDL:Printer;CMD:PJL,PCL;CLS:PRINTER;";
  std::vector<int> protocols = {2};  // printer protocols, one alternate setting each
  std::string capture;
  std::string descriptors;  // file with raw descriptors that replace the built ones
};

struct Printer {
  std::string name;
  PrinterConfig config;
  int capture_fd = -1;
  uint8_t status = kDefaultStatus;
  int id_empty = 0;   // GET_DEVICE_ID answers empty this many more times
  int eproto = 0;     // bulk-out URBs that fail with EPROTO
  int stalls = 0;  // clear-halt requests until URBs stop stalling (EPIPE)
  int halts = 0;        // clear-halt requests taken
  bool hold = false;  // keep acknowledgements of print data back
  std::deque<PendingUrb> held;
  std::deque<PendingUrb> reads;  // bulk-in URBs waiting for data
  std::string in_data;
  bool answers_pjl = false;  // PJL requests in the print data are answered
  PjlResponder pjl;
  std::unique_ptr<Dot4Peer> dot4;  // speaks IEEE 1284.4 on its 1284.4 alternate setting
  unsigned alt = 0;                // the alternate setting selected
  bool switched = false;  // an EPSON printer took the switch to 1284.4 on its usual setting
  uint64_t bytes = 0;
  uint64_t urbs = 0;
  int resets = 0;
  int string_requests = 0;
  Device* device = nullptr;  // null while unplugged
};

// A device on a simulated bus: a hub or a printer.
struct Device {
  int bus = 0;
  int devnum = 0;
  Device* parent = nullptr;
  int parent_port = -1;
  Device* ports[kHubPorts] = {};  // hubs: the device on each port
  Printer* printer = nullptr;     // null for a hub
  std::vector<uint8_t> descriptors;
  std::string node;
  int listen_fd = -1;
  std::vector<std::unique_ptr<Connection>> conns;
  bool is_hub() const { return printer == nullptr; }
};

struct Serial {
  std::string name;  // "ttyS0": the link under the root's /dev
  std::string capture;
  int master = -1;
  int slave = -1;  // held open so the master never sees a hang-up
  int capture_fd = -1;
  uint64_t bytes = 0;
};

class Sim {
public:
  std::string root;
  std::vector<std::unique_ptr<Printer>> printers;
  std::vector<std::unique_ptr<Device>> devices;
  std::unique_ptr<Serial> serial;
  std::unique_ptr<Parallel> parallel;
  std::unique_ptr<KernelDot4> kdot4;
  std::unique_ptr<SlotPrinter> slot;

  // Build the tree, make the nodes; false with a message on failure.
  bool start();
  void stop();
  bool plug(Printer* p);
  void unplug(Printer* p);

  // A record arrived on a node connection; false when the connection ended.
  bool serve(Connection* c);
  void flush(Connection* c);
  void accept_on(Device* d);
  void drop(Connection* c);

  // Control actions that need the device model.
  void release_held(Printer* p, size_t count);
  void feed(Printer* p, const std::string& bytes);
  // The IEEE 1284.4 peer when the printer's current setting speaks it.
  Dot4Peer* dot4_of(Printer* p) const;
  bool takes_epson_switch(Printer* p, const uint8_t* data, size_t length) const;
  // Print data the printer took, into its capture file.
  void capture(Printer* p, const char* data, size_t length);

private:
  int next_devnum[256] = {};
  Device* root_hub(int bus);
  Device* hub_at(Device* parent, int port);
  Device* add_device(int bus, Device* parent, int port, Printer* printer);
  bool open_node(Device* d);
  void close_node(Device* d);

  void reply(Connection* c, UsbWireHeader h, int32_t result, const void* data, uint32_t length);
  void complete(const PendingUrb& u, int32_t status, uint32_t actual, const void* data);
  void control(Connection* c, UsbWireHeader& h, uint32_t out_length);
  int control_in(Device* d, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                 std::vector<uint8_t>* answer);
  void submit(Connection* c, const UsbWireHeader& h, const uint8_t* data, uint32_t length);
  void discard(Connection* c, uint64_t tag);
  int simple(Connection* c, const UsbWireHeader& h);
  void serve_reads(Printer* p);
};

// Descriptor blobs (printersim_usb.cpp).
std::vector<uint8_t> printer_descriptors(const PrinterConfig& config);
std::vector<uint8_t> hub_descriptors();
std::vector<uint8_t> string_descriptor(const std::string& utf8);

}  // namespace printersim
