// The body of an IPP response: header, operation group, unsupported group,
// the job and printer groups with their attribute tables.
#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "core/start_options.h"
#include "core/timer.h"
#include "net/stream.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "services/print_formats.h"
#include "services/servers/ipp.h"
#include "services/servers/ipp_subscription.h"

namespace {

constexpr int kResponseVersionLast = 0x0200;
constexpr int kResponseVersionFirst = 0x0100;
constexpr int kFirstOkStatus = 0x0005;  // statuses up to this one carry groups
constexpr int kUnsetPages = -2;
constexpr int kTimeLength = 4;
constexpr int kBooleanLength = 1;
constexpr int kDeviceIdShown = 127;
constexpr int kMakeAndModelSize = 128;
constexpr const char kHpMaker[] = "Hewlett-Packard";

// Attribute sets and keyword lists end with kIppEnd. The charset and
// language belong to the operation group alone, never to a job's group.
constexpr int kJobAll[] = {kIppJobUri,  kIppJobId,   kIppJobPrinterUri,   kIppJobName,
                           kIppJobUser, kIppJobState, kIppJobStateReasons, kIppEnd};
constexpr int kJobAllLater[] = {kIppTimeAtCreation, kIppTimeAtProcessing, kIppTimeAtCompleted,
                                kIppJobPrinterUpTime, kIppEnd};
constexpr int kPrintJobAdded[] = {kIppJobUri, kIppJobId, kIppJobState, kIppJobStateReasons,
                                  kIppJobMediaSheetsCompleted, kIppEnd};
constexpr int kPrinterAll[] = {kIppPrinterUriSupported, kIppUriSecuritySupported, kIppPrinterName,
                               kIppPrinterLocation, kIppPrinterInfo, kIppPrinterMoreInfo,
                               kIppPrinterDeviceId, kIppPrinterMakeAndModel, kIppPrinterState,
                               kIppPrinterStateReasons, kIppOperationsSupported, kIppCharsetConfigured,
                               kIppCharsetSupported, kIppLanguageConfigured, kIppLanguageSupported,
                               kIppFormatDefault, kIppFormatSupported, kIppAcceptingJobs, kIppPdlOverride,
                               kIppPrinterUpTime, kIppCompressionSupported, kIppEnd};
constexpr int kPrinterAllLater[] = {kIppUriAuthenticationSupported, kIppVersionsSupported,
                                    kIppQueuedJobCount, kIppEnd};
constexpr int kPrinterAllNotify[] = {kIppNotifySchemes,    kIppNotifyEventsDefault, kIppNotifyEventsSupported,
                                     kIppNotifyMaxEvents,  kIppNotifyLeaseDefault,  kIppNotifyLeaseSupported,
                                     kIppEnd};
constexpr int kNotifySchemes[] = {kIppMailto, kIppEnd};
constexpr int kNotifyEventsDefault[] = {kIppPrinterStateChanged, kIppJobStateChanged, kIppEnd};

constexpr int kVersions[] = {kIppVersion10, kIppVersion11, kIppVersion20, kIppEnd};
constexpr int kSecurity[] = {kIppTls, kIppNone, kIppEnd};
// One per printer URI, as the URIs' security is listed.
constexpr int kAuthentication[] = {kIppNone, kIppNone, kIppEnd};

// Refusals that name what they refused in the unsupported group.
constexpr int kNamingRefusals[] = {kIppAttributesNotSupported, kIppFormatNotSupported, kIppCompressionNotSupported};

bool names_unsupported(int status) {
  for (int s : kNamingRefusals)
    if (s == status) return true;
  return false;
}

bool final_state(int state) { return state == JOB_CANCELED || state == JOB_ABORTED || state == JOB_COMPLETED; }

// job-state-reasons by the job's state and, for a canceled job, who
// canceled it; the first row that fits counts, a state without one has
// "none" (pending: its data is not read until its port is free).
constexpr int32_t kAnyReason = -1;
struct StateReason {
  int32_t state;
  int32_t reason;
  const char* keyword;
};
constexpr StateReason kStateReasons[] = {
    {JOB_PROCESSING, kAnyReason, "job-outgoing"},
    {JOB_STOPPED, kAnyReason, "job-outgoing"},
    {JOB_CANCELED, kJobReasonCanceledByUser, "job-canceled-by-user"},
    {JOB_CANCELED, kJobReasonCanceledByOperator, "job-canceled-by-operator"},
    {JOB_CANCELED, kAnyReason, "job-canceled-at-device"},  // at the printer, or its printer went away
    {JOB_ABORTED, kAnyReason, "aborted-by-system"},
    {JOB_COMPLETED, kJobReasonEndUnknown, "queued-in-device"},  // RFC 8011: no end was ever heard
    {JOB_COMPLETED, kAnyReason, "job-completed-successfully"},
};

const char* job_state_reason(const PrintJob* job) {
  // The printer has it whole and marks it; only its end is awaited.
  if (job_at_printer(job)) return "job-printing";
  for (const StateReason& r : kStateReasons)
    if (r.state == job->state && (r.reason == kAnyReason || r.reason == job->reason)) return r.keyword;
  return ipp_keyword_text(kIppNone);
}

// Jobs of the logical printer not yet finished: waiting for the port or
// printing.
int queued_jobs(int lp) {
  int count = 0;
  for (const PrintJob* j = job_older(nullptr); j; j = job_older(j))
    if (j->lp == lp && j->state >= JOB_PENDING && !final_state(j->state)) ++count;
  return count;
}

}  // namespace

int ipp_seconds_up() { return static_cast<int>(ticks_now() / kTicksPerSecond); }

int ipp_make_and_model(int lp, char* buffer, int size) {
  int port = lp_port_of(lp);
  const char* maker = port_manufacturer(port);
  const char* model = port_model(port);
  if (!maker || !maker[0]) return 0;
  if (!model) model = "";
  if (static_cast<int>(strlen(maker) + strlen(model)) >= size) return 0;
  if (strcmp(maker, kHpMaker) == 0) snprintf(buffer, static_cast<size_t>(size), "%s", model);
  else snprintf(buffer, static_cast<size_t>(size), "%s %s", maker, model);
  return 1;
}

// A group's tag goes out with its first attribute, so an empty group is
// never written.
void IppSession::open_pending_group() {
  if (!pending_group_) return;
  put_u8(static_cast<uint32_t>(pending_group_));
  pending_group_ = 0;
}

// A group whose tag waits for its first attribute.
void IppSession::begin_group(int tag) {
  pending_group_ = tag;
  group_names_.reset();
  skipping_values_ = 0;
}

void IppSession::put_group_tag(int tag) {
  begin_group(tag);
  open_pending_group();
}

// Each attribute once per group: requested-attributes may name a set and
// one of its members (all and printer-state), or one name twice. An
// attribute written already is left out with all its values.
bool IppSession::claim_name(int name) {
  if (name == kIppEnd) return !skipping_values_;  // another value of the last one
  skipping_values_ = 0;
  if (name < 0 || name >= kIppFirstValue) return true;
  if (group_names_.test(static_cast<size_t>(name))) {
    skipping_values_ = 1;
    return false;
  }
  group_names_.set(static_cast<size_t>(name));
  return true;
}

void IppSession::put_name(int tag, const char* name, int length) {
  open_pending_group();
  if (length > 0) skipping_values_ = 0;  // a new attribute, whether claimed or not
  put_u8(static_cast<uint32_t>(tag));
  put_u16(static_cast<uint32_t>(length));
  stream.spool_write(name, length);
}

void IppSession::put_text_attr(int tag, int name, const char* text) {
  if (!claim_name(name)) return;
  put_name(tag, ipp_keyword_text(name), ipp_keyword_length(name));
  int n = static_cast<int>(strnlen(text, 0xffff));
  put_u16(static_cast<uint32_t>(n));
  stream.spool_write(text, n);
}

void IppSession::put_value_attr(int tag, const char* name, int name_length, int value, int second) {
  put_name(tag, name, name_length);
  switch (tag) {
    case kIppTagUnsupportedValue:
    case 0x12:  // unknown
    case kIppTagNoValue: put_u16(0); return;
    case kIppTagBoolean:
      put_u16(kBooleanLength);
      put_u8(static_cast<uint32_t>(value));
      return;
    case kIppTagRange:
      put_u16(2 * kTimeLength);
      put_u32(static_cast<uint32_t>(value));
      put_u32(static_cast<uint32_t>(second));
      return;
    default:
      put_u16(kTimeLength);
      put_u32(static_cast<uint32_t>(value));
  }
}

void IppSession::put_int_attr(int tag, int name, int value, int second) {
  if (!claim_name(name)) return;
  put_value_attr(tag, ipp_keyword_text(name), ipp_keyword_length(name), value, second);
}

void IppSession::put_keyword_attr(int tag, int name, int keyword) { put_text_attr(tag, name, ipp_keyword_text(keyword)); }

void IppSession::put_keyword_list(int tag, int name, const int* keywords) {
  for (int i = 0; keywords[i] != kIppEnd; ++i) put_keyword_attr(tag, i == 0 ? name : kIppEnd, keywords[i]);
}

void IppSession::build_response() {
  // A version the server does not speak is answered in the closest one it
  // does, which tells the client what to try instead.
  int v = version < kResponseVersionFirst ? kResponseVersionFirst : version > kResponseVersionLast ? kResponseVersionLast : version;
  put_u16(static_cast<uint32_t>(v));
  put_u16(static_cast<uint32_t>(ipp_status));
  put_u32(static_cast<uint32_t>(request_id));
  put_group_tag(kIppTagOperation);
  put_keyword_attr(kIppTagCharset, kIppCharset, charset);
  put_keyword_attr(kIppTagLanguage, kIppNaturalLanguage, kIppEnUs);
  if (ipp_status == kIppForbidden) put_text_attr(kIppTagText, kIppStatusMessage, forbidden_text);
  // Ignored attributes are listed whether or not subscription groups
  // were also ignored.
  if (ipp_status <= kFirstOkStatus || names_unsupported(ipp_status)) put_unsupported_group();
  if (ipp_status <= kFirstOkStatus) put_operation_groups();
  else if (subscriptions_refused_) put_subscription_groups();
  release_subscriptions();
  put_u8(kIppTagEnd);
}

void IppSession::put_operation_groups() {
  switch (operation) {
    case kIppPrintJob:
      if (!job) return;
      for (int i = 0; kPrintJobAdded[i] != kIppEnd && requested_count < kIppIdListSize; ++i)
        requested[requested_count++] = kPrintJobAdded[i];
      put_job_group(job);
      return put_subscription_groups();
    case kIppValidateJob:
    case kIppCreatePrinterSubscriptions:
    case kIppCreateJobSubscriptions:
    case kIppGetSubscriptionAttributes:
    case kIppGetSubscriptions:
    case kIppRenewSubscription:
    case kIppCancelSubscription: return put_subscription_groups();
    case kIppGetJobAttributes: return put_job_group(job);
    case kIppGetJobs: return put_jobs();
    case kIppGetPrinterAttributes: return put_printer_group();
    default: return;
  }
}

void IppSession::put_unsupported_group() {
  begin_group(kIppTagUnsupportedGroup);
  for (int i = 0; i < unsupported_count; ++i) {
    if (unsupported[i] == refused_name) put_text_attr(refused_tag, refused_name, refused_text);
    else put_int_attr(kIppTagUnsupportedValue, unsupported[i], 0);
  }
  put_unsupported_names(unlisted);
  pending_group_ = 0;
}

// Names the keyword table lacks, reported under their own names.
void IppSession::put_unsupported_names(const char* names) {
  for (const char* name = names; *name; name += strlen(name) + 1)
    put_value_attr(kIppTagUnsupportedValue, name, static_cast<int>(strlen(name)), 0, 0);
}

void IppSession::put_attr_set(const PrintJob* job_record, IppPrinter* p, const int* ids) {
  for (int i = 0; ids[i] != kIppEnd; ++i) {
    if (job_record) put_job_attr(job_record, ids[i]);
    else put_printer_attr(p, ids[i]);
  }
}

void IppSession::put_job_time(int name, int32_t seconds) {
  if (seconds < 0) put_int_attr(kIppTagNoValue, name, 0);
  else put_int_attr(kIppTagInteger, name, seconds);
}

void IppSession::put_job_attr(const PrintJob* j, int id) {
  switch (id) {
    case kIppJobDescription:
    case kIppAll:
      put_attr_set(j, nullptr, kJobAll);
      if (version > kResponseVersionFirst) put_attr_set(j, nullptr, kJobAllLater);
      return;
    case kIppJobUri: {
      char uri[kIppJobUriSize];
      ipp_job_uri(j, uri);
      return put_text_attr(kIppTagUri, id, uri);
    }
    case kIppJobId: return put_int_attr(kIppTagInteger, id, j->id);
    case kIppJobPrinterUri: return put_text_attr(kIppTagUri, id, ipp_job_printer_uri(j));
    case kIppJobName: return put_text_attr(kIppTagName, id, j->name);
    case kIppJobUser: return put_text_attr(kIppTagName, id, j->user);
    case kIppJobState: return put_int_attr(kIppTagEnum, id, ipp_job_state(j));
    case kIppJobStateReasons: return put_job_state_reasons(j);
    case kIppTimeAtCreation: return put_job_time(id, j->created);
    case kIppTimeAtProcessing: return put_job_time(id, j->processing);
    case kIppTimeAtCompleted: return put_job_time(id, j->completed);
    case kIppJobPrinterUpTime: return put_int_attr(kIppTagInteger, id, ipp_seconds_up());
    case kIppJobMediaSheetsCompleted: return put_int_attr(kIppTagInteger, id, j->pages > 0 ? j->pages : kUnsetPages);
    default: return;
  }
}

// A job on a stopped printer adds printer-stopped (the reason's text is
// the event's) to what it does; a waiting one has nothing else to tell.
void IppSession::put_job_state_reasons(const PrintJob* j) {
  int name = kIppJobStateReasons;
  const char* reason = job_state_reason(j);
  bool stopped = ipp_job_printer_stopped(j);
  if (!stopped || strcmp(reason, ipp_keyword_text(kIppNone)) != 0) {
    put_text_attr(kIppTagKeyword, name, reason);
    name = kIppEnd;  // the next is a further value
  }
  if (stopped) put_keyword_attr(kIppTagKeyword, name, kIppPrinterStopped);
}

void IppSession::put_job_group(const PrintJob* j) {
  if (!j || j->state < JOB_PENDING) return;
  begin_group(kIppTagJob);
  if (requested_count == 0) {
    put_job_attr(j, kIppJobDescription);
  } else {
    for (int i = 0; i < requested_count; ++i) put_job_attr(j, requested[i]);
  }
  pending_group_ = 0;
}

// The printer's own jobs, at most limit of them; those the filters skip
// do not count, so a client asking for its newest job finds it behind
// others' jobs. Asked for nothing, a client gets each job's URI and id:
// Get-Jobs is a list to pick from, the rest is Get-Job-Attributes' (RFC
// 8011 4.2.6.1).
void IppSession::put_jobs() {
  if (requested_count == 0) {
    requested[requested_count++] = kIppJobUri;
    requested[requested_count++] = kIppJobId;
  }
  int listed = 0;
  for (const PrintJob* j = job_older(nullptr); j && listed < limit; j = job_older(j)) {
    if (j->lp != printer->lp || (mine && strcmp(requesting_user, j->user) != 0)) continue;
    if (final_state(j->state) != (completed != 0) || j->state < JOB_PENDING) continue;
    put_job_group(j);
    ++listed;
  }
}

void IppSession::put_formats(int name) {
  const char* command_set = port_command_set(lp_port_of(printer->lp));
  for (const PrintFormat& format : kPrintFormats) {
    if (!print_format_taken(format, command_set)) continue;
    put_text_attr(kIppTagMimeType, name, format.mime);
    name = kIppEnd;  // the others are further values
  }
}

void IppSession::put_operations(int name) {
  int count = 0;
  const int* ops = ipp_operations(&count);
  for (int i = 0; i < count; ++i) put_int_attr(kIppTagEnum, i == 0 ? name : kIppEnd, ops[i]);
}

// The device's web pages: plain HTTP on its port when that server runs,
// else HTTPS, which always does.
void IppSession::put_home_page(int name) {
  char address[kIppAddressSize];
  ipp_device_address(address);
  char url[kIppUriSize];
  if (param_values.http) snprintf(url, sizeof url, "http://%s:%d/", address, param_values.http_port);
  else snprintf(url, sizeof url, "https://%s:%d/", address, start_options.https_port);
  put_text_attr(kIppTagUri, name, url);
}

void IppSession::put_printer_attr(IppPrinter* p, int id) {
  int port = lp_port_of(p->lp);
  char text[kMakeAndModelSize];
  switch (id) {
    case kIppPrinterDescription:
    case kIppAll:
      put_attr_set(nullptr, p, kPrinterAll);
      if (version > kResponseVersionFirst) put_attr_set(nullptr, p, kPrinterAllLater);
      return put_attr_set(nullptr, p, kPrinterAllNotify);
    case kIppPrinterUriSupported:
      put_text_attr(kIppTagUri, id, p->uri_for_version(version, 1));
      return put_text_attr(kIppTagUri, kIppEnd, p->uri_for_version(version, 0));
    case kIppUriSecuritySupported: return put_keyword_list(kIppTagKeyword, id, kSecurity);
    case kIppUriAuthenticationSupported: return put_keyword_list(kIppTagKeyword, id, kAuthentication);
    case kIppPrinterName: return put_text_attr(kIppTagName, id, port_model(port) ? port_model(port) : "");
    case kIppPrinterInfo:
    case kIppPrinterMakeAndModel:
      if (ipp_make_and_model(p->lp, text, sizeof text)) put_text_attr(kIppTagText, id, text);
      return;
    case kIppPrinterDeviceId: {
      const char* device_id = port_device_id(port);
      if (device_id && device_id[0]) {
        snprintf(text, sizeof text, "%.*s", kDeviceIdShown, device_id);
        put_text_attr(kIppTagText, id, text);
      }
      return;
    }
    case kIppPrinterLocation: return put_text_attr(kIppTagText, id, param_values.sys_location);
    case kIppPrinterMoreInfo: return put_home_page(id);
    case kIppQueuedJobCount: return put_int_attr(kIppTagInteger, id, queued_jobs(p->lp));
    case kIppPrinterState: return put_int_attr(kIppTagEnum, id, p->update_state());
    case kIppPrinterStateReasons:
      p->update_state();
      return put_keyword_list(kIppTagKeyword, id, p->reasons);
    default: return put_printer_fixed(id);
  }
}

// The attributes whose values do not depend on the printer's port.
void IppSession::put_printer_fixed(int id) {
  switch (id) {
    case kIppVersionsSupported: return put_keyword_list(kIppTagKeyword, id, kVersions);
    case kIppOperationsSupported: return put_operations(id);
    case kIppCharsetConfigured: return put_keyword_attr(kIppTagCharset, id, kIppCharsetsSupported[0]);
    case kIppCharsetSupported: return put_keyword_list(kIppTagCharset, id, kIppCharsetsSupported);
    case kIppLanguageConfigured:
    case kIppLanguageSupported: return put_keyword_attr(kIppTagLanguage, id, kIppEnUs);
    case kIppFormatDefault: return put_keyword_attr(kIppTagMimeType, id, kIppOctetStream);
    case kIppFormatSupported: return put_formats(id);
    case kIppAcceptingJobs:
      put_int_attr(kIppTagBoolean, id, peer_allowed);
      if (!peer_allowed) put_text_attr(kIppTagText, kIppMessageFromOperator, kIppNotPermitted);
      return;
    case kIppPdlOverride: return put_keyword_attr(kIppTagKeyword, id, kIppNotAttempted);
    case kIppPrinterUpTime: return put_int_attr(kIppTagInteger, id, ipp_seconds_up());
    case kIppCompressionSupported: return put_keyword_attr(kIppTagKeyword, id, kIppNone);
    case kIppNotifySchemes: return put_keyword_list(kIppTagKeyword, id, kNotifySchemes);
    case kIppNotifyEventsDefault: return put_keyword_list(kIppTagKeyword, id, kNotifyEventsDefault);
    case kIppNotifyEventsSupported: return put_keyword_list(kIppTagKeyword, id, kIppEventsSupported);
    case kIppNotifyMaxEvents: return put_int_attr(kIppTagInteger, id, kIppMaxEvents);
    case kIppNotifyLeaseDefault: return put_int_attr(kIppTagInteger, id, 0);
    case kIppNotifyLeaseSupported: return put_int_attr(kIppTagRange, id, 0, kIppLeaseMax);
    default: return;
  }
}

void IppSession::put_printer_group() {
  begin_group(kIppTagPrinter);
  if (requested_count == 0) {
    put_printer_attr(printer, kIppAll);
  } else {
    for (int i = 0; i < requested_count; ++i) put_printer_attr(printer, requested[i]);
  }
  pending_group_ = 0;
}
