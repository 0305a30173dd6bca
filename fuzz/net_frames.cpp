// What reaches the device's own link layer: whole Ethernet frames, the
// IPv4/UDP packets and ARP packets in them, and the kernel's netlink link
// messages. The first byte picks the decoder (and a frame's receive flags).
// Run in a network namespace of its own when it can make one (root), so
// the replies stay on a private loopback.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <net/ethernet.h>
#include <linux/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/params.h"
#include "harness.h"
#include "net/arp.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/ipv4.h"
#include "net/link.h"
#include "net/socket.h"
#include "net/utils.h"

namespace {

const uint8_t kOwnMac[kEthAddrSize] = {0x02, 0x51, 0x56, 0, 0, 0x01};
const uint32_t kOwn = htonl(0xC000020A);  // 192.0.2.10

int deliver_udp(FrameBuffer*, const UdpDatagram& d) {
  volatile uint8_t sum = 0;
  for (int i = 0; i < d.length; ++i) sum = static_cast<uint8_t>(sum + d.payload[i]);
  return 1;
}

// Netlink messages reach the link monitor as from the kernel.
int from_kernel(const sockaddr*, const nlmsghdr* message) {
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  return msg_handler(reinterpret_cast<sockaddr*>(&kernel), message);
}

void attach_loopback() {
  int raw = -1;
  if (unshare(CLONE_NEWNET) == 0) {
    int ctl = socket(AF_INET, SOCK_DGRAM, 0);
    if (ctl >= 0) if_set_flags(ctl, "lo", IFF_UP);
    if (ctl >= 0) close(ctl);
    raw = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  }
  net_attach_raw(raw, if_get_index("lo"), kOwnMac);
  memcpy(param_values.ip_addr.b, &kOwn, sizeof kOwn);
  net_stats_init();
  frame_pool_init();
  frame_tx_reset();
  frame_hooks.ipv4_input = ip_input;
  frame_hooks.arp_input = arp_input;
  udp_set_enpc_handler(deliver_udp);
  arp_init();
}

void frame(const uint8_t* data, size_t size, uint8_t flags) {
  static FrameBuffer b;
  if (size > sizeof b.frame) return;
  memcpy(b.frame, data, size);
  b.length = static_cast<uint16_t>(size);
  b.flags = static_cast<uint16_t>(flags & 0x1E0);
  b.payload_sum = 0;
  frame_input(&b);  // its handlers only read the frame here
}

void netlink(const uint8_t* data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) abort();
  auto* s = new NetlinkSocket(from_kernel);
  s->fd = sv[0];
  if (send(sv[1], data, size, 0) == static_cast<ssize_t>(size) && size > 0) s->receive();
  close(sv[1]);
  close(s->fd);
  s->fd = -1;
  delete s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool attached = false;
  fuzz_start();
  if (!attached) attach_loopback();
  attached = true;
  if (size < 1) return 0;
  uint8_t which = data[0];
  ++data;
  --size;
  switch (which % 4) {
    case 0: frame(data, size, which); break;
    case 1: ip_input(nullptr, const_cast<uint8_t*>(data), static_cast<int>(size)); break;
    case 2: arp_input(nullptr, const_cast<uint8_t*>(data), static_cast<int>(size)); break;
    default: netlink(data, size); break;
  }
  frame_tx_run();
  fuzz_run();
  return 0;
}
