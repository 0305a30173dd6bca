// The simulator's answers to PJL requests.
#include "sim/printersim_pjl.h"

#include <cstdio>

namespace printersim {

namespace {

// Gathers written bytes into lines, matches the lines against the known requests and returns the
// answers as text for the caller to send. What it remembers between calls is the unfinished line,
// the last job's name, the status, and two switches: device_status_on lets set_status report
// changes unasked, and panel_held makes take store job ends in held instead of telling them. panel
// later releases or cancels those stored jobs, using set_status for the reports around a
// cancellation.
constexpr size_t kLineMax = 512;

// The number in brackets counts the lines that follow: [3 TABLE] is the heading and two trays.
// take adds the closing form feed, so it isn't part of these texts.
const char kConfig[] =
    "@PJL INFO CONFIG\r\n"
    "IN TRAYS [3 TABLE]\r\n"
    "\t\tNAME\tSIZE\tLEVEL\r\n"
    "\t\tTRAY1\tA4\t100\r\n"
    "\t\tTRAY2\tLETTER\t50\r\n"
    "OUT TRAYS [1 ENUMERATED]\r\n"
    "\tUPPER\r\n"
    "PAPERS [2 ENUMERATED]\r\n"
    "\tA4\r\n"
    "\tLETTER\r\n"
    "MEMORY=65536\r\n"
    "DISPLAY LINES=2\r\n"
    "DISPLAY CHARACTER SIZE=16\r\n"
    "SERIAL NUMBER=\"SIMPJL01\"\r\n"
    "CONTROLLER FIRMWARE VERSION=SIM 1.0\r\n"
    "DEVICE\r\n";

const char kKconfig[] = "@PJL INFO KCONFIG\r\nBLACK TONER LEVEL=80\r\nWASTE TONER=NOTFULL\r\nENGINE VERSION=E1\r\n";

const char kVariables[] = "@PJL INFO VARIABLES\r\nMEDIATYPE=PLAIN [2 ENUMERATED]\r\n\tPLAIN\r\n\tTHICK\r\n";
const char kKvariables[] = "@PJL INFO KVARIABLES\r\nKPLAINWEIGHT=LIGHT\r\nKTHICKWEIGHT=HEAVY\r\n";
const char kInTrayStatus[] =
    "@PJL INFO KINTRAYSTATUS\r\n"
    "IN TRAY STATUS [3 TABLE]\r\n"
    "\t\tNAME\tPAPER\tMEDIA\tSTATE\r\n"
    "\t\tTRAY1\tA4\tPLAIN\tOK\r\n"
    "\t\tTRAY2\tLETTER\tTHICK\tEMPTY\r\n";

// The value of NAME="..." in a line, or "".
std::string job_name_of(const std::string& line) {
  size_t at = line.find("NAME=\"");
  if (at == std::string::npos) return "";
  // The 6 skips NAME=" itself. In @PJL JOB NAME="A" the key is at 9 and the closing quote at 16,
  // which leaves 16 - 9 - 6 = 1 character. A missing closing quote gives an empty name.
  size_t end = line.find('"', at + 6);
  return end == std::string::npos ? "" : line.substr(at + 6, end - at - 6);
}

// A status reply: INFO STATUS when asked, USTATUS DEVICE when unasked.
std::string status_reply(const char* head, const std::string& code, bool online) {
  return std::string(head) + "\r\nCODE=" + code + "\r\nDISPLAY=\"" + (code == "10001" ? "READY" : code) +
         "\"\r\nONLINE=" + (online ? "TRUE" : "FALSE") + "\r\n\f";
}

// "@PJL USTATUS DEVICE = ON" (blanks around "=" optional): its value, or "".
std::string device_status_value(const std::string& line) {
  if (line.rfind("@PJL USTATUS DEVICE", 0) != 0) return "";
  size_t eq = line.find('=');
  if (eq == std::string::npos) return "";
  size_t start = line.find_first_not_of(' ', eq + 1);
  return start == std::string::npos ? "" : line.substr(start);
}

std::string job_end(const std::string& name, bool canceled) {
  return "@PJL USTATUS JOB\r\nEND\r\n" + std::string(canceled ? "CANCELED\r\n" : "") + "NAME=\"" + name +
         "\"\r\nPAGES=" + (canceled ? "0" : "1") + "\r\n\f";
}

constexpr const char* kCancelingJob = "10007";

}  // namespace

bool PjlResponder::panel(const std::string& action, std::string* reports) {
  if (action == "hold") {
    panel_held = true;
    return true;
  }
  // With nothing held this returns before the flag is cleared, so an earlier "hold" stays in
  // force.
  if ((action != "print" && action != "cancel") || held.empty()) return false;
  bool cancel = action == "cancel";
  // Copied because set_status overwrites status_code; the copy brings the old status back after
  // the job ends. The reports thus come as canceling, job ends, former status, with the status
  // parts empty unless device status was asked for.
  std::string code = status_code;
  if (cancel) *reports += set_status(kCancelingJob, online);
  for (const std::string& name : held) *reports += job_end(name, cancel);
  if (cancel) *reports += set_status(code, online);
  held.clear();
  panel_held = false;
  return true;
}

std::string PjlResponder::set_status(const std::string& code, bool now_online) {
  // Compared before the fields are overwritten. The new status is stored even when no report is
  // due, so a later INFO STATUS shows it.
  bool changed = code != status_code || now_online != online;
  status_code = code;
  online = now_online;
  return changed && device_status_on ? status_reply("@PJL USTATUS DEVICE", status_code, online) : "";
}

std::string PjlResponder::take(const char* data, size_t length) {
  std::string answers;
  for (size_t i = 0; i < length; ++i) {
    char c = data[i];
    if (c != '\n') {
      // Characters past the limit are dropped but the line goes on to its newline, so print data
      // without newlines can't grow the buffer without end. partial outlives the call, so a
      // request split over two writes is still recognized.
      if (partial.size() < kLineMax) partial += c;
      continue;
    }
    std::string line = partial;
    partial.clear();
    // An EPSON printer's status request, answered with one status line.
    if (line.find("@EJL REQUEST STATUS = 2") != std::string::npos) {
      answers += "@EJL STATUS CODE=" + status_code + ";ONLINE=" + (online ? "TRUE" : "FALSE") + ";\r\n";
      continue;
    }
    size_t at = line.find("@PJL");
    if (at == std::string::npos) continue;
    // A request may follow other bytes on its line, such as the escape sequence that enters PJL;
    // what stands before "@PJL" is cut so the prefix tests below work.
    line = line.substr(at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("@PJL INFO CONFIG", 0) == 0) {
      answers += std::string(kConfig) + "\f";
    } else if (line.rfind("@PJL INFO STATUS", 0) == 0) {
      answers += status_reply("@PJL INFO STATUS", status_code, online);
    } else if (!device_status_value(line).empty()) {
      // A value that doesn't start with ON switches the reports off. An empty value doesn't reach
      // this branch.
      device_status_on = device_status_value(line).rfind("ON", 0) == 0;
    } else if (line.rfind("@PJL USTATUSOFF", 0) == 0) {
      device_status_on = false;
    } else if (line.rfind("@PJL INFO KCONFIG", 0) == 0) {
      answers += std::string(kKconfig) + "\f";
    } else if (line.rfind("@PJL INFO VARIABLES", 0) == 0) {
      answers += std::string(kVariables) + "\f";
    } else if (line.rfind("@PJL INFO KVARIABLES", 0) == 0) {
      answers += std::string(kKvariables) + "\f";
    } else if (line.rfind("@PJL INFO KINTRAYSTATUS", 0) == 0) {
      answers += std::string(kInTrayStatus) + "\f";
    } else if (line.rfind("@PJL INFO PAGECOUNT", 0) == 0) {
      answers += "@PJL INFO PAGECOUNT\r\nPAGECOUNT=1000\r\n\f";
    } else if (line.rfind("@PJL JOB", 0) == 0) {
      // Kept because the EOJ line may come without a name; the job's end then uses this one.
      job_name = job_name_of(line);
      answers += "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"" + job_name + "\"\r\n\f";
    } else if (line.rfind("@PJL EOJ", 0) == 0) {
      std::string name = job_name_of(line);
      if (name.empty()) name = job_name;
      if (panel_held) held.push_back(name);
      else answers += job_end(name, false);
    }
  }
  return answers;
}

}  // namespace printersim
