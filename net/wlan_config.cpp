// The one network the daemon gives the supplicant, built from the WLAN and
// EAP settings. Text settings travel as hexadecimal digits (the supplicant
// reads an unquoted string value as hex), so no SSID, identity or key can
// end a quoted value early or add a setting of its own; a passphrase, which
// has no hex form, is sent only when it is printable ASCII of legal length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "core/product.h"
#include "net/socket.h"
#include "net/wlan.h"
#include "platform/paths.h"

namespace {

constexpr int kEapNone = 2;  // eap_auth_type 1 and 2
constexpr int kEapMd5 = 3;
constexpr int kEapTls = 4;
constexpr int kEapFast = 7;
constexpr int kPskHexLength = 64;
constexpr int kPassphraseMin = 8;
constexpr int kPassphraseMax = 63;
constexpr int kHexTextMax = 2 * 128;
constexpr int kCommonNameMax = 64;
constexpr int kDeviceNameMax = 32;  // the supplicant's limit for device_name
constexpr char kGroupSsidPrefix[] = "DIRECT-";
constexpr int kGroupNameMax = 25;  // an SSID of 32 after the prefix
// 64 random bits: one captured handshake cannot be tried through offline.
constexpr int kGroupPassphraseBytes = 8;
constexpr char kCaFile[] = "/etc/certs/cert_root.pem";
constexpr char kProbeServer[] = "probe://";
constexpr char kPinnedServer[] = "hash://server/sha256/";
constexpr char kCertFile[] = "/etc/certs/cert_srv.pem";
constexpr char kKeyFile[] = "/etc/certs/cert_pkey.pem";
constexpr char kPacFile[] = "/var/cert_pac";

const char* const kPhase1[] = {nullptr, "peaplabel=0", "peaplabel=1", "peapver=0", "peapver=1",
                               "fast_provisioning=2"};
const char* const kPhase2[] = {nullptr, "auth=MSCHAP", "auth=MSCHAPV2", "auth=PAP", "autheap=MD5",
                               "autheap=TLS"};
const char* const kEapMethod[] = {nullptr, nullptr, nullptr, "MD5", "TLS", "TTLS", "PEAP", "FAST"};

struct Builder {
  const WlanCommandSink& sink;
  const char* id;

  void command(const char* text) const { sink.send(sink.context, text); }
  __attribute__((format(printf, 2, 3))) void set(const char* format, ...) const {
    char line[kWlanCommandMax + 1];
    va_list args;
    va_start(args, format);
    int n = wlan_format_setting(line, id, format, args);
    va_end(args);
    if (n > 0) command(line);
  }
  // name followed by text as hexadecimal digits (empty text: nothing).
  void set_hex(const char* name, const char* text) const {
    size_t len = text ? strlen(text) : 0;
    if (len == 0) return;
    if (len * 2 > kHexTextMax) {
      printf("wlan: %s too long, not set\n", name);
      return;
    }
    char hex[kHexTextMax + 1];
    for (size_t i = 0; i < len; ++i) snprintf(hex + 2 * i, 3, "%02x", static_cast<uint8_t>(text[i]));
    set("%s %s", name, hex);
  }
  // A file setting, quoted: our own platform path, never outside text.
  void set_file(const char* name, const char* path) const { set("%s \"%s\"", name, PlatformPath(path).c_str()); }
};

bool all_hex(const char* text, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool printable_ascii(const char* text) {
  for (; *text; ++text) {
    if (*text < 0x20 || *text > 0x7e) return false;
  }
  return true;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(PlatformPath(path), &st) == 0;
}

bool is_wpa(int encrypt) { return encrypt >= 3 && encrypt <= 9; }
bool is_wep(int encrypt) { return encrypt == 1 || encrypt == 2; }

void key_management(const Builder& b, int encrypt) {
  if (param_values.eap_auth_type > kEapNone) {
    if (is_wpa(encrypt)) return b.set("key_mgmt WPA-EAP");
    b.set("key_mgmt IEEE8021X");
    b.set("eapol_flags %d", is_wep(encrypt) ? 3 : 0);
    return;
  }
  b.set(is_wpa(encrypt) ? "key_mgmt WPA-PSK" : "key_mgmt NONE");
}

// Every WLAN mode but infrastructure (1) and ad-hoc (3) is a group owner.
bool direct_mode(int mode) {
  return mode == kWlanModeRadio && param_values.wifi_mode != 1 && param_values.wifi_mode != 3;
}

// The Wi-Fi Direct device the group owner announces itself as.
void direct_device(const Builder& b) {
  char line[kWlanCommandMax];
  snprintf(line, sizeof line, "SET device_name %.*s", kDeviceNameMax, product_params.default_name);
  b.command(line);
  b.command("SET device_type 1-0050F204-1");
}

void radio_mode(const Builder& b) {
  if (param_values.wifi_mode == 3) return b.set("mode 1");
  if (param_values.wifi_mode == 1) return b.set("mode 0");
  direct_device(b);
}

void wep_keys(const Builder& b) {
  const char* keys[] = {param_values.wifi_wepkey1, param_values.wifi_wepkey2, param_values.wifi_wepkey3,
                        param_values.wifi_wepkey4};
  for (int i = 0; i < 4; ++i) {
    const char* key = keys[i];
    if (!key || !*key) continue;
    char name[16];
    snprintf(name, sizeof name, "wep_key%d", i);
    if (key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
      size_t digits = strlen(key + 2);
      if (digits > 0 && all_hex(key + 2, digits)) b.set("%s %s", name, key + 2);
      else printf("wlan: %s is not hexadecimal, not set\n", name);
    } else {
      b.set_hex(name, key);
    }
  }
  b.set("wep_tx_keyidx %d", param_values.wifi_keyid - 1);
  b.set("priority 5");
}

void ciphers(const Builder& b, int e) {
  if (e >= 7) b.set("group CCMP TKIP"), b.set("pairwise CCMP TKIP");
  else if (e == 3 || e == 5) b.set("group TKIP"), b.set("pairwise TKIP");
  else if (e == 4 || e == 6) b.set("group CCMP"), b.set("pairwise CCMP");
  else if (e == 1) b.set("group WEP104 WEP40");
  else if (e == 2) b.set("auth_alg SHARED");
  if (e == 9) b.set("proto RSN WPA");
  else if (e == 3 || e == 4 || e == 7) b.set("proto WPA");
  else if (e == 5 || e == 6 || e == 8) b.set("proto RSN");
}

void pre_shared_key(const Builder& b) {
  const char* psk = param_values.wifi_psk;
  if (!psk || !*psk) return;
  size_t len = strlen(psk);
  if (len == kPskHexLength && all_hex(psk, len)) return b.set("psk %s", psk);
  // The supplicant takes everything up to the last quote: a passphrase
  // holding quotes still arrives whole.
  if (len >= kPassphraseMin && len <= kPassphraseMax && printable_ascii(psk)) return b.set("psk \"%s\"", psk);
  printf("wlan: the pre-shared key is not a valid passphrase, not set\n");
}

void radio_block(const Builder& b) {
  int e = param_values.wifi_encrypt;
  key_management(b, e);
  b.set_hex("ssid", param_values.wifi_name);
  b.set("scan_ssid 1");
  radio_mode(b);
  if (is_wep(e)) wep_keys(b);
  ciphers(b, e);
  if (is_wpa(e)) pre_shared_key(b);
}

// The device certificate's common name, for the EAP-TLS identity.
bool certificate_name(char* out, size_t size) {
  FILE* f = fopen(PlatformPath(kCertFile), "r");
  if (!f) return false;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!cert) return false;
  int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, out, static_cast<int>(size));
  X509_free(cert);
  return n > 0;
}

// The installed CA checks the server of every TLS tunnel, EAP-FAST's
// authenticated provisioning too: unchecked, any server could take the
// inner password. Without a CA the outer server is pinned instead.
void certificates(const Builder& b, int type, bool second) {
  if (file_exists(kCaFile)) {
    b.set_file(second ? "ca_cert2" : "ca_cert", kCaFile);
  } else if (!second && wlan_pins_server()) {
    char check[kWlanPinSettingMax];
    wlan_pin_setting(check, sizeof check);
    b.set("ca_cert \"%s\"", check);
  }
  if (type != kEapTls && !second) return;
  b.set_file(second ? "client_cert2" : "client_cert", kCertFile);
  b.set_file(second ? "private_key2" : "private_key", kKeyFile);
}

void tunnel_methods(const Builder& b, int type) {
  char name[kCommonNameMax + 1];
  if (type == kEapTls && certificate_name(name, sizeof name)) b.set_hex("identity", name);
  else b.set_hex("identity", param_values.eap_auth_name);
  b.set_hex("password", param_values.eap_auth_pwd);
  certificates(b, type, false);
  if (param_values.eap_auth_opt == 5) certificates(b, type, true);
}

void phases(const Builder& b) {
  int inner = param_values.eap_auth_inner ? atoi(param_values.eap_auth_inner) : 0;
  int opt = param_values.eap_auth_opt;
  if (inner >= 1 && inner <= 5) b.set("phase1 \"%s\"", kPhase1[inner]);
  if (opt >= 1 && opt <= 5) b.set("phase2 \"%s\"", kPhase2[opt]);
}

// A value the supplicant reads as one: not empty, and a quoted one closed
// at its end (nothing may follow the closing quote).
bool one_value(const char* value) {
  size_t n = strlen(value);
  if (n == 0) return false;
  return value[0] != '"' || (n >= 2 && value[n - 1] == '"');
}

// The add-on is one more setting "name value": a plain name, then text.
void addon(const Builder& b) {
  const char* text = param_values.eap_auth_wpa_addon;
  if (!text || !*text) return;
  const char* p = text;
  while (islower(static_cast<unsigned char>(*p)) || isdigit(static_cast<unsigned char>(*p)) || *p == '_') ++p;
  if (p == text || *p != ' ' || !printable_ascii(p) || !one_value(p + 1)) {
    printf("wlan: the WPA add-on is not one setting, not set\n");
    return;
  }
  b.set("%s", text);
}

void eap_block(const Builder& b, int mode) {
  int type = param_values.eap_auth_type;
  if (type < kEapMd5 || type > kEapFast) return;
  if (type == kEapMd5) {
    b.set(mode == kWlanModeWired ? "eap MD5" : "eap MD5 LEAP");
    b.set_hex("identity", param_values.eap_auth_name);
    b.set_hex("password", param_values.eap_auth_pwd);
  } else {
    b.set("eap %s", kEapMethod[type]);
    if (type == kEapFast) b.set_file("pac_file", kPacFile);
    tunnel_methods(b, type);
  }
  phases(b);
  b.set_hex("anonymous_identity", param_values.eap_auth_anonymous_name);
  addon(b);
}

}  // namespace

void wlan_group_commands(const char* group_id, const WlanCommandSink& sink) {
  Builder b{sink, group_id};
  uint8_t r[kGroupPassphraseBytes];
  if (RAND_bytes(r, sizeof r) != 1) {
    printf("wlan: no random bytes for the group passphrase, no Wi-Fi Direct group\n");
    return;
  }
  char ssid[sizeof kGroupSsidPrefix + kGroupNameMax];
  snprintf(ssid, sizeof ssid, "%s%.*s", kGroupSsidPrefix, kGroupNameMax, product_params.default_name);
  b.set("mode 3");
  b.set("disabled 2");  // a persistent group: the supplicant starts it with this SSID and passphrase
  b.set_hex("ssid", ssid);
  b.set("key_mgmt WPA-PSK");
  b.set("proto RSN");
  b.set("pairwise CCMP");
  char passphrase[2 * kGroupPassphraseBytes + 1];
  for (int i = 0; i < kGroupPassphraseBytes; ++i) snprintf(passphrase + 2 * i, 3, "%02X", r[i]);
  b.set("psk \"%s\"", passphrase);
  OPENSSL_cleanse(passphrase, sizeof passphrase);
  OPENSSL_cleanse(r, sizeof r);
  char line[kWlanCommandMax];
  snprintf(line, sizeof line, "P2P_GROUP_ADD persistent=%s", group_id);
  b.command(line);
  b.command("SCAN");
}

bool wlan_pins_server() {
  int type = param_values.eap_auth_type;
  return type >= kEapTls && type < kEapFast && !file_exists(kCaFile);
}

// A pin that is no SHA-256 hash matches no certificate: the server is only
// probed, and refused, until it is cleared or corrected.
void wlan_pin_setting(char* out, size_t size) {
  const char* pin = param_values.eap_server_hash;
  size_t n = pin ? strlen(pin) : 0;
  if (n == kWlanHashText && all_hex(pin, n)) {
    snprintf(out, size, "%s%s", kPinnedServer, pin);
    return;
  }
  if (n) printf("wlan: eap_server_hash is not a SHA-256 hash, no authentication server is accepted\n");
  snprintf(out, size, "%s", kProbeServer);
}

void wlan_network_commands(int mode, const char* network_id, const WlanCommandSink& sink) {
  Builder b{sink, network_id};
  b.set("priority 10");
  if (mode == kWlanModeRadio) radio_block(b);
  else if (mode == kWlanModeWired) b.set("key_mgmt IEEE8021X");
  eap_block(b, mode);
  if (param_values.wifi_roaming) {
    b.set("bgscan \"simple:%d:-%d:%d\"", param_values.wifi_roamivalshort, param_values.wifi_roamthold,
          param_values.wifi_roamivallong);
  }
}

namespace {

int send_to_client(void* context, const char* command) {
  return static_cast<Socket*>(context)->ctrl_command(command, static_cast<int>(strlen(command)));
}

// The supplicant writes the provisioned EAP-FAST credential over the PAC
// file and keeps its mode: a private file is there before it.
void private_pac_file() {
  int fd = open(PlatformPath(kPacFile), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  close(fd);
}

// A new network of the supplicant: its id into id, false when none.
bool add_network(Socket* client, char* id, int size) {
  int n = client->ctrl_request("ADD_NETWORK", 11, id, size - 1);
  if (n <= 0) return false;
  id[n] = '\0';
  id[strcspn(id, "\r\n")] = '\0';
  return true;
}

}  // namespace

int wlan_configure(int mode, const char*) {
  Socket* client = wlan_ctrl_open(wlan_state.if_name);
  if (!client) return 0;
  if (param_values.eap_auth_type == kEapFast) private_pac_file();
  char id[kWlanNetworkIdMax + 1];
  if (!add_network(client, id, sizeof id)) {
    wlan_ctrl_close(client);
    return 0;
  }
  snprintf(wlan_state.network_id, sizeof wlan_state.network_id, "%s", id);
  WlanCommandSink sink{send_to_client, client};
  wlan_network_commands(mode, id, sink);
  char line[kWlanCommandMax];
  snprintf(line, sizeof line, "ENABLE_NETWORK %s", id);
  send_to_client(client, line);
  int r = send_to_client(client, mode == kWlanModeWired ? "AP_SCAN 0" : "AP_SCAN 1");
  if (direct_mode(mode) && add_network(client, id, sizeof id)) wlan_group_commands(id, sink);
  wlan_ctrl_close(client);
  return r == 0 ? 1 : 0;
}
