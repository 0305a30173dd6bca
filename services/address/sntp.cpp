// The SNTP client: a poll of up to three requests every sntp_update
// seconds, replies checked against the request, the clock set through the
// platform, and the time base for local time texts.
#include "services/address/sntp.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/byte_order.h"
#include "core/events.h"
#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "net/socket.h"
#include "platform/clock.h"
#include "services/address/time_zones.h"

namespace {

constexpr uint8_t kClientFirstByte = 0x1B;  // LI 0, version 3, mode 3
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kLeapAlarm = 3;
constexpr int kStratumMax = 15;
constexpr int kTransmitOffset = 40;
constexpr int kOriginateOffset = 24;
constexpr int kReferenceOffset = 12;
// Kiss codes of a server that wants no more requests from us.
constexpr const char* kKissesOfRefusal[] = {"DENY", "RSTR"};
constexpr int kTries = 3;
constexpr Ticks kReplyTimeout = kTicksPerSecond;
constexpr Ticks kStartDelayMax = 64 * kTicksPerSecond;
constexpr int64_t kEraSeconds = int64_t{1} << 32;
constexpr uint32_t kEraOneStart = 0x80000000u;  // below: the era after 2036
constexpr const char* kDefaultZone = "CET/CEST (EU)";

struct TimeBase {
  uint32_t ntp_seconds;
  uint32_t fraction;
  Ticks tick;  // 0: never synchronised
  int64_t unix_seconds;
  int32_t micros;
} time_base;

uint8_t request[kSntpPacketSize];
bool request_sent;
uint8_t refused_by[4];  // a server that told us to stop asking; 0.0.0.0 none

uint32_t own_address() {
  uint32_t v;
  memcpy(&v, param_values.ip_addr.b, sizeof v);
  return v;
}

bool server_known() {
  HostParam* server = &param_values.sntp_server;
  return own_address() != 0 && host_is_set(server) && !server->ipv6;
}

// Settings change under the task without a restart: the time zone follows
// each change at once. The count of changes followed last.
uint32_t settings_seen;
// The live time_zone when this module chose it from sntp_tzone: its own
// copy, so no value set can be taken for it.
constexpr size_t kZoneNameSize = 65;  // time_zone holds up to 64 characters
char chosen_zone[kZoneNameSize];

void follow_settings() {
  if (params_changes() == settings_seen) return;
  settings_seen = params_changes();
  sntp_set_time_zone();
}

// Wait `timeout` ticks (> 0) or until a setting changed, then follow it.
void wait_following(Ticks timeout) {
  if (params_changes() == settings_seen) task_wait(EV_SETTINGS_CHANGED, timeout);
  follow_settings();
}

// The pause between polls: sntp_update seconds from its start, the value
// as it is meanwhile (a lowered one may end it at once). A new address
// ends it too.
void pause_polls(uint32_t address) {
  Ticks start = ticks_now();
  for (;;) {
    Ticks left = start + static_cast<Ticks>(param_values.sntp_update) * kTicksPerSecond - ticks_now();
    if (left <= 0 || own_address() != address) return;
    wait_following(left);
  }
}

Socket* poll_socket() {
  Socket* s = task_socket_open(AF_INET, SOCK_DGRAM);
  if (s) s->port = kSntpPort;
  return s;
}

int send_request(Socket* s) {
  HostParam* server = &param_values.sntp_server;
  if (!s->set_peer(server, kSntpPort) || server->ipv6) return 0;
  if (memcmp(server->ipv4, refused_by, sizeof refused_by) == 0) return 0;  // until another server is set
  timeval now;
  clock_now(&now);
  sntp_build_request(request, now);
  request_sent = true;
  if (!s->connect(0)) return 0;
  return s->write(request, kSntpPacketSize, 1) == kSntpPacketSize ? 1 : 0;
}

// Up to three sends a second apart; false when all failed.
bool send_with_retries(Socket* s) {
  for (int i = 0; i < kTries; ++i) {
    if (send_request(s)) return true;
    task_wait(0, kTicksPerSecond);
  }
  return false;
}

// Whether the server answered this poll's request, with a time or not.
bool receive_reply(Socket* s) {
  IoBuffer reply;
  int n = s->recvfrom(&reply, kReplyTimeout, nullptr);
  int result = n > 0 ? sntp_accept_reply(reply.cursor, n) : 0;
  reply.release();
  if (result == kSntpRefused) memcpy(refused_by, param_values.sntp_server.ipv4, sizeof refused_by);
  return result != 0;
}

void wait_for_server() {
  for (Ticks delay = kTicksPerSecond; !server_known();) {
    Ticks until = ticks_now() + delay;
    for (Ticks left = delay; left > 0 && !server_known(); left = until - ticks_now()) wait_following(left);
    if (delay < kStartDelayMax) delay *= 2;
  }
}

}  // namespace

void sntp_build_request(uint8_t* out, const timeval& now) {
  memset(out, 0, kSntpPacketSize);
  out[0] = kClientFirstByte;
  out[2] = 4;  // poll
  out[3] = 1;  // precision
  out[5] = 1;  // root delay 1.0 s
  out[9] = 1;  // root dispersion 1.0 s
  uint32_t micros = static_cast<uint32_t>(now.tv_usec);
  put_be32(out + kTransmitOffset, static_cast<uint32_t>(static_cast<int64_t>(now.tv_sec) + kNtpUnixOffset));
  put_be32(out + kTransmitOffset + 4, micros * 4294u + (micros * 1981u) / 2048u);
}

int64_t sntp_unix_seconds(uint32_t ntp_seconds) {
  int64_t seconds = ntp_seconds;
  // Timestamps wrap in 2036; a small value is of the next era.
  if (ntp_seconds < kEraOneStart) seconds += kEraSeconds;
  return seconds - kNtpUnixOffset;
}

int sntp_check_reply(const uint8_t* reply, int length, const uint8_t* sent, SntpTime* out) {
  if (length < kSntpPacketSize || (reply[0] & 0x7) != kModeServer) return 0;
  if (memcmp(reply + kOriginateOffset, sent, 8) != 0) return 0;
  if (reply[1] == 0) {  // kiss-o'-death: the code stands in the reference id
    for (const char* code : kKissesOfRefusal) {
      if (memcmp(reply + kReferenceOffset, code, 4) == 0) return kSntpRefused;
    }
    return kSntpNoTime;
  }
  uint32_t seconds = get_be32(reply + kTransmitOffset);
  if ((reply[0] >> 6) == kLeapAlarm || reply[1] > kStratumMax || seconds == 0) return kSntpNoTime;
  out->ntp_seconds = seconds;
  out->fraction = get_be32(reply + kTransmitOffset + 4);
  out->unix_seconds = sntp_unix_seconds(seconds);
  return 1;
}

int sntp_accept_reply(const uint8_t* reply, int length) {
  SntpTime t;
  if (!request_sent) return 0;
  int result = sntp_check_reply(reply, length, request + kTransmitOffset, &t);
  if (result == 0) return 0;
  // One answer per request: a replayed copy is not taken again.
  request_sent = false;
  const char* server = param_values.sntp_server.name ? param_values.sntp_server.name : "";
  if (result == kSntpRefused) printf("ntpd: %s refuses time service, not asked again\n", server);
  if (result != 1) return result;
  sntp_record_sync(t);
  char text[48];
  tick_strftime(text, sizeof text, time_base.tick, "%Y-%m-%d %H:%M:%S %Z");
  printf("ntpd: time %s from %s\n", text, server);
  return 1;
}

Ticks sntp_synced_tick() { return time_base.tick; }

void sntp_record_sync(const SntpTime& t) {
  time_base = {t.ntp_seconds, t.fraction, ticks_now(), t.unix_seconds, 0};
  clock_set(t.unix_seconds, 0);
}

size_t tick_strftime(char* out, size_t size, Ticks tick, const char* format) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (time_base.tick == 0) return 0;
  Ticks since = tick - time_base.tick;
  // Whole seconds, rounded toward minus infinity for earlier ticks too.
  int64_t whole = since >= 0 ? since / kTicksPerSecond : -((-since + kTicksPerSecond - 1) / kTicksPerSecond);
  time_t seconds = static_cast<time_t>(time_base.unix_seconds + whole);
  tm local;
  if (!localtime_r(&seconds, &local)) return 0;
  // The callers' formats are checked at their calls (the attribute).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return strftime(out, size, format, &local);
#pragma GCC diagnostic pop
}

void sntp_set_time_zone() {
  // A zone chosen from the hours is chosen anew: they may have changed.
  if (!param_values.time_zone[0] || param_values.time_zone == chosen_zone) {
    const char* chosen = time_zone_for_hours(param_values.sntp_tzone);
    if (!chosen) chosen = kDefaultZone;
    bool moved = param_values.time_zone != chosen_zone;
    bool changed = moved || strcmp(chosen_zone, chosen) != 0;
    snprintf(chosen_zone, sizeof chosen_zone, "%s", chosen);
    // The live value only: the stored setting stays empty. SNMP reads the
    // zone in use, so it reads this copy too.
    param_values.time_zone = chosen_zone;
    if (moved && param_hooks.snmp_bind_param) param_hooks.snmp_bind_param("time_zone", chosen_zone);
    if (changed) params_changed();
  }
  unsetenv("TZ");
  if (const TimeZone* zone = time_zone_find(param_values.time_zone)) {
    const char* tz = zone->tz_string();
    if (setenv("TZ", tz, 1) != 0) fprintf(stderr, "setenv(TZ,%s): %m\n", tz);
  }
  tzset();
}

void sntp_init() {
  if (!param_values.sntp) return;
  task_create(ntpd_task, kNtpdStackUnits, 0, 0, "ntpd");
  sntp_set_time_zone();
  settings_seen = params_changes();
}

void ntpd_task(intptr_t, intptr_t) {
  wait_for_server();
  Socket* s = nullptr;
  uint32_t made_for = 0;
  for (int left = kTries;;) {
    follow_settings();
    if (!s || made_for != own_address()) {
      socket_free(s);
      s = poll_socket();
      if (!s) task_exit();
      made_for = own_address();
    }
    if (!send_with_retries(s)) {
      pause_polls(made_for);
      continue;
    }
    // A server that answered, even without a time, is not asked again
    // until the next poll.
    if (receive_reply(s)) left = 1;
    if (--left > 0) continue;
    pause_polls(made_for);
    left = kTries;
  }
}
