// The plain-text status and service pages. The status page is printed, sent
// over FTP and mailed; the service page is a run of numbered sections that
// callers append one after the other.
#include "services/status/text_status.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/lang.h"
#include "core/maker.h"
#include "core/params.h"
#include "core/product.h"
#include "core/textbuf.h"
#include "core/timer.h"
#include "core/ui_text_ids.h"
#include "core/ui_texts.h"
#include "net/address.h"
#include "net/if.h"
#include "net/link.h"
#include "net/utils.h"
#include "net/wlan.h"
#include "print/peripheral.h"
#include "print/port_config.h"
#include "print/port.h"
#include "services/address/sntp.h"
#include "services/discovery/mdns.h"
#include "services/discovery/mdns_task.h"
#include "services/mail/mail_client.h"

namespace {

// Limits only the length that spage_section reports, not what it writes: service_page_text puts
// the next section at the reported end, so text beyond 1,024 bytes is overwritten by what follows.
constexpr size_t kSectionCap = 1024;
constexpr size_t kDateMax = 48;
constexpr size_t kLineMax = 128;

struct Layout {
  // Counted from the label's first character, after the two leading blanks, so in the wide layout
  // 27 characters stand before the colon.
  int column;  // where the colon of a label line stands
  int gap;     // blanks after the colon
  int dashes;  // length of the rule under the title
};
constexpr Layout kWide = {25, 5, 63};
constexpr Layout kNarrow = {21, 1, 47};

bool narrow_language(int language) {
  return language == kLanguageDpl || language == kLanguageZpl || language == kLanguageEpl;
}

// The exact task name decides the line ends, so a page has mail line ends only when it is built
// inside that task itself.
bool in_mail_task() {
  return strcmp(task_name(task_self()), "EMail") == 0;
}

// ui_texts is one flat array with kUiLanguageCount entries per id, and the entry taken here is the
// first of the id's group. With 5 languages, id 3 would read entry 15. An id out of range gives an
// empty string instead of a read outside the table.
const char* english(int id) {
  return id >= 0 && id < kUiTextCount ? ui_texts[id * kUiLanguageCount] : "";
}

const char* text_of(int id, bool localized) {
  return localized ? ui_text(id) : english(id);
}

// Follows the selected language and has no English switch like text_of; a caller that needs
// English has to select it first, as section 1 does.
const char* on_off(int on) {
  return ui_text(on ? kTextOn : kTextOff);
}

// A page being written: label lines line their colons up in one column.
class TextPage {
public:
  TextPage(char* out, size_t size, const Layout& layout)
      : text_(out, size), layout_(layout), eol_(in_mail_task() ? "\r\n" : "\n") {}

  TextBuf& text() { return text_; }
  const Layout& layout() const { return layout_; }
  const char* eol() const { return eol_; }
  void line(const char* words) { text_.puts(words).puts(eol_); }
  void end_line() { text_.puts(eol_); }
  void rule(const char* end) {
    for (int i = 0; i < layout_.dashes; ++i) text_.puts("-");
    text_.puts(end);
  }
  // "  label   :     value" and the line end (or `end`).
  void label(const char* label, const char* value, const char* end = nullptr) {
    label_head(label);
    text_.puts(value).puts(end ? end : eol_);
  }
  // The padding fills the label up to the column: in the wide layout a 13-byte label gets 12
  // blanks, then the colon and 5 blanks. A label of 24 bytes or more gets one blank, and a longer
  // one pushes its colon right. Without the lower limit a negative width would count as left
  // alignment, and a label 5 bytes too long would get 5 blanks.
  void label_head(const char* label) {
    int pad = layout_.column - static_cast<int>(strlen(label));
    text_.printf("  %s%*c:%*c", label, pad > 1 ? pad : 1, ' ', layout_.gap, ' ');
  }
  size_t length() const { return text_.length(); }

private:
  TextBuf text_;
  Layout layout_;
  const char* eol_;
};

// Model to date and time, as the status page and the service page share them.
void general_lines(TextPage& page, bool localized, const char* network_end) {
  char value[kLineMax];
  page.label(text_of(kTextServerModel, localized), product_params.product_name);
  product_serial_text(value, sizeof value);
  page.label(text_of(kTextSerialNumber, localized), value);
  page.label(text_of(kTextSoftwareVersion, localized), software_params.version);
  page.end_line();
  snprintf(value, sizeof value, "%u.%u", product_params.hw_major, product_params.hw_minor);
  page.label(text_of(kTextHardwareVersion, localized), value);
  page.label(text_of(kTextHardwareAddress, localized), mac_ntop(product_params.ethaddr0));
  net_linkStr(value, sizeof value, 0);
  page.label(text_of(kTextNetwork, localized), value, network_end);
  // Starts as an empty string so that the label below has a terminated value even if nothing is
  // formatted into it.
  char date[kDateMax + 1] = "";
  tick_strftime(date, sizeof date, ticks_now(), "%FT%T%z %Z");
  page.label(text_of(kTextDateTime, localized), date);
}

// The label is English in every language. The blank lines around it differ between the two pages,
// so the callers pass them in as before and after.
void service_information(TextPage& page, const char* before, const char* after) {
  char path[kLineMax];
  version_path(path, sizeof path);
  page.text().puts(before);
  page.label("Service Information", path);
  page.text().puts(after);
}

// Copies the four bytes in their stored order, which is the network order that ipv4_ntop expects,
// without relying on the alignment of the parameter.
uint32_t param_address(const Ipv4Addr& a) {
  uint32_t address;
  memcpy(&address, a.b, sizeof address);
  return address;
}

void tcpip_lines(TextPage& page, int language) {
  char value[kLineMax];
  page.line("TCP/IP");
  size_t n = ipv4_ntop(param_address(param_values.ip_addr), value, 1);
  int by = param_values.ip_set_by;
  const char* origin = narrow_language(language) ? ip_set_by_name(by) : ip_set_by_text(by, kTextUtf8);
  if (by) snprintf(value + n, sizeof value - n, " (%s)", origin);
  else snprintf(value + n, sizeof value - n, " ");
  page.label(ui_text(kTextIpAddress), value);
  ipv4_ntop(param_address(param_values.ip_mask), value, 1);
  page.label(ui_text(kTextSubnetMask), value);
  ipv4_ntop(param_address(param_values.ip_gate), value, 1);
  page.label(ui_text(kTextGateway), value);
  page.end_line();
  // The baseline edition's block ends here; the blank line that closes it has already been
  // written.
  if (edition_flags[kEditionBaseline]) return;
  page.label("BOOTP", on_off(param_values.ip_bootp));
  page.label("DHCP", on_off(param_values.ip_dhcp), "\n");
  page.label("ZeroConf", on_off(param_values.ip_zconf));
  page.end_line();
}

void ipv6_lines(TextPage& page) {
  page.line("IPv6");
  page.label("IPv6", on_off(param_values.ipv6));
  if (param_values.ipv6) {
    page.label_head(ui_text(kTextIpv6Addresses));
    address_list.clear();
    address_list.load(net_active_if());
    // Two leading blanks, the column, the gap and one for the colon: 2 + 25 + 5 + 1 = 33 in the
    // wide layout and 2 + 21 + 1 + 1 = 25 in the narrow one. Further addresses thus start under
    // the first.
    int indent = 2 + page.layout().column + page.layout().gap + 1;
    // The list is circular and its head carries no entry, so the walk ends on coming back to the
    // head.
    for (Node* n = address_list.head()->next; n != address_list.head(); n = n->next) {
      auto* entry = static_cast<AddressEntry*>(n->data);
      if (entry->address.ss_family != AF_INET6) continue;
      page.text().puts(sock_ntop(reinterpret_cast<const sockaddr*>(&entry->address), 0)).puts(page.eol());
      // Written after each address, ready for a next one; after the last it leaves a line of
      // blanks that end_line() below closes.
      page.text().printf("%*s", indent, "");
    }
  }
  page.end_line();
}

void bonjour_lines(TextPage& page) {
  page.line("Bonjour");
  page.label("Bonjour", on_off(param_values.bonjour));
  MdnsResponder* responder = mdns_responder();
  // The names belong to the responder, so with Bonjour on but no responder the block shows just
  // the setting.
  if (param_values.bonjour && responder) {
    const char* label = ui_text(kTextBonjourName);
    for (int port = 0; port < responder->port_count; ++port) {
      const char* name = responder->port_count > 1 ? port_name(port) : "";
      // The extra 1 is the blank between label and port name, printed even when the name is empty.
      // With a 12-byte label and a 4-byte name the wide layout leaves 25 - 17 = 8 blanks before
      // the colon.
      int pad = page.layout().column - static_cast<int>(strlen(label) + 1 + strlen(name));
      page.text().printf("  %s %s%*c:%*c%s%s", label, name, pad > 1 ? pad : 1, ' ', page.layout().gap, ' ',
                         responder->names[port], page.eol());
    }
  }
  page.end_line();
  page.end_line();
}

// Writes no line end, so the caller's first end_line() closes the notice and only the later ones
// give blank lines.
void rights_notice(TextPage& page, const char* firm) {
  page.text().printf("(c) %d %s", kRightsYear, firm);
}

// The maker's address block under the notice; the colons in column 9.
void maker_contacts(TextPage& page, bool localized) {
  page.end_line();
  if (localized) page.line(ui_text(kTextMakerAddress));
  else page.text().printf("%s, %s%s", kMakerStreet, kMakerTown, page.eol());
  page.end_line();
  const char* eol = page.eol();
  page.text().printf("%-8s: %s%s", text_of(kTextPhone, localized), kMakerPhone, eol);
  page.text().printf("%-8s: %s%s", text_of(kTextFax, localized), kMakerFax, eol);
  if (edition_flags[kEditionBaseline]) {
    page.text().printf("%-8s: %s%s", text_of(kTextSupport, localized), kMakerMail, eol);
  } else {
    page.text().printf("%-8s: %s%s", text_of(kTextSupport, localized), kMakerSupport, eol);
    page.text().printf("%-8s: %s%s", "", kMakerMail, eol);
  }
  page.line(kMakerWeb);
  page.end_line();
  page.end_line();
}

// The label edition is tested first and wins if the OEM flag is set too. For ZPL the notice stands
// alone, without the address block.
void contact_block(TextPage& page, int language, bool localized) {
  const char* maker = localized ? ui_text(kTextMakerFirm) : kMakerFirm;
  if (edition_flags[kEditionLabel]) {
    rights_notice(page, maker);
    for (int i = 0; i < 3; ++i) page.end_line();
  } else if (edition_flags[kEditionOem]) {
    // Exactly enough for the longest address, 15 characters and the terminator.
    char address[16];
    ipv4_ntop(param_address(param_values.ip_addr), address, 0);
    page.line(address);
    page.line(mac_ntop(product_params.ethaddr0));
    page.end_line();
    rights_notice(page, edition_flags[kEditionLabelMaker] ? maker : kOemFirm);
    page.end_line();
    page.end_line();
  } else {
    rights_notice(page, maker);
    if (language == kLanguageZpl) {
      page.end_line();
      return;
    }
    maker_contacts(page, localized);
  }
}

// Section 0's block: English labels in the wide layout.
void general_block(TextPage& page) {
  page.text().printf("Service Page %s%s", product_params.product_name, page.eol());
  page.rule("\n");
  page.end_line();
  page.line("General Status");
  general_lines(page, false, page.eol());
  service_information(page, page.eol(), "");
  page.end_line();
  page.end_line();
}

void wireless_lines(TextPage& page, bool with_details) {
  page.line("Wireless");
  IoBuffer reply;
  int n = wlan_status(&reply);
  // Points into the reply's own buffer, so the reply may be released only after wvlan_get_level
  // has read it. A failed or empty query gives an empty string.
  const char* status = n > 0 ? reinterpret_cast<const char*>(reply.cursor) : "";
  char value[kLineMax];
  wlan_status_state(status, n, value, sizeof value);
  page.label(ui_text(kTextMode), value);
  wlan_status_ssid(status, n, value, sizeof value);
  page.label(ui_text(kTextNetworkName), value);
  page.label(ui_text(kTextCurrentNetworkName), value);
  page.label(ui_text(kTextEncryption), on_off(param_values.wifi_encrypt));
  bool connected = wlan_state.led_state == kWlanConnected;
  int level, snr, noise;
  // The three numbers have no initial values and are printed only when the call reports that it
  // found them.
  if (connected && wvlan_get_level(status, n, &level, &snr, &noise)) {
    snprintf(value, sizeof value, "%d (%d,%d)", level, snr, noise);
    page.label(ui_text(kTextLevel), value);
  }
  reply.release();
  if (with_details) {
    page.label("BSSID", connected ? mac_ntop(wlan_state.bssid) : "");
    wlan_usb_ids(value, sizeof value);
    page.label(ui_text(kTextManufacturer), value);
  }
  page.end_line();
}

// A block that another unit writes into a buffer of its own kind.
template <typename Length>
void append(TextPage& page, Length (*write)(char*, size_t, int), int mode) {
  size_t room;
  char* tail = page.text().tail(&room);
  Length n = room ? write(tail, room, mode) : 0;
  page.text().commit(n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

size_t ipv4_ntop(uint32_t address, char* out, int padded) {
  // Reads the bytes as they lie in memory, so an address in network order prints correctly on a
  // host of either byte order.
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  int n = snprintf(out, 16, padded ? "%03u.%03u.%03u.%03u" : "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

const char* mac_ntop(const uint8_t* mac) {
  static char results[4][20];
  // Being unsigned, the counter wraps to 0 at a multiple of 4, so the turn of the buffers is never
  // broken.
  static unsigned next;
  char* out = results[next++ % 4];
  snprintf(out, sizeof results[0], "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return out;
}

// A configured mode is returned as it is; only the automatic mode looks at what the port reports.
// A port without a command set counts as plain text.
int detect_printer_language(int port) {
  if (param_values.sp_mode != kModeAuto) return param_values.sp_mode;
  const char* set = port_command_set(port);
  if (!set) return kLanguageText;
  struct Match {
    const char* word;
    int language;
  };
  // The order of this table decides, not the order in the printer's string: a set of "ZPL,DMW"
  // gives DPL, because DMW is tried before ZPL. Case doesn't matter here.
  static constexpr Match kMatches[] = {
      {"PostScript", kLanguagePostScript}, {"DMI", kLanguageDpl}, {"DMW", kLanguageDpl},
      {"DPL", kLanguageDpl},               {"Z2", kLanguageZpl},  {"ZPL", kLanguageZpl},
      {"ESCPAGES-03", kLanguageEscPage},
  };
  for (const Match& m : kMatches)
    if (strcasestr(set, m.word)) return m.language;
  // So short a word could turn up in other command sets, so it counts only with this maker, in
  // this exact case and after the whole table has failed.
  if (port_maker(port) == kMakerLabel && strstr(set, "E2")) return kLanguageEpl;
  return kLanguageText;
}

size_t spage_status(char* out, size_t size, int printer_language) {
  bool narrow = narrow_language(printer_language);
  TextPage page(out, size, narrow ? kNarrow : kWide);
  page.text().printf("%s %s%s", ui_text(kTextStatusPage), product_params.product_name, page.eol());
  page.rule(page.eol());
  page.end_line();
  page.line(ui_text(kTextGeneralStatus));
  general_lines(page, true, "\n");
  service_information(page, "\n", "\n\n");
  if (net_wlan_mode() == 1) wireless_lines(page, false);
  tcpip_lines(page, printer_language);
  ipv6_lines(page);
  bool bonjour_block = !edition_flags[kEditionOem] && !edition_flags[kEditionBaseline] &&
                       printer_language != kLanguageZpl;
  if (bonjour_block) bonjour_lines(page);
  // Outside the mail task a form feed ends the page, so a printer ejects the sheet; a mail gets a
  // plain line end.
  page.text().puts(in_mail_task() ? page.eol() : "\n\f");
  return page.length();
}

size_t spage_contact_block(char* out, size_t size, int printer_language, int suppress, int localized) {
  TextPage page(out, size, kWide);
  if (!suppress) contact_block(page, printer_language, localized != 0);
  return page.length();
}

size_t spage_general(char* out, size_t size) {
  TextPage page(out, size, kWide);
  general_block(page);
  return page.length();
}

size_t spage_wireless(char* out, size_t size, int with_details) {
  TextPage page(out, size, kWide);
  wireless_lines(page, with_details != 0);
  return page.length();
}

// Numbers without a case, such as 3 to 15 and 18, add nothing, as do sections whose condition
// fails, so callers can run through the whole range.
size_t spage_section(char* out, size_t size, int section) {
  TextPage page(out, size, kWide);
  switch (section) {
    case 0:
      contact_block(page, kLanguageText, false);
      general_block(page);
      break;
    case 1:
      if (net_wlan_mode() == 1) {
        // wireless_lines takes its labels from the selected language, so English is selected
        // around it and the former language put back afterwards.
        const char* saved = lang_select("en");
        wireless_lines(page, true);
        lang_select(saved);
      }
      break;
    case 2:
      if (!edition_flags[kEditionBaseline]) append(page, mail_status_page, 0);
      break;
    case 16:
      append(page, net_wlan_stats, 0);
      break;
    case 17:
      if (net_wlan_mode() == 0) append(page, mii_regs_html, 0);
      break;
    default:
      break;
  }
  return page.length() < kSectionCap ? page.length() : kSectionCap;
}

// What the printing layer prints for the status-page button and a port.
size_t status_page_text(char* out, size_t size, int, int printer_language) {
  size_t n = spage_contact_block(out, size, printer_language, 0, 1);
  return n + spage_status(out + n, size - n, printer_language);
}

// Each section starts over the terminator of the one before. The loop stops once there is no room
// for at least one character and a terminator.
size_t service_page_text(char* out, size_t size, int, int) {
  size_t n = 0;
  for (int section = 0; section < kServiceSections && n + 1 < size; ++section)
    n += spage_section(out + n, size - n, section);
  return n;
}
