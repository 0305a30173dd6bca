// What the supplicant hands the daemon: a WPS credential (hexadecimal
// attributes), a BSS reply with its information elements, an RSN element
// a STATUS reply and a server certificate event. The first byte picks the
// decoder.
#include <cstring>
#include <string>

#include "net/wlan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      WpsCredential cred;
      wlan_wps_cred_parse(text.data(), text.size(), &cred);
      break;
    }
    case 1: {
      WifiStation station;
      station.parse(text.data(), text.size());
      char out[4096];
      rsn_ie_text(out, sizeof out, station.ie, station.ie_length);
      break;
    }
    case 2: {
      char out[512];
      rsn_ie_text(out, sizeof out, data + 1, static_cast<int>(size - 1));
      break;
    }
    case 4: {
      char hash[kWlanHashText + 1];
      if (wlan_server_hash(text.data(), text.size(), hash) && strlen(hash) != kWlanHashText) __builtin_trap();
      break;
    }
    default: {
      char out[64];
      int level, snr, noise;
      wlan_status_ssid(text.data(), static_cast<int>(text.size()), out, sizeof out);
      wvlan_get_level(text.data(), static_cast<int>(text.size()), &level, &snr, &noise);
      break;
    }
  }
  return 0;
}
