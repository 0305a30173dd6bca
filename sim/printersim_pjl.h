// The printer simulator's PJL side: reads the requests in what a printer
// is sent and makes the answers a PJL printer gives, each ending in a form
// feed; an EPSON status request ("@EJL REQUEST STATUS = 2") gets one status
// line. Once asked for "USTATUS DEVICE = ON", it tells every change of its
// status unasked, as a PJL printer does. Its panel can hold the jobs it
// finishes: their ends are told once the panel prints or cancels them.
#pragma once
#include <string>
#include <vector>

namespace printersim {

struct PjlResponder {
  std::string partial;     // a request line not yet complete
  std::string job_name;    // NAME of the job started last
  int pages = 0;           // pages reported for the current job
  std::string status_code = "10001";
  bool online = true;
  bool device_status_on = false;  // USTATUS DEVICE = ON was asked
  bool panel_held = false;         // the panel holds the jobs: their ends wait
  std::vector<std::string> held;   // names of the jobs the panel holds
  // Feed written data; returns the answers to send back.
  std::string take(const char* data, size_t length);
  // A new status; returns the unsolicited report when one is due.
  std::string set_status(const std::string& code, bool now_online);
  // The panel: "hold" keeps the ends of the jobs finished from now on;
  // "print" tells them; "cancel" cancels them, as a printer tells it (its
  // status "canceling job" meanwhile). The reports to send, or false when
  // the action is unknown or there is nothing held to print or cancel.
  bool panel(const std::string& action, std::string* reports);
};

}  // namespace printersim
