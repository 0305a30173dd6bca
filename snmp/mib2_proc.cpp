// Reading /proc/net for the MIB-II groups. /proc/net/snmp is read by its
// header names, since kernels add fields in the middle of its lines.
#include "snmp/mib2_proc.h"

#include <arpa/inet.h>
#include <linux/if.h>  // the system header; "net/if.h" is ours
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the text tables under /proc/net into counters and index-sorted rows for the MIB-II
// handlers. A table reader parses its file line by line, builds each row's index sub-identifier by
// sub-identifier in a cleared ProcRow, and sorts the rows so that they stand in OID order.
// Interface numbers are line positions in /proc/net/dev, which the arp and route readers look up
// by name for each row. Addresses held as one word are in network order in memory. The interface
// lists are static, so calls that use the same one must not overlap.
constexpr int kDevHeaderLines = 2;
constexpr int kDevCounters = 16;

// The n-th blank-separated word of line after the "Group:" label (0-based), or -1.
int word_position(char* header, const char* name) {
  // strtok_r cuts the line up in place, so the header cannot be searched a second time. With "Ip:
  // Forwarding DefaultTTL" and the name DefaultTTL, the label is dropped, Forwarding is 0 and the
  // result is 1.
  char* save = nullptr;
  strtok_r(header, " \n", &save);  // the label
  int n = 0;
  for (char* w = strtok_r(nullptr, " \n", &save); w; w = strtok_r(nullptr, " \n", &save), ++n) {
    if (strcmp(w, name) == 0) return n;
  }
  return -1;
}

bool word_at(char* line, int position, int64_t* value) {
  char* save = nullptr;
  strtok_r(line, " \n", &save);
  char* w = nullptr;
  // The loop runs position + 1 times, so position 1 takes the second word after the label; a value
  // line that is too short leaves *value untouched.
  for (int i = 0; i <= position; ++i) {
    w = strtok_r(nullptr, " \n", &save);
    if (!w) return false;
  }
  *value = strtoll(w, nullptr, 10);
  return true;
}

// A table file past its header line; null when it cannot be read.
FILE* open_table(const char* path) {
  FILE* f = fopen(path, "r");
  char header[kProcLineSize];
  if (f && !fgets(header, sizeof header, f)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

FILE* open_proc(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) fprintf(stderr, "fopen(%s): %m\n", path);
  return f;
}

void sort_rows(ProcRow* rows, int n) {
  std::sort(rows, rows + n, [](const ProcRow& a, const ProcRow& b) {
    return std::lexicographical_compare(a.index, a.index + a.index_length, b.index, b.index + b.index_length);
  });
}

void index_address(ProcRow* row, uint32_t address) {
  // The word is in network order, so its bytes in memory are the dotted octets in order, whatever
  // the host's byte order.
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  for (int i = 0; i < 4; ++i) row->index[row->index_length++] = b[i];
}

// One endpoint "ADDRESS:PORT" of /proc/net/tcp, udp, tcp6 or udp6. The
// kernel prints the address as 32-bit words in host order (one word in the
// v4 files, four in the v6 files), so each word read back is network order
// in memory. A v6 endpoint counts when it is the unspecified address (a
// dual-stack socket, which takes IPv4 too) or IPv4-mapped; false otherwise.
bool socket_endpoint(const char* text, uint32_t* address, uint32_t* port) {
  char hex[33];
  int used = 0;
  if (sscanf(text, "%32[0-9A-Fa-f]:%" SCNx32 "%n", hex, port, &used) != 2) return false;
  size_t words = strlen(hex) / 8;
  if (strlen(hex) % 8 != 0 || (words != 1 && words != 4)) return false;
  uint32_t w[4];
  for (size_t i = 0; i < words; ++i) {
    char word[9];
    // strtoul would run on through all 32 digits, so each group of eight is cut out first. On a
    // little-endian host 0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1.
    memcpy(word, hex + 8 * i, 8);
    word[8] = 0;
    w[i] = static_cast<uint32_t>(strtoul(word, nullptr, 16));
  }
  if (words == 1) {
    *address = w[0];
    return true;
  }
  static constexpr uint8_t kMapped[4] = {0, 0, 0xFF, 0xFF};
  bool unspecified = !w[0] && !w[1] && !w[2] && !w[3];
  if (!unspecified && (w[0] || w[1] || memcmp(&w[2], kMapped, 4) != 0)) return false;
  *address = w[3];
  return true;
}

// A socket line: local and remote endpoint and the state.
bool socket_line(const char* line, uint32_t* local, uint32_t* lport, uint32_t* remote, uint32_t* rport,
                 uint32_t* state) {
  // The first colon ends the slot number, as in "0: 0100007F:1F90 00000000:0000 0A"; the endpoints
  // have colons of their own further on. This line gives local port 8080 and state 10.
  const char* colon = strchr(line, ':');
  if (!colon) return false;
  const char* at = colon + 1 + strspn(colon + 1, " ");
  if (!socket_endpoint(at, local, lport)) return false;
  at = strchr(at, ' ');
  if (!at) return false;
  at += strspn(at, " ");
  if (!socket_endpoint(at, remote, rport)) return false;
  at = strchr(at, ' ');
  return at && sscanf(at, " %" SCNx32, state) == 1;
}

uint32_t ifreq_address(const char* name, unsigned long request) {
  struct ifreq req;
  if (mib2_ifreq(name, request, &req) < 0) return 0;
  return reinterpret_cast<const sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
}

}  // namespace

int mib2_ifreq(const char* name, unsigned long request, struct ifreq* req) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  memset(req, 0, sizeof *req);
  size_t n = strnlen(name, IFNAMSIZ - 1);
  memcpy(req->ifr_name, name, n);  // memset above left the end mark
  int rc = ioctl(fd, request, req);
  close(fd);
  return rc;
}

int mib2_read_proc_snmp(const char* group, const char* name, int64_t* value) {
  FILE* f = open_proc("/proc/net/snmp");
  if (!f) return 0;
  char header[kProcLineSize], line[kProcLineSize];
  size_t label = strlen(group);
  int found = 0;
  // The file comes in pairs of lines, names then values, so both are read each time round and a
  // skipped group skips its values with it.
  while (!found && fgets(header, sizeof header, f) && fgets(line, sizeof line, f)) {
    // The colon test keeps a group from matching a longer label: Icmp is also the start of
    // IcmpMsg.
    if (strncmp(header, group, label) != 0 || header[label] != ':') continue;
    int position = word_position(header, name);
    found = position >= 0 && word_at(line, position, value) ? 1 : 0;
    break;
  }
  fclose(f);
  return found;
}

int mib2_read_interfaces(ProcInterface* out, int max) {
  FILE* f = open_proc("/proc/net/dev");
  if (!f) return -1;
  char line[kProcLineSize];
  int n = 0;
  for (int i = 0; i < kDevHeaderLines && fgets(line, sizeof line, f); ++i) {
  }
  while (n < max && fgets(line, sizeof line, f)) {
    char* colon = strchr(line, ':');
    if (!colon) continue;
    *colon = 0;
    const char* name = line + strspn(line, " ");
    ProcInterface& p = out[n++];
    snprintf(p.name, sizeof p.name, "%s", name);
    char* cursor = colon + 1;
    // Counters are parsed as 64 bits and cut to the low 32, so 4294967300 is kept as 4, the wrap
    // that a 32-bit SNMP counter has. When the figures run out, strtoull returns 0 and leaves the
    // cursor in place.
    for (int c = 0; c < kDevCounters; ++c) p.counters[c] = static_cast<uint32_t>(strtoull(cursor, &cursor, 10));
  }
  fclose(f);
  return n;
}

int mib2_if_index(const char* name) {
  static ProcInterface list[kProcRowsMax];
  int n = mib2_read_interfaces(list, kProcRowsMax);
  for (int i = 0; i < n; ++i) {
    if (strcmp(list[i].name, name) == 0) return i + 1;
  }
  return 0;
}

int mib2_arp_rows(ProcRow* rows) {
  FILE* f = open_table("/proc/net/arp");
  if (!f) return 0;
  char line[kProcLineSize];
  int n = 0;
  while (n < kProcRowsMax && fgets(line, sizeof line, f)) {
    ProcRow& r = rows[n];
    unsigned a[4], flags, hw[6];
    char dev[kIfNameMax + 8];
    // Suppressed fields are not counted, so a full line gives 12: four octets, the flags, six
    // hardware bytes and the device. An entry with flags 0 is passed over. n has not moved yet, so
    // the next line reuses the slot.
    if (sscanf(line, "%u.%u.%u.%u 0x%*x 0x%x %x:%x:%x:%x:%x:%x %*s %20s", &a[0], &a[1], &a[2], &a[3], &flags, &hw[0],
               &hw[1], &hw[2], &hw[3], &hw[4], &hw[5], dev) != 12 || !flags) {
      continue;
    }
    r = {};
    r.index[r.index_length++] = static_cast<uint32_t>(mib2_if_index(dev));
    for (int i = 0; i < 4; ++i) r.index[r.index_length++] = a[i] & 0xFF;
    for (int i = 0; i < 6; ++i) r.hwaddr[i] = static_cast<uint8_t>(hw[i]);
    r.column[1] = flags;
    ++n;
  }
  fclose(f);
  sort_rows(rows, n);
  return n;
}

int mib2_route_rows(ProcRow* rows) {
  FILE* f = open_table("/proc/net/route");
  if (!f) return 0;
  char line[kProcLineSize];
  int n = 0;
  while (n < kProcRowsMax && fgets(line, sizeof line, f)) {
    char dev[kIfNameMax + 8];
    uint32_t dest, gate, flags, mask;
    if (sscanf(line, "%20s %" SCNx32 " %" SCNx32 " %" SCNx32 " %*u %*d %*d %" SCNx32, dev, &dest, &gate, &flags,
               &mask) != 5) {
      continue;
    }
    ProcRow& r = rows[n++];
    r = {};
    index_address(&r, dest);
    r.column[1] = static_cast<uint32_t>(mib2_if_index(dev));
    r.column[2] = gate;
    r.column[3] = flags;
    r.column[4] = mask;
  }
  fclose(f);
  sort_rows(rows, n);
  return n;
}

namespace {

int read_socket_rows(const char* path, ProcRow* rows, int n, bool with_remote) {
  FILE* f = open_table(path);
  // n comes back unchanged, so a kernel without the v6 file still yields the v4 rows.
  if (!f) return n;
  char line[kProcLineSize];
  while (n < kProcRowsMax && fgets(line, sizeof line, f)) {
    uint32_t local, lport, remote, rport, state;
    if (!socket_line(line, &local, &lport, &remote, &rport, &state)) continue;
    ProcRow& r = rows[n++];
    r = {};
    index_address(&r, local);
    r.index[r.index_length++] = lport;
    if (with_remote) {
      // A tcp index is 4 + 1 + 4 + 1 = 10 sub-identifiers, which fills kIndexMax exactly; a udp
      // index stops at 5.
      index_address(&r, remote);
      r.index[r.index_length++] = rport;
    }
    r.column[1] = state;
  }
  fclose(f);
  return n;
}

bool same_index(const ProcRow& a, const ProcRow& b) {
  return a.index_length == b.index_length && std::equal(a.index, a.index + a.index_length, b.index);
}

// The IPv4 endpoints of both files: every listener is dual-stack, so most
// sockets stand in the v6 file only. An endpoint listed twice is shown once.
int socket_rows(const char* v4_path, const char* v6_path, ProcRow* rows, bool with_remote) {
  int n = read_socket_rows(v4_path, rows, 0, with_remote);
  n = read_socket_rows(v6_path, rows, n, with_remote);
  // std::unique drops only neighbours that are equal, so the sort has to come first.
  sort_rows(rows, n);
  return static_cast<int>(std::unique(rows, rows + n, same_index) - rows);
}

}  // namespace

int mib2_tcp_rows(ProcRow* rows) { return socket_rows("/proc/net/tcp", "/proc/net/tcp6", rows, true); }
int mib2_udp_rows(ProcRow* rows) { return socket_rows("/proc/net/udp", "/proc/net/udp6", rows, false); }

int mib2_addr_rows(ProcRow* rows) {
  static ProcInterface list[kProcRowsMax];
  int count = mib2_read_interfaces(list, kProcRowsMax);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = list[i].name;
    struct ifreq req;
    if (strncmp(name, "lo", 2) == 0 || mib2_ifreq(name, SIOCGIFFLAGS, &req) < 0 || !(req.ifr_flags & IFF_UP)) {
      continue;
    }
    uint32_t address = ifreq_address(name, SIOCGIFADDR);
    if (!address) continue;
    ProcRow& r = rows[n++];
    r = {};
    index_address(&r, address);
    // The position in the whole list, skipped interfaces included, so it agrees with
    // mib2_if_index.
    r.column[1] = static_cast<uint32_t>(i + 1);
    r.column[2] = ifreq_address(name, SIOCGIFNETMASK);
    r.column[3] = ifreq_address(name, SIOCGIFBRDADDR);
  }
  sort_rows(rows, n);
  return n;
}
