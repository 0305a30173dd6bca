// What the simulated printer answers on its IEEE 1284.4 management and
// printer-to-host channels: PML objects of an HP printer, SNMP (bare PDUs)
// of the others, relayed to a real SNMP agent when one is given, and the
// traps and panel requests a VELM printer sends to the print server.
#pragma once
#include <map>
#include <string>

namespace printersim {

// The PML objects of an HP printer, by PML OID (its sub-identifier bytes).
class PmlObjects {
public:
  PmlObjects();
  // One PML request (code, OID, value); the reply.
  std::string answer(const std::string& request);
  // A row of the Printer-MIB alert table (group and code columns).
  void set_alert(int row, int group, int code);
  // Forget every object of a group (2 Printer MIB, 3 Host Resources).
  void drop_group(int mark);

private:
  std::map<std::string, std::string> objects_;  // OID bytes -> PML value
};

// The reply PDU to a bare SNMP PDU: the agent's answer when agent
// ("address:port") is set and answers within a second, else noSuchName.
std::string snmp_answer(const std::string& pdu, const std::string& agent);

// The first whole BER message at the front of buffer, taken off it: 1/0.
bool ber_take(std::string* buffer, std::string* message);

// A bare Trap-PDU of the printer's alert (specific 3) or page-counter
// (specific 4) table: row index, state (active flag or counter), text.
std::string velm_trap_pdu(bool alert, int row, long state, const std::string& text);
// A bare request PDU of the printer's panel for one OID ("1.3.6...").
std::string panel_request_pdu(bool next, int id, const std::string& oid);

}  // namespace printersim
