// The supplicant's control interface from the daemon's side: datagram
// clients bound to a path of their own, requests with a time limit on the
// reply, the WLAN lock and the fields of a STATUS reply.
#include "net/wlan.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "net/socket.h"
#include "platform/paths.h"

namespace {

constexpr int kCommandReplySize = 32;
constexpr char kCtrlDir[] = "/var/wifi";
constexpr char kServerRefused[] = " (authentication server refused: not the pinned certificate)";

pthread_mutex_t wlan_mutex = PTHREAD_MUTEX_INITIALIZER;

// Makes up to kWlanConnectAttempts tries. The pause after a failed try needs a task to wait in:
// where task_self() is negative, the tries follow each other at once.
bool try_connect(Socket* s, const char* path) {
  for (int attempt = 0; attempt < kWlanConnectAttempts; ++attempt) {
    if (s->connect_unix(path)) return true;
    if (task_self() >= 0) task_wait(0, kWlanConnectWait);
  }
  return false;
}

}  // namespace

WlanState wlan_state;

Socket* wlan_ctrl_open(const char* if_name) {
  if (!if_name[0]) return nullptr;  // no supplicant was started
  // sizeof kCtrlDir already counts the terminating NUL, so the extra 1 is for the slash.
  char name[sizeof kCtrlDir + kWlanIfNameMax + 1];
  snprintf(name, sizeof name, "%s/%s", kCtrlDir, if_name);
  PlatformPath path(name);
  auto* s = new Socket;
  // The client binds before it connects because the supplicant answers a datagram to its sender's
  // address. A failure at any step leaves through wlan_ctrl_close, which copes with a socket that
  // never got a path.
  if (!s->bind_unix(nullptr) || !s->set_nonblocking() || !try_connect(s, path)) {
    wlan_ctrl_close(s);
    return nullptr;
  }
  // Only a connected socket gets an owner and is linked, so the failure path above deletes one
  // that was never handed to socket_manager here.
  s->owner = task_self();
  socket_manager.link(s);
  return s;
}

// The bound path goes with the socket, so no stale names pile up.
void wlan_ctrl_close(Socket* client) {
  if (!client) return;
  const auto* own = reinterpret_cast<const sockaddr_un*>(&client->local);
  // An unnamed or abstract address has no file: its length is 0 or its path starts with NUL. The
  // unlink comes first because the path lives inside the object deleted below.
  if (client->local_len > 0 && own->sun_path[0]) unlink(own->sun_path);
  client->close(0, 0);
  delete client;
}

// Sends one request and returns what read gives for the reply, or -1 when the request did not go
// out whole. The reply is not terminated here: callers that need a string pass one byte less than
// their buffer and add the NUL.
int Socket::ctrl_request(const char* request, int length, char* reply, int size) {
  if (write(request, length, 0, kWlanReplyTimeout) != length) return -1;
  return read(reply, size, kWlanReplyTimeout, nullptr);
}

int Socket::ctrl_command(const char* request, int length) {
  char reply[kCommandReplySize];
  int n = ctrl_request(request, length, reply, sizeof reply);
  // Success is exactly the three bytes "OK\n"; any other reply, a time-out or a failed write
  // counts as refused. The LED moves to state 1 only from state 0, so a failing command does not
  // overwrite a later state.
  if (n == 3 && memcmp(reply, "OK\n", 3) == 0) return 0;
  if (wlan_state.led_state == 0) wlan_led_state(1);
  return -1;
}

// Needs a line of kWlanCommandMax + 1 bytes and returns the full length, or 0 when the setting
// does not fit. With id "0" the prefix takes 14 characters, so "scan_ssid 1" (11) gives 25.
int wlan_format_setting(char* line, const char* network_id, const char* format, va_list args) {
  int n = snprintf(line, kWlanCommandMax + 1, "SET_NETWORK %s ", network_id);
  int m = vsnprintf(line + n, kWlanCommandMax + 1 - n, format, args);
  if (m < 0 || n + m > kWlanCommandMax) return 0;  // never send a cut setting
  return n + m;
}

// The result is -1 both for a setting too long to send and for one the supplicant refused.
int wlan_set_network(Socket* client, const char* network_id, const char* format, ...) {
  char command[kWlanCommandMax + 1];
  va_list args;
  va_start(args, format);
  int n = wlan_format_setting(command, network_id, format, args);
  va_end(args);
  return n > 0 ? client->ctrl_command(command, n) : -1;
}

// On a reply the caller holds the buffer, NUL-terminated at length. A failed request also leaves a
// buffer, with empty text; without a client the buffer is released and *out reset. Both return 0.
int wlan_ctrl_query(const char* request, IoBuffer* out) {
  if (!out->alloc(kWlanQuerySize)) return 0;
  out->cursor[0] = '\0';
  Socket* client = wlan_ctrl_open(wlan_state.if_name);
  if (!client) {
    // Empty, not just freed: callers read a reply they were handed.
    out->release();
    *out = IoBuffer{};
    return 0;
  }
  int n = client->ctrl_request(request, static_cast<int>(strlen(request)), reinterpret_cast<char*>(out->cursor),
                               kWlanQuerySize - 1);
  wlan_ctrl_close(client);
  if (n < 0) n = 0;
  out->cursor[n] = '\0';
  out->length = n;
  return n;
}

int wlan_status(IoBuffer* out) { return wlan_ctrl_query("STATUS", out); }

namespace {

// Opens a client for a single command: -2 means no supplicant could be reached, -1 that it did not
// answer OK.
int one_command(const char* command) {
  Socket* client = wlan_ctrl_open(wlan_state.if_name);
  if (!client) return -2;
  int r = client->ctrl_command(command, static_cast<int>(strlen(command)));
  wlan_ctrl_close(client);
  return r;
}

}  // namespace

// Only a scan the supplicant took brings results: a refused one leaves
// nothing to wait for.
int wlan_scan() {
  if (one_command("SCAN") != 0) return 0;
  wlan_state.last_scan = kWlanScanPending;
  wlan_state.scan_asked = ticks_now();
  return 1;
}

bool wlan_scan_in_progress() {
  // The pending mark stays until a scan-results event replaces it with a time. The age limit ends
  // the wait when that event never comes.
  return wlan_state.last_scan == kWlanScanPending && ticks_now() - wlan_state.scan_asked < kWlanScanLostTicks;
}

int wlan_terminate() {
  int r = one_command("TERMINATE");
  wlan_led_state(1);
  return r == 0 ? 1 : 0;
}

// Returns 1 with the lock held, 0 without it. It polls with task_wait instead of blocking in the
// mutex; a caller that is no task, or may not wait, gets a single try.
int wlan_lock(const char*, int may_wait) {
  for (;;) {
    if (pthread_mutex_trylock(&wlan_mutex) == 0) return 1;
    if (!may_wait || task_self() < 0) return 0;
    task_wait(0, kWlanLockRetry);
  }
}

void wlan_unlock(const char*) { pthread_mutex_unlock(&wlan_mutex); }

// The key includes its "=" and must start the line, so "ssid=" does not match a "bssid=" line. The
// first match wins, a value too long for out is cut to size - 1, and a missing key gives an empty
// string and 0. size must be at least 1.
int wlan_status_field(const char* key, const char* reply, int length, char* out, size_t size) {
  out[0] = '\0';
  size_t key_len = strlen(key);
  const char* end = reply + length;
  for (const char* line = reply; line < end;) {
    const char* eol = static_cast<const char*>(memchr(line, '\n', end - line));
    // The last line may come without a newline.
    if (!eol) eol = end;
    if (static_cast<size_t>(eol - line) >= key_len && memcmp(line, key, key_len) == 0) {
      size_t n = eol - line - key_len;
      if (n >= size) n = size - 1;
      memcpy(out, line + key_len, n);
      out[n] = '\0';
      return static_cast<int>(n);
    }
    line = eol + 1;
  }
  return 0;
}

// The supplicant escapes the SSID here as in its survey.
int wlan_status_ssid(const char* r, int n, char* out, size_t size) {
  char text[kWlanSsidTextMax + 1];
  int length = wlan_status_field("ssid=", r, n, text, sizeof text);
  return static_cast<int>(wlan_ssid_decode(text, length, out, size));
}
int wlan_status_p2p_addr(const char* r, int n, char* out, size_t size) {
  return wlan_status_field("p2p_device_address=", r, n, out, size);
}
int wlan_status_uuid(const char* r, int n, char* out, size_t size) { return wlan_status_field("uuid=", r, n, out, size); }
// A refused authentication server is the reason no connection comes.
int wlan_status_state(const char* r, int n, char* out, size_t size) {
  int length = wlan_status_field("wpa_state=", r, n, out, size);
  if (!wlan_state.server_refused) return length;
  // length is at most size - 1, so there is room for at least the NUL. The text may be cut here,
  // hence strlen below and not the return value of snprintf.
  snprintf(out + length, size - length, "%s", kServerRefused);
  return static_cast<int>(strlen(out));
}

bool wlan_results_fresh() {
  int64_t t = wlan_state.last_scan;
  return t > 0 && ticks_now() - t <= kWlanFreshTicks;
}
