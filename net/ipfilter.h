// The allowed-hosts filter. Eight rows from ip1_sender .. ip8_sender name
// the hosts that may use the device's TCP services; a row beginning with
// '*' allows everybody (the factory setting). While a list is in force the
// kernel drops new inbound TCP connections from everyone else, on IPv4 and
// on IPv6, and the servers that check peers themselves ask
// Socket::peer_allowed. A row that names a host lets in its IPv4 address and
// its IPv6 addresses, as resolved once per start; an IPv6 row, an address
// or a network with its prefix length, covers a host whose temporary
// addresses no name gives. The device's own outgoing connections and all
// UDP stay untouched.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

constexpr int kAllowedHosts = 8;
// The IPv6 addresses a row that names a host keeps (its AAAA records in
// the answer's order): room for a host's stable, unique-local and a
// further address or two; its IPv4 address is one, the row's own.
constexpr int kNameIpv6Addresses = 4;

enum HostPatternKind {
  kPatternEmpty,    // no text: matches nobody
  kPatternAny,      // '*...': everybody
  kPatternAddress,  // a.b.c.d, a.b.c.*, a.b.*, a.*
  kPatternName,     // a host name: its address once resolved
  kPatternInvalid,  // anything else: matches nobody
  kPatternAddress6, // an IPv6 address, or a network as address/prefix length
};

struct HostPattern {
  HostPatternKind kind;
  uint32_t address;  // network order
  uint32_t mask;
  in6_addr address6 = {};  // kPatternAddress6: host bits cleared
  int prefix6 = 0;
};

HostPattern ipfilter_parse(const char* pattern);

// Build the rows' addresses and masks from their patterns and start the
// resolution of host names (task "ipno" per name row).
void ipfilter_rows_build();
// Resolve the name of a row, its IPv4 address, then its IPv6 ones; each
// family that resolves while the rules are in the kernel installs them
// again with its addresses.
void ipfilter_resolve_row(int row);
// False when a row allows everybody.
bool ipfilter_list_active();
// May this peer (AF_INET or AF_INET6 socket address) use the device?
bool ipfilter_peer_allowed(const sockaddr* peer);
// A change of settings judged before any of it is stored: would the list
// it leaves let the host that sends it in, once in force at the next
// start? Shut out, that host could reach nothing to mend the list. The
// change starts from the saved rows (a row it does not name keeps its
// saved value, not the running one), read once it names a row. A host
// name counts as letting an IPv4 or IPv6 peer in: its addresses are known
// only once resolved.
class SenderListChange {
 public:
  // One setting of the change: a row of the list (by any name of it) takes
  // the value, unless the row refuses it and so keeps its own.
  void note(const char* name, const char* value);
  // The rows named so far.
  int rows_named() const { return named_; }
  // The change names a row, and the list it leaves would not let peer in.
  bool shuts_out(const sockaddr* peer) const;

 private:
  void load_saved();

  HostPattern rows_[kAllowedHosts] = {};
  int named_ = 0;
};

// Empty the INPUT chains (IPv4 and IPv6): the IPv4 commit's result.
int ipfilter_flush();
// Append the rules of an active list: 1 when the IPv4 rules were committed.
int ipfilter_apply();
// The service start: flush, then apply. Does nothing before the rows were
// built (programs without the address set-up never touch the tables).
void ipfilter_install();
// Shutdown: flush the chains when this process installed rules in them.
void ipfilter_remove();
