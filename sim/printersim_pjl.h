// The printer simulator's PJL side: reads the requests in what a printer
// is sent and makes the answers a PJL printer gives, each ending in a form
// feed; an EPSON status request ("@EJL REQUEST STATUS = 2") gets one status
// line. Once asked for "USTATUS DEVICE = ON", it tells every change of its
// status unasked, as a PJL printer does.
#pragma once
#include <string>

namespace printersim {

struct PjlResponder {
  std::string partial;     // a request line not yet complete
  std::string job_name;    // NAME of the job started last
  int pages = 0;           // pages reported for the current job
  std::string status_code = "10001";
  bool online = true;
  bool device_status_on = false;  // USTATUS DEVICE = ON was asked
  // Feed written data; returns the answers to send back.
  std::string take(const char* data, size_t length);
  // A new status; returns the unsolicited report when one is due.
  std::string set_status(const std::string& code, bool now_online);
};

}  // namespace printersim
