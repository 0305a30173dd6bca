// The DHCP and BOOTP client, task "bootp": obtains the device's address,
// mask, gateway and service settings, renews the lease at T1 and rebinds
// at T2. Before the device has an address it sends whole IPv4/UDP
// datagrams through a packet socket and takes replies from the frame
// layer; afterwards it uses a UDP socket on port 68.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"
#include "services/address/dhcp_wire.h"

class Socket;

constexpr int kBootpStackUnits = 1024;
constexpr Ticks kDhcpReplyTimeout = 500;
constexpr Ticks kDhcpAddressCheck = 200;
constexpr Ticks kDhcpDeclineWait = 1000;  // before asking again after a DECLINE

enum DhcpState : int {
  DHCP_INIT_REBOOT = 0,
  DHCP_REBOOTING = 1,
  DHCP_INIT = 2,
  DHCP_SELECTING = 3,
  DHCP_REQUESTING = 4,
  DHCP_BOUND = 5,
  DHCP_RENEWING = 6,
  DHCP_REBINDING = 7,
  DHCP_GIVE_UP = 8,
};

constexpr int kDhcpUnicast = 1;
constexpr int kDhcpBroadcast = 2;

struct DhcpClient {
  int state = DHCP_INIT;
  uint8_t message[kBootpMessageSize] = {};
  uint32_t xid = 0;
  DhcpLease lease = {};  // of the last reply read
  uint32_t interface_address = 0;
  Socket* udp = nullptr;
  Ticks start = 0;
};

void bootp_task(intptr_t, intptr_t);
void dhcp_client_run(DhcpClient* c);
void dhcp_step(DhcpClient* c);
// An accepted reply in out: its length, or -1 when the time ran out.
int dhcp_receive(DhcpClient* c, IoBuffer* out, Ticks timeout);
void dhcp_apply_lease(DhcpClient* c, int set_by);
void dhcp_lease_lost(DhcpClient* c, int set_by);
// Store what a reply says into the settings it feeds.
void dhcp_store_options(const DhcpLease& lease);
// At network start: task "bootp" when DHCP or BOOTP is on.
void dhcp_start();
