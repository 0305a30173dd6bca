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
// DISCOVERs that go unanswered are sent again after 4, 8, 16, 32 and then
// 64 seconds, each a second more or less at random (RFC 2131 4.1), so that
// devices waiting for one server do not flood it nor ask all at once.
constexpr Ticks kDhcpFirstRetransmit = 4 * kTicksPerSecond;
constexpr Ticks kDhcpLastRetransmit = 64 * kTicksPerSecond;
constexpr Ticks kDhcpRetransmitJitter = kTicksPerSecond;
// While renewing or rebinding, an unanswered REQUEST goes again after half
// the time left until T2 or the lease's end, but no sooner than this
// (RFC 2131 4.4.5): one lost datagram must not cost the lease.
constexpr Ticks kDhcpMinRequestRetransmit = 60 * kTicksPerSecond;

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
  Ticks start = 0;             // the attempt, or the renewal at T1, began then
  uint16_t discover_secs = 0;  // of the last DISCOVER, for the REQUEST that follows
  int discovers = 0;           // sent since the last lease
  Ticks next_discover = 0;     // no DISCOVER before this tick
  Ticks next_request = 0;      // an unanswered REQUEST goes again (renewal) or is given up then
  Ticks lease_end = 0;         // the lease in use runs out then; 0: none does
};

void bootp_task(intptr_t, intptr_t);
void dhcp_client_run(DhcpClient* c);
void dhcp_step(DhcpClient* c);
// An accepted reply in out: its length, or -1 when the time ran out; with
// stop_on_link, kDhcpLinkChanged as soon as the link changes.
constexpr int kDhcpLinkChanged = -2;
int dhcp_receive(DhcpClient* c, IoBuffer* out, Ticks timeout, bool stop_on_link = false);
void dhcp_apply_lease(DhcpClient* c, int set_by);
void dhcp_lease_lost(DhcpClient* c, int set_by);
// Store what a reply says into the settings it feeds.
void dhcp_store_options(const DhcpLease& lease);
// At network start: task "bootp" when DHCP or BOOTP is on.
void dhcp_start();
