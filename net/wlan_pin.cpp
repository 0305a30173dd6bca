// Trust on first use of the 802.1X authentication server when no CA is
// installed: the certificate hashes the supplicant reports, the pin taken
// from the first server, and a server showing another certificate refused.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "net/socket.h"
#include "net/wlan.h"

namespace {

constexpr char kServerDepth[] = "depth=0 ";
constexpr char kHashField[] = " hash=";

// The network checks the new pin, and authenticates again at once: the
// probe's failure would otherwise hold the port for a minute.
void check_pin_now() {
  Socket* client = wlan_ctrl_open(wlan_state.if_name);
  if (!client) {
    printf("wlan: the supplicant does not answer, the pin applies from the next start\n");
    return;
  }
  char check[kWlanPinSettingMax];
  wlan_pin_setting(check, sizeof check);
  if (wlan_set_network(client, wlan_state.network_id, "ca_cert \"%s\"", check) != 0 ||
      client->ctrl_command("REASSOCIATE", 11) != 0) {
    printf("wlan: the supplicant refused the pin, it applies from the next start\n");
  }
  wlan_ctrl_close(client);
}

void pin(const char* hash) {
  if (params_set("eap_server_hash", hash, 0) != 0) {
    printf("wlan: the authentication server's certificate could not be pinned\n");
    return;
  }
  printf("wlan: authentication server pinned, its certificate has sha256 %s\n", hash);
  check_pin_now();
}

// Said once for each certificate seen: the supplicant tries again and again.
void refuse(const char* seen, const char* pinned) {
  wlan_state.server_refused = true;
  if (strcmp(wlan_state.refused_hash, seen) == 0) return;
  snprintf(wlan_state.refused_hash, sizeof wlan_state.refused_hash, "%s", seen);
  printf("wlan: authentication server refused: its certificate has sha256 %s, the pinned one %s\n", seen, pinned);
}

}  // namespace

// The subject before the hash is the server's own text and may hold
// anything, so the last hash field counts, and it must end the text or a
// field.
bool wlan_server_hash(const char* text, size_t length, char* out) {
  size_t lead = sizeof kServerDepth - 1;
  if (length < lead || memcmp(text, kServerDepth, lead) != 0) return false;
  const char* end = text + length;
  const char* field = nullptr;
  for (const char* p = text; (p = static_cast<const char*>(memmem(p, end - p, kHashField, sizeof kHashField - 1)));
       ++p) {
    field = p;
  }
  if (!field) return false;
  const char* hash = field + sizeof kHashField - 1;
  size_t digits = 0;
  while (hash + digits < end && isxdigit(static_cast<unsigned char>(hash[digits]))) ++digits;
  if (digits != kWlanHashText || (hash + digits < end && hash[digits] != ' ' && hash[digits] != '\n')) return false;
  for (size_t i = 0; i < digits; ++i) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(hash[i])));
  out[digits] = '\0';
  return true;
}

void wlan_server_certificate(const char* text, int length) {
  while (length > 0 && *text == ' ') ++text, --length;
  char seen[kWlanHashText + 1];
  if (!wlan_pins_server() || !wlan_server_hash(text, static_cast<size_t>(length), seen)) return;
  const char* pinned = param_values.eap_server_hash;
  if (!pinned || !*pinned) return pin(seen);
  if (strcasecmp(seen, pinned) != 0) return refuse(seen, pinned);
  wlan_state.server_refused = false;
  wlan_state.refused_hash[0] = '\0';
}
