// The wired link: the PHY seen through its MII registers (LinkState), the
// link and activity LEDs, the link monitor task "NetPlugger" on netlink link
// messages, and the link status texts of the pages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/events.h"

struct sockaddr;
struct nlmsghdr;

constexpr int kMiiRegisters = 32;
constexpr int kNetPluggerStack = 512;

// Link mode codes.
enum LinkMode : int {
  kLink10Half = 0,
  kLink10Full = 1,
  kLink100Half = 2,
  kLink100Full = 3,
  kLink100T4 = 4,
  kLinkFlowControl = 5,
  kLink1000Half = 6,
  kLink1000Full = 7,
  kLinkUnknown = 8,
  kLinkNone = 9,
  kLinkNegotiating = 10,
};

// MII registers and bits the decoding reads.
constexpr int kMiiControl = 0;
constexpr int kMiiStatus = 1;
constexpr int kMiiAdvertise = 4;
constexpr int kMiiPartner = 5;
constexpr uint16_t kMiiLinkStatus = 0x4;

// The way to the wired PHY's registers. The kernel's MII requests serve the
// daemon; tests put a register table behind it.
class MiiBus {
public:
  virtual ~MiiBus() = default;
  // Reach the PHY of the interface: 0, -1 without a socket, -2 when the
  // interface has no PHY.
  virtual int open(const char* interface_name) = 0;
  virtual bool read(int reg, uint16_t* value) = 0;
  virtual bool write(int reg, uint16_t value) = 0;
  virtual void close() = 0;
};
// Null: the kernel's MII requests.
void mii_set_bus(MiiBus* bus);
MiiBus* mii_kernel_bus();

struct LinkState {
  uint16_t registers[kMiiRegisters];
  uint32_t phy_id;
  int mode;
  uint8_t full_duplex;
  uint8_t forced;  // 1: no auto-negotiation result behind the mode
  const char* interface_name;

  void reset(const char* wired_name);
  // Read the PHY and decode its mode; *forced_out (may be null) gets forced.
  int probe(int* forced_out);
  // Up when the mode is a real speed (or, on a copper/fibre PHY, when the
  // partner register is empty and the status register is not).
  bool is_up(bool probe_first);
  // One register, 0 on any failure.
  uint16_t mii_read(int reg);
  // 0, -1 without a socket, -2 when a request failed.
  int mii_write(int reg, uint16_t value);
  // The mode's text: plain, or the localized one of the current language.
  static const char* mode_name(int mode, bool localized);
};
extern LinkState link_state;

// Decode the mode from a probe's registers (mode and flags into state). The
// bus serves the one PHY whose decoding writes a register.
int link_decode(LinkState* state, MiiBus* bus);

// The wired-or-WLAN choice: 0 no WLAN interface, 1 WLAN active, 2 WLAN
// present but the wired link is up (the wired interface stays active).
int net_wlan_choose(bool wlan_present, uint16_t wired_status);

// The link LEDs through the board: the pattern says whether the device has
// an address that is not link-local; the link argument is not shown.
void net_link_leds(bool link, bool addressed);
// True when ip_addr is set and not link-local (the LEDs' "addressed").
bool net_addressed();

// Task entry of the link monitor.
void NetPlugger(intptr_t, intptr_t);
// Its netlink message callback; returns 0.
int msg_handler(const struct sockaddr* source, const struct nlmsghdr* message);
// 64-bit tick of the last wired link change (0 before the first).
int64_t net_last_link_change();

// "%dMbit %s duplex" of the active interface (HTML or text form); returns
// the length written.
int net_linkStr(char* buffer, size_t size, int html);
// The MII register section: mode 2 HTML, else text; returns the length.
int mii_regs_html(char* buffer, size_t size, int mode);
// "%s / %s": the WLAN adapter's USB vendor and product id.
int wlan_usb_ids(char* buffer, size_t size);
// Read the WLAN adapter's USB ids from the board's USB controller.
void wlan_read_usb_ids();
