// Interface requests and socket-address text.
#include "net/utils.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kNtopSize = 128;

void if_report(int line, const char* what, int fd) {
  fprintf(stderr, "%10s(%4d) ioctl(%d%s): %m\n", "if", line, fd, what);
}

void if_request_name(struct ifreq* req, const char* name) {
  memset(req, 0, sizeof *req);
  snprintf(req->ifr_name, sizeof req->ifr_name, "%s", name);
}

}  // namespace

int if_get_flags(int fd, const char* name, uint16_t* out) {
  struct ifreq req;
  if_request_name(&req, name);
  if (ioctl(fd, SIOCGIFFLAGS, &req) < 0) {
    fprintf(stderr, "%10s(%4d) ioctl(%dSIOCGIFFLAGS): %m\n", "if", 82, fd);
    return -1;
  }
  *out = static_cast<uint16_t>(req.ifr_flags);
  return 0;
}

int if_set_flags(int fd, const char* name, uint16_t flags) {
  struct ifreq req;
  if_request_name(&req, name);
  req.ifr_flags = static_cast<short>(flags);
  if (ioctl(fd, SIOCSIFFLAGS, &req) < 0) {
    if_report(108, ",SIOCSIFFLAGS", fd);
    return -1;
  }
  return 0;
}

int if_get_addr(int fd, const char* name, struct sockaddr* out) {
  struct ifreq req;
  if_request_name(&req, name);
  req.ifr_addr.sa_family = AF_INET;
  if (ioctl(fd, SIOCGIFADDR, &req) < 0) {
    if_report(127, ",SIOCGIFADDR", fd);
    return -1;
  }
  memcpy(out, &req.ifr_addr, sizeof(struct sockaddr_in));
  return 0;
}

int if_get_index(const char* name) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  struct ifreq req;
  if_request_name(&req, name);
  int index = ioctl(fd, SIOCGIFINDEX, &req) < 0 ? 0 : req.ifr_ifindex;
  close(fd);
  return index;
}

int ipv6_holds_ipv4(const struct in6_addr* a) {
  if (IN6_IS_ADDR_V4MAPPED(a)) return 1;
  if (!IN6_IS_ADDR_V4COMPAT(a)) return 0;
  return !IN6_IS_ADDR_UNSPECIFIED(a) && !IN6_IS_ADDR_LOOPBACK(a) ? 1 : 0;
}

const char* sock_ntop(const struct sockaddr* address, int with_port) {
  static char text[kNtopSize];
  char host[INET6_ADDRSTRLEN] = "";
  text[0] = '\0';
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    if (with_port) snprintf(text, sizeof text, "%s:%d", host, ntohs(in->sin_port));
    else snprintf(text, sizeof text, "%s", host);
    return text;
  }
  if (address->sa_family != AF_INET6) {
    fprintf(stderr, "%s error: no family:%d (known:%d,%d)\n", "sock_ntop", address->sa_family,
            AF_INET, AF_INET6);
    return text;
  }
  const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(address);
  bool v4 = ipv6_holds_ipv4(&in6->sin6_addr);
  if (v4) inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
  else inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  if (with_port) snprintf(text, sizeof text, "%s%c%d", host, v4 ? ':' : '.', ntohs(in6->sin6_port));
  else snprintf(text, sizeof text, "%s", host);
  return text;
}
