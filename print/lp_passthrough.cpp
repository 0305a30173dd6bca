// Port sessions without the logical printers' processing: the data of a
// job goes to its port unchanged. The logical printer unit replaces this
// file with the full processing (framing, conversions, trailers).
#include "core/kernel.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_config.h"

namespace {

struct PortSession {
  int owner = -1;
  uint32_t flags = 0;
  uint16_t last_status = 0;
  int lp = -1;
  int job_id = kNoJobId;
};

PortSession sessions[kPortCount];
int page_port[kLogicalPrinters] = {-1, -1, -1, -1, -1, -1, -1, -1};

int lp_port(int row) {
  if (row < 0 || row >= kLogicalPrinters) return -1;
  return page_port[row] >= 0 ? page_port[row] : cfg_lp_port(row);
}

int session_port(int row, bool direct) { return direct ? row : lp_port(row); }

bool port_valid(int port) { return port >= 0 && port < cfg_printer_ports() && port < kPortCount; }

}  // namespace

int lp_open(int row, uint32_t flags, int job_id) {
  if (row < 0 || row >= kLogicalPrinters) return -1;
  int port = session_port(row, flags & kLpDirect);
  if (!port_valid(port)) return -1;
  if (port_status(port) & cfg_port_settings(port).critical) return -1;
  PortSession& s = sessions[port];
  if (!(flags & kLpNoOwnerCheck) && s.owner >= 0) return -1;
  if (flags & kLpProbe) return row;
  s.owner = task_self();
  s.flags = flags;
  if (!port_open(port)) {
    s.owner = -1;
    return -1;
  }
  port_filters_on(port);
  s.job_id = job_id;
  s.lp = row;
  return row;
}

int lp_write(int row, IoBuffer* buffer) {
  int port = lp_port(row);
  if (!port_valid(port)) return 0;
  return port_write(port, buffer);
}

int lp_close(int row, int direct) {
  int port = session_port(row, direct);
  if (!port_valid(port) || sessions[port].owner < 0) return 1;
  port_filters_off(port);
  port_close(port);
  sessions[port].flags = 0;
  sessions[port].owner = -1;
  return 1;
}

// Only the logical printers' own names until the logical printer unit
// joins the port names and the redirect.
int lp_by_name(const char* name) {
  if (!name || name[0] != 'l' || name[1] != 'p' || name[2] < '1' || name[2] > '8' || name[3]) return -1;
  return name[2] - '1';
}

uint32_t lp_session_flags(int port) { return port >= 0 && port < kPortCount ? sessions[port].flags : 0; }
int lp_session_owner(int port) { return port >= 0 && port < kPortCount ? sessions[port].owner : -1; }
uint16_t lp_last_status(int port) { return port >= 0 && port < kPortCount ? sessions[port].last_status : 0; }

void lp_sessions_reset() {
  for (PortSession& s : sessions) s = PortSession{};
  for (int& p : page_port) p = -1;
}

void lp_page_setup(int row, int port, int) {
  if (row >= 0 && row < kLogicalPrinters) page_port[row] = port;
}

void lp_page_restore(int row) {
  if (row >= 0 && row < kLogicalPrinters) page_port[row] = -1;
}

// The service page text comes with the logical printer unit.
void print_service_page(int) {}
