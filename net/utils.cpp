// Interface and address utilities shared by the network code.
#include "net/utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if.h>  // the system header; "net/if.h" is ours
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"

namespace {

constexpr uint32_t kLinkLocalNet = 0xA9FE0000;  // 169.254.0.0/16, host order
constexpr uint32_t kLinkLocalMask = 0xFFFF0000;
// A remainder by 253 plus one gives 1 to 253, so neither of the last two address bytes becomes 0,
// 254 or 255. This also keeps candidates out of 169.254.0.x and 169.254.255.x, which the
// link-local standard reserves.
constexpr int kLinkLocalSpan = 253;

// The interface functions' diagnostics: "%10s(%4d) " with the unit and a
// number per message.
void if_report(int number, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void if_report(int number, const char* fmt, ...) {
  // The callers' formats use %m, which prints the text for errno at the time of vfprintf. The
  // prefix output may change errno, so the value is put back before the message itself is
  // formatted.
  int saved = errno;
  fprintf(stderr, "%10s(%4d) ", "if", number);
  errno = saved;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void request_init(ifreq* req, const char* name) {
  // The kernel reads the whole structure, so unused fields go in as zero. A name longer than the
  // field is cut and still terminated.
  memset(req, 0, sizeof *req);
  snprintf(req->ifr_name, sizeof req->ifr_name, "%s", name);
}

// The address stays in network order throughout. Building a sockaddr_in and copying its bytes
// avoids writing to a sockaddr through a pointer of another type.
void set_inet(sockaddr* sa, uint32_t address) {
  sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = address;
  memcpy(sa, &sin, sizeof sin);
}

// One route request; socket_number and ioctl_number tag the diagnostics
// (an ioctl_number of 0 only returns the failure).
int route_request(unsigned long request, const char* device, uint32_t destination, uint32_t gateway,
                  uint32_t mask, int socket_number, int ioctl_number) {
  int fd = socket(PF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    if_report(socket_number, "socket(PF_INET, SOCK_DGRAM, 0): %m\n");
    return -1;
  }
  rtentry rt = {};
  set_inet(&rt.rt_dst, destination);
  set_inet(&rt.rt_gateway, gateway);
  set_inet(&rt.rt_genmask, mask);
  // A gateway of 0 means the destination is reached directly on the device, so the route must not
  // be flagged as going through a gateway.
  rt.rt_flags = RTF_UP | (gateway ? RTF_GATEWAY : 0);
  // rt_dev takes a non-const pointer, so the name is copied. The copy has to live until the ioctl
  // returns.
  char dev[IFNAMSIZ];
  snprintf(dev, sizeof dev, "%s", device);
  rt.rt_dev = dev;
  int rc = ioctl(fd, request, &rt);
  // Reported before close, which could change the errno that %m prints.
  if (rc < 0 && ioctl_number) if_report(ioctl_number, "ioctl(%d,SIOCADDRT): %m\n", fd);
  close(fd);
  return rc;
}

// Carries the last candidate from one linklocal_from_mac call to the next, which is what moves the
// sequence on.
uint32_t previous_candidate;  // network order; 0.0.0.0 at start

}  // namespace

int if_get_flags(int fd, const char* name, short* out) {
  ifreq req;
  request_init(&req, name);
  if (ioctl(fd, SIOCGIFFLAGS, &req) < 0) {
    if_report(82, "ioctl(%dSIOCGIFFLAGS): %m\n", fd);
    return -1;
  }
  *out = req.ifr_flags;
  return 0;
}

// The request replaces the flag word as a whole. To change one flag, read the word with
// if_get_flags, alter the bit and pass the result here.
int if_set_flags(int fd, const char* name, short flags) {
  ifreq req;
  request_init(&req, name);
  req.ifr_flags = flags;
  if (ioctl(fd, SIOCSIFFLAGS, &req) < 0) {
    if_report(108, "ioctl(%d,SIOCSIFFLAGS): %m\n", fd);
    return -1;
  }
  return 0;
}

int if_get_addr(int fd, const char* name, sockaddr* out) {
  ifreq req;
  request_init(&req, name);
  if (ioctl(fd, SIOCGIFADDR, &req) < 0) {
    if_report(127, "ioctl(%d,SIOCGIFADDR): %m\n", fd);
    return -1;
  }
  memcpy(out, &req.ifr_addr, sizeof req.ifr_addr);
  return 0;
}

int route_add(const char* device, uint32_t destination, uint32_t gateway, uint32_t mask) {
  return route_request(SIOCADDRT, device, destination, gateway, mask, 456, 491);
}

// Destination 0 with mask 0 matches every address, which makes it the default route. A failed
// ioctl is only returned, while a failed socket call is still reported.
int route_add_default(const char* device, uint32_t gateway) {
  return route_request(SIOCADDRT, device, 0, gateway, 0, 507, 0);
}

int route_del_default(const char* device, uint32_t gateway) {
  return route_request(SIOCDELRT, device, 0, gateway, 0, 555, 0);
}

int SetLinkLocal(int fd, const char* device) {
  sockaddr address;
  if (if_get_addr(fd, device, &address) != 0) return -1;
  sockaddr_in sin;
  memcpy(&sin, &address, sizeof sin);
  if (address.sa_family == AF_INET && is_linklocal(sin.sin_addr.s_addr)) return route_add_default(device, 0);
  if_report(614, "SetLinkLocal stopped with non valid link local address/family:%08x/%x.\n",
            ntohl(sin.sin_addr.s_addr), address.sa_family);
  return 1;
}

int is_linklocal(uint32_t address) { return (ntohl(address) & kLinkLocalMask) == kLinkLocalNet; }

// Mixes the last two bytes of the previous candidate with hardware bytes 1 to 5; byte 0 is not
// used. With those five bytes zero, the first call starts from a = -1 and b = 0, doubles five
// times to -32 and 0, and yields 169.254.222.1. The second starts from 222 and 1 and yields
// 169.254.170.21.
void linklocal_from_mac(const uint8_t* hardware_address, uint32_t* out) {
  uint32_t previous = ntohl(previous_candidate);
  uint32_t a_byte = (previous >> 8) & 0xFF;
  uint32_t b_byte = previous & 0xFF;
  // Wrapping 32-bit arithmetic on the signed address bytes.
  uint32_t a = ~a_byte ^ b_byte;
  uint32_t b = a_byte;
  for (int k = 1; k <= 5; ++k) {
    // Sign extension matters to the result: a byte of 0x80 enters as 0xFFFFFF80, not as 128. One
    // value walks the bytes forwards and the other backwards.
    uint32_t mk = static_cast<uint32_t>(static_cast<int8_t>(hardware_address[k]));
    uint32_t mr = static_cast<uint32_t>(static_cast<int8_t>(hardware_address[6 - k]));
    a = mk ^ ((a + mk) * 2);
    b = mr ^ ((b + mr) * 2);
  }
  // The remainder takes the sign of the dividend, so negatives are shifted up first: -32 becomes
  // 221, then 222 after adding one.
  auto reduce = [](uint32_t v) {
    int32_t r = static_cast<int32_t>(v) % kLinkLocalSpan;
    return static_cast<uint32_t>((r < 0 ? r + kLinkLocalSpan : r) + 1);
  };
  uint32_t candidate = kLinkLocalNet | (reduce(a) << 8) | reduce(b);
  previous_candidate = htonl(candidate);
  *out = previous_candidate;
}

int if_get_index(const char* name) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  ifreq req;
  memset(&req, 0, sizeof req);
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
  int index = ioctl(fd, SIOCGIFINDEX, &req) < 0 ? 0 : req.ifr_ifindex;
  close(fd);
  return index;
}

int if_address_held(const char* text) {
  char plain[INET6_ADDRSTRLEN];
  // Cuts off the zone: "fe80::1%eth0" leaves the seven characters "fe80::1". Empty or overlong
  // text cannot be an address and counts as not held.
  size_t n = strcspn(text, "%");
  if (n == 0 || n >= sizeof plain) return 0;
  memcpy(plain, text, n);
  plain[n] = '\0';
  in_addr v4;
  in6_addr v6;
  // An IPv4-mapped spelling parses as IPv6, so it is compared with the interfaces' IPv6 addresses
  // only.
  int family = inet_pton(AF_INET, plain, &v4) == 1 ? AF_INET : inet_pton(AF_INET6, plain, &v6) == 1 ? AF_INET6 : 0;
  ifaddrs* list = nullptr;
  if (family == 0 || getifaddrs(&list) != 0) return 0;
  int held = 0;
  for (const ifaddrs* a = list; a && !held; a = a->ifa_next) {
    // getifaddrs also lists interfaces without an address, where ifa_addr is null.
    if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
    if (family == AF_INET) held = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == v4.s_addr;
    else held = memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0;
  }
  freeifaddrs(list);
  return held;
}

int ipv6_holds_ipv4(const in6_addr* a) {
  if (IN6_IS_ADDR_V4MAPPED(a)) return 1;
  // The compatible form excludes :: and ::1.
  return IN6_IS_ADDR_V4COMPAT(a) ? 1 : 0;
}

void ipv6_prefix_mask(int bits, in6_addr* mask) {
  constexpr int kByteBits = 8;
  for (int i = 0; i < static_cast<int>(sizeof mask->s6_addr); ++i) {
    // Prefix bits still to be placed from this byte on. For 20 bits, bytes 0 and 1 become 0xff,
    // byte 2 has 4 left and becomes 0xf0, and the rest are 0.
    int left = bits - i * kByteBits;
    mask->s6_addr[i] = left >= kByteBits ? 0xff : left > 0 ? static_cast<uint8_t>(0xff << (kByteBits - left)) : 0;
  }
}

void ipv6_clear_host_bits(int bits, in6_addr* address) {
  in6_addr mask;
  ipv6_prefix_mask(bits, &mask);
  for (size_t i = 0; i < sizeof mask.s6_addr; ++i) address->s6_addr[i] &= mask.s6_addr[i];
}

// The network must come with its host bits already clear, since only the address is masked. With
// 32 bits, 2001:db8::1 matches 2001:db8:: but not 2001:db8::5.
bool ipv6_in_network(const in6_addr& address, const in6_addr& network, int bits) {
  in6_addr net = address;
  ipv6_clear_host_bits(bits, &net);
  return IN6_ARE_ADDR_EQUAL(&net, &network);
}

bool sockaddr_ipv4(const sockaddr* address, uint32_t* out) {
  if (address->sa_family == AF_INET) {
    sockaddr_in sin;
    memcpy(&sin, address, sizeof sin);
    *out = sin.sin_addr.s_addr;
    return true;
  }
  if (address->sa_family != AF_INET6) return false;
  sockaddr_in6 sin6;
  memcpy(&sin6, address, sizeof sin6);
  // Narrower than ipv6_holds_ipv4: the compatible form ::a.b.c.d is not accepted here.
  if (!IN6_IS_ADDR_V4MAPPED(&sin6.sin6_addr)) return false;
  memcpy(out, sin6.sin6_addr.s6_addr + 12, sizeof *out);
  return true;
}

const char* sock_ntop(const sockaddr* address, int with_port) {
  static char text[kSockTextSize];
  text[0] = '\0';
  if (address->sa_family == AF_INET) {
    sockaddr_in sin;
    memcpy(&sin, address, sizeof sin);
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    if (with_port) {
      size_t n = strlen(text);
      snprintf(text + n, sizeof text - n, ":%d", ntohs(sin.sin_port));
    }
    return text;
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 sin6;
    memcpy(&sin6, address, sizeof sin6);
    const in6_addr& a = sin6.sin6_addr;
    bool as_ipv4 = ipv6_holds_ipv4(&a);
    if (as_ipv4) {
      inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    if (with_port) {
      size_t n = strlen(text);
      snprintf(text + n, sizeof text - n, "%c%d", as_ipv4 ? ':' : '.', ntohs(sin6.sin6_port));
    }
    return text;
  }
  fprintf(stderr, "%s error: no family:%d (known:%d,%d)\n", "sock_ntop", address->sa_family, AF_INET,
          AF_INET6);
  return text;
}

// An IPv6 source writes a full sockaddr_in6, which is larger than a plain sockaddr, so the
// destination needs room for that, such as a sockaddr_storage.
void sock_addr_copy(sockaddr* destination, const sockaddr* source) {
  if (source->sa_family == AF_INET) memcpy(destination, source, sizeof(sockaddr_in));
  if (source->sa_family == AF_INET6) memcpy(destination, source, sizeof(sockaddr_in6));
}

// Ports fit in 16 bits, so -1 cannot be mistaken for one. Apply ntohs before printing or comparing
// with a host-order number.
int sock_addr_port(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    sockaddr_in sin;
    memcpy(&sin, address, sizeof sin);
    return sin.sin_port;
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 sin6;
    memcpy(&sin6, address, sizeof sin6);
    return sin6.sin6_port;
  }
  return -1;
}


