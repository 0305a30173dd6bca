// The IPP server: eight printer objects, one per logical printer, served on
// TCP 631 (plain or TLS) and through the web server's ipp/... targets. One
// request per connection; Print-Job streams the document into the job table.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "services/http/http_session.h"
#include "services/servers/ipp_keywords.h"
#include "services/service_table.h"

class ConnectionStream;
class TcpSocket;
struct PrintJob;
struct PrtNotMessage;
struct IppSubscription;

constexpr int kIppPort = 631;
constexpr int kIppPrinters = 8;
constexpr int kIppUriSize = 64;
constexpr int kIppJobUriSize = kIppUriSize + 16;  // a printer URI, "/job" and an id
constexpr int kIppUserSize = 32;
constexpr int kIppValueSize = 128;
constexpr int kIppUnlistedSize = 512;
constexpr int kIppIdListSize = 48;
constexpr int kIppDefaultLimit = 64;
constexpr int kIppSessionSubscriptions = 16;

// Status codes the server answers with.
enum IppStatus : int {
  kIppOk = 0x0000,
  kIppOkIgnored = 0x0001,
  kIppOkIgnoredSubscriptions = 0x0003,  // some subscription groups were not made
  kIppBadRequest = 0x0400,
  kIppForbidden = 0x0401,
  kIppNotPossible = 0x0404,
  kIppNotFound = 0x0406,
  kIppFormatNotSupported = 0x040A,
  kIppAttributesNotSupported = 0x040B,
  kIppCharsetNotSupported = 0x040D,
  kIppCompressionNotSupported = 0x040F,
  kIppIgnoredAllSubscriptions = 0x0414,  // none of a Create request's groups was made
  kIppOperationNotSupported = 0x0501,
  kIppVersionNotSupported = 0x0503,
  kIppTemporaryError = 0x0505,
  kIppBusy = 0x0507,
  kIppJobCanceled = 0x0508,
};

enum IppOperation : int {
  kIppPrintJob = 2,
  kIppValidateJob = 4,
  kIppCancelJob = 8,
  kIppGetJobAttributes = 9,
  kIppGetJobs = 10,
  kIppGetPrinterAttributes = 11,
  kIppCreatePrinterSubscriptions = 22,
  kIppCreateJobSubscriptions = 23,
  kIppGetSubscriptionAttributes = 24,
  kIppGetSubscriptions = 25,
  kIppRenewSubscription = 26,
  kIppCancelSubscription = 27,
};

// Delimiter and value tags.
enum IppTag : int {
  kIppTagOperation = 0x01,
  kIppTagJob = 0x02,
  kIppTagEnd = 0x03,
  kIppTagPrinter = 0x04,
  kIppTagUnsupportedGroup = 0x05,
  kIppTagSubscription = 0x06,
  kIppTagUnsupportedValue = 0x10,
  kIppTagNoValue = 0x13,
  kIppTagOctetString = 0x30,
  kIppTagInteger = 0x21,
  kIppTagBoolean = 0x22,
  kIppTagEnum = 0x23,
  kIppTagRange = 0x33,
  kIppTagText = 0x41,
  kIppTagName = 0x42,
  kIppTagKeyword = 0x44,
  kIppTagUri = 0x45,
  kIppTagCharset = 0x47,
  kIppTagLanguage = 0x48,
  kIppTagMimeType = 0x49,
};

enum IppPrinterState : int { kIppIdle = 3, kIppProcessing = 4, kIppStopped = 5 };

extern const char kIppNotPermitted[];
// The status messages of a refused Cancel-Job or subscription change.
extern const char kIppJobNotOwner[];
extern const char kIppSubscriptionNotOwner[];

struct IppPrinter {
  // Room for every reason a status word can give, and the end mark.
  static constexpr int kReasonsSize = 10;

  int lp = 0;
  int state = kIppIdle;
  // printer-state-reasons: keyword ids, the foremost first, ending with
  // kIppEnd.
  int reasons[kReasonsSize] = {kIppNone, kIppEnd};
  char uri_lp_http[kIppUriSize] = {};
  char uri_lp[kIppUriSize] = {};
  // IPP/2.0 and later: the printer's own ipp:// and ipps:// URIs with the
  // port. A client that follows them (driverless set-ups do) reaches this
  // printer, and the job URIs built on them find their jobs again.
  char uri_lp_port[kIppUriSize] = {};
  char uri_lp_secure[kIppUriSize] = {};

  void refresh();
  int update_state();
  int set_status(uint32_t status_word);
  const char* uri_for_version(int version, int secure) const;
  int supports_format(int keyword) const;
};

IppPrinter* ipp_printer(int index);
// The operations served, in the order operations-supported lists them.
const int* ipp_operations(int* count);
void ipp_printers_refresh();
// A printer status change: the state of every printer on that port.
void ipp_printers_on_status(const PrtNotMessage& message);

// 0 printer (number: its index), 1 job (number: the job id), 2 invalid.
enum IppPathKind : int { kIppPathPrinter = 0, kIppPathJob = 1, kIppPathInvalid = 2 };
int ipp_path_parse(const char* path, int* number);
IppPrinter* ipp_printer_by_uri(const char* uri);
PrintJob* ipp_job_by_uri(const char* uri);
// The printer URI a job is shown with: the one it was submitted to by IPP,
// else (a job that came by another protocol) its logical printer's ipp://
// URI, whose job URIs ipp_job_by_uri finds again.
const char* ipp_job_printer_uri(const PrintJob* job);
// The job's printer is stopped (paper out, off line, cover open...): a job
// waiting or printing there tells it in its reasons.
bool ipp_job_printer_stopped(const PrintJob* job);
// The job's state as a client reads it: one processing on a stopped
// printer has stopped with it, and goes on when the printer does.
int ipp_job_state(const PrintJob* job);
// The job's own URI: its printer URI, "/job" and its id.
void ipp_job_uri(const PrintJob* job, char (&out)[kIppJobUriSize]);
int ipp_make_and_model(int lp, char* buffer, int size);
constexpr int kIppAddressSize = 16;
// The device's address in dotted form, as the URIs and the home page link
// carry it.
void ipp_device_address(char (&out)[kIppAddressSize]);
// Seconds since start, as up-times and leases count them.
int ipp_seconds_up();
// The charsets a request may use, ended by kIppEnd; the first is the
// configured one.
extern const int kIppCharsetsSupported[];
int ipp_charset_supported(int keyword);
// The events a subscription may ask for, ended by kIppEnd.
extern const int kIppEventsSupported[];
// Appends name to a list of NUL-ended names closed by an empty one (end:
// where the empty one is) unless it is there already or does not fit.
void ipp_name_list_add(char* list, int size, int* end, const char* name);

// One IPP request. On port 631 it is its own HTTP session; through the web
// server the web session is the body source and carries the response.
class IppSession : public HttpSession {
public:
  IppSession(ConnectionStream& stream, TcpSocket& client, HttpSession* carrier);
  ~IppSession();

  int resolve_target(int method, const char* path) override;

  int serve();
  int handle();
  void send_response();

  // Decoding (ipp_request.cpp).
  int read_request();
  int read_operation_attributes(int first_tag);
  int read_attribute();
  void read_job_group();
  int skip_groups();
  void add_unsupported(int id);
  void add_unlisted_name(const char* text);
  int has_unsupported() const;

  // Subscriptions (ipp_subscribe.cpp).
  int read_subscription_groups();
  void register_subscriptions(int job);
  int subscription_operation();
  void put_subscription_groups();
  void put_subscription_attr(const IppSubscription* s, int id);
  void release_subscriptions();

  // Encoding (ipp_response.cpp).
  void build_response();
  void put_text_attr(int tag, int name, const char* text);
  void put_value_attr(int tag, const char* name, int name_length, int value, int second);
  void put_int_attr(int tag, int name, int value, int second = 0);
  void put_keyword_attr(int tag, int name, int keyword);
  void put_keyword_list(int tag, int name, const int* keywords);
  void put_unsupported_group();
  void put_unsupported_names(const char* names);
  void put_job_attr(const PrintJob* job, int id);
  void put_job_state_reasons(const PrintJob* job);
  void put_job_group(const PrintJob* job);
  void put_jobs();
  void put_printer_attr(IppPrinter* printer, int id);
  void put_printer_group();

  TcpSocket& client;
  HttpSession& source;  // body and response: this session or the web one
  int path_kind = kIppPathInvalid;
  int path_number = 0;
  // A GET (or HEAD): answered with the page that leads to the web server.
  uint8_t page_request = 0;
  uint8_t peer_allowed = 0;
  // The status message of a forbidden answer.
  const char* forbidden_text = kIppNotPermitted;
  // The request needs the administrator's password and came without it:
  // answered in HTTP instead of IPP.
  uint8_t ask_credentials = 0;
  int version = 0x0100;
  int charset = kIppUtf8;
  int ipp_status = kIppOk;
  int operation = 0;
  int request_id = 0;
  int job_id = -1;
  int subscription_id = -1;
  int renew_lease = -1;  // notify-lease-duration of a Renew-Subscription
  // Read from the request, or registered ones picked for the response; these
  // are only held from the operation to the response body, with no wait.
  IppSubscription* subscriptions[kIppSessionSubscriptions] = {};
  int subscription_count = 0;
  PrintJob* job = nullptr;
  IppPrinter* printer = nullptr;
  uint8_t fidelity = 0;
  uint8_t completed = 0;
  uint8_t mine = 0;
  int limit = kIppDefaultLimit;
  char requesting_user[kIppUserSize] = {};
  char unlisted[kIppUnlistedSize] = {};
  int unlisted_end = 0;
  int requested[kIppIdListSize] = {};
  int requested_count = 0;
  int unsupported[kIppIdListSize] = {};
  int unsupported_count = 0;
  int current_tag = 0;
  // The attribute just read.
  int attr_name = kIppEnd;
  int attr_int = 0;
  int attr_second = 0;
  int attr_tag = 0;
  int attr_length = 0;  // the value's length in the request
  char attr_text[kIppValueSize] = {};
  char attr_name_text[kIppValueSize] = {};
  uint8_t attr_additional = 0;  // name length 0: another value of the last name
  // The value the request was refused for, sent back with its name in the
  // unsupported group; kIppTagUnsupportedValue when it could not go back
  // well-formed.
  int refused_name = kIppEnd;
  int refused_tag = kIppTagUnsupportedValue;
  char refused_text[kIppValueSize] = {};

private:
  void clear_request();
  int print_job();
  int cancel_job();
  int refuse_not_owner(const char* why);
  void ask_for_credentials(ConnectionStream& out);
  int take_subscription_attribute();
  int administrator() const;
  int may_act_for(bool owner) const;
  int subscriptions_for_request();
  int get_subscriptions();
  int renew_subscription(IppSubscription* s);
  bool subscribed(const IppSubscription* s) const;
  int subscriptions_made();
  int subscriptions_ignored() const;
  void put_subscription_group(const IppSubscription* s);
  void put_subscription_set(const IppSubscription* s, const int* ids);
  int read_value(int length);
  int read_text_value(int length);
  int read_language_value(int length);
  int take_operation_attribute();
  int take_print_attribute();
  int take_document_format();
  int take_which_jobs();
  int refuse_value(int status);
  int malformed();
  int bad_request();
  bool framing_failed() const;
  int take_target();
  int finish_operation_group();
  void open_pending_group();
  void begin_group(int tag);
  void put_group_tag(int tag);
  bool claim_name(int name);
  void put_name(int tag, const char* name, int length);
  void put_operation_groups();
  void put_attr_set(const PrintJob* job_record, IppPrinter* p, const int* ids);
  void put_job_time(int name, int32_t seconds);
  void put_formats(int name);
  void put_operations(int name);
  void put_printer_fixed(int id);
  void put_home_page(int name);
  uint8_t responded_ = 0;
  int pending_group_ = 0;
  // The attribute names already written in the group being written, and
  // whether the values now coming belong to one that was left out.
  std::bitset<kIppFirstValue> group_names_;
  uint8_t skipping_values_ = 0;
  uint8_t malformed_ = 0;
  uint8_t subscriptions_refused_ = 0;  // none of a Create request's was made
  int subscriptions_dropped_ = 0;      // groups beyond what one request may hold
};

// A connection to port 631: one request, plain or in TLS.
ConnectionEnd ippd_connection(ConnectionStream& stream, TcpSocket& client, int arg);
// A request carried by the web server (targets ipp/lp1..8, ipp/print).
void ipp_web_request(HttpSession& web, TcpSocket& client);
