// The printer simulator's parallel printer: a SOCK_SEQPACKET socket at
// ROOT/dev/parportN that answers the parallel port stand-in's requests
// (platform/parport_wire.h) like a printer on an IEEE 1284 port.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/printersim_dot4.h"
#include "sim/printersim_pjl.h"

namespace printersim {

struct Parallel {
  std::string name;              // "parport0": the node under the root's /dev
  std::string capture;           // compatibility and ECP data
  std::string ecp_log;           // ECP address bytes, one "%02X" line each
  std::string device_id = "MFG:Simulated;MDL:Parallel 1;CMD:PJL,PCL;CLS:PRINTER;";
  uint8_t status = 0xD8;         // not busy, nAck high, selected, no error
  bool ieee1284 = true;          // answers negotiations
  bool pjl = false;              // answers PJL requests
  int fail_errno = 0;            // the next fail_count writes fail with it
  int fail_count = 0;
  uint64_t stop_at = 0;            // takes no data past this byte count (0: no stop)
  int mode = 0x100;              // compatibility
  std::string reverse;           // back-channel data for nibble and ECP reads
  std::string id_read;           // what a device-ID read gives
  PjlResponder responder;
  std::unique_ptr<Dot4Peer> dot4;  // speaks IEEE 1284.4 over ECP data
  int ecp_channel = 0;             // the last ECP address written
  int holder = -1;                 // the connection that claimed the port
  uint64_t bytes = 0;
  int listen_fd = -1;
  std::vector<int> conns;
  int capture_fd = -1;
  int ecp_log_fd = -1;

  bool start(const std::string& root);
  void stop(const std::string& root);
  void accept_one();
  // A request arrived on conn; false when the connection ended.
  bool serve(int conn);
  std::string control(const std::string& cmd, const std::string& rest);
};

// Option of the parallel printer; false when unknown.
bool parallel_option(Parallel* p, const std::string& opt, const char* value);

}  // namespace printersim
