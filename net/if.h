// The network interface: bring-up, the raw packet socket, the device's
// addresses as the network core sees them, and the main loop's network step.
#pragma once
#include <cstdint>

constexpr const char* kWiredIfDefault = "eth0";
constexpr int kIdleWaitMs = 30;        // longest sleep of an idle main loop
constexpr int kNetInitStack = 1024;
constexpr uint16_t kIfUpFlags = 0x1043;  // IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST
constexpr int kAddrPollTicks = 100;

// Start task "net_init_task" (outside a task), or do the bring-up (in one).
void net_init();
// The main loop's network step: the idle wait when nothing is to do, the
// raw frames, the socket poller, and once the network is up frame dispatch
// and the transmit ring.
void net_poll();

bool net_is_up();
const char* net_active_if();
int net_raw_socket();
int net_if_index();
const uint8_t* net_hwaddr();
// The device's IPv4 address (network order), 0.0.0.0 while it has none.
uint32_t net_ipv4_addr();
// Record that the network is up with this address (the address set-up
// calls it; tests too).
void net_set_up(uint32_t ipv4_addr);

// Use this bound raw socket on the interface with that index and hardware
// address for frame reception and sending.
void net_attach_raw(int raw_fd, int if_index, const uint8_t* hwaddr);

// One pulse of the network activity LED.
void net_activity_led();
