// The WLAN statistics section of the diagnostic pages: the supplicant's
// STATUS and the site survey with each station's information elements.
// Every text from the air (SSID, flags, element bytes) is escaped, and the
// element walk stays inside what was received.
#include <cstdio>
#include <cstring>

#include "core/html.h"
#include "core/kernel.h"
#include "net/if.h"
#include "net/link.h"
#include "net/wlan.h"

namespace {

// Builds an HTML fragment from the supplicant's STATUS reply and the list of surveyed stations.
// net_wlan_stats is the way in: it hands over to wvlan_html_stats, which fetches the status, lets
// refresh_scan ask for a scan and wait for it when the known results are missing or too old, and
// then prints the stations under the WLAN lock. A station's stored element bytes are walked as id,
// length and data, and an RSN element is also spelled out in words.
constexpr int kIeRsn = 48;
constexpr int kIeSsid = 0;
constexpr int kBytesPerLine = 32;
constexpr int kUsbIdsSize = 32;

struct IeName {
  int id;
  const char* name;
};
constexpr IeName kIeNames[] = {
    {0, "Service Set Identity (SSID)"}, {1, "Supported Rates"}, {2, "FH Parameter Set"},
    {3, "DS Parameter Set"}, {4, "CF Parameter Set"}, {5, "Traffic Indication Map (TIM)"},
    {6, "IBSS Parameter Set"}, {7, "(802.11d) Country"}, {8, "(802.11d)Hopping Pattern Parameters"},
    {9, "(802.11d)Hopping Pattern Table"}, {10, " (802.11d)Request"}, {16, "Challenge text"},
    {32, "(802.11h)Power Constraint"}, {33, "(802.11h)Power Capability"},
    {34, " (802.11h)Transmit Power Control (TPC) Request"}, {35, "(802.11h)TPC Report"},
    {36, "(802.11h)Supported Channels"}, {37, "(802.11h)Channel Switch Announcement"},
    {38, "(802.11h) Measurement Request"}, {39, "(802.11h)Measurement Report"}, {40, "(802.11h) Quiet"},
    {41, "(802.11h)IBSS DFS"}, {42, "(802.11g)ERP information"}, {48, "(802.11i)Robust Security Network"},
    {50, "(802.11g)Extended Supported Rates"}, {221, "[b]Wi-Fi Protected Access"},
};

// Indexed by the suite type, so the order matters, and the upper bound of 5 in rsn_cipher_name
// must stay in step with the last entry.
const char* const kCipherNames[] = {"Use the group cipher suite (only valid for pairwise ciphers)", "WEP-40", "TKIP",
                                    "RESERVED", "CCMP", "WEP-104"};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A list of suites (count, then four bytes each, the type last): false
// when the element ends first. akm: the authentication suites.
bool suite_list(TextBuf& out, const uint8_t*& p, const uint8_t* end, bool akm) {
  if (end - p < 2) return false;
  int count = le16(p);
  p += 2;
  out.printf(akm ? " AuthSuits:%d:" : " PairCiphers:%d:", count);
  for (int i = 0; i < count; ++i) {
    // The count comes from the air, so the bytes left are checked before each suite: a count of 2
    // with 6 bytes left prints one suite and returns false.
    if (end - p < 4) return false;
    if (akm) out.printf(" %d (%s )", p[3], rsn_akm_name(p[3]));
    else out.printf(" %d(%s)", p[3], rsn_cipher_name(p[3]));
    p += 4;
  }
  return true;
}

void element_bytes(TextBuf& out, const uint8_t* ie, int id, int len) {
  for (int i = 0; i < len; ++i) {
    if (id == kIeSsid) {
      // Passing one byte at a time as a string lets page_put_html escape the SSID; a zero byte
      // becomes an empty string and does not cut off the rest.
      char c[2] = {static_cast<char>(ie[i]), 0};
      page_put_html(out, c);
    } else {
      out.printf("%02X ", ie[i]);
    }
    if ((i + 1) % kBytesPerLine == 0) out.puts("\n            ");
  }
}

void elements(TextBuf& out, const WifiStation* s) {
  for (int at = 0; at + 2 <= s->ie_length;) {
    int id = s->ie[at], len = s->ie[at + 1];
    // An element longer than the bytes left ends the walk, as happens when parse_elements cut the
    // data at kWlanIeMax. Otherwise each round moves on by at least 2, so a zero length cannot
    // hold the loop.
    if (len > s->ie_length - at - 2) break;
    out.printf("\nIE:[%02X|%3d] ", id, len);
    element_bytes(out, s->ie + at + 2, id, len);
    out.printf("   (%s)", wlan_ie_name(id));
    if (id == kIeRsn) {
      char rsn[512];
      out.puts("\n            ");
      rsn_ie_text(rsn, sizeof rsn, s->ie + at + 2, len);
      out.puts(rsn);
    }
    at += 2 + len;
  }
}

void survey_station(TextBuf& out, const WifiStation* s, int n) {
  out.printf("-- No.:%2d Id.:%3d --------------\n", n, s->id);
  out.puts("BSSID/SSID:      ");
  page_put_html(out, s->bssid);
  out.puts("/");
  page_put_html(out, s->ssid);
  out.printf("\nChan/Freq:       %d/%d\n", s->channel, s->frequency);
  out.printf("Capabilities:    %#x\n", s->capabilities);
  out.printf("Level/SNR/Noise: %d/%d/%d\n", s->level, s->snr, s->noise);
  out.puts("Flags:           ");
  page_put_html(out, s->flags);
  elements(out, s);
  out.puts("\n\n");
}

void refresh_scan() {
  int64_t last = wlan_state.last_scan;
  int limit = net_wlan_mode() == 1 ? 1 : 0;
  // An old scan is repeated only when it found little: with WLAN mode 1 a list of 0 or 1 stations
  // counts as little, in other modes only an empty one. A longer list is kept however old it is.
  bool stale = wlan_state.station_count <= limit && last > 0 && ticks_now() - last > kWlanFreshTicks;
  // Marked as pending though no scan is running, so there would be no results to wait for.
  bool lost = last == kWlanScanPending && !wlan_scan_in_progress();
  if (last == kWlanNeverScanned || stale || lost) wlan_scan();
  // With no task to suspend, the scan is asked for but not waited for.
  if (task_self() < 0) return;
  Ticks give_up = ticks_now() + kWlanScanWaitLimit;
  while (wlan_state.last_scan == kWlanScanPending) {
    if (ticks_now() >= give_up) {
      // Results that never came: the page shows what was known before, and
      // a later page may ask again.
      wlan_state.last_scan = last == kWlanScanPending ? kWlanNeverScanned : last;
      return;
    }
    task_wait(0, kWlanScanWaitStep);
  }
}

void status_block(TextBuf& out, const char* reply) {
  char ids[kUsbIdsSize];
  wlan_usb_ids(ids, sizeof ids);
  out.puts("<HR><H3>Wireless Network Statistic</H3>\n<TABLE><tbody>\n");
  out.puts("<TR><TH WIDTH=320></TR>\n<TR><TR><TD>----- Hardware -----<TD>\n");
  out.printf("Vendor/Product IDs <TD>%s\n", ids);
  out.puts("<TR><TR><TD>----- STATUS -----<TD>\n<TR><TD><PRE>");
  page_put_html(out, reply);
  out.puts("</PRE>\n");
}

}  // namespace

const char* wlan_ie_name(int id) {
  for (const IeName& row : kIeNames) {
    if (row.id == id) return row.name;
  }
  return "unknown";
}

const char* rsn_cipher_name(int type) {
  return type >= 0 && type <= 5 ? kCipherNames[type] : "Unexpected";
}

const char* rsn_akm_name(int type) {
  if (type == 1) return "802.1X or PMK caching";
  if (type == 2) return "Pre-shared key";
  return "Unexpected";
}

// Reads the version, the group cipher, the pairwise list and the authentication list in that
// order; an element that ends early keeps the text printed so far. The bytes 01 00 00 0F AC 04
// give version 1.0 and group cipher 4, CCMP: the type is the last of a suite's four bytes.
int rsn_ie_text(char* buffer, size_t size, const uint8_t* element, int length) {
  TextBuf out(buffer, size);
  const uint8_t* p = element;
  const uint8_t* end = element + length;
  if (length < 6) return 0;
  out.printf("RSN Ver.%d.%d GrpCiphers:%d(%s)", p[0], p[1], p[5], rsn_cipher_name(p[5]));
  p += 6;
  if (!suite_list(out, p, end, false) || !suite_list(out, p, end, true)) return static_cast<int>(out.length());
  if (end - p < 1) return static_cast<int>(out.length());
  int c = p[0];
  out.printf("\n            Capabilities:%02x(PreAuth:%d NoPair:%d PTKCnt:%d GTKtCnt:%d)", c, c >> 7 & 1, c >> 6 & 1,
             c >> 4 & 3, c >> 2 & 3);
  return static_cast<int>(out.length());
}

int wvlan_html_stats(char* buffer, size_t size, int mode) {
  TextBuf out(buffer, size);
  IoBuffer reply;
  // Taken before the refresh, which can wait for a scan, so the status shown is the one from
  // before it.
  wlan_status(&reply);
  refresh_scan();
  // Other modes still refresh the survey but print nothing.
  if (mode != 2) {
    reply.release();
    return 0;
  }
  status_block(out, reply.cursor ? reinterpret_cast<const char*>(reply.cursor) : "");
  reply.release();
  int64_t last = wlan_state.last_scan;
  // A value that is not positive is a mark and no time, and shows as 0 seconds.
  long seconds = last > 0 ? static_cast<long>((ticks_now() - last) / kTicksPerSecond) : 0;
  out.printf("<TR><TD>----- Site Survey scan done before %lds, cnt:%d -----<TD><TR><TD><PRE>", seconds,
             wlan_state.station_count);
  // Without the lock the stations are left out, but the closing tags still follow.
  if (wlan_lock("wvlan_html_stats", 1)) {
    int n = 1;
    for (const WifiStation* s = wlan_state.stations; s; s = s->next) survey_station(out, s, n++);
    wlan_unlock("wvlan_html_stats");
  }
  out.puts("</PRE>\n</tbody></TABLE>\n");
  return static_cast<int>(out.length());
}

int net_wlan_stats(char* buffer, size_t size, int mode) {
  if (size) buffer[0] = '\0';
  return net_wlan_mode() != 0 ? wvlan_html_stats(buffer, size, mode) : 0;
}
