// Readers of the kernel's /proc/net files for the MIB-II groups. Every line
// is read into a bounded buffer; a line that does not parse is skipped.
#pragma once
#include <cstdint>

constexpr int kProcLineSize = 1024;
constexpr int kProcRowsMax = 256;  // rows of one table snapshot
constexpr int kIndexMax = 10;      // sub-identifiers of a table index
constexpr int kIfNameMax = 16;

// The value of field `name` on the value line of group (such as "Ip") of
// /proc/net/snmp: 1, or 0 when the file, group or field is missing.
int mib2_read_proc_snmp(const char* group, const char* name, int64_t* value);

struct ifreq;
// One SIOCGIF* request on the interface named: the ioctl's result.
int mib2_ifreq(const char* name, unsigned long request, struct ifreq* req);

// Interfaces of /proc/net/dev in line order (index = position + 1).
struct ProcInterface {
  char name[kIfNameMax];
  uint32_t counters[16];
};
// The interfaces (at most max); -1 when the file cannot be read.
int mib2_read_interfaces(ProcInterface* out, int max);
// The index of an interface name, 0 when there is none.
int mib2_if_index(const char* name);

// One row of a table snapshot: its index and its column values.
struct ProcRow {
  uint32_t index[kIndexMax];
  int index_length;
  uint32_t column[8];
  uint8_t hwaddr[6];
  char ifname[kIfNameMax];
};
// Each fills rows sorted by index; the number of rows.
int mib2_arp_rows(ProcRow* rows);     // ifindex, address; 1 flags, 2 address
int mib2_route_rows(ProcRow* rows);   // destination; 1 ifindex, 2 gateway, 3 flags, 4 mask
int mib2_tcp_rows(ProcRow* rows);     // local, port, remote, port; 1 state
int mib2_udp_rows(ProcRow* rows);     // local, port
int mib2_addr_rows(ProcRow* rows);    // address; 1 ifindex, 2 mask, 3 broadcast
