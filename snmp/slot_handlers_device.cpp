// Special handlers of the device's state: the WLAN secrets and status, the
// job history table, and the label-printer emulation's system values and
// actions.
#include <cstdio>
#include <cstring>

#include "core/buffer.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "core/timer.h"
#include "net/if.h"
#include "net/link.h"
#include "net/wlan.h"
#include "print/job.h"
#include "print/port.h"
#include "services/address/sntp.h"
#include "snmp/handler_slots.h"
#include "snmp/message.h"

namespace {

// ---- WLAN ----------------------------------------------------------------

constexpr const char* kWlanSecrets[] = {"wifi_wepkey1", "wifi_wepkey2", "wifi_wepkey3",
                                        "wifi_wepkey4", "eap_auth_pwd", "wifi_psk"};
constexpr Ticks kSnapshotKeptUntil = 3000;
constexpr int kWlanTextSize = 64;
// Shared by the handlers below. A null cursor means that no reply is held, and snapshot_text and
// snapshot_length both test for it.
IoBuffer snapshot;

bool is_secret(const char* name) {
  for (const char* s : kWlanSecrets) {
    if (strcmp(s, name) == 0) return true;
  }
  return false;
}

// One STATUS reply kept; asked anew once the first 30 seconds have passed.
void refresh_snapshot() {
  if (net_wlan_mode() == 0) return;
  // The limit is compared with the tick count itself, not with the age of the reply: up to it a
  // held reply is reused, after it each call fetches a new one.
  if (snapshot.cursor && ticks_now() <= kSnapshotKeptUntil) return;
  snapshot.release();
  snapshot = IoBuffer{};
  wlan_status(&snapshot);
}

// With no reply held, the parsers get an empty string and length 0 rather than a null pointer.
const char* snapshot_text() { return snapshot.cursor ? reinterpret_cast<const char*>(snapshot.cursor) : ""; }
int snapshot_length() { return snapshot.cursor ? snapshot.length : 0; }

// Maps the LED state, not the snapshot, to the reported code: 2 gives 3, 3 and 4 give 4, 6 and 7
// give 6. Other states, 5 among them, report 1.
int32_t wlan_status_code() {
  switch (wlan_state.led_state) {
    case 2: return 3;
    case 3:
    case 4: return 4;
    case 6:
    case 7: return 6;
    default: return 1;
  }
}

// ---- Job history -----------------------------------------------------------

constexpr int kJobGroup = 22;
constexpr int kJobTable = 2;
// The largest value a signed 32-bit INTEGER holds; a byte count above it is reported in units of
// 1024.
constexpr uint64_t kFitsInteger = 0x7FFFFFFF;
constexpr int kTimeTextSize = 64;

// Rows count from 1: row 1 is what job_older(nullptr) returns, and each further row is one step
// older. Row 0 never enters the loop and gives null, as does a row past the end of the list.
const PrintJob* job_at(int row) {
  const PrintJob* job = nullptr;
  for (int i = 0; i < row; ++i) {
    job = job_older(job);
    if (!job) return nullptr;
  }
  return job;
}

// Free entries are left out of the count but still take up a row in job_at. With a list of used,
// free, used the count is 2, while the jobs answer at rows 1 and 3.
int job_count() {
  int n = 0;
  for (const PrintJob* job = job_older(nullptr); job; job = job_older(job)) n += job->state != JOB_FREE;
  return n;
}

// Guards the columns that have a meaning only once processing has begun; until then they report a
// default, an empty text or -1.
bool started(const PrintJob* job) { return job->state > JOB_ALLOCATED && job->processing >= 0; }
bool in_kbytes(const PrintJob* job) { return job->bytes > kFitsInteger; }

// Whole seconds from the start of processing to completion, or to now while the state is not past
// JOB_STOPPED. A started job reports at least 1, so 0 is left for one that has not started: start
// 100 and end 100 give 1, start 100 and end 145 give 45.
int32_t duration(const PrintJob* job) {
  if (!started(job)) return 0;
  int64_t end = job->state > JOB_STOPPED ? job->completed : ticks_now() / kTicksPerSecond;
  int64_t d = end - job->processing;
  return d < 1 ? 1 : static_cast<int32_t>(d);
}

int job_column(const SnmpVariable* v, const PrintJob* job, SnmpValue* value) {
  bool on = started(job);
  switch (v->suffix[3]) {
    case 1: special_put_integer(value, job->id); return kSnmpErrNone;
    case 2: special_put_integer(value, job->state); return kSnmpErrNone;
    case 3: special_put_integer(value, on ? job->protocol : kJobProtocolDefault); return kSnmpErrNone;
    case 4: special_put_text(value, job->name, kJobNameSize); return kSnmpErrNone;
    case 5: special_put_text(value, on ? job->user : "", kJobUserSize); return kSnmpErrNone;
    case 6:
      // Columns 6 and 11 must use the same test, since 11 tells the reader the unit of 6. A job of
      // 3221225472 bytes reads as 3145728 here and 1 in column 11.
      special_put_integer(value, static_cast<int32_t>(in_kbytes(job) ? job->bytes / 1024 : job->bytes));
      return kSnmpErrNone;
    case 7: {
      char text[kTimeTextSize] = "";
      // The start is kept in seconds and the formatter takes ticks; the cast comes first so that
      // the product is computed as Ticks.
      if (on) tick_strftime(text, sizeof text, Ticks{job->processing} * kTicksPerSecond, "%FT%T%z %Z");
      special_put_text(value, text, sizeof text);
      return kSnmpErrNone;
    }
    case 8: special_put_integer(value, duration(job)); return kSnmpErrNone;
    case 9: special_put_integer(value, on ? job->lp : -1); return kSnmpErrNone;
    case 10: special_put_integer(value, on ? job->pages : -1); return kSnmpErrNone;
    case 11: special_put_integer(value, in_kbytes(job) ? 1 : 0); return kSnmpErrNone;
    default: return kSnmpErrNoSuchName;
  }
}

// ---- Label-printer emulation -------------------------------------------------

constexpr int kLabelAddressProtocol = 3;
constexpr int32_t kLabelOn = 2;
constexpr int32_t kLabelOff = 1;
constexpr int kLabelRestart = 2;
constexpr int kLabelStatusPage = 3;
constexpr int kLabelFactoryReset = 4;
constexpr int32_t kLabelDo = 2;
constexpr int kMacBytes = 6;

// One value stands for two parameters: it reads as on when either DHCP or BOOTP is on, and a SET
// writes both alike.
int label_address_protocol(SnmpValue* value, int is_set) {
  if (!is_set) {
    special_put_integer(value, param_values.ip_dhcp || param_values.ip_bootp ? kLabelOn : kLabelOff);
    return kSnmpErrNone;
  }
  const char* word = value->integer == kLabelOn ? "on" : "off";
  // Both parameters are attempted even when the first is refused; the DHCP error is then the one
  // returned.
  int dhcp = snmp_set_param("ip_dhcp", word);
  int bootp = snmp_set_param("ip_bootp", word);
  return dhcp != kSnmpErrNone ? dhcp : bootp;
}

int start_label_page(int32_t, void*) {
  return task_create(status_page_task, kStatusPageStackUnits, -1, kPageStatus, "ZSPage") < 0 ? kSnmpErrGenErr
                                                                                            : kSnmpErrNone;
}

}  // namespace

// Secrets are handled first, so they can be read and set without a WLAN interface. The other names
// are read-only, and a SET on them is refused before the interface is looked at.
int special_wlan(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!v->name) return kSnmpErrGenErr;
  if (is_secret(v->name)) {
    // No length is passed on, so the bytes must end in a NUL.
    if (is_set) return snmp_set_param(v->name, reinterpret_cast<const char*>(value->bytes));
    // The storage holds a pointer to the text. A read gives only the mask, or an empty text when
    // no secret is stored.
    const char* stored = *static_cast<const char* const*>(v->storage);
    special_put_text(value, stored && *stored ? kParamSecretMask : "", v->max_length);
    return kSnmpErrNone;
  }
  if (is_set) return kSnmpErrReadOnly;
  // The status values exist only on a device with a WLAN interface.
  if (net_wlan_mode() == 0) return kSnmpErrNoSuchName;
  refresh_snapshot();
  char text[kWlanTextSize] = "";
  if (strcmp(v->name, "wvlan_level") == 0) {
    // The parser fills all three, but only the level is reported.
    int level = 0, snr = 0, noise = 0;
    wvlan_get_level(snapshot_text(), snapshot_length(), &level, &snr, &noise);
    special_put_integer(value, level);
    return kSnmpErrNone;
  }
  if (strcmp(v->name, "wvlan_status") == 0) {
    special_put_integer(value, wlan_status_code());
    return kSnmpErrNone;
  }
  if (strcmp(v->name, "wvlan_manufacturer") == 0) {
    wlan_usb_ids(text, sizeof text);
  } else if (strcmp(v->name, "wvlan_current_name") == 0) {
    wlan_status_ssid(snapshot_text(), snapshot_length(), text, sizeof text);
  }
  special_put_text(value, text, sizeof text);  // wvlan_speed, wvlan_pcmcia_serial: empty
  return kSnmpErrNone;
}

// Suffix 22.1.0 (the count) or 22.2.1.column.row. A row beyond the list
// answers noSuchName, so a walk passes over the empty rows.
int special_job_history(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  if (v->suffix[0] != kJobGroup) return kSnmpErrNoSuchName;
  if (v->suffix_length == 3) {
    special_put_integer(value, job_count());
    return kSnmpErrNone;
  }
  // The length is checked before job_column reads the column from suffix[3].
  if (v->suffix_length != 5 || v->suffix[1] != kJobTable) return kSnmpErrNoSuchName;
  const PrintJob* job = job_at(special_last(v));
  return job && job->state != JOB_FREE ? job_column(v, job, value) : kSnmpErrNoSuchName;
}

int special_label_system(SnmpVariable* v, SnmpValue* value, int is_set) {
  // The one writable value here, so it must come before the read-only test.
  if (v->suffix[0] == kLabelAddressProtocol) return label_address_protocol(value, is_set);
  if (is_set) return kSnmpErrReadOnly;
  const ProductParams& p = product_params;
  char text[kWlanTextSize];
  switch (v->suffix[0]) {
    case 4: special_put_text(value, p.product_name, kProductTextMax); return kSnmpErrNone;
    case 5: special_put_text(value, p.default_name, kProductTextMax); return kSnmpErrNone;
    case 6:
      // The address goes out as six raw bytes with an explicit length, so a zero byte within it
      // does not cut it short.
      memcpy(value->bytes, p.ethaddr0, kMacBytes);
      value->length = kMacBytes;
      value->type = kBerOctetString;
      return kSnmpErrNone;
    case 8: special_put_text(value, "12456", kWlanTextSize); return kSnmpErrNone;
    case 9: {
      uint32_t release = software_params.software_release;
      // The top byte, the next byte and the low 16 bits: 0x02050010 prints as 2.5.16.
      snprintf(text, sizeof text, "%u.%u.%u", release >> 24, release >> 16 & 0xFF, release & 0xFFFF);
      special_put_text(value, text, sizeof text);
      return kSnmpErrNone;
    }
    default: return kSnmpErrNoSuchName;
  }
}

// The destructive actions only reach here through a SET, which the agent
// allows to the write community alone.
int special_label_action(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!is_set) {
    special_put_integer(value, 0);
    return kSnmpErrNone;
  }
  // Any value other than 2 is accepted and does nothing.
  if (value->integer != kLabelDo) return kSnmpErrNone;
  int action = v->suffix[0];
  bool known = action == kLabelRestart || action == kLabelFactoryReset || action == kLabelStatusPage;
  if (!known) return kSnmpErrNoSuchName;
  // The judging round starts nothing. The status page needs a task of its own, so a lack of a free
  // slot is reported here, before the action is attempted.
  if (snmp_set_judging()) return action != kLabelStatusPage || task_slot_free() ? kSnmpErrNone : kSnmpErrGenErr;
  switch (action) {
    // The restart and the reset are only recorded here, not carried out in the handler. Both use
    // the same variable, so a later assignment replaces an earlier one.
    case kLabelRestart: snmp_deferred_action = SHUTDOWN_RESTART_2; return kSnmpErrNone;
    case kLabelFactoryReset: snmp_deferred_action = SHUTDOWN_FACTORY_RESET; return kSnmpErrNone;
    case kLabelStatusPage: return snmp_set_action(start_label_page, 0, nullptr);
    default: return kSnmpErrNoSuchName;
  }
}
