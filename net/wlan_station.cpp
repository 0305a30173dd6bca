// The surveyed stations: one entry per BSS the supplicant reports, filled
// from its BSS reply, kept in order of arrival under the WLAN lock.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/wlan.h"

namespace {

// Turns a supplicant's BSS reply into a WifiStation and keeps the entries in a linked list in
// wlan_state. Adding a station queries the supplicant, splits the reply into key=value lines,
// decodes the known keys into fields and appends the entry; removal and the level lookup find an
// entry by its BSSID text. These three take the WLAN lock themselves, while clearing and access by
// number do not, so their callers must keep the list still.
constexpr int kBssRequestMax = 64;
constexpr int kIeSsid = 0;

struct ChannelRange {
  int first_freq;
  int last_freq;
  int first_channel;
  int step_mhz;
};
// 2.4 GHz channels 1-13, the 4.9 GHz public-safety band, the 5 GHz band.
constexpr ChannelRange kChannelRanges[] = {
    {2412, 2472, 1, 5},
    {4915, 4980, 183, 5},
    {5035, 5885, 7, 5},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void copy_text(char* out, size_t size, const char* text, size_t len) {
  if (len >= size) len = size - 1;
  memcpy(out, text, len);
  out[len] = '\0';
}

// The escapes the supplicant writes in an SSID's text besides \xHH; after
// any other backslash the character stands for itself (\\ and \").
constexpr char kSsidEscapes[][2] = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'e', '\033'}};

// The byte that the escape at text[*i] (after its backslash) stands for;
// *i moves to its last character.
char ssid_escape(const char* text, size_t len, size_t* i) {
  char c = text[*i];
  for (const auto& e : kSsidEscapes) {
    if (c == e[0]) return e[1];
  }
  if (c != 'x') return c;
  int value = 0, digits = 0;
  // Takes at most two hex digits and stops at the first other character: \x41b gives 0x41 and
  // leaves b as text, \x4g gives 4, and \x with no digit gives x itself.
  while (digits < 2 && *i + 1 < len && hex_value(text[*i + 1]) >= 0) {
    value = value << 4 | hex_value(text[++*i]);
    ++digits;
  }
  return digits ? static_cast<char>(value) : c;
}

int number_of(const char* text, size_t len, int base) {
  char tmp[24];
  copy_text(tmp, sizeof tmp, text, len);
  return static_cast<int>(strtol(tmp, nullptr, base));
}

// The SSID element, when it leads the elements and has a length.
void ssid_from_elements(WifiStation* s) {
  if (s->ssid[0] || s->ie_length < 2 || s->ie[0] != kIeSsid || s->ie[1] == 0) return;
  int len = s->ie[1];
  // The element's own length may claim more than was stored: with ie_length 10 and a length byte
  // of 32, 8 bytes are copied.
  if (len > s->ie_length - 2) len = s->ie_length - 2;
  copy_text(s->ssid, sizeof s->ssid, reinterpret_cast<const char*>(s->ie + 2), len);
}

// Two digits make one byte; an odd count is dropped whole, and bytes beyond kWlanIeMax are cut
// off. ie_length grows with each stored byte, so a bad digit leaves the bytes before it usable,
// but the SSID is then not looked for.
void parse_elements(WifiStation* s, const char* hex, size_t len) {
  if (len % 2) return;
  size_t n = len / 2;
  if (n > kWlanIeMax) n = kWlanIeMax;
  for (size_t i = 0; i < n; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return;
    s->ie[i] = static_cast<uint8_t>(hi << 4 | lo);
    s->ie_length = static_cast<int>(i + 1);
  }
  ssid_from_elements(s);
}

}  // namespace

size_t wlan_ssid_decode(const char* text, size_t len, char* out, size_t size) {
  size_t n = 0;
  for (size_t i = 0; i < len && n + 1 < size; ++i) {
    if (text[i] == '\\' && i + 1 < len) {
      ++i;
      out[n++] = ssid_escape(text, len, &i);
    } else {
      out[n++] = text[i];
    }
  }
  out[n] = '\0';
  return n;
}

// Channel 14 lies off the 5 MHz steps, so it is tested first. Otherwise 2437 gives 1 + 25 / 5 = 6
// and 5180 gives 7 + 145 / 5 = 36; a frequency outside the ranges or between two steps, such as
// 2438, gives 0.
int wlan_channel_of(int frequency) {
  if (frequency == 2484) return 14;
  for (const ChannelRange& r : kChannelRanges) {
    if (frequency < r.first_freq || frequency > r.last_freq) continue;
    if ((frequency - r.first_freq) % r.step_mhz) return 0;
    return r.first_channel + (frequency - r.first_freq) / r.step_mhz;
  }
  return 0;
}

void WifiStation::parse_line(const char* line, size_t length) {
  // Splits at the first '=', so a value may hold more of them; a line without one, or with an
  // unknown key, is ignored.
  const char* eq = static_cast<const char*>(memchr(line, '=', length));
  if (!eq) return;
  size_t klen = eq - line;
  const char* v = eq + 1;
  size_t vlen = length - klen - 1;
  auto is = [&](const char* key) { return strlen(key) == klen && memcmp(line, key, klen) == 0; };
  if (is("bssid")) {
    if (!bssid[0]) copy_text(bssid, sizeof bssid, v, vlen);
  } else if (is("id")) {
    id = number_of(v, vlen, 10);
  } else if (is("freq")) {
    frequency = number_of(v, vlen, 10);
    channel = wlan_channel_of(frequency);
  } else if (is("capabilities")) {
    capabilities = number_of(v, vlen, 16);
  } else if (is("noise")) {
    noise = number_of(v, vlen, 10);
  } else if (is("level")) {
    level = number_of(v, vlen, 10);
  } else if (is("snr")) {
    snr = number_of(v, vlen, 10);
  } else if (is("flags")) {
    copy_text(flags, sizeof flags, v, vlen);
  } else if (is("ssid")) {
    wlan_ssid_decode(v, vlen, ssid, sizeof ssid);
  } else if (is("ie")) {
    parse_elements(this, v, vlen);
  }
}

void WifiStation::parse(const char* reply, size_t length) {
  const char* end = reply + length;
  for (const char* line = reply; line < end;) {
    const char* eol = static_cast<const char*>(memchr(line, '\n', end - line));
    if (!eol) eol = end;
    parse_line(line, eol - line);
    line = eol + 1;
  }
}

int addWifiStation(const char* bssid, int length) {
  if (length > kWlanBssidText) length = kWlanBssidText;
  char request[kBssRequestMax];
  snprintf(request, sizeof request, "BSS %.*s", length, bssid);
  IoBuffer reply;
  // Asked before the lock is taken, so the list stays free while the supplicant answers. A failed
  // or empty query adds nothing and still returns 1.
  if (wlan_ctrl_query(request, &reply) <= 0) {
    reply.release();
    return 1;
  }
  auto* s = new WifiStation;
  s->parse(reinterpret_cast<const char*>(reply.cursor), reply.length);
  reply.release();
  wlan_lock("addWifiStation", 1);
  WifiStation** tail = &wlan_state.stations;
  while (*tail) tail = &(*tail)->next;
  *tail = s;
  ++wlan_state.station_count;
  wlan_unlock("addWifiStation");
  return 1;
}

int rmWifiStation(const char* bssid, int length) {
  if (!wlan_state.stations) return 0;
  wlan_lock("rmWifiStation", 1);
  int found = 0;
  // p points at the link that leads to the entry, so the first entry is unlinked like a later one.
  // At most one entry goes, the oldest match.
  for (WifiStation** p = &wlan_state.stations; *p; p = &(*p)->next) {
    WifiStation* s = *p;
    if (static_cast<int>(strlen(s->bssid)) == length && memcmp(s->bssid, bssid, length) == 0) {
      *p = s->next;
      delete s;
      --wlan_state.station_count;
      found = 1;
      break;
    }
  }
  wlan_unlock("rmWifiStation");
  return found;
}

void wlan_stations_clear() {
  while (WifiStation* s = wlan_state.stations) {
    wlan_state.stations = s->next;
    delete s;
  }
  wlan_state.station_count = 0;
}

// Counts from 1; 0, negative numbers and numbers past the end give null. The pointer holds until
// the entry is removed or the list cleared.
const WifiStation* wlan_station_at(int n) {
  const WifiStation* s = wlan_state.stations;
  for (int i = 1; s && i < n; ++i) s = s->next;
  return n >= 1 ? s : nullptr;
}

// The results are set to 0 first, so they are defined even when the reply names no BSSID in its
// first 64 bytes, the lock is not given or no station matches; a return of 1 means a match.
int wvlan_get_level(const char* reply, int length, int* level, int* snr, int* noise) {
  *level = *snr = *noise = 0;
  char bssid[kWlanBssidText + 1];
  int head = length < 64 ? length : 64;
  if (wlan_status_field("bssid=", reply, head, bssid, sizeof bssid) <= 0) return 0;
  if (!wlan_lock("wvlan_get_level", 1)) return 0;
  int found = 0;
  for (const WifiStation* s = wlan_state.stations; s; s = s->next) {
    if (strncmp(s->bssid, bssid, strlen(bssid)) != 0) continue;
    *level = s->level;
    *snr = s->snr;
    *noise = s->noise;
    found = 1;
    break;
  }
  wlan_unlock("wvlan_get_level");
  return found;
}
