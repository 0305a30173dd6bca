// The wired PHY through its MII registers, the link LEDs, the link monitor
// on netlink link messages and the link status texts.
#include "net/link.h"

#include <glob.h>
#include <linux/if.h>  // the system header; "net/if.h" is ours
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/boards.h"
#include "core/html.h"
#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "core/textbuf.h"
#include "net/if.h"
#include "net/socket.h"
#include "net/utils.h"
#include "platform/board.h"

// Decodes the wired PHY's registers into a link mode and keeps the LEDs, change events and status
// texts in step with the link. A probe opens the bus, copies the registers into a LinkState, lets
// link_decode pick the mode and closes the bus again. NetPlugger sets the LEDs from one probe,
// then receives netlink messages, for which msg_handler marks the cached speed text stale and
// reports wired changes. The register page prints what the last probe stored in link_state, so it
// is only as fresh as that probe.
LinkState link_state;

namespace {

// Has two uses: in the control register it means that no PHY answered, and it fills optional
// registers whose read failed.
constexpr uint16_t kMiiNoPhy = 0xffff;
constexpr int kMiiFirstOptional = 6;  // registers from here may fail to read
constexpr uint16_t kCtlAutoNeg = 0x1000;
constexpr uint16_t kCtlSpeed1000 = 0x40;
constexpr uint16_t kCtlSpeed100 = 0x2000;
constexpr uint16_t kCtlFullDuplex = 0x100;
constexpr uint16_t kStatAutoNegAble = 0x8;
constexpr uint16_t kStatAutoNegDone = 0x20;
constexpr uint16_t kPartnerAck = 0x4000;
constexpr uint16_t kAbilityMask = 0x3e0;
// The ability mask without 0x200, so a mode taken from the partner's bits alone is never
// 100BaseT4.
constexpr uint16_t kPartnerOnlyMask = 0x1e0;
constexpr uint16_t kPhyResetWrite = 0x7000;
constexpr int kNetworkFibre = 4;
constexpr int kNetworkCopperFibre = 5;
constexpr size_t kSysfsLineMax = 32;
constexpr size_t kUsbIdSize = 5;  // four hex digits

// Ability bits in the order they are preferred, with the mode each gives.
struct BitMode {
  uint16_t bit;
  int mode;
};
constexpr BitMode kAbilityModes[] = {
    {0x100, kLink100Full}, {0x200, kLink100T4}, {0x80, kLink100Half}, {0x40, kLink10Full}, {0x20, kLink10Half},
};

// The table order decides, not the bit value: 0x300 gives 100 full from 0x100 although 0x200 is
// the higher bit, and 0x60 gives 10 full. The caller chooses what no match means.
int first_ability(uint16_t bits, int none) {
  for (const BitMode& b : kAbilityModes) {
    if (bits & b.bit) return b.mode;
  }
  return none;
}

// Relies on LinkMode numbering each full-duplex code one above its half-duplex code, as 6 and 7
// for 1000. Renumbering the enum breaks this.
int speed_mode(int speed_half, bool full) { return speed_half + (full ? 1 : 0); }

// PHY-specific decoders of a link that finished auto-negotiation.
int decode_phy_0430(LinkState* s, MiiBus*) {
  const uint16_t* r = s->registers;
  s->full_duplex = (r[28] & 0x20) ? 1 : 0;
  if (r[17] & 0x1000) return speed_mode(kLink1000Half, s->full_duplex);
  if (r[16] & 0x1000) return speed_mode(kLink100Half, s->full_duplex);
  if (r[22] & 0x40) return kLink10Full;
  return kLinkUnknown;
}

int decode_phy_d070(LinkState* s, MiiBus*) {
  const uint16_t* r = s->registers;
  s->full_duplex = (r[17] & 0x2000) ? 1 : 0;
  // The top two bits select the speed. 0xA000 gives 2 with the 0x2000 bit set, hence 1000 full;
  // 0x6000 gives 1 and 100 full.
  switch (r[17] >> 14) {
    case 1: return speed_mode(kLink100Half, s->full_duplex);
    case 2: return speed_mode(kLink1000Half, s->full_duplex);
    case 0: return kLink10Full;
    // Selector 3 ends here, which is also what a failed read of register 17 gives, since its
    // 0xffff filler shifts down to 3.
    default: return kLinkUnknown;
  }
}

int decode_phy_60c0(LinkState* s, MiiBus* bus) {
  uint16_t value = 0;
  // Register 28 must be written before it is read back, so the bus has to be still open while
  // decoding. If either request fails, the link counts as absent.
  if (!bus->write(28, kPhyResetWrite) || !bus->read(28, &value)) return kLinkNone;
  // Keeps the stored registers in line with the value the mode was judged by, replacing the one
  // read earlier in the probe.
  s->registers[28] = value;
  return (value & 0x8) ? kLink1000Full : kLink1000Half;
}

int decode_phy_common(LinkState* s, MiiBus*) {
  const uint16_t* r = s->registers;
  // Only modes offered by both ends count: 0x01e1 advertised and 0x45e1 from the partner leave
  // 0x1e0, which gives 100 full. With nothing in common the mode is unknown, not "no link".
  return first_ability(r[kMiiAdvertise] & r[kMiiPartner] & kAbilityMask, kLinkUnknown);
}

struct PhyDecoder {
  // Compared with an id whose low four bits are cleared, so an entry with a nonzero last digit
  // would never match.
  uint32_t id;
  int (*decode)(LinkState* state, MiiBus* bus);
};
constexpr PhyDecoder kPhyDecoders[] = {
    {0x00070430, decode_phy_0430},
    {0x004DD070, decode_phy_d070},
    {0x002060C0, decode_phy_60c0},
};

int decode_negotiated(LinkState* s, MiiBus* bus) {
  for (const PhyDecoder& d : kPhyDecoders) {
    if (d.id == s->phy_id) return d.decode(s, bus);
  }
  return decode_phy_common(s, bus);
}

// Never null, because mii_set_bus turns null into the kernel bus. The kernel bus is a
// function-local static, so this initializer works whatever order the source files are initialized
// in.
MiiBus* mii_bus = mii_kernel_bus();

// Registers 0..5 must read; the others read as 0xffff when they fail.
bool read_registers(LinkState* s, MiiBus* bus) {
  for (int reg = 0; reg < kMiiFirstOptional; ++reg) {
    if (!bus->read(reg, &s->registers[reg])) return false;
  }
  // Register 2 is the upper half, and the revision in the low four bits of register 3 is dropped:
  // 0x0020 and 0x60c1 give 0x002060C0, so one decoder serves all revisions.
  s->phy_id = static_cast<uint32_t>(s->registers[2]) << 16 | (s->registers[3] & 0xfff0);
  for (int reg = kMiiFirstOptional; reg < kMiiRegisters; ++reg) {
    if (!bus->read(reg, &s->registers[reg])) s->registers[reg] = kMiiNoPhy;
  }
  return true;
}

// Texts of the link modes; codes 2 and 3 depend on the medium.
enum Medium { kAnyMedium, kCopper, kFibre, kCopperFibre };
// A mode has either one row for any medium or one row for each of the three media; a missing
// medium would make mode_name answer "Unexpected value".
struct LinkModeText {
  int mode;
  Medium medium;
  const char* plain;
  int text_id;  // -1: plain text only
};
constexpr LinkModeText kLinkModeTexts[] = {
    {kLink10Half, kAnyMedium, "10BaseT HALF", 437},
    {kLink10Full, kAnyMedium, "10BaseT FULL", 438},
    {kLink100Half, kCopper, "100BaseTX HALF", 441},
    {kLink100Half, kFibre, "100BaseFX HALF", 439},
    {kLink100Half, kCopperFibre, "100BaseTX/FX HALF", 440},
    {kLink100Full, kCopper, "100BaseTX FULL", 444},
    {kLink100Full, kFibre, "100BaseFX FULL", 442},
    {kLink100Full, kCopperFibre, "100BaseTX/FX FULL", 443},
    {kLink100T4, kAnyMedium, "100BaseT4", -1},
    {kLinkFlowControl, kAnyMedium, "Flow control", 447},
    {kLink1000Half, kAnyMedium, "1000BaseT/SX half", 445},
    {kLink1000Full, kAnyMedium, "1000BaseT/SX FULL", 446},
    {kLinkUnknown, kAnyMedium, "Unknown", 425},
    {kLinkNone, kAnyMedium, "No Link", 448},
    {kLinkNegotiating, kAnyMedium, "Negotiating", 449},
};

// Every other network type counts as copper, so a lookup always has a definite medium to match.
Medium product_medium() {
  if (product_params.network_type == kNetworkFibre) return kFibre;
  if (product_params.network_type == kNetworkCopperFibre) return kCopperFibre;
  return kCopper;
}

// Keeps a second monitor from starting, and tells link_text_refresh whether anyone is there to
// mark its text stale.
bool plugger_running;
int64_t last_link_change;

// The interface whose PHY a probe reads: the wired one once reset.
const char* phy_interface(const LinkState* s) { return s->interface_name ? s->interface_name : net_wired_if(); }

// The interface name of an index, or the index as a number.
void interface_name(int index, char* name, size_t size) {
  // The number is written first, so every failure below still leaves a usable name.
  snprintf(name, size, "%d", index);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  ifreq req = {};
  req.ifr_ifindex = index;
  if (ioctl(fd, SIOCGIFNAME, &req) == 0) snprintf(name, size, "%s", req.ifr_name);
  close(fd);
}

// The first line of a file, at most size - 1 characters; "" when it cannot
// be read.
void read_first_line(const char* path, char* line, size_t size) {
  line[0] = '\0';
  FILE* f = fopen(path, "r");
  if (!f) return;
  // A file that opens may still fail to read or be empty, and fgets then leaves no dependable text
  // in the buffer.
  if (!fgets(line, static_cast<int>(size), f)) line[0] = '\0';
  fclose(f);
  // Without a newline strcspn gives the length, and the write just replaces the terminator.
  line[strcspn(line, "\n")] = '\0';
}

void read_net_attribute(const char* attribute, char* line, size_t size) {
  char path[kSockTextSize];
  snprintf(path, sizeof path, "/sys/class/net/%s/%s", net_active_if(), attribute);
  read_first_line(path, line, size);
}

// The active interface's "%dMbit %s duplex", read from sysfs again only
// after a link message (or when another interface became the active one):
// the status pages ask for it on every request.
struct LinkText {
  char text[kSockTextSize];
  char interface_name[IFNAMSIZ];
  // Starts true so that the first request reads sysfs.
  bool stale = true;
};
LinkText link_text;

void link_text_refresh() {
  const char* active = net_active_if();
  // The cached text is used only while the monitor runs, since without it no message would ever
  // mark the text stale. The name comparison catches a switch between interfaces, which need not
  // come with a link message.
  if (!link_text.stale && plugger_running && strcmp(active, link_text.interface_name) == 0) return;
  char speed[kSysfsLineMax + 1];
  char duplex[kSysfsLineMax + 1];
  read_net_attribute("speed", speed, sizeof speed);
  read_net_attribute("duplex", duplex, sizeof duplex);
  // "1000" and "full" give "1000Mbit full duplex". An unreadable speed is an empty string, which
  // atoi turns into 0.
  snprintf(link_text.text, sizeof link_text.text, "%dMbit %s duplex", atoi(speed), duplex);
  snprintf(link_text.interface_name, sizeof link_text.interface_name, "%s", active);
  link_text.stale = false;
}

char wlan_vendor_id[kUsbIdSize];
char wlan_product_id[kUsbIdSize];

// The first four characters of the sysfs attribute the pattern finds.
void read_usb_id(const char* pattern, char* id) {
  id[0] = '\0';
  glob_t g;
  // A pattern without a match also returns nonzero, and the id then stays empty.
  if (glob(pattern, 0, nullptr, &g) != 0) return;
  if (g.gl_pathc) read_first_line(g.gl_pathv[0], id, kUsbIdSize);
  globfree(&g);
}

}  // namespace

void mii_set_bus(MiiBus* bus) { mii_bus = bus ? bus : mii_kernel_bus(); }

// Keeps the pointer, not a copy, so the name must outlive this state. With null, probes fall back
// to net_wired_if().
void LinkState::reset(const char* wired_name) {
  memset(registers, 0, sizeof registers);
  phy_id = 0;
  mode = kLinkUnknown;
  full_duplex = 0;
  forced = 0;
  interface_name = wired_name;
}

// Works on registers already read and returns the mode without storing it; probe does that. The
// flag forced starts at 1 and is cleared only where the partner's abilities decide the mode.
int link_decode(LinkState* s, MiiBus* bus) {
  const uint16_t* r = s->registers;
  s->forced = 1;
  s->full_duplex = 0;
  if (r[kMiiControl] == kMiiNoPhy || r[kMiiStatus] == 0 || !(r[kMiiStatus] & kMiiLinkStatus)) return kLinkNone;
  // Without auto-negotiation the control register itself states the mode: 0x2100 has the 100 and
  // full-duplex bits, giving kLink100Full.
  if (!(r[kMiiControl] & kCtlAutoNeg)) {
    bool full = r[kMiiControl] & kCtlFullDuplex;
    if (r[kMiiControl] & kCtlSpeed1000) return speed_mode(kLink1000Half, full);
    if (r[kMiiControl] & kCtlSpeed100) return speed_mode(kLink100Half, full);
    return speed_mode(kLink10Half, full);
  }
  // Reached only with the link bit set, so a missing link is reported as none rather than as
  // negotiating.
  if ((r[kMiiStatus] & kStatAutoNegAble) && !(r[kMiiStatus] & kStatAutoNegDone)) return kLinkNegotiating;
  // With the partner's acknowledge bit its word can be weighed against our own abilities or
  // PHY-specific registers; without it, only the partner's bits are used below.
  if (r[kMiiPartner] & kPartnerAck) {
    s->forced = 0;
    return decode_negotiated(s, bus);
  }
  // For example 0x0081 leaves 0x80, which gives 100 half, while 0x0001 leaves nothing and counts
  // as no link.
  uint16_t partner = r[kMiiPartner] & kPartnerOnlyMask;
  if (partner == 0) return kLinkNone;
  s->forced = 0;
  return first_ability(partner, kLinkNone);
}

int LinkState::probe(int* forced_out) {
  // Set before the bus is touched, so a failed open or register read reports no link with forced
  // at 1 instead of the previous result.
  forced = 1;
  full_duplex = 0;
  mode = kLinkNone;
  MiiBus* bus = mii_bus;
  if (bus->open(phy_interface(this)) == 0) {
    // Decoding stays between open and close because one decoder talks to the PHY. A failed open
    // needs no close.
    if (read_registers(this, bus)) mode = link_decode(this, bus);
    bus->close();
  }
  if (forced_out) *forced_out = forced;
  return mode;
}

bool LinkState::is_up(bool probe_first) {
  if (probe_first) probe(nullptr);
  // Depends on the enum order: codes 0 to 7 count as up, while unknown, none and negotiating lie
  // above them.
  if (mode >= kLink10Half && mode <= kLink1000Full) return true;
  return product_params.network_type == kNetworkCopperFibre && registers[kMiiPartner] == 0 &&
         registers[kMiiStatus] != 0;
}

// Opens and closes the bus for this one read and leaves the stored registers alone. A result of 0
// may be a failure or the register's real value.
uint16_t LinkState::mii_read(int reg) {
  uint16_t value = 0;
  if (mii_bus->open(phy_interface(this)) != 0) return 0;
  if (!mii_bus->read(reg, &value)) value = 0;
  mii_bus->close();
  return value;
}

int LinkState::mii_write(int reg, uint16_t value) {
  int rc = mii_bus->open(phy_interface(this));
  if (rc != 0) return rc;
  rc = mii_bus->write(reg, value) ? 0 : -2;
  mii_bus->close();
  return rc;
}

const char* LinkState::mode_name(int mode, bool localized) {
  Medium medium = product_medium();
  for (const LinkModeText& t : kLinkModeTexts) {
    // Mode 3 with network type 4 skips the copper row and takes "100BaseFX FULL".
    if (t.mode != mode || (t.medium != kAnyMedium && t.medium != medium)) continue;
    // A text id of -1 falls back to the plain text even when a localized one is asked for.
    return localized && t.text_id >= 0 ? ui_text(t.text_id) : t.plain;
  }
  return "Unexpected value";
}

int net_wlan_choose(bool wlan_present, uint16_t wired_status) {
  if (!wlan_present) return 0;
  // A status of 0x782d has bit 0x4 set and gives 2; 0x7849 has not and gives 1.
  return (wired_status & kMiiLinkStatus) ? 2 : 1;
}

bool net_addressed() {
  uint32_t a = net_ipv4_addr();
  return a != 0 && !is_linklocal(a);
}

void net_link_leds(bool, bool addressed) {
  constexpr int kPatternAddressed = 0x33;
  constexpr int kPatternSearching = 0x333;
  constexpr int kLedAllBits = 0xffff;
  constexpr int kLedPeriod = 100;
  int mask = 1;
  int selection = 1;
  // Boards without a link LED mask keep 1 for both values; on the others the WLAN mode, and in
  // WLAN mode 1 also wifi_mode, picks the selection.
  if (board_facts().link_led_mask) {
    mask = board_facts().link_led_mask;
    if (net_wlan_mode() != 1) selection = 2;
    else selection = param_values.wifi_mode == 1 ? 4 : 1;
  }
  if (!board_is_open()) return;
  int32_t leds[kBoardWords] = {mask, 0, 1, 0, 0};
  int32_t blink[kBoardWords] = {selection, addressed ? kPatternAddressed : kPatternSearching, kLedAllBits, 1,
                                kLedPeriod};
  board_request(kBoardWriteGpio, leds);
  board_request(kBoardWriteGpio, blink);
}

void NetPlugger(intptr_t, intptr_t) {
  // The code here counts on task_exit() not returning; after the failure branches below, s is no
  // longer usable.
  if (plugger_running) task_exit();
  auto* s = new (std::nothrow) NetlinkSocket(msg_handler);
  if (!s || !s->buffer) {
    delete s;
    task_exit();
  }
  if (!s->open(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) || !s->bind_groups(RTMGRP_LINK)) {
    perror("NetPlugger");
    socket_free(s);
    task_exit();
  }
  // Set only once the subscription stands, so the cached text is not relied on before link
  // messages can arrive.
  plugger_running = true;
  socket_manager.link(s);
  // Netlink reports changes only, so the starting state has to be probed. Doing it after the
  // subscription lets a change during the probe wait in the socket instead of being missed.
  net_link_leds(link_state.is_up(true), net_addressed());
  while (s->receive() != kSockIoError) {
  }
  socket_free(s);
  // From here the status text is read from sysfs on each request again, and a new monitor may
  // start.
  plugger_running = false;
  task_exit();
}

int msg_handler(const sockaddr* source, const nlmsghdr* message) {
  // Only the kernel speaks about links.
  sockaddr_nl from;
  // Copied rather than cast, so neither alignment nor the type of the caller's buffer matters.
  memcpy(&from, source, sizeof from);
  if (from.nl_family != AF_NETLINK || from.nl_pid != 0) return 0;
  uint16_t type = message->nlmsg_type;
  int index;
  if (type == RTM_NEWLINK || type == RTM_DELLINK) {
    // The length is checked before the body is copied, so a short message cannot cause a read past
    // its end. An ifinfomsg needs 32 bytes with the header, an ifaddrmsg 24.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return 0;
  } else if (type == RTM_NEWADDR || type == RTM_DELADDR) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return 0;
  } else {
    return 0;
  }
  ifinfomsg info = {};
  if (type == RTM_NEWLINK || type == RTM_DELLINK) {
    memcpy(&info, NLMSG_DATA(message), sizeof info);
    index = info.ifi_index;
  } else {
    ifaddrmsg addr;
    memcpy(&addr, NLMSG_DATA(message), sizeof addr);
    index = static_cast<int>(addr.ifa_index);
  }
  char name[IFNAMSIZ + 1];
  interface_name(index, name, sizeof name);
  // Address messages and removed links stop here; only RTM_NEWLINK, which also reports changes of
  // existing interfaces, goes on.
  if (type != RTM_NEWLINK) return 0;
  // Done before the interface is looked at, so a message about any interface renews the text, WLAN
  // included.
  link_text.stale = true;
  bool running = info.ifi_flags & IFF_RUNNING;
  bool up = info.ifi_flags & IFF_UP;
  printf("msg_handler: RTM_NEWLINK: Link %s %s %s\n", running ? "RUNNING" : "NOT-RUNNING", name,
         up ? "Up" : "Down");
  const char* wlan = net_wlan_if();
  // A prefix match: with "wlan0" as the WLAN name, "wlan0_ap" would count too. These messages
  // never reach the wired handling below.
  if (strncmp(name, wlan, strlen(wlan)) == 0) {
    // Losing the carrier alone does not restart; the interface must also have been taken down
    // while WLAN mode is 1.
    if (net_wlan_mode() == 1 && !running && !up) {
      printf("msg_handler: RESTARTING : %s\n", name);
      request_shutdown(SHUTDOWN_RESTART_2);
    }
    return 0;
  }
  // Other interfaces of the namespace (loopback) say nothing about the link.
  if (strcmp(name, net_wired_if()) != 0 || net_wlan_mode() == 1) return 0;
  task_broadcast(EV_LINK_CHANGE);
  last_link_change = ticks_now();
  // Takes the link state from the message's flags, so no PHY probe is needed here.
  net_link_leds(running, net_addressed());
  return 0;
}

int64_t net_last_link_change() { return last_link_change; }

// The last argument is not read: the HTML and text forms are the same string.
int net_linkStr(char* buffer, size_t size, int) {
  link_text_refresh();
  TextBuf out(buffer, size);
  out.puts(link_text.text);
  return static_cast<int>(out.length());
}

int mii_regs_html(char* buffer, size_t size, int mode) {
  static constexpr int kWidths[] = {120, 120, 120, 120, 120, 0};
  // Mail needs CRLF line ends, so the text depends on the name of the task that calls.
  const char* eol = strcmp(task_name(task_self()), "EMail") == 0 ? "\r\n" : "\n";
  // No probe happens here. Registers 6 and 16 to 18 show 0xffff if their last read failed.
  const uint16_t* r = link_state.registers;
  TextBuf out(buffer, size);
  if (mode != 2) {
    out.printf("%sMII controller register%s", eol, eol);
    out.printf("  [00]:0x%04x [01]:0x%04x [02]:0x%04x [03]:0x%04x [04]:0x%04x%s", r[0], r[1], r[2], r[3], r[4], eol);
    out.printf("  [05]:0x%04x [06]:0x%04x [16]:0x%04x [17]:0x%04x [18]:0x%04x%s", r[5], r[6], r[16], r[17], r[18],
               eol);
    out.printf("%s%s", eol, eol);
    return static_cast<int>(out.length());
  }
  out.printf("<HR><H3>MII controller register</H3>%s%s", eol,
             "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  html_table_head(out, kWidths);
  out.printf("<TR><TD>Mii[00]:0x%04x<TD>Mii[01]:0x%04x<TD>Mii[02]:0x%04x<TD>Mii[03]:0x%04x<TD>Mii[04]:0x%04x%s", r[0],
             r[1], r[2], r[3], r[4], eol);
  out.printf("<TR><TD>Mii[05]:0x%04x<TD>Mii[06]:0x%04x<TD>Mii[16]:0x%04x<TD>Mii[17]:0x%04x<TD>Mii[18]:0x%04x%s", r[5],
             r[6], r[16], r[17], r[18], eol);
  out.puts("</tbody></TABLE>\n");
  out.puts("<p>Link status: ");
  char link[kSockTextSize];
  net_linkStr(link, sizeof link, 0);
  out.puts(link);
  return static_cast<int>(out.length());
}

void wlan_read_usb_ids() {
  const char* device = board_facts().wlan_usb_device;
  // Cleared before anything can fail, so a board without the device, or a failed search, does not
  // keep earlier ids.
  wlan_vendor_id[0] = wlan_product_id[0] = '\0';
  if (!device) return;
  char pattern[PATH_MAX];
  // The wildcard covers the part of the controller's directory name that is not fixed here;
  // read_usb_id takes the first match.
  snprintf(pattern, sizeof pattern, "/sys/devices/platform/soc/d0000000.*/%s/idVendor", device);
  read_usb_id(pattern, wlan_vendor_id);
  snprintf(pattern, sizeof pattern, "/sys/devices/platform/soc/d0000000.*/%s/idProduct", device);
  read_usb_id(pattern, wlan_product_id);
}

// Prints what wlan_read_usb_ids stored last; with no ids found the result is just " / ".
int wlan_usb_ids(char* buffer, size_t size) {
  TextBuf out(buffer, size);
  out.printf("%s / %s", wlan_vendor_id, wlan_product_id);
  return static_cast<int>(out.length());
}
