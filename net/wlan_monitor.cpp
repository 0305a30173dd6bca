// Task "WPS-monitor": configures the network, then reads the supplicant's
// events (stations, connection, WPS, Wi-Fi Direct) and acts on them; task
// "WPS" runs one push-button session; the WLAN LED states.
#include <cstdio>
#include <cstring>

#include "core/boards.h"
#include "core/byte_order.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "net/socket.h"
#include "net/wlan.h"
#include "platform/board.h"

namespace {

constexpr int kBssTextMin = 20;
constexpr int kConnectedBssidAt = 17;  // after " - Connection to "
constexpr int kLedBlinkTicks = 200;
constexpr int kLedStates = 8;
constexpr int kParamTextMax = 1024;

// WPS credential attributes and values.
constexpr uint16_t kAttrSsid = 0x1045;
constexpr uint16_t kAttrAuthType = 0x1003;
constexpr uint16_t kAttrEncrType = 0x100f;
constexpr uint16_t kAttrKeyIndex = 0x1028;
constexpr uint16_t kAttrKey = 0x1027;
// These are bits, not an enumeration: a credential may carry several at once, such as 0x22 for
// WPA-PSK with WPA2-PSK.
constexpr uint16_t kAuthOpen = 0x1, kAuthWpaPsk = 0x2, kAuthShared = 0x4, kAuthWpa = 0x8, kAuthWpa2 = 0x10,
                   kAuthWpa2Psk = 0x20;
constexpr uint16_t kEncrNone = 0x1, kEncrWep = 0x2, kEncrTkip = 0x4, kEncrAes = 0x8;

struct LedRow {
  int32_t pattern;
  int32_t level;
  int32_t blink;
};
// Indexed by the state given to wlan_led_state. Rows 1 and 5 are equal: a disconnect and a WPS
// overlap look the same on the board and differ only in the recorded led_state.
constexpr LedRow kLedRows[kLedStates] = {
    {0x33333333, -1, 1}, {0, 1, 0}, {0xCC, 0xFF, 1}, {1, 1, 0},
    {0xAA, 0xFF, 1},     {0, 1, 0}, {static_cast<int32_t>(0x80808080), -1, 1}, {0x7F7F7F7F, -1, 1},
};

// The GPIO bit of the WLAN LED by board project; 0 means the board has none that is driven here.
int led_mask() {
  switch (board_facts().hw_project) {
    case 297: case 298: case 302: case 314: return 8;
    case 304: return 4;
    default: return 0;
  }
}

// Skips the first word after the event name and passes on the rest without trailing blanks. From "
// 3 02:11:22:33:44:55\n" (21 characters) it hands over the 17 of the address. The text is not
// terminated there, so the length must go with it.
void on_bss(const char* text, int len, bool added) {
  if (len < kBssTextMin) return;
  const char* p = text;
  const char* end = text + len;
  while (p < end && *p == ' ') ++p;
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
  int n = static_cast<int>(end - p);
  while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == ' ')) --n;
  if (added) addWifiStation(p, n);
  else rmWifiStation(p, n);
}

void wlan_on_bss_removed(int, int len, const char* text) { on_bss(text, len, false); }
void wlan_on_bss_added(int, int len, const char* text) { on_bss(text, len, true); }
// Replaces the pending mark of wlan_scan with the time, which ends wlan_scan_in_progress and lets
// wlan_results_fresh hold for a while.
void wlan_on_scan_results(int, int, const char*) { wlan_state.last_scan = ticks_now(); }

void wlan_on_connected(int, int len, const char* text) {
  ++wlan_state.connections;
  unsigned b[6] = {};
  // sscanf needs the NUL that wlan_monitor_task puts after each event.
  bool read = len > kConnectedBssidAt && sscanf(text + kConnectedBssidAt, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0],
                                                &b[1], &b[2], &b[3], &b[4], &b[5]) == 6;
  // A partly read address is dropped as a whole: all six bytes become 0.
  for (int i = 0; i < 6; ++i) wlan_state.bssid[i] = read ? static_cast<uint8_t>(b[i]) : 0;
  const uint8_t* a = wlan_state.bssid;
  printf("wlan: connected to %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
  fflush(stdout);
  // Sent after bssid is filled, so a task woken by it finds the new address.
  task_broadcast(EV_LINK_CHANGE);
  if (!wlan_state.wps_running && param_values.wifi_mode == 4) wlan_led_state(6);
  wlan_led_state(!wlan_state.wps_running && param_values.wifi_mode == 3 ? 2 : kWlanConnected);
  // Cleared last because the LED choices above still depend on it.
  wlan_state.wps_running = false;
}

void wlan_on_disconnected(int, int, const char*) {
  // A disconnect during a push-button session keeps the session's LED state.
  if (!wlan_state.wps_running) wlan_led_state(1);
}

void wlan_on_wps_timeout(int, int, const char*) {
  wlan_led_state(param_values.wifi_mode == 4 ? 6 : 1);
  // Lets wlan_wps_task start another session, which it refuses while this flag is set.
  wlan_state.wps_running = false;
}

void wlan_on_wps_overlap(int, int, const char*) { wlan_led_state(5); }
void wlan_on_p2p_group_started(int, int, const char*) { wlan_led_state(6); }
void wlan_on_ap_sta_connected(int, int, const char*) { wlan_led_state(7); }
void wlan_on_peer_cert(int, int len, const char* text) { wlan_server_certificate(text, len); }

void wlan_on_wps_cred(int, int len, const char* text) {
  while (len > 0 && *text == ' ') ++text, --len;
  WpsCredential cred;
  if (!wlan_wps_cred_parse(text, len, &cred)) {
    printf("wlan: WPS credential not usable\n");
    return;
  }
  wlan_state.saved_cred = cred;
  wlan_store_credential(cred);
}

struct WlanEvent {
  const char* prefix;
  void (*handler)(int row, int length, const char* text);
  int reserved;
};
// Searched from the top by wlan_handle_event. No prefix is the start of another, so the order does
// not decide which handler runs; keep that true when adding a row.
const WlanEvent kEvents[] = {
    {"<3>CTRL-EVENT-BSS-REMOVED", wlan_on_bss_removed, 0},
    {"<3>CTRL-EVENT-BSS-ADDED", wlan_on_bss_added, 0},
    {"<3>CTRL-EVENT-SCAN-RESULTS", wlan_on_scan_results, 0},
    {"<3>CTRL-EVENT-CONNECTED", wlan_on_connected, 0},
    {"<3>WPS-TIMEOUT", wlan_on_wps_timeout, 0},
    {"<3>CTRL-EVENT-DISCONNECTED", wlan_on_disconnected, 0},
    {"<3>WPS-CRED-RECEIVED", wlan_on_wps_cred, 0},
    {"<3>AP-STA-CONNECTED", wlan_on_ap_sta_connected, 0},
    {"<3>P2P-GROUP-STARTED", wlan_on_p2p_group_started, 0},
    {"<3>WPS-OVERLAP-DETECTED PBC session overlap", wlan_on_wps_overlap, 0},
    {"<3>CTRL-EVENT-EAP-PEER-CERT", wlan_on_peer_cert, 0},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal text into bytes: the count, or -1 when it is not hex.
int hex_bytes(const char* hex, size_t len, uint8_t* out, size_t size) {
  while (len > 0 && (hex[len - 1] == '\n' || hex[len - 1] == ' ')) --len;
  // Two digits make a byte, so an odd count is an error; a value too large for out is refused, not
  // cut.
  if (len % 2 || len / 2 > size) return -1;
  for (size_t i = 0; i < len / 2; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return static_cast<int>(len / 2);
}

// False makes the parser reject the whole credential: a name or key too long, or a number of the
// wrong size. Unknown types are accepted and skipped. No NUL is copied with the SSID or key; the
// parser's zero fill ends a shorter one.
bool take_attribute(uint16_t type, const uint8_t* v, int len, WpsCredential* out) {
  switch (type) {
    case kAttrSsid:
      if (len > 32) return false;
      memcpy(out->ssid, v, len);
      out->ssid_length = len;
      return true;
    case kAttrKey:
      if (len > 64) return false;
      memcpy(out->key, v, len);
      out->key_length = len;
      return true;
    case kAttrAuthType: if (len == 2) out->auth_type = get_be16(v); return len == 2;
    case kAttrEncrType: if (len == 2) out->encr_type = get_be16(v); return len == 2;
    case kAttrKeyIndex: if (len == 1) out->key_index = v[0]; return len == 1;
    default: return true;
  }
}

bool store(const char* name, const char* value) {
  if (params_set(name, value, 0) == 0) return true;
  printf("wlan: %s from WPS not stored\n", name);
  return false;
}

// Maps the WPS bits to the wifi_encrypt numbers that the network setup reads. Later tests override
// earlier ones: auth 0x22 with encryption 0xC first gives 7 (WPA), then 8 (WPA2). Either of TKIP
// and AES is enough for 7 or 8, and both of these allow both ciphers.
int encryption_of(const WpsCredential& c) {
  int e = 0;
  bool wep = c.encr_type & kEncrWep, tkip_aes = c.encr_type & (kEncrTkip | kEncrAes);
  if (c.encr_type & kEncrNone) e = 0;
  if ((c.auth_type & kAuthOpen) && wep) e = 1;
  if ((c.auth_type & kAuthShared) && wep) e = 2;
  if ((c.auth_type & (kAuthWpaPsk | kAuthWpa)) && tkip_aes) e = 7;
  if ((c.auth_type & (kAuthWpa2 | kAuthWpa2Psk)) && tkip_aes) e = 8;
  return e;
}

}  // namespace

// Returns 1 only when all attributes are well formed and an SSID is among them; after 0, *out may
// be partly filled and must not be used. The static buffer means that two tasks must not parse at
// the same time.
int wlan_wps_cred_parse(const char* hex, size_t length, WpsCredential* out) {
  static uint8_t bytes[kParamTextMax];
  int n = hex_bytes(hex, length, bytes, sizeof bytes);
  if (n < 0) return 0;
  *out = WpsCredential{};
  bool has_ssid = false;
  // Each attribute is a two-byte type, a two-byte length and the value, big-endian. 10 45 00 03 61
  // 62 63 is an SSID of 3 bytes, "abc", and the next one starts at 7. Fewer than 4 bytes left over
  // are ignored.
  for (int at = 0; at + 4 <= n;) {
    uint16_t type = get_be16(bytes + at), len = get_be16(bytes + at + 2);
    // Checked before the value is read; the loop condition keeps the right side from being
    // negative.
    if (len > n - at - 4) return 0;
    if (!take_attribute(type, bytes + at + 4, len, out)) return 0;
    has_ssid |= type == kAttrSsid;
    at += 4 + len;
  }
  return has_ssid ? 1 : 0;
}

// Turns the credential into stored parameters for an infrastructure network (mode 1). A value that
// cannot be stored is logged and the others still follow.
void wlan_store_credential(const WpsCredential& c) {
  store("wifi_mode", "1");
  store("wifi_name", c.ssid);
  char number[12];
  int e = encryption_of(c);
  snprintf(number, sizeof number, "%d", e);
  store("wifi_encrypt", number);
  // The key index counts from 1, like wifi_keyid: index 2 fills wifi_wepkey2, which the network
  // setup later sends as wep_key1 with wep_tx_keyidx 1.
  if ((e == 1 || e == 2) && c.key_index >= 1 && c.key_index <= 4) {
    snprintf(number, sizeof number, "%d", c.key_index);
    store("wifi_keyid", number);
    char name[16];
    snprintf(name, sizeof name, "wifi_wepkey%d", c.key_index);
    store(name, c.key);
  }
  if (c.auth_type & (kAuthWpaPsk | kAuthWpa2Psk)) store("wifi_psk", c.key);
  // Must stay last: the restart is what brings the new parameters into use, so all of them have to
  // be stored before it is asked for.
  request_shutdown(SHUTDOWN_RESTART_2);
}

// The handler gets the text after the prefix and the length that is left. An event that no row
// matches is dropped.
void wlan_handle_event(const char* text, int length) {
  for (size_t row = 0; row < sizeof kEvents / sizeof kEvents[0]; ++row) {
    size_t n = strlen(kEvents[row].prefix);
    // The length test comes first so that memcmp never reads past a short event.
    if (static_cast<size_t>(length) < n || memcmp(text, kEvents[row].prefix, n) != 0) continue;
    kEvents[row].handler(static_cast<int>(row), length - static_cast<int>(n), text + n);
    return;
  }
}

// Without a LED the state is still recorded, unchecked, since other code reads led_state. With
// one, a state outside the table is ignored and the old one stays. The result is 1 only for a
// board with a LED and a valid state, even if the board is not open.
int wlan_led_state(int state) {
  int mask = led_mask();
  if (!mask) {
    wlan_state.led_state = state;
    return 0;
  }
  if (state < 0 || state >= kLedStates) return 0;
  wlan_state.led_state = state;
  const LedRow& r = kLedRows[state];
  // The order is fixed by the board request: mask, pattern, level, blink, blink time.
  int32_t words[kBoardWords] = {mask, r.pattern, r.level, r.blink, kLedBlinkTicks};
  if (board_is_open()) board_request(kBoardWriteGpio, words);
  return 1;
}

// Runs for as long as the daemon does and calls the handlers one after the other in this task.
// if_name is a pointer passed as an integer, so the string must stay valid while the task uses it.
void wlan_monitor_task(intptr_t mode, intptr_t if_name) {
  const char* name = reinterpret_cast<const char*>(if_name);
  Socket* client = wlan_ctrl_open(name);
  if (!client) task_exit();
  // The daemon stores a WPS credential itself and restarts with it. Sent
  // before ATTACH, so no event can come in place of the reply.
  client->ctrl_command("SET wps_cred_processing 1", 25);
  client->ctrl_command("ATTACH", 6);
  // Comes after ATTACH, so the events of the network it enables already reach this client. It
  // sends its commands over a second client, whose replies cannot mix with the events here.
  wlan_configure(static_cast<int>(mode), name);
  char text[kWlanEventMax + 1];
  for (;;) {
    // Reads one byte less than the buffer holds, to leave room for the NUL below.
    int n = client->read(text, kWlanEventMax, kWlanReplyTimeout, nullptr);
    if (n <= 0) {
      // A supplicant that went away must not make this a busy loop.
      if (n != kSockTimedOut) task_wait(0, kWlanReplyTimeout);
      continue;
    }
    text[n] = '\0';
    wlan_handle_event(text, n);
  }
}

void wlan_wps_task(intptr_t if_name, intptr_t) {
  // Two flags, as the session outlives this task: wps_task_running covers the commands below,
  // wps_running lasts until a connected or WPS time-out event clears it. A second press during
  // either does nothing.
  if (wlan_state.wps_task_running || wlan_state.wps_running) task_exit();
  wlan_state.wps_task_running = true;
  const char* name = reinterpret_cast<const char*>(if_name);
  if (Socket* client = wlan_ctrl_open(name)) {
    client->ctrl_command("AP_SCAN 1", 9);
    if (param_values.wifi_mode == 4) {
      char command[kWlanCommandMax];
      // In mode 4 the interface runs a Wi-Fi Direct group, which is removed before the push-button
      // session is asked for.
      int n = snprintf(command, sizeof command, "P2P_GROUP_REMOVE %s", name);
      client->ctrl_command(command, n);
    }
    // The session counts as running only once the supplicant has accepted it. Its outcome arrives
    // as events at the monitor task's client, so this one can be closed right away.
    if (client->ctrl_command("WPS_PBC", 7) == 0) {
      wlan_led_state(4);
      wlan_state.wps_running = true;
    }
    wlan_ctrl_close(client);
  }
  wlan_state.wps_task_running = false;
  task_exit();
}
