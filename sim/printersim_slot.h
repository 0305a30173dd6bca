// The printer simulator's slot-card printer: an EPSON printer with the
// card in its Type-B slot. It serves the seven nodes of the slot bus driver
// as UNIX stream sockets under the root's /dev (platform/slotcard_wire.h):
// one-byte commands and replies, the printer's requests and the packets it
// fetches, print data, the slot requests, and in D4 mode (a device ID with
// "D4") the MIB node with the printer's objects and the trap node.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace printersim {

struct SlotNodeConns {
  int listen_fd = -1;
  int data = -1;      // the node's bytes
  int requests = -1;  // its slot requests
  std::string in;     // bytes not used yet
};

struct SlotPrinter {
  std::string name = "epsb";
  std::string device_id = "MFG:EPSON;CMD:ESCPL2,BDC;MDL:Slot Printer;CLS:PRINTER;";
  std::string state = "ST:04;ER:00;WR:00,00;IG:0200,0B05;";  // the status text's fields
  std::string capture;  // print data (NAME.prn)
  std::string log;      // commands, requests, SETs and acknowledgements (NAME.log)
  bool refuse = false;    // answer identify with 0xE0
  bool path_trap = true;  // signal the print path after it is asked for
  int busy = 0;           // offers answered busy
  int reply_size = 0;     // data bytes of the next plain command's reply
  bool silent = false;    // commands go unanswered
  bool hold = false;      // print data is not taken (the data and print nodes go unread)
  bool cut_trailer = false;  // the next plain command's reply lacks its trailer
  uint8_t control_byte = 0;
  uint8_t status_byte = 0;
  uint64_t bytes = 0;
  int sets = 0;
  int acks = 0;

  std::map<int, int> pending;  // connection -> node, until it says what it carries
  SlotNodeConns nodes[7];
  std::deque<uint8_t> asked;  // printer requests waiting for the card's answer
  std::deque<std::string> traps;
  std::string last_answer;    // the printer's answer to the last packet
  bool trap_ready = false;    // the card acknowledged the last trap
  std::map<std::vector<uint32_t>, std::string> mib;  // OID -> value TLV
  int capture_fd = -1;
  int log_fd = -1;

  bool start(const std::string& root);
  void stop(const std::string& root);
  void fds(std::vector<int>* out) const;
  // Something happened on fd (one of fds()).
  void serve(int fd);
  std::string control(const std::string& cmd, const std::string& rest);

private:
  void note(const std::string& line);
  void accept_on(int node);
  void take_role(int fd);
  void read_data(int node);
  void read_requests(int node);
  void send(int node, const std::string& bytes);
  void command(uint8_t c);
  void answers();
  std::string packet_answer(const std::string& packet) const;
  void mib_requests();
  std::string mib_reply(const std::string& pdu);
  std::string status_text() const;
  void queue_trap(const std::string& trap);
  void send_trap();
};

// Option of the slot printer; false when unknown.
bool slot_option(SlotPrinter* p, const std::string& opt, const char* value);

}  // namespace printersim
