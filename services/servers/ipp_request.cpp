// Decoding of an IPP request: header, operation attributes, the job group
// and the groups skipped. Every length is checked against what the body
// holds; a short or inconsistent message answers client-error-bad-request.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/textbuf.h"
#include "net/socket.h"
#include "print/job.h"
#include "services/job_receiver.h"
#include "services/servers/ipp.h"

namespace {

constexpr int kIppVersionFirst = 0x0100;
constexpr int kIppVersionLast = 0x0200;
constexpr int kRangeLength = 8;
constexpr int kLanguageHead = 4;  // the two 16-bit lengths of a text with language
constexpr int kOutOfBandFirst = 0x10;
constexpr const char kAnonymous[] = "anonymous";

constexpr int kOperations[] = {kIppPrintJob,
                               kIppValidateJob,
                               kIppCancelJob,
                               kIppGetJobAttributes,
                               kIppGetJobs,
                               kIppGetPrinterAttributes,
                               kIppCreatePrinterSubscriptions,
                               kIppCreateJobSubscriptions,
                               kIppGetSubscriptionAttributes,
                               kIppGetSubscriptions,
                               kIppRenewSubscription,
                               kIppCancelSubscription};

template <size_t N>
bool listed(const int (&list)[N], int value) {
  for (int v : list)
    if (v == value) return true;
  return false;
}

// Operation attributes read as numbers, truths or keywords, by the value
// tag each must have. A value of another kind is unsupported, not read as
// one: a keyword's table id is no job id, no limit and no truth. limit
// counts from 1.
constexpr IppValueKind kValueKinds[] = {
    {kIppFidelity, kIppTagBoolean},       {kIppCompression, kIppTagKeyword},
    {kIppDocumentFormat, kIppTagMimeType},
    {kIppLimit, kIppTagInteger},          {kIppWhichJobs, kIppTagKeyword},
    {kIppMyJobs, kIppTagBoolean},         {kIppJobId, kIppTagInteger},
    {kIppNotifyJobId, kIppTagInteger},    {kIppMySubscriptions, kIppTagBoolean},
    {kIppNotifySubscriptionId, kIppTagInteger},
    {kIppNotifyLeaseDuration, kIppTagInteger},
};

// A refused value goes back whole and well-formed for its tag, or not at
// all: a keyword of lowercase letters, digits, '-', '_' and '.' led by a
// letter; a media type of printable characters with a '/'. A value that
// is empty, was cut to fit or holds a NUL is neither.
constexpr const char kKeywordChars[] = "abcdefghijklmnopqrstuvwxyz0123456789-_.";
constexpr char kPrintableFirst = ' ';
constexpr char kPrintableLast = '~';

bool echoes_well_formed(int tag, const char* text, int length) {
  if (length <= 0 || strlen(text) != static_cast<size_t>(length)) return false;
  if (tag == kIppTagKeyword) return text[0] >= 'a' && text[0] <= 'z' && strspn(text, kKeywordChars) == strlen(text);
  if (tag != kIppTagMimeType || !strchr(text, '/')) return false;
  for (const char* c = text; *c; ++c)
    if (*c < kPrintableFirst || *c > kPrintableLast) return false;
  return true;
}

bool value_fits(int name, int tag, int value) {
  return ipp_kind_fits(kValueKinds, name, tag) && (name != kIppLimit || value >= 1);
}

// Operations that may name the attributes they want back.
bool takes_requested(int operation) {
  return operation == kIppPrintJob || operation == kIppGetJobAttributes || operation == kIppGetJobs ||
         operation == kIppGetPrinterAttributes || operation == kIppGetSubscriptionAttributes ||
         operation == kIppGetSubscriptions;
}

bool is_print(int operation) { return operation == kIppPrintJob || operation == kIppValidateJob; }

bool is_subscription(int operation) { return operation >= kIppCreatePrinterSubscriptions; }

// Operations only a client of the allowed-hosts table may ask for.
bool needs_allowed_peer(int operation) {
  return is_print(operation) || operation == kIppCreatePrinterSubscriptions ||
         operation == kIppCreateJobSubscriptions;
}

// Operations that need a job named by job-uri or job-id.
bool needs_job(int operation) {
  return operation == kIppCancelJob || operation == kIppGetJobAttributes || operation == kIppCreateJobSubscriptions;
}

// Operations that need a notify-subscription-id.
bool needs_subscription(int operation) {
  return operation == kIppGetSubscriptionAttributes || operation == kIppRenewSubscription ||
         operation == kIppCancelSubscription;
}

}  // namespace

const int kIppCharsetsSupported[] = {kIppUtf8, kIppUsAscii, kIppIso8859, kIppEnd};

int ipp_charset_supported(int keyword) {
  for (const int* c = kIppCharsetsSupported; *c != kIppEnd; ++c)
    if (*c == keyword) return 1;
  return 0;
}

const int* ipp_operations(int* count) {
  *count = static_cast<int>(std::size(kOperations));
  return kOperations;
}

void IppSession::add_unsupported(int id) {
  if (id >= kIppFirstValue) return;
  for (int i = 0; i < unsupported_count; ++i)
    if (unsupported[i] == id) return;
  if (unsupported_count < kIppIdListSize) unsupported[unsupported_count++] = id;
}

void ipp_name_list_add(char* list, int size, int* end, const char* name) {
  int n = static_cast<int>(strlen(name));
  if (n == 0 || *end + n + 2 > size) return;
  for (const char* listed_name = list; *listed_name; listed_name += strlen(listed_name) + 1)
    if (strcmp(listed_name, name) == 0) return;
  memcpy(list + *end, name, static_cast<size_t>(n) + 1);
  *end += n + 1;
  list[*end] = '\0';
}

void IppSession::add_unlisted_name(const char* text) {
  ipp_name_list_add(unlisted, kIppUnlistedSize, &unlisted_end, text);
}

int IppSession::has_unsupported() const { return unsupported_count > 0 || unlisted_end > 0; }

// Bytes of a value into the value text (cut to fit, at a whole UTF-8
// character: a split one would show as a stray byte), the rest skipped.
int IppSession::read_text_value(int length) {
  int kept = length < kIppValueSize ? length : kIppValueSize - 1;
  if (source.read_body(attr_text, kept) < kept || source.skip_body(length - kept) < length - kept) return 0;
  if (kept < length) kept = static_cast<int>(utf8_whole_prefix(attr_text, static_cast<size_t>(kept)));
  attr_text[kept] = '\0';
  attr_int = kept == length ? ipp_keyword_find(attr_text, kept) : kIppUnknown;
  return 1;
}

// Language and text lengths must fill the value exactly.
int IppSession::read_language_value(int length) {
  if (length < kLanguageHead) return 0;
  int language = static_cast<int>(source.read_u16());
  if (language > length - kLanguageHead || source.skip_body(language) < language) return 0;
  int text = static_cast<int>(source.read_u16());
  if (source.body_error || kLanguageHead + language + text != length) return 0;
  return read_text_value(text);
}

// 0: the value is malformed or the body ended inside it.
int IppSession::read_value(int length) {
  attr_length = length;
  attr_int = attr_second = 0;
  attr_text[0] = '\0';
  switch (attr_tag) {
    case kIppTagInteger:
    case kIppTagBoolean:
    case kIppTagEnum:
      if (length != 1 && length != 2 && length != 4) return 0;
      attr_int = static_cast<int>(length == 1 ? source.read_u8() : length == 2 ? source.read_u16() : source.read_u32());
      return !source.body_error;
    case kIppTagRange:
      if (length != kRangeLength) return 0;
      attr_int = static_cast<int>(source.read_u32());
      attr_second = static_cast<int>(source.read_u32());
      return !source.body_error;
    case 0x35:  // textWithLanguage
    case 0x36:  // nameWithLanguage
      return read_language_value(length);
    default: return read_text_value(length);
  }
}

// One attribute: its name id, kIppUnknown for a name the table lacks (the
// name is then the value text), kIppEnd at a delimiter or a fault
// (malformed_ or the body's error flag tells which).
int IppSession::read_attribute() {
  int tag = static_cast<int>(source.read_u8());
  if (source.body_error) return kIppEnd;
  if (tag < kOutOfBandFirst) {
    current_tag = tag;
    // The operation group comes once, first: the request's tag was read
    // before any attribute.
    return tag == kIppTagOperation ? malformed() : kIppEnd;
  }
  attr_tag = tag;
  int name_length = static_cast<int>(source.read_u16());
  if (source.body_error || name_length >= kIppValueSize) return malformed();
  attr_additional = name_length == 0 ? 1 : 0;
  if (name_length > 0) {
    if (source.read_body(attr_name_text, name_length) < name_length) return malformed();
    // A name is a keyword: with a NUL in it, it would be kept and listed back
    // as the name before the NUL, a second time beside that attribute.
    if (memchr(attr_name_text, '\0', static_cast<size_t>(name_length))) return malformed();
    attr_name_text[name_length] = '\0';
    attr_name = ipp_keyword_find(attr_name_text, name_length);
  }
  int value_length = static_cast<int>(source.read_u16());
  if (source.body_error || !read_value(value_length)) return malformed();
  if (attr_name == kIppUnknown) snprintf(attr_text, sizeof attr_text, "%s", attr_name_text);
  return attr_name;
}

int IppSession::malformed() {
  malformed_ = 1;
  return kIppEnd;
}

int IppSession::bad_request() {
  ipp_status = kIppBadRequest;
  return 0;
}

// Every fault of the framing ends the request the same way.
bool IppSession::framing_failed() const { return malformed_ || source.body_error; }

int IppSession::read_request() {
  version = static_cast<int>(source.read_u16());
  operation = static_cast<int>(source.read_u16());
  request_id = static_cast<int>(source.read_u32());
  if (source.body_error) return bad_request();
  if (version < kIppVersionFirst || version > kIppVersionLast) {
    ipp_status = kIppVersionNotSupported;
    return 0;
  }
  if (!listed(kOperations, operation)) {
    ipp_status = kIppOperationNotSupported;
    return 0;
  }
  // Clients number their requests from 1; 0 is no valid request-id.
  if (request_id == 0) return bad_request();
  int tag = static_cast<int>(source.read_u8());
  if (source.body_error) return bad_request();
  if (!read_operation_attributes(tag)) return 0;
  if (is_print(operation)) read_job_group();
  if (!subscriptions_for_request() || !skip_groups()) return 0;
  if (!has_unsupported() || ipp_status != kIppOk) return 1;
  // Validate-Job answers as Print-Job would.
  if (fidelity && is_print(operation)) {
    ipp_status = kIppAttributesNotSupported;
    return 0;
  }
  ipp_status = kIppOkIgnored;
  return 1;
}

// The target: printer-uri, or job-uri naming a job of this device.
int IppSession::take_target() {
  int id = read_attribute();
  if (id == kIppPrinterUri) {
    // A printer this server does not have is not found; a missing target
    // is a bad request.
    printer = ipp_printer_by_uri(attr_text);
    if (!printer) {
      ipp_status = kIppNotFound;
      return 0;
    }
  } else if (id == kIppJobUri) {
    job = ipp_job_by_uri(attr_text);
    if (!job) {
      ipp_status = kIppNotFound;
      return 0;
    }
    printer = ipp_printer(job->lp);
  }
  return printer ? 1 : bad_request();
}

int IppSession::read_operation_attributes(int first_tag) {
  if (first_tag != kIppTagOperation || read_attribute() != kIppCharset) return bad_request();
  if (!ipp_charset_supported(attr_int)) {
    ipp_status = kIppCharsetNotSupported;
    return 0;
  }
  charset = attr_int;
  if (read_attribute() != kIppNaturalLanguage) return bad_request();
  if (needs_allowed_peer(operation) && !peer_allowed) {
    ipp_status = kIppForbidden;
    return 0;
  }
  if (!take_target()) return 0;
  if (operation == kIppPrintJob) {
    job = job_receive_take(printer->lp, JOB_IPP, client);
    if (!job) {
      ipp_status = kIppTemporaryError;
      return 0;
    }
  }
  snprintf(requesting_user, sizeof requesting_user, "%s", kAnonymous);
  unlisted_end = requested_count = 0;
  unlisted[0] = '\0';
  while (read_attribute() != kIppEnd) {
    if (!take_operation_attribute()) return 0;
  }
  if (framing_failed()) return bad_request();
  return finish_operation_group();
}

// One attribute of the operation group: 0 ends the request.
int IppSession::take_operation_attribute() {
  switch (attr_name) {
    case kIppRequestingUser:
      // Cut as the job's record cuts it, so it still matches the user there.
      copy_utf8_printable(requesting_user, attr_text, sizeof requesting_user);
      return 1;
    case kIppRequestedAttributes:
      if (!takes_requested(operation)) return bad_request();
      if (attr_tag == kIppTagKeyword && requested_count < kIppIdListSize) requested[requested_count++] = attr_int;
      return 1;
    case kIppUnknown:
      if (!attr_additional) add_unlisted_name(attr_text);
      return 1;
    default: break;
  }
  if (!value_fits(attr_name, attr_tag, attr_int)) {
    add_unsupported(attr_name);
    return 1;
  }
  if (is_print(operation)) return take_print_attribute();
  if (is_subscription(operation)) return take_subscription_attribute();
  if ((operation == kIppCancelJob || operation == kIppGetJobAttributes) && attr_name == kIppJobId) {
    job_id = attr_int;
  } else if (operation == kIppGetJobs && attr_name == kIppLimit) {
    limit = attr_int;
  } else if (operation == kIppGetJobs && attr_name == kIppWhichJobs) {
    return take_which_jobs();
  } else if (operation == kIppGetJobs && attr_name == kIppMyJobs) {
    mine = attr_int ? 1 : 0;
  } else if (operation == kIppGetPrinterAttributes && attr_name == kIppDocumentFormat) {
    return take_document_format();
  } else {
    add_unsupported(attr_name);
  }
  return 1;
}

int IppSession::take_print_attribute() {
  switch (attr_name) {
    case kIppFidelity:
      if (attr_int) fidelity = 1;
      return 1;
    case kIppDocumentName: return 1;
    case kIppDocumentFormat: return take_document_format();
    case kIppCompression: return attr_int == kIppNone ? 1 : refuse_value(kIppCompressionNotSupported);
    case kIppJobName:
      if (job) job_set_name(job, attr_text);
      return 1;
    default: add_unsupported(attr_name); return 1;
  }
}

// Only the two job lists this printer keeps: any other value is refused
// and named, so a client does not take the not-completed list for it.
int IppSession::take_which_jobs() {
  if (attr_int == kIppCompleted) completed = 1;
  if (attr_int == kIppCompleted || attr_int == kIppNotCompleted) return 1;
  return refuse_value(kIppAttributesNotSupported);
}

// A format the printer does not list in document-format-supported gets the
// same answer from Print-Job and Validate-Job as from Get-Printer-Attributes.
int IppSession::take_document_format() {
  return printer->supports_format(attr_int) ? 1 : refuse_value(kIppFormatNotSupported);
}

// The attribute just read ends the request for its value, which the answer
// names (RFC 8011 4.1.7).
int IppSession::refuse_value(int status) {
  add_unsupported(attr_name);
  refused_name = attr_name;
  bool echoed = echoes_well_formed(attr_tag, attr_text, attr_length);
  refused_tag = echoed ? attr_tag : kIppTagUnsupportedValue;
  snprintf(refused_text, sizeof refused_text, "%s", echoed ? attr_text : "");
  ipp_status = status;
  return 0;
}

// What the operation needs of the group: a job for Cancel-Job,
// Get-Job-Attributes and Create-Job-Subscriptions, one not yet finished to
// cancel or subscribe to; a subscription id for the operations on one.
int IppSession::finish_operation_group() {
  if (needs_subscription(operation) && subscription_id < 0) return bad_request();
  if (!needs_job(operation)) return 1;
  if (!job) {
    if (job_id < 0) return bad_request();
    // Each printer finds its own jobs only.
    PrintJob* found = job_find(job_id);
    if (!found || found->lp != printer->lp) {
      ipp_status = kIppNotFound;
      return 0;
    }
    job = found;
  }
  if (operation != kIppGetJobAttributes && job->state >= JOB_CANCELED) {
    ipp_status = kIppNotPossible;
    return 0;
  }
  return 1;
}

// The job group: no job template attribute is supported.
void IppSession::read_job_group() {
  if (current_tag != kIppTagJob) return;
  for (int id = read_attribute(); id != kIppEnd; id = read_attribute()) {
    if (id == kIppUnknown) {
      if (!attr_additional) add_unlisted_name(attr_text);
    } else {
      add_unsupported(id);
    }
  }
}

// The groups after those read, up to the end-of-attributes tag.
int IppSession::skip_groups() {
  while (!framing_failed() && current_tag != kIppTagEnd) {
    while (read_attribute() != kIppEnd) {
    }
  }
  return framing_failed() ? bad_request() : 1;
}
