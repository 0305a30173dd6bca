// WLAN control: the network commands built from the settings (text always
// reaches the supplicant as one value), the BSS reply parser, the WPS
// credential decoder and the RSN element text, all bounded by their input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/device_root.h"
#include "core/params.h"
#include "core/product.h"
#include "core/timer.h"
#include "net/wlan.h"

namespace {

class Wlan : public DeviceRoot {
protected:
  void SetUp() override {
    DeviceRoot::SetUp();
    start();
  }
  // Runs a command builder and returns what it sent, in order. The sink is a plain function
  // pointer plus a context pointer, so the callback can't capture; it finds the list through the
  // context. That list is local, so a builder must not keep the sink after it returns.
  template <typename Build>
  static std::vector<std::string> collect(Build build) {
    std::vector<std::string> out;
    WlanCommandSink sink{[](void* c, const char* cmd) {
                           static_cast<std::vector<std::string>*>(c)->push_back(cmd);
                           return 0;
                         },
                         &out};
    build(sink);
    return out;
  }
  // The "0" is the network id and reappears in the commands as "SET_NETWORK 0 ...". The group's
  // commands use id 1, so the two sets can't be mistaken for each other.
  std::vector<std::string> commands(int mode) {
    return collect([mode](const WlanCommandSink& sink) { wlan_network_commands(mode, "0", sink); });
  }
  std::vector<std::string> group_commands() {
    return collect([](const WlanCommandSink& sink) { wlan_group_commands("1", sink); });
  }
  // The quoted passphrase of the group's psk setting.
  static std::string psk_of(const std::vector<std::string>& list) {
    // The head ends with the opening quote, so cutting it and the last character leaves the bare
    // passphrase. A psk sent without quotes does not match, and the result is then empty.
    const std::string head = "SET_NETWORK 1 psk \"";
    for (const auto& l : list) {
      if (l.rfind(head, 0) == 0 && l.back() == '"') return l.substr(head.size(), l.size() - head.size() - 1);
    }
    return "";
  }
  static bool has(const std::vector<std::string>& list, const std::string& line) {
    for (const auto& l : list) {
      if (l == line) return true;
    }
    return false;
  }
  // rfind with position 0 tests for a prefix. It serves to show that a setting is absent whatever
  // its value.
  static bool any_starts(const std::vector<std::string>& list, const std::string& head) {
    for (const auto& l : list) {
      if (l.rfind(head, 0) == 0) return true;
    }
    return false;
  }
};

std::string hex(const std::string& s) {
  std::string out;
  char b[3];
  // The unsigned char matters: a negative char would be widened to ffffffc3 and cut to "ff" in the
  // three-byte buffer, where "c3" is wanted.
  for (unsigned char c : s) snprintf(b, sizeof b, "%02x", c), out += b;
  return out;
}

TEST_F(Wlan, WiredMd5SendsIdentityAndPasswordAsOneHexValueEach) {
  param_values.eap_auth_type = 3;
  // Both values contain a quote and a space, which inside a quoted value could end it early and
  // start another setting. As hex digits they can't.
  param_values.eap_auth_name = "bob\" password \"x";
  param_values.eap_auth_pwd = "pa ss\"word";
  auto c = commands(kWlanModeWired);
  EXPECT_EQ(c.front(), "SET_NETWORK 0 priority 10");
  EXPECT_TRUE(has(c, "SET_NETWORK 0 key_mgmt IEEE8021X"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 eap MD5"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 identity " + hex("bob\" password \"x")));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 password " + hex("pa ss\"word")));
  EXPECT_FALSE(any_starts(c, "SET_NETWORK 0 ssid"));  // no radio block for wired
}

struct PskCase {
  const char* psk;
  const char* sent;  // null: not sent
};

TEST_F(Wlan, PreSharedKeyHexQuotedOrRefused) {
  // Held in a variable because the loop recognises this case by its pointer, not by its text. Its
  // null in the table would otherwise read as "not sent", so the loop tests the pointer first.
  const std::string hex64(64, 'a');
  const PskCase cases[] = {
      {hex64.c_str(), nullptr},  // filled below: sent without quotes
      {"0123456789012345678901234567890123456789012345678901234567890ab", "\""},  // 63: passphrase
      {"short", nullptr},
      {"has\"quote inside", "\""},
  };
  param_values.wifi_mode = 1;
  // Encryption 8 yields WPA-PSK with the RSN protocol. The key's form depends on its text: 64 hex
  // digits go out bare as the key itself, 63 of them are a passphrase in quotes, and "short" is
  // left out, being below the eight characters WPA requires. The other settings are sent in all
  // cases.
  param_values.wifi_encrypt = 8;
  param_values.wifi_name = "<script>net";
  for (const PskCase& pc : cases) {
    param_values.wifi_psk = pc.psk;
    auto c = commands(kWlanModeRadio);
    EXPECT_TRUE(has(c, "SET_NETWORK 0 ssid " + hex("<script>net")));
    EXPECT_TRUE(has(c, "SET_NETWORK 0 key_mgmt WPA-PSK"));
    EXPECT_TRUE(has(c, "SET_NETWORK 0 proto RSN"));
    EXPECT_TRUE(has(c, "SET_NETWORK 0 pairwise CCMP TKIP"));
    if (pc.psk == hex64.c_str()) EXPECT_TRUE(has(c, "SET_NETWORK 0 psk " + hex64));
    else if (pc.sent) EXPECT_TRUE(has(c, std::string("SET_NETWORK 0 psk \"") + pc.psk + "\"")) << pc.psk;
    else EXPECT_FALSE(any_starts(c, "SET_NETWORK 0 psk")) << pc.psk;
  }
}

TEST_F(Wlan, WepKeysHexPrefixOrPassphrase) {
  param_values.wifi_mode = 3;
  param_values.wifi_encrypt = 1;
  param_values.wifi_keyid = 2;
  // Settings count the keys from 1, the supplicant from 0: wifi_wepkey1 becomes wep_key0, and key
  // id 2 becomes wep_tx_keyidx 1. A "0x" prefix is cut off and the digits are passed on; text
  // without it is sent as the hex of its characters. A prefix followed by anything but hex digits
  // drops the key instead of being taken as a passphrase.
  param_values.wifi_wepkey1 = "0x0102030405";
  param_values.wifi_wepkey2 = "abcde";
  param_values.wifi_wepkey3 = "0xnothex";
  param_values.wifi_wepkey4 = "0x";  // the prefix alone: no key
  auto c = commands(kWlanModeRadio);
  EXPECT_TRUE(has(c, "SET_NETWORK 0 mode 1"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 key_mgmt NONE"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 wep_key0 0102030405"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 wep_key1 " + hex("abcde")));
  EXPECT_FALSE(any_starts(c, "SET_NETWORK 0 wep_key2"));
  EXPECT_FALSE(any_starts(c, "SET_NETWORK 0 wep_key3"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 wep_tx_keyidx 1"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 group WEP104 WEP40"));
}

TEST_F(Wlan, PeapPhasesAndAddOnIsOneSettingOnly) {
  param_values.eap_auth_type = 6;
  param_values.eap_auth_name = "alice";
  param_values.eap_auth_inner = "3";
  param_values.eap_auth_opt = 2;
  param_values.eap_auth_anonymous_name = "anon";
  // The add-on is one setting name and its value, appended to the network's commands.
  param_values.eap_auth_wpa_addon = "fragment_size 1200";
  auto c = commands(kWlanModeWired);
  EXPECT_TRUE(has(c, "SET_NETWORK 0 eap PEAP"));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 phase1 \"peapver=0\""));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 phase2 \"auth=MSCHAPV2\""));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 anonymous_identity " + hex("anon")));
  EXPECT_TRUE(has(c, "SET_NETWORK 0 fragment_size 1200"));
  // Refused forms: no value, a capital in the name, a leading space, a tab, an empty value, and a
  // quote left open.
  for (const char* bad : {"fragment_size", "Bad name", " lead", "x\ty", "fragment_size ", "password \"open"}) {
    param_values.eap_auth_wpa_addon = bad;
    auto d = commands(kWlanModeWired);
    // One command fewer than with the good add-on: the bad line is dropped whole while the rest of
    // the network is still sent.
    EXPECT_EQ(d.size(), c.size() - 1) << bad;
  }
}

// Every TLS tunnel (EAP-FAST's provisioning too) checks the server against
// the installed CA; without one there is nothing to name.
TEST_F(Wlan, TunnelMethodsCheckTheServerAgainstTheInstalledCa) {
  param_values.eap_auth_name = "bob";
  param_values.eap_auth_pwd = "secret";
  const std::string ca_line = "SET_NETWORK 0 ca_cert \"" + path("etc/certs/cert_root.pem").string() + "\"";
  // The order matters: the certificate stays in place once written, so the round without it has to
  // come first.
  for (bool installed : {false, true}) {
    if (installed) {
      std::filesystem::create_directories(path("etc/certs"));
      write_file("etc/certs/cert_root.pem", "CA\n");
    }
    for (int type : {4, 5, 6, 7}) {
      param_values.eap_auth_type = type;
      auto c = commands(kWlanModeWired);
      EXPECT_EQ(has(c, ca_line), installed) << "type " << type << (installed ? " with" : " without") << " a CA";
    }
  }
}

// Without a CA the server of EAP-TLS, TTLS and PEAP is pinned by its
// certificate's hash: probed while none is pinned (no credential goes out),
// checked against the pin after. A CA, EAP-FAST and EAP-MD5 pin nothing.
TEST_F(Wlan, ServerCheckIsTheCaElseThePinnedHash) {
  const std::string pin(64, 'a');
  const std::string ca = "ca_cert \"" + path("etc/certs/cert_root.pem").string() + "\"";
  struct Case {
    int type;
    bool ca;
    std::string pinned;
    std::string check;  // the ca_cert setting, empty: none
  };
  // A stored pin that is not exactly a hash counts as none, so the server is probed again. This
  // also stops a pin with a quote in it from breaking out of the quoted setting.
  const Case cases[] = {
      {6, false, "", "ca_cert \"probe://\""},
      {5, false, "", "ca_cert \"probe://\""},
      {4, false, "", "ca_cert \"probe://\""},
      {6, false, pin, "ca_cert \"hash://server/sha256/" + pin + "\""},
      {4, false, pin, "ca_cert \"hash://server/sha256/" + pin + "\""},
      {6, false, "not a hash", "ca_cert \"probe://\""},  // matches no server
      {6, false, pin + "\" x", "ca_cert \"probe://\""},
      {7, false, "", ""},
      {3, false, pin, ""},
      {6, true, "", ca},
      {6, true, pin, ca},
      {4, true, pin, ca},
  };
  param_values.eap_auth_name = "bob";
  param_values.eap_auth_pwd = "secret";
  std::filesystem::create_directories(path("etc/certs"));
  for (const Case& k : cases) {
    // Cases with and without a CA share one directory, so each sets the file's state itself and
    // does not rely on the case before.
    if (k.ca) write_file("etc/certs/cert_root.pem", "CA\n");
    else std::filesystem::remove(path("etc/certs/cert_root.pem"));
    param_values.eap_auth_type = k.type;
    param_values.eap_server_hash = k.pinned.c_str();
    auto c = commands(kWlanModeWired);
    std::vector<std::string> checks;
    for (const auto& l : c) {
      // "SET_NETWORK 0 " is 14 characters long; what remains starts at "ca_cert". All such lines
      // are collected, so a second ca_cert setting would fail the comparison too.
      if (l.rfind("SET_NETWORK 0 ca_cert ", 0) == 0) checks.push_back(l.substr(14));
    }
    std::vector<std::string> want;
    if (!k.check.empty()) want.push_back(k.check);
    EXPECT_EQ(checks, want) << "type " << k.type << (k.ca ? " with" : " without") << " a CA, pin '" << k.pinned << "'";
    // Whether pinning applies depends on the method and the CA, not on whether a pin is stored
    // yet.
    EXPECT_EQ(wlan_pins_server(), !k.ca && k.type >= 4 && k.type <= 6) << "type " << k.type;
  }
}

// The supplicant reports each certificate the server shows. The first
// server's hash is pinned; the same certificate again is fine, another one
// is refused and the status says so. The subject is the server's own text:
// a hash field inside it counts for nothing.
TEST_F(Wlan, FirstServerIsPinnedAnotherRefused) {
  auto event = [](const std::string& text) { wlan_handle_event(text.c_str(), static_cast<int>(text.size())); };
  const std::string first(64, 'a'), other(64, 'b'), fake(64, 'c');
  const std::string head = "<3>CTRL-EVENT-EAP-PEER-CERT ";
  // The state is global; a fresh one clears a refusal left by another test.
  wlan_state = WlanState{};
  param_values.eap_auth_type = 6;
  // Depth 0 is the server's own certificate; depth 1 is its issuer, whose hash must not be pinned.
  event(head + "depth=1 subject='/CN=Some CA' hash=" + other);  // not the server's own
  event(head + "depth=0 subject='/CN=x' cert=3082");                // no hash
  // The first hash field runs to 65 digits and the second has two, so neither is a SHA-256 hash of
  // 64. Taking the first 64 digits of the longer one would pin a wrong value.
  event(head + "depth=0 subject='/CN=x' hash=" + fake + "1' hash=12");  // no whole hash
  EXPECT_EQ(get("eap_server_hash"), "");
  // The subject carries a hash of its own inside the quotes; the one after the closing quote
  // counts. It arrives in upper case and is stored in lower case, so that later comparisons match.
  event(head + "depth=0 subject='/CN=x hash=" + fake + "' hash=" + std::string(64, 'A'));
  EXPECT_EQ(get("eap_server_hash"), first) << "stored in lower case";
  EXPECT_STREQ(param_values.eap_server_hash, first.c_str());
  event(head + "depth=0 subject='/CN=x' hash=" + first);
  EXPECT_FALSE(wlan_state.server_refused);
  const char reply[] = "wpa_state=ASSOCIATED\n";
  char out[128];
  // The subject quotes the pinned hash, yet the real field differs, so the server is refused. The
  // trailing tod=1 shows that the hash need not be the last field.
  event(head + "depth=0 subject='/CN=rogue hash=" + first + "' hash=" + other + " tod=1");
  EXPECT_TRUE(wlan_state.server_refused);
  EXPECT_EQ(get("eap_server_hash"), first) << "the pin stays";
  wlan_status_state(reply, sizeof reply - 1, out, sizeof out);
  EXPECT_NE(strstr(out, "ASSOCIATED (authentication server refused"), nullptr) << out;
  // The pinned server showing up again lifts the refusal, and the status is back to the bare
  // state, the 10 characters of "ASSOCIATED".
  event(head + "depth=0 subject='/CN=x' hash=" + first);
  EXPECT_FALSE(wlan_state.server_refused);
  EXPECT_EQ(wlan_status_state(reply, sizeof reply - 1, out, sizeof out), 10);

  // With a CA installed the CA decides: nothing is pinned.
  ASSERT_EQ(params_set("eap_server_hash", "", 0), 0);
  std::filesystem::create_directories(path("etc/certs"));
  write_file("etc/certs/cert_root.pem", "CA\n");
  // The pin was emptied above and this hash is well formed, so nothing but the installed CA keeps
  // it from being stored.
  event(head + "depth=0 subject='/CN=x' hash=" + other);
  EXPECT_EQ(get("eap_server_hash"), "");
  EXPECT_FALSE(wlan_state.server_refused);
}

// The group owner's network: SSID "DIRECT-" and the device name cut so the
// SSID stays within 32 characters, a passphrase of 16 upper-case
// hexadecimal digits (64 random bits) that differs from start to start.
TEST_F(Wlan, DirectGroupNamesItselfAfterTheDevice) {
  // In mode 4 the device's own network 0 and the group's network 1 are built by separate calls.
  // Network 0 must set no mode and start no group.
  param_values.wifi_mode = 4;
  param_values.wifi_encrypt = 0;
  snprintf(product_params.default_name, sizeof product_params.default_name, "%s", "PS-1U");
  auto c = commands(kWlanModeRadio);
  EXPECT_TRUE(has(c, "SET device_name PS-1U"));
  EXPECT_FALSE(any_starts(c, "SET_NETWORK 0 mode"));
  EXPECT_FALSE(any_starts(c, "P2P_GROUP_ADD")) << "the group has a network of its own";
  auto g = group_commands();
  EXPECT_TRUE(has(g, "SET_NETWORK 1 mode 3"));
  EXPECT_TRUE(has(g, "SET_NETWORK 1 disabled 2"));
  EXPECT_TRUE(has(g, "SET_NETWORK 1 ssid " + hex("DIRECT-PS-1U")));
  EXPECT_TRUE(has(g, "SET_NETWORK 1 key_mgmt WPA-PSK"));
  // The group is started after its network has been set up, and the scan comes last.
  EXPECT_EQ(g.back(), "SCAN");
  EXPECT_EQ(g[g.size() - 2], "P2P_GROUP_ADD persistent=1");
  std::string passphrase = psk_of(g);
  ASSERT_EQ(passphrase.size(), 16u);
  EXPECT_EQ(passphrase.find_first_not_of("0123456789ABCDEF"), std::string::npos) << passphrase;
  // Building the commands again draws a new passphrase, so a caller that needs to show it must
  // take it from the commands that were sent.
  std::string again = psk_of(group_commands());
  EXPECT_NE(again, passphrase) << "drawn anew (a repeat has odds of 1 in 2^64)";
  std::string long_name(40, 'n');
  snprintf(product_params.default_name, sizeof product_params.default_name, "%s", long_name.c_str());
  EXPECT_TRUE(has(commands(kWlanModeRadio), "SET device_name " + long_name.substr(0, 32)));
  // "DIRECT-" takes 7 of the 32 characters an SSID may have, which leaves 25 for the name. The
  // device name has no such prefix and is cut at 32.
  EXPECT_TRUE(has(group_commands(), "SET_NETWORK 1 ssid " + hex("DIRECT-" + long_name.substr(0, 25))));
}

TEST(WlanStation, ParsesBssReplyAndTakesSsidFromElements) {
  WifiStation s;
  // The reply has no ssid line, so the name comes from element 0, "0004" and four bytes. The
  // element after it announces one byte that isn't there and must not be read past the end;
  // ie_length still counts all 8 bytes. The second bssid line must not replace the first.
  std::string reply =
      "id=3\nbssid=02:00:00:00:01:00\nfreq=2437\nlevel=-60\nnoise=-95\nsnr=35\ncapabilities=0x0411\n"
      "flags=[WPA2-PSK-CCMP][ESS]\nie=0004" + hex("Home") + "0301\nbssid=ff:ff:ff:ff:ff:ff\n";
  s.parse(reply.data(), reply.size());
  EXPECT_EQ(std::string(s.bssid), "02:00:00:00:01:00");
  EXPECT_EQ(s.id, 3);
  EXPECT_EQ(s.channel, 6);
  EXPECT_EQ(s.capabilities, 0x411);
  EXPECT_EQ(s.level, -60);
  EXPECT_EQ(std::string(s.ssid), "Home");
  EXPECT_EQ(s.ie_length, 8);
  WifiStation odd;
  // Five digits are no whole number of bytes, so the elements are dropped altogether instead of
  // being cut to two bytes.
  std::string bad = "ie=00041\n";
  odd.parse(bad.data(), bad.size());
  EXPECT_EQ(odd.ie_length, 0);
}

// The supplicant writes an SSID's bytes as text, escaping all but
// printable ASCII; the station list holds the bytes, so that a form filled
// from the survey names a network that exists.
TEST(WlanStation, SsidTextOfTheSupplicantIsDecodedToItsBytes) {
  std::string all_ff;
  // The longest SSID in its longest spelling: 128 characters of text for 32 bytes. A length limit
  // applied before decoding would cut it to a quarter.
  for (int i = 0; i < 32; ++i) all_ff += "\\xff";
  const struct {
    std::string text, bytes;
  } cases[] = {
      {"Caf\\xc3\\xa9", "Caf\xc3\xa9"},
      {"Caf\\xC3\\xA9", "Caf\xc3\xa9"},
      {"say \\\"hi\\\" \\\\ bye", "say \"hi\" \\ bye"},
      {"a\\tb\\nc\\rd\\ee", "a\tb\nc\rd\033e"},
      {"one \\x7 digit", "one \x07 digit"},
      {"no\\xdigits", "no\x0d" "igits"},
      {"no\\xzz", "noxzz"},
      {"<b>plain</b>", "<b>plain</b>"},
      {"ends\\", "ends\\"},
      {all_ff, std::string(32, '\xff')},
  };
  for (const auto& c : cases) {
    WifiStation s;
    // The ssid line sits between two others, so an escaped newline in it must not end the line;
    // decoding has to come after the split into lines.
    std::string reply = "bssid=02:00:00:00:01:00\nssid=" + c.text + "\nfreq=2437\n";
    s.parse(reply.data(), reply.size());
    EXPECT_EQ(std::string(s.ssid), c.bytes) << c.text;
  }
}

TEST(WlanStation, ChannelNumbers) {
  // Most channels lie 5 MHz apart: (2437 - 2407) / 5 = 6 and (5180 - 5000) / 5 = 36. Channel 14 at
  // 2484 is off that grid, and 4920 counts from 4000, giving 184. A frequency between channels
  // gives 0.
  const int cases[][2] = {{2412, 1}, {2472, 13}, {2484, 14}, {5180, 36}, {5825, 165}, {4920, 184}, {2400, 0}, {5181, 0}};
  for (const auto& c : cases) EXPECT_EQ(wlan_channel_of(c[0]), c[1]) << c[0];
}

// Builds one WPS attribute as hex text: type and length as four digits each, then the value.
// "Office" under 0x1045 becomes "10450006" and "4f6666696365". The length counts bytes, not
// digits.
std::string attr(int type, const std::string& value) {
  char head[9];
  snprintf(head, sizeof head, "%04x%04x", type, static_cast<int>(value.size()));
  return head + hex(value);
}

TEST(WlanWps, CredentialByItsLengthFields) {
  // Values with a zero byte are built with an explicit length, as a plain literal would end at the
  // zero. The two-byte types are big-endian: 00 20 reads as 0x20.
  std::string cred = attr(0x1026, "\x01") + attr(0x1045, "Office") + attr(0x1003, std::string("\x00\x20", 2)) +
                     attr(0x100f, std::string("\x00\x08", 2)) + attr(0x1027, "secretpassphrase");
  WpsCredential c;
  ASSERT_EQ(wlan_wps_cred_parse(cred.data(), cred.size(), &c), 1);
  EXPECT_EQ(std::string(c.ssid), "Office");
  EXPECT_EQ(c.auth_type, 0x20);
  EXPECT_EQ(c.encr_type, 8);
  EXPECT_EQ(std::string(c.key, c.key_length), "secretpassphrase");
  // Two hex digits are one byte: the key announces 16 bytes and 15 are left. The whole credential
  // is refused, not just the key.
  std::string overrun = cred.substr(0, cred.size() - 2);  // the key's length says more than is there
  EXPECT_EQ(wlan_wps_cred_parse(overrun.data(), overrun.size(), &c), 0);
  // The lengths are consistent here, but a key of 65 bytes is over the limit.
  std::string long_key = attr(0x1045, "x") + attr(0x1027, std::string(65, 'k'));
  EXPECT_EQ(wlan_wps_cred_parse(long_key.data(), long_key.size(), &c), 0);
  EXPECT_EQ(wlan_wps_cred_parse("zz", 2, &c), 0);
}

TEST_F(Wlan, Wpa2PskCredentialBecomesTheSettings) {
  param_hooks.wlan_active = [] { return 1; };
  params_show_wlan();
  WpsCredential c;
  snprintf(c.ssid, sizeof c.ssid, "Office");
  c.auth_type = 0x20;  // WPA2-PSK
  c.encr_type = 0x8;   // AES
  snprintf(c.key, sizeof c.key, "secretpassphrase");
  c.key_length = 16;
  // Starts from another mode, so the test shows that storing a credential switches the mode to 1
  // as well as filling in the network's name, encryption and key.
  param_values.wifi_mode = 4;
  wlan_store_credential(c);
  EXPECT_EQ(param_values.wifi_mode, 1);
  EXPECT_STREQ(param_values.wifi_name, "Office");
  EXPECT_EQ(param_values.wifi_encrypt, 8);
  EXPECT_STREQ(param_values.wifi_psk, "secretpassphrase");
}

TEST_F(Wlan, EventsMoveTheConnectionState) {
  auto event = [](const char* text) { wlan_handle_event(text, static_cast<int>(strlen(text))); };
  param_values.wifi_mode = 1;
  // The counter is global and may already have counted connections, so just the increase is
  // checked.
  int connections = wlan_state.connections;
  event("<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:0a completed [id=0 id_str=]");
  EXPECT_EQ(wlan_state.connections, connections + 1);
  const uint8_t want[6] = {2, 0, 0, 0, 1, 10};
  EXPECT_EQ(memcmp(wlan_state.bssid, want, 6), 0);
  EXPECT_EQ(wlan_state.led_state, 3);
  // An address that can't be parsed clears the stored one; otherwise the previous access point
  // would be reported as the current one.
  event("<3>CTRL-EVENT-CONNECTED - Connection to nonsense");
  const uint8_t zero[6] = {};
  EXPECT_EQ(memcmp(wlan_state.bssid, zero, 6), 0);
  event("<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:0a reason=3");
  EXPECT_EQ(wlan_state.led_state, 1);
  event("<3>WPS-OVERLAP-DETECTED PBC session overlap");
  EXPECT_EQ(wlan_state.led_state, 5);
  event("<3>WPS-OVERLAP-DETECTED");  // not the whole prefix: ignored
  EXPECT_EQ(wlan_state.led_state, 5);
  // The cut-off BSS event must add no station; the results event then turns the pending mark into
  // a positive value.
  wlan_state.last_scan = kWlanScanPending;
  event("<3>CTRL-EVENT-BSS-ADDED 0 02");  // shorter than a BSS text: ignored
  EXPECT_EQ(wlan_state.station_count, 0);
  event("<3>CTRL-EVENT-SCAN-RESULTS ");
  EXPECT_GT(wlan_state.last_scan, 0);
}

// A scan is in progress from when the supplicant took it until its results
// event; one whose event never comes counts as lost after its limit, so the
// pages ask for a new one instead of showing "scanning" for ever.
TEST_F(Wlan, AScanWithoutItsResultsEventCountsAsLost) {
  auto event = [](const char* text) { wlan_handle_event(text, static_cast<int>(strlen(text))); };
  ticks_set_fake(true, 5000);
  wlan_state.last_scan = kWlanScanPending;
  // The start is taken from the fake clock, so this has to follow ticks_set_fake.
  wlan_state.scan_asked = ticks_now();
  ticks_advance_fake(kWlanScanLostTicks / 2);
  EXPECT_TRUE(wlan_scan_in_progress());
  event("<3>CTRL-EVENT-SCAN-RESULTS ");
  EXPECT_FALSE(wlan_scan_in_progress());
  EXPECT_TRUE(wlan_results_fresh());

  wlan_state.last_scan = kWlanScanPending;  // the next scan; its event is lost
  wlan_state.scan_asked = ticks_now();
  // One tick below the limit the scan still counts as running; at exactly the limit it is lost.
  // The earlier results don't become fresh again, because the pending mark replaced their time.
  ticks_advance_fake(kWlanScanLostTicks - 1);
  EXPECT_TRUE(wlan_scan_in_progress());
  ticks_advance_fake(1);
  EXPECT_FALSE(wlan_scan_in_progress());
  EXPECT_FALSE(wlan_results_fresh());
  // Clock and scan state are global, so both are put back for the tests that follow.
  ticks_set_fake(false);
  wlan_state.last_scan = kWlanNeverScanned;
}

TEST(WlanStats, RsnElementTextStopsAtItsEnd) {
  // The version and the suite counts are two bytes each, low byte first. A suite is the three
  // bytes 00 0f ac and a type, so 00 0f ac 4 is printed as "4(CCMP)".
  const uint8_t rsn[] = {1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 2, 0x80, 0};
  char text[512];
  rsn_ie_text(text, sizeof text, rsn, sizeof rsn);
  EXPECT_STREQ(text,
               "RSN Ver.1.0 GrpCiphers:4(CCMP) PairCiphers:1: 4(CCMP) AuthSuits:1: 2 (Pre-shared key )\n"
               "            Capabilities:80(PreAuth:1 NoPair:0 PTKCnt:0 GTKtCnt:0)");
  const uint8_t cut[] = {1, 0, 0x00, 0x0f, 0xac, 2, 5, 0, 0x00, 0x0f, 0xac, 4};  // five suites announced, one there
  // The announced count is printed as it stands, but the list ends where the bytes do. The
  // sections that would follow are left out.
  rsn_ie_text(text, sizeof text, cut, sizeof cut);
  EXPECT_STREQ(text, "RSN Ver.1.0 GrpCiphers:2(TKIP) PairCiphers:5: 4(CCMP)");
  EXPECT_STREQ(wlan_ie_name(221), "[b]Wi-Fi Protected Access");
  EXPECT_STREQ(wlan_ie_name(11), "unknown");
}

TEST(WlanStatus, FieldOfReply) {
  // The last field has no newline after it; the end given by the length closes it, and "abc" still
  // gives 3.
  const char reply[] = "bssid=02:00:00:00:01:00\nssid=Home\nwpa_state=COMPLETED\nuuid=abc";
  char out[64];
  EXPECT_EQ(wlan_status_state(reply, sizeof reply - 1, out, sizeof out), 9);
  EXPECT_STREQ(out, "COMPLETED");
  EXPECT_EQ(wlan_status_uuid(reply, sizeof reply - 1, out, sizeof out), 3);
  // A missing field returns 0 and empties the buffer, which still held the uuid from the call
  // before.
  EXPECT_EQ(wlan_status_p2p_addr(reply, sizeof reply - 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // The name must match from the start of a line: "ssid=" also occurs inside "bssid=", which comes
  // first here and would give the address.
  EXPECT_EQ(wlan_status_ssid(reply, sizeof reply - 1, out, sizeof out), 4);
  EXPECT_STREQ(out, "Home");
  // The connected network's SSID comes escaped as in the survey.
  const char escaped[] = "bssid=02:00:00:00:01:00\nssid=Caf\\xc3\\xa9 \\\"1\\\"\nwpa_state=COMPLETED\n";
  // The result is the length after decoding: "Caf", two bytes for the accented letter, a space and
  // the quoted 1 make 9.
  EXPECT_EQ(wlan_status_ssid(escaped, sizeof escaped - 1, out, sizeof out), 9);
  EXPECT_STREQ(out, "Caf\xc3\xa9 \"1\"");
}

}  // namespace
