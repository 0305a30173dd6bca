// The network interface: bring-up, the raw packet socket, the choice of the
// active interface and the main loop's network step.
#pragma once
#include <cstdint>

#include "core/timer.h"

constexpr int kNetInitStack = 1024;
constexpr uint16_t kIfUpFlags = 0x1043;  // IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST
constexpr Ticks kFlagPollTicks = 100;
constexpr Ticks kLinkSettleTicks = 400;
constexpr Ticks kCarrierWaitTicks = 1500;

// Start task "net_init_task", which brings the network up (outside a task).
void net_bringup_start();
// Outside a task: net_bringup_start. Within one: the bring-up itself (raw
// socket, flags, link wait, active interface, carrier wait, IPv6, the
// address set-up, then the link monitor). Runs once per process.
void net_init();
// The main loop's network step: one wait of at most idle_wait_ms (0: none,
// -1: no limit) for the raw socket, the loop's wake-up descriptor and every
// registered descriptor; then the raw frames, the socket callbacks, and once
// the network is up frame dispatch and the transmit ring.
void net_poll(int idle_wait_ms);
// Take the static IPv6 settings away, the interface down and close the raw
// socket (shutdown).
void net_stop();

bool net_is_up();
// The interface the device talks on; before bring-up the wired one.
const char* net_active_if();
const char* net_wired_if();
const char* net_wlan_if();
// 0 no WLAN interface, 1 WLAN active, 2 WLAN present but wired active;
// 2 before bring-up.
int net_wlan_mode();
// Set by the WLAN control when it starts.
struct NetIfHooks {
  // Whether a WLAN interface of that name exists; null: there is none.
  bool (*wlan_present)(const char* name) = nullptr;
};
extern NetIfHooks net_if_hooks;

int net_raw_socket();
int net_if_index();
const uint8_t* net_hwaddr();
// The device's IPv4 address (network order, the live `ip_addr`), 0.0.0.0
// while it has none.
uint32_t net_ipv4_addr();
// Mark the network up with this address (tests without a bring-up).
void net_set_up(uint32_t ipv4_addr);

// Use this bound raw socket on the interface with that index and hardware
// address for frame reception and sending.
void net_attach_raw(int raw_fd, int if_index, const uint8_t* hwaddr);

// One pulse of the network activity LED.
void net_activity_led();
