// The printer simulator's kernel IEEE 1284.4 printer: one listening stream
// socket per node under ROOT/dev/dot4/FAMILY (what the kernel driver offers
// on the device), served like a printer with its own services:
//   print     the print data, appended to the capture file
//   snmp-h2p  SNMP PDUs; with --snmp HOST:PORT each goes to a real agent
//             (wrapped as an SNMPv1 message, community "public") and the
//             agent's answer comes back; without, a GET of the device-ID
//             object is answered with --id and anything else with
//             noSuchName
//   http      with --http HOST:PORT relayed to that web server
//   control   held open while the printer is there
//   stream    what the device streams to the printer, appended to
//             FAMILY.stream beside the capture file
//   snmp-p2h, trap-p2h   taken and drained
#pragma once
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

namespace printersim {

struct KernelDot4 {
  std::string family = "pavu";
  std::string capture;  // default FAMILY.prn
  std::string device_id = "MFG:Simulated;MDL:Kernel 4;CMD:PJL,PCL;CLS:PRINTER;";
  std::string snmp_agent;  // HOST:PORT, empty: answer here
  std::string http_server;  // HOST:PORT, empty: no web server
  uint64_t bytes = 0;
  int snmp_requests = 0;
  bool hold = false;  // the print node is not read, as a printer out of paper

  struct Node {
    std::string name;
    int listen_fd = -1;
  };
  struct Conn {
    int fd = -1;
    size_t node = 0;
    std::string pending;  // SNMP bytes of an incomplete PDU
    int bridge = -1;      // the web server connection of an http node
  };
  std::vector<Node> nodes;
  std::vector<Conn> conns;
  int capture_fd = -1;
  int stream_fd = -1;
  std::string dir;

  bool start(const std::string& root);
  void stop();
  // What the simulator's poll watches, and one ready descriptor.
  void poll_set(std::vector<pollfd>* out) const;
  void handle(int fd, short revents);
  // "info", "drop-control", "restore-control", "hold on|off": the answer
  // line.
  std::string control(const std::string& rest);

private:
  bool listen_node(Node* n);
  void accept_on(size_t node);
  void close_conn(size_t i);
  bool serve(Conn* c);
  bool serve_snmp(Conn* c, const char* data, size_t n);
  std::string answer_snmp(const std::string& pdu);
};

// Option of the kernel IEEE 1284.4 printer; false when unknown.
bool kdot4_option(KernelDot4* k, const std::string& opt, const char* value);

}  // namespace printersim
