// The printer simulator's IEEE 1284.4 secondary: the printer side of the
// link that the print server's transport drives. It answers Init, opens
// channels to its services (named per maker), grants credit (or withholds
// it on request), hands print-channel data to a sink, echoes on its echo
// socket (and on an HP scan channel), answers HTTP on a VELM printer's HTTP
// channel, PML or SNMP on its management channel, sends a VELM printer's
// traps and panel requests on its printer-to-host channels, and injects the
// faults a test asks for.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/printersim_mgmt.h"

namespace printersim {

class Dot4Peer {
public:
  // The services of a maker: "hp", "epson", "velm", anything else generic.
  explicit Dot4Peer(const std::string& maker = "generic");

  // Bytes the host wrote; returns what the printer sends back.
  std::string take(const char* data, size_t length);
  // A fault or printer-side action by name (exit, error, oversize, unopened,
  // garbage, close, open-echo); "" when the name is unknown.
  std::string inject(const std::string& what);
  // A VELM printer's message on its trap (9) or SNMP (8) printer-to-host
  // channel; "" when the host has not opened it.
  std::string send_to_host(int socket, const std::string& pdu);
  // Power or USB reset: the link is down, whatever it held in either
  // direction gone (counters and test settings stay).
  void drop_link();
  // Status line for the control socket.
  std::string info() const;
  // The PML objects an HP printer answers on its management channel.
  PmlObjects& pml() { return pml_; }

  std::string maker;  // whose services it names
  std::function<void(const char*, size_t)> on_print;  // print-channel data
  bool withhold = false;  // no credit on the print channel
  bool silent = false;    // answer nothing

  int revision = -1;  // of the last Init
  int inits = 0, opens = 0, exits = 0, host_errors = 0, malformed = 0;
  std::string echoed;  // what came back on the echo socket
  std::string agent;   // "address:port" of the SNMP agent that answers for the printer
  std::string panel_answer;  // the host's last answer to a panel request, in hex
  uint64_t print_bytes = 0;

private:
  struct Channel {
    int psid = 0, ssid = 0;
    int to_host_max = 0;       // data bytes per packet towards the host
    int host_credit = 0;       // packets we may send to the host
    int granted = 0;           // packets the host may still send us
    std::string outgoing;      // waiting for host credit
    std::string incoming;      // a management message not yet whole
  };
  std::string transaction(const uint8_t* p, size_t n);
  std::string open_channel(const uint8_t* p, size_t n);
  std::string data_packet(uint8_t psid, uint8_t ssid, uint8_t credit, const uint8_t* p, size_t n);
  std::string flush(Channel& c);
  std::string http_answer(Channel& c, const std::string& request);
  void management(Channel& c, const std::string& data);
  std::string credit_reply(const uint8_t* p, size_t n);
  int socket_of(const std::string& name) const;
  std::string name_of(int socket) const;
  Channel* find(int psid, int ssid);

  PmlObjects pml_;
  std::map<std::string, int> services_;
  std::vector<Channel> channels_;
  std::string partial_;  // bytes of a packet not yet complete
  std::string http_request_;
};

}  // namespace printersim
