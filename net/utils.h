// Small shared utilities: interface and route requests, IPv4 link-local
// candidates, socket-address and IPv4 text, host settings, text files.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "core/host_param.h"
#include "platform/paths.h"

// Interface requests on an open socket: 0, or -1 (reported).
int if_get_flags(int fd, const char* name, short* out);
int if_set_flags(int fd, const char* name, short flags);
int if_get_addr(int fd, const char* name, sockaddr* out);
// The interface index of name, or 0 when there is none.
int if_get_index(const char* name);

// IPv4 routes through device; addresses in network order. Each opens its own
// datagram socket. Results are the ioctl's.
int route_add(const char* device, uint32_t destination, uint32_t gateway, uint32_t mask);
int route_add_default(const char* device, uint32_t gateway);
int route_del_default(const char* device, uint32_t gateway);
// Default route through device when its address is link-local: the route's
// result; 1 when the address is not link-local; -1 when it cannot be read.
int SetLinkLocal(int fd, const char* device);

// 1 when address (network order) lies in 169.254.0.0/16.
int is_linklocal(uint32_t address);
// The next link-local candidate for this hardware address (6 bytes) into out
// (network order); successive calls give a new candidate each.
void linklocal_from_mac(const uint8_t* hardware_address, uint32_t* out);

// 1 when an IPv6 address carries an IPv4 one: ::ffff:a.b.c.d (mapped) or
// ::a.b.c.d other than :: and ::1 (compatible).
int ipv6_holds_ipv4(const in6_addr* address);
// The mask of an IPv6 prefix of bits (0..128) leading bits.
void ipv6_prefix_mask(int bits, in6_addr* mask);
// The address with all but its leading bits cleared: its network.
void ipv6_clear_host_bits(int bits, in6_addr* address);
// Whether address lies in the network of the prefix of bits at network.
bool ipv6_in_network(const in6_addr& address, const in6_addr& network, int bits);

// 1 when text is an IPv4 address, or an IPv6 one without brackets (a zone
// after '%' is left out), that one of the device's interfaces holds.
// Compared as addresses, so every spelling of one address matches.
int if_address_held(const char* text);

// The IPv4 host (network order) behind an address: an IPv4 one or an
// IPv4-mapped IPv6 one, as a dual-stack listener reports IPv4 peers.
bool sockaddr_ipv4(const sockaddr* address, uint32_t* out);

constexpr size_t kSockTextSize = 128;

// Text of an IPv4 or IPv6 socket address (in a static buffer that the next
// call overwrites); with_port adds the port. Other families: "" (reported).
const char* sock_ntop(const sockaddr* address, int with_port);
// Copy an AF_INET or AF_INET6 address; other families copy nothing.
void sock_addr_copy(sockaddr* destination, const sockaddr* source);
// The port (network order) of an AF_INET or AF_INET6 address, else -1.
int sock_addr_port(const sockaddr* address);
