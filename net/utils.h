// Interface requests and socket-address text shared by the network code.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// Interface requests on an open socket: 0 on success, -1 (reported) on failure.
int if_get_flags(int fd, const char* name, uint16_t* out);
int if_set_flags(int fd, const char* name, uint16_t flags);
// The interface's IPv4 address (a 16-byte sockaddr_in) into `out`.
int if_get_addr(int fd, const char* name, struct sockaddr* out);
// The interface index of `name`, or 0 when there is none.
int if_get_index(const char* name);

// 1 when an IPv6 address carries an IPv4 one: ::ffff:a.b.c.d (mapped) or
// ::a.b.c.d other than :: and ::1 (compatible).
int ipv6_holds_ipv4(const struct in6_addr* address);

// Text of an IPv4 or IPv6 socket address, IPv4-mapped and IPv4-compatible
// addresses shown as plain IPv4; one static buffer, overwritten by the next
// call.
const char* sock_ntop(const struct sockaddr* address, int with_port);
