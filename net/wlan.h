// WLAN association, WPS and wired 802.1X through the supplicant program,
// which the supplicant thread runs and which is reached only through its
// control sockets: the client, the configuration of the one network, the
// event monitor with the surveyed-station list, WPS and the status texts.
#pragma once
#include <pthread.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"

class Socket;

constexpr int kWlanIfNameMax = 63;
constexpr int kWlanConnectAttempts = 15;
constexpr Ticks kWlanConnectWait = 50;
constexpr Ticks kWlanReplyTimeout = 400;
constexpr Ticks kWlanLockRetry = 25;
constexpr Ticks kWlanFreshTicks = 1500;  // scan results younger than this are fresh
constexpr Ticks kWlanScanWaitStep = 100;
// A page waits this long at most for the results of the scan it asked for.
constexpr Ticks kWlanScanWaitLimit = 1000;
constexpr int kWlanQuerySize = 4096;
constexpr int kWlanCommandMax = 256;
constexpr int kWlanEventMax = 1023;
constexpr int kWlanMonitorStack = 8192;
constexpr int kWlanWpsStack = 2048;
constexpr int kWlanSsidMax = 64;
constexpr int kWlanSsidTextMax = 4 * 32;  // 32 bytes, each escaped as \xHH
constexpr int kWlanBssidText = 18;
constexpr int kWlanFlagsMax = 128;
constexpr int kWlanIeMax = 1024;
constexpr int kWlanHashText = 64;  // a SHA-256 hash in hexadecimal digits
constexpr int kWlanPinSettingMax = 32 + kWlanHashText;
constexpr int kWlanNetworkIdMax = 15;
constexpr int64_t kWlanNeverScanned = -1;
constexpr int64_t kWlanScanPending = 0;
// A scan whose results event has not come by then counts as lost (the
// supplicant may drop the event, or send it before the monitor listens), so
// a page asks again instead of waiting for it for ever.
constexpr Ticks kWlanScanLostTicks = 10 * kTicksPerSecond;

// Start-record modes of the supplicant.
constexpr int kWlanModeWired = 0;
constexpr int kWlanModeRadio = 1;
// The WLAN state (and its LED pattern) while associated.
constexpr int kWlanConnected = 3;

// One surveyed BSS, in order of arrival.
struct WifiStation {
  WifiStation* next = nullptr;
  int id = 0;
  char bssid[kWlanBssidText] = {};
  int frequency = 0;
  int channel = 0;
  int capabilities = 0;
  int noise = 0;
  int level = 0;
  int snr = 0;
  char flags[kWlanFlagsMax] = {};
  char ssid[kWlanSsidMax + 1] = {};
  int ie_length = 0;
  uint8_t ie[kWlanIeMax + 2] = {};

  // Fill from a BSS reply (key=value lines).
  void parse(const char* reply, size_t length);
  void parse_line(const char* line, size_t length);
};

// A WPS credential as the supplicant hands it over (its attributes).
struct WpsCredential {
  char ssid[33] = {};
  int ssid_length = 0;
  uint16_t auth_type = 0;
  uint16_t encr_type = 0;
  uint8_t key_index = 0;
  char key[65] = {};
  int key_length = 0;
};

// The shared WLAN state; the station list only under wlan_lock.
struct WlanState {
  uint8_t bssid[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  int connections = 0;
  bool wps_running = false;
  bool wps_task_running = false;
  int led_state = 0;
  WpsCredential saved_cred;
  int64_t last_scan = kWlanNeverScanned;
  Ticks scan_asked = 0;  // when the pending scan was asked for
  WifiStation* stations = nullptr;
  int station_count = 0;
  char if_name[kWlanIfNameMax + 1] = {};
  int mode = kWlanModeWired;
  char network_id[kWlanNetworkIdMax + 1] = {};  // the one network configured
  // The authentication server showed a certificate other than the pinned
  // one (its hash, logged once) and was refused.
  bool server_refused = false;
  char refused_hash[kWlanHashText + 1] = {};
};
extern WlanState wlan_state;

// Supplicant thread.
void wlan_start(const char* if_name, int mode);
// Whether an interface of that name exists (the WLAN adapter's test).
bool wlan_interface_present(const char* if_name);
// Asks the supplicant to end, then stops and joins its thread (shutdown).
void wlan_stop();

// Control client: null when the supplicant does not answer in time.
Socket* wlan_ctrl_open(const char* if_name);
void wlan_ctrl_close(Socket* client);
// "SET_NETWORK id " and the formatted setting into line (kWlanCommandMax + 1
// bytes): its length, 0 when it would not fit whole.
int wlan_format_setting(char* line, const char* network_id, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int wlan_set_network(Socket* client, const char* network_id, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The reply to request (NUL-terminated) in out, which the caller releases;
// empty without a client.
int wlan_ctrl_query(const char* request, IoBuffer* out);
int wlan_status(IoBuffer* out);
int wlan_scan();
int wlan_terminate();
int wlan_lock(const char* caller, int may_wait);
void wlan_unlock(const char* caller);

// Configuration of the one network (monitor task).
int wlan_configure(int mode, const char* if_name);
// Sends one supplicant command (a network setting is "SET_NETWORK id ...");
// 0 when accepted.
struct WlanCommandSink {
  int (*send)(void* context, const char* command) = nullptr;
  void* context = nullptr;
};
// Every command that configures network id for this mode from the
// parameters, ending before ENABLE_NETWORK. Settings whose text the
// supplicant could not take safely are left out with a notice.
void wlan_network_commands(int mode, const char* network_id, const WlanCommandSink& sink);
// The Wi-Fi Direct group owner's persistent network group_id: SSID
// "DIRECT-" and the device name, a passphrase of 16 upper-case hexadecimal
// digits drawn anew at every start; then the group is started on it.
void wlan_group_commands(const char* group_id, const WlanCommandSink& sink);

// Trust on first use of the authentication server. Without an installed CA
// the server of EAP-TLS, TTLS and PEAP is checked by the SHA-256 hash of its
// certificate, pinned in eap_server_hash: while none is pinned the
// supplicant only probes the server (it stops before any credential is sent)
// and the hash it reports is pinned; from then on a server showing another
// certificate is refused. Clearing the pin, or installing a CA, lets a new
// server in.
bool wlan_pins_server();
// The supplicant's ca_cert value for the pin (unquoted): a check of the
// pinned hash, or a probe while none is pinned.
void wlan_pin_setting(char* out, size_t size);
// A certificate the server showed: the text of a CTRL-EVENT-EAP-PEER-CERT
// event after its prefix ("depth=0 subject='...' hash=...").
void wlan_server_certificate(const char* text, int length);
// The hash of the server's own certificate (depth 0) in such a text, in
// lower case into out (kWlanHashText + 1 bytes); false when it holds none.
bool wlan_server_hash(const char* text, size_t length, char* out);

void wlan_monitor_task(intptr_t mode, intptr_t if_name);
void wlan_wps_task(intptr_t if_name, intptr_t);
int wlan_led_state(int state);
// One event text from the supplicant.
void wlan_handle_event(const char* text, int length);
// Credential attributes written as hexadecimal digits: 1 when they hold an
// SSID and fit.
int wlan_wps_cred_parse(const char* hex, size_t length, WpsCredential* out);
// Stores a received credential in the settings and asks for a restart.
void wlan_store_credential(const WpsCredential& cred);

// Station list.
int addWifiStation(const char* bssid, int length);
int rmWifiStation(const char* bssid, int length);
void wlan_stations_clear();
// The n-th station (from 1), under wlan_lock; null past the end.
const WifiStation* wlan_station_at(int n);
int wlan_channel_of(int frequency);
// An SSID as the supplicant writes it in its replies (printable ASCII as
// it is, other bytes escaped with a backslash) back into its bytes, cut to
// fit out with its terminator; the number of bytes.
size_t wlan_ssid_decode(const char* text, size_t len, char* out, size_t size);

// Status texts.
int wlan_status_field(const char* key, const char* reply, int length, char* out, size_t size);
int wlan_status_ssid(const char* reply, int length, char* out, size_t size);
int wlan_status_p2p_addr(const char* reply, int length, char* out, size_t size);
int wlan_status_uuid(const char* reply, int length, char* out, size_t size);
int wlan_status_state(const char* reply, int length, char* out, size_t size);
int wvlan_get_level(const char* reply, int length, int* level, int* snr, int* noise);
// Ticks since the last scan results; -1 when none is recorded or pending.
bool wlan_results_fresh();
// A scan the supplicant took whose results have not come yet, and are not
// lost (kWlanScanLostTicks).
bool wlan_scan_in_progress();

const char* wlan_ie_name(int id);
const char* rsn_cipher_name(int type);
const char* rsn_akm_name(int type);
int rsn_ie_text(char* buffer, size_t size, const uint8_t* element, int length);
// The "Wireless Network Statistic" section (mode 2), else only a rescan.
int wvlan_html_stats(char* buffer, size_t size, int mode);
// The statistics section when a WLAN interface exists, else nothing.
int net_wlan_stats(char* buffer, size_t size, int mode);
