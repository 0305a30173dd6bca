// The IPP server: printer objects, targets, the operations and the HTTP
// framing of the one request a connection carries.
#include "services/servers/ipp.h"

#include <cstdio>
#include <cstring>

#include "core/host_param.h"
#include "core/params.h"
#include "core/product.h"
#include "net/idle_slots.h"
#include "net/ipfilter.h"
#include "net/login_throttle.h"
#include "net/socket.h"
#include "net/stream.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/prtnot.h"
#include "services/job_receiver.h"
#include "services/print_formats.h"
#include "services/service_table.h"
#include "services/status/text_status.h"

const char kIppNotPermitted[] =
    "The ipp client is not part of the ip-sender table and therefor not permitted to print jobs !";
const char kIppJobNotOwner[] = "The job belongs to another user.";
const char kIppSubscriptionNotOwner[] = "The subscription belongs to another user.";

namespace {

constexpr int kIppStackUnits = 2048;
constexpr const char kIppRealm[] = "IPP";
constexpr int kIppMaxConnections = 8;
constexpr int kIppTableOrder = 40;
constexpr int kTlsRecordHandshake = 0x16;
constexpr int kPeekTries = 8;
constexpr Ticks kPeekWait = 25;
// The conditions a status word names, the foremost first.
struct StatusReason {
  uint32_t bits;
  int keyword;
};
constexpr StatusReason kStatusReasons[] = {
    {kPrtPaperJam, kIppMediaJam},       {kPrtPaperEmpty, kIppMediaEmpty},         {kPrtTonerEmpty, kIppTonerEmpty},
    {kPrtCoverOpen, kIppCoverOpen},     {kPrtCassette, kIppMarkerSupplyMissing}, {kPrtOffline, kIppOfflineError},
    {kPrtTonerLow, kIppTonerLow},       {kPrtPaperLow, kIppMediaLow},
};
static_assert(sizeof kStatusReasons / sizeof kStatusReasons[0] + 2 <= IppPrinter::kReasonsSize,
              "every reason, \"other\" and the end mark fit");
// Bits without a keyword of their own show as "other". Every bit but the
// warnings (kPrtWarnings) stops the printer, whatever warnings come along.
// Bits that only add to a stopping condition named beside them: the tray
// of a paper-out, and the operator call of a jam or an open cover. Beside
// such a condition they are not "other"; alone they still are.
constexpr uint32_t kAccompanying = kPrtTrayPaperOut | kPrtServiceCall;
constexpr uint32_t kPausedWord = kPrtNoSelect;
constexpr uint32_t kPausedProjects[] = {298, 314};

IppPrinter printers[kIppPrinters];

struct PrintersInit {
  PrintersInit() {
    for (int i = 0; i < kIppPrinters; ++i) printers[i].lp = i;
  }
} printers_init;

bool paused_project() {
  for (uint32_t project : kPausedProjects)
    if (product_params.hw_project == project) return true;
  return false;
}

}  // namespace

void ipp_device_address(char (&out)[kIppAddressSize]) {
  uint32_t address;
  memcpy(&address, param_values.ip_addr.b, sizeof address);
  ipv4_ntop(address, out, 0);
}

IppPrinter* ipp_printer(int index) { return index >= 0 && index < kIppPrinters ? &printers[index] : nullptr; }

void IppPrinter::refresh() {
  char address[kIppAddressSize];
  ipp_device_address(address);
  snprintf(uri_lp_http, sizeof uri_lp_http, "http://%s:631/ipp/lp%d", address, lp + 1);
  snprintf(uri_lp, sizeof uri_lp, "ipp://%s/ipp/lp%d", address, lp + 1);
  snprintf(uri_lp_port, sizeof uri_lp_port, "ipp://%s:631/ipp/lp%d", address, lp + 1);
  snprintf(uri_lp_secure, sizeof uri_lp_secure, "ipps://%s:631/ipp/lp%d", address, lp + 1);
  update_state();
}

void ipp_printers_refresh() {
  for (IppPrinter& p : printers) p.refresh();
}

void ipp_printers_on_status(const PrtNotMessage& message) {
  for (IppPrinter& p : printers) {
    if (lp_port_of(p.lp) != message.port) continue;
    p.set_status(static_cast<uint32_t>(message.status));
  }
}

int IppPrinter::update_state() {
  set_status(port_status(lp_port_of(lp)));
  if (state == kIppIdle && lp_port_free(lp) == 0) state = kIppProcessing;
  return state;
}

int IppPrinter::set_status(uint32_t word) {
  int n = 0;
  uint32_t named = 0;
  for (const StatusReason& r : kStatusReasons) {
    if (!(word & r.bits)) continue;
    reasons[n++] = r.keyword;
    named |= r.bits;
  }
  uint32_t unnamed = word & ~named;
  if (named & ~kPrtWarnings) unnamed &= ~kAccompanying;
  if (unnamed) reasons[n++] = word == kPausedWord && paused_project() ? kIppPaused : kIppOther;
  if (n == 0) reasons[n++] = kIppNone;
  reasons[n] = kIppEnd;
  return state = printer_stopping_bits(lp_port_of(lp), word) ? kIppStopped : kIppIdle;
}

const char* IppPrinter::uri_for_version(int v, int secure) const {
  if (v == 0x0100) return uri_lp_http;
  if (v == 0x0101) return uri_lp;
  return secure ? uri_lp_secure : uri_lp_port;
}

int IppPrinter::supports_format(int keyword) const {
  const PrintFormat* format = print_format_find(ipp_keyword_text(keyword));
  return format && print_format_taken(*format, port_command_set(lp_port_of(lp))) ? 1 : 0;
}

namespace {

// The printer a path starting "ipp/lpN" names (its index), else -1.
int path_printer_index(const char* path) {
  if (strncmp(path, "ipp/lp", 6) != 0 || path[6] < '1' || path[6] > '8') return -1;
  return path[6] - '1';
}

}  // namespace

// "ipp/print" is no printer's own URI any more; clients set up with it
// still reach the first printer.
int ipp_path_parse(const char* path, int* number) {
  *number = 0;
  if (strcmp(path, "ipp") == 0 || strcmp(path, "ipp/print") == 0) return kIppPathPrinter;
  int index = path_printer_index(path);
  if (index < 0) return kIppPathInvalid;
  if (path[7] == '\0') {
    *number = index;
    return kIppPathPrinter;
  }
  if (strncmp(path + 7, "/job", 4) != 0) return kIppPathInvalid;
  int id = 0;
  for (const char* p = path + 11; *p >= '0' && *p <= '9' && id < 100000000; ++p) id = id * 10 + (*p - '0');
  *number = id;
  return kIppPathJob;
}

IppPrinter* ipp_printer_by_uri(const char* uri) {
  const char* ipp = strstr(uri, "/ipp");
  if (!ipp) return &printers[0];
  int number = 0;
  return ipp_path_parse(ipp + 1, &number) == kIppPathPrinter ? &printers[number] : nullptr;
}

// A job is found under its own printer's URIs only.
PrintJob* ipp_job_by_uri(const char* uri) {
  const char* lp = strstr(uri, "ipp/lp");
  int number = 0;
  if (!lp || ipp_path_parse(lp, &number) != kIppPathJob) return nullptr;
  PrintJob* job = job_find(number);
  return job && job->lp == path_printer_index(lp) ? job : nullptr;
}

const char* ipp_job_printer_uri(const PrintJob* job) {
  if (job->uri[0]) return job->uri;
  const IppPrinter* p = ipp_printer(job->lp);
  return p ? p->uri_lp : "";
}

bool ipp_job_printer_stopped(const PrintJob* job) {
  const IppPrinter* p = ipp_printer(job->lp);
  return p && p->state == kIppStopped && job->state >= JOB_PENDING && !job_is_final(job);
}

int ipp_job_state(const PrintJob* job) {
  return job->state == JOB_PROCESSING && ipp_job_printer_stopped(job) ? JOB_STOPPED : job->state;
}

void ipp_job_uri(const PrintJob* job, char (&out)[kIppJobUriSize]) {
  snprintf(out, sizeof out, "%s/job%d", ipp_job_printer_uri(job), job->id);
}

IppSession::IppSession(ConnectionStream& s, TcpSocket& c, HttpSession* carrier)
    : HttpSession(s), client(c), source(carrier ? *carrier : *this) {}

// Only POST carries IPP; OPTIONS asks for the upgrade or what the server
// takes; others get the page, once the rest of their head proved an HTTP
// request (no Host, a bad version or a head too large is refused as on the
// web ports). Every target gets its status here: the one after an upgrade
// to TLS follows a reset to OK.
int IppSession::resolve_target(int m, const char* path) {
  page_request = m != kHttpPost && m != kHttpOptions;
  if (page_request) {
    status = kStatusOk;
    return 1;
  }
  path_kind = ipp_path_parse(path, &path_number);
  status = path_kind == kIppPathInvalid ? kStatusNotFound : kStatusOk;
  return status == kStatusOk;
}

void IppSession::clear_request() {
  release_subscriptions();
  subscription_id = renew_lease = -1;
  job = nullptr;
  printer = nullptr;
  ipp_status = kIppOk;
  fidelity = completed = mine = 0;
  limit = kIppDefaultLimit;
  job_id = -1;
  charset = kIppUtf8;
  attr_name = kIppUnknown;
  attr_name_text[0] = '\0';
  refused_name = kIppEnd;
  malformed_ = 0;
  current_tag = 0;
  forbidden_text = kIppNotPermitted;
  ask_credentials = 0;
}

int IppSession::serve() {
  peer_allowed = static_cast<uint8_t>(client.peer_allowed());
  handle();
  send_response();
  return 0;
}

int IppSession::handle() {
  clear_request();
  int read = read_request();
  // The request is complete once its operation is read, not its HTTP
  // head: until then a connection stalled in the IPP message gives its
  // slot up as a silent one does.
  idle_slot_working(client);
  if (!read) {
    // A job taken for a request that failed never started: give it back.
    if (job && job->state == JOB_ALLOCATED) {
      job_free(job);
      job_release(job);
      job = nullptr;
    }
    return 0;
  }
  if (operation == kIppPrintJob) return print_job();
  if (operation == kIppCancelJob) return cancel_job();
  if (operation == kIppValidateJob) return subscriptions_made();
  if (operation >= kIppCreatePrinterSubscriptions) return subscription_operation();
  return 1;
}

// The administrator: whoever gives the device password by Basic (judged
// only here, when a request needs the administrator; a sender that must
// wait after wrong passwords is not one, its password unread). Without a
// password the operators' machines, the hosts of an active allowed-hosts
// list, stand in for it.
int IppSession::administrator() const {
  if (param_values.passwd && param_values.passwd[0]) return source.judge_credentials() == kCredentialsRight;
  return ipfilter_list_active();
}

// The owner may cancel a subscription; anyone else only as administrator.
int IppSession::may_act_for(bool owner) const { return peer_allowed && (owner || administrator()); }

// Another's job or subscription: forbidden with why. With a password set
// the administrator proves itself with it, and a client sends credentials
// only when HTTP asks for them: the answer then asks (send_response).
int IppSession::refuse_not_owner(const char* why) {
  ipp_status = kIppForbidden;
  if (!peer_allowed) return 0;  // no password helps a host outside the list
  forbidden_text = why;
  ask_credentials = param_values.passwd && param_values.passwd[0];
  return 0;
}

// A job is its sender's: the address it came from (IPv4 or IPv6) and the
// user name it gave. Every raw, LPD and HTTP job is "anonymous", so the
// name alone would let any host cancel them.
int IppSession::cancel_job() {
  if (!peer_allowed) return refuse_not_owner(kIppJobNotOwner);
  bool sender = job_sent_by(job, client) && strcmp(job->user, requesting_user) == 0;
  if (!sender && !administrator()) return refuse_not_owner(kIppJobNotOwner);
  if (job_at_printer(job)) {  // it prints: only the printer's panel can stop it now
    ipp_status = kIppNotPossible;
    return 0;
  }
  job_cancel(job, sender ? kJobReasonCanceledByUser : kJobReasonCanceledByOperator);
  return 1;
}

// A view into the stream's buffer becomes a block of the job's own.
static int own_buffer(IoBuffer* piece) {
  if (piece->flags) return 1;
  IoBuffer copy;
  if (!copy.alloc(piece->length)) return 0;
  memcpy(copy.cursor, piece->cursor, static_cast<size_t>(piece->length));
  copy.length = piece->length;
  *piece = copy;
  return 1;
}

int IppSession::print_job() {
  snprintf(job->uri, sizeof job->uri, "%s", printer->uri_for_version(version, 0));
  job->protocol = JOB_IPP;
  job_set_user(job, requesting_user);
  // Waiting for the port the client only waits for its answer: a host's
  // jobs that wait so give their slots up to clients that wait, all but
  // its last, as LPD's do; from the port on the job prints. A client that
  // closes meanwhile has given the job up, part of its document unread
  // or not.
  idle_slot_receiving(client);
  int started = job_wait_port(job, &client, 0, ClientLeaves::kHungUp);
  idle_slot_working(client);
  if (!started) {
    // Canceled while it waited, or aborted by a shutdown: it is on record
    // as not printed.
    ipp_status = job_is_final(job) ? kIppJobCanceled : kIppBusy;
    job = nullptr;
    return 0;
  }
  stream.clear_deadline();  // the document is print data: only job_rcvtmout bounds it
  stream.extra_wait_events = EV_JOB_WAKE;
  IoBuffer piece;
  while (source.take_body(&piece)) {
    if (!own_buffer(&piece)) {
      job_abort(job);
      break;
    }
    job_write(job, &piece);  // a job that ended drops the rest: the body is still read
  }
  stream.extra_wait_events = 0;
  if (source.body_error || (stream.end_of_stream && stream.wait_result == kStreamWaitTimeout)) job_abort(job);
  // The answer tells what became of the job: it waits until the printer
  // has all the data (else until the port has ended the job), so a cancel
  // while the printer holds a small job is not answered as printed.
  if (!job_is_final(job) && !job_data_taken(job)) job_close_port(job);
  if (job_is_final(job)) ipp_status = kIppJobCanceled;  // canceled or aborted: it did not print
  // Registered only now, with no wait before the response is written: the
  // job's end is still to come, and nobody can free them meanwhile.
  register_subscriptions(job->id);
  subscriptions_made();
  send_response();
  job_end(job);
  return 1;
}

namespace {

constexpr const char kHomePage[] =
    "<HTML><HEAD><META HTTP-EQUIV=\"REFRESH\" CONTENT=\"0; URL=http://%s/\"></HEAD><BODY><P>For more "
    "printserver info please open the <A HREF=\"http://%s/\">%s</A> home page</BODY></HTML>";

}  // namespace

// The body goes into the spool first so its length is known; the header
// lines follow it there and go out ahead of it.
void IppSession::send_response() {
  if (responded_) return;
  responded_ = 1;
  ConnectionStream& out = source.stream;
  if (ask_credentials) return ask_for_credentials(out);
  bool html = page_request && status == kStatusOk;
  if (status == kStatusOk) {
    if (html) {
      char address[kIppAddressSize];
      ipp_device_address(address);
      out.spool_printf(kHomePage, address, address, address);
    } else {
      build_response();
    }
  }
  int64_t body = out.spool_size();
  status_line(status);
  out.spool_printf("Pragma: no-cache\r\nConnection: close\r\n");
  // Every answer tells its length, an empty one too: the client need not
  // wait for our close to know it has the whole answer.
  header_line(kHttpContentLength, static_cast<int>(body));
  if (status == kStatusOk) out.spool_printf("Content-Type: %s\r\n", html ? "text/html" : "application/ipp");
  end_headers();
  out.replay_spool_head_first(body);
}

// Over TLS: 401 with a Basic challenge, which makes the client send the
// user and password it was given (ipps://user:password@host/...). Over
// plain HTTP the password would cross in the clear: 426 names TLS instead.
void IppSession::ask_for_credentials(ConnectionStream& out) {
  // A sender slowed by wrong passwords is told to wait: a new challenge
  // would read as a wrong password to a client that sent the right one.
  if (out.tls && source.judge_credentials() == kCredentialsWait) {
    status_line(kStatusTooManyRequests);
    out.spool_printf("Retry-After: %d\r\n", login_throttle_seconds(source.credentials_wait));
  } else if (out.tls) {
    status_line(kStatusUnauthorized);
    out.spool_printf("WWW-Authenticate: Basic realm=\"%s\"\r\n", kIppRealm);
  } else {
    status_line(kStatusUpgradeRequired);
    out.spool_printf("Upgrade: TLS/1.2, HTTP/1.1\r\n");
  }
  out.spool_printf("Pragma: no-cache\r\nConnection: close\r\n");
  header_line(kHttpContentLength, 0);
  end_headers();
  out.replay_spool_head_first(0);
}

ConnectionEnd ippd_connection(ConnectionStream& stream, TcpSocket& client, int) {
  ipp_printers_refresh();
  // The head covers the request line and headers and the IPP operation up
  // to the document data.
  stream.set_deadline(kHttpHeadDeadline);
  uint8_t head[5];
  int n = 0;
  for (int i = 0; i < kPeekTries; ++i) {
    n = client.peek(head, sizeof head);
    if (n > 0 || !client.is_alive(kPeekWait)) break;
  }
  // Only a TLS handshake record starts TLS; anything else is plain HTTP.
  if (n > 0 && head[0] == kTlsRecordHandshake && !stream.upgrade_ssl23(0)) return ConnectionEnd::kClose;
  stream.read_timeout = static_cast<int>(job_receive_timeout());
  IppSession session(stream, client, nullptr);
  session.status = kStatusNotFound;
  session.parse_request("ipp/lp1");
  if (stream.end_of_stream) return ConnectionEnd::kClose;
  // An OPTIONS left after any upgrade carries no IPP: it asks what the
  // server takes, as on the web ports.
  bool options = session.method == kHttpOptions && (session.asterisk || session.status == kStatusOk);
  if (options) session.reply_empty(kStatusOk, kHttpServerMethods);
  else if (session.status == kStatusOk && !session.page_request) session.serve();
  else session.send_response();
  return ConnectionEnd::kClose;
}

namespace {

int ipp_port(int) { return kIppPort; }
// The baseline product prints over its raw port only.
bool ipp_offered(int) { return !edition_flags[kEditionBaseline]; }

const ServiceRow kIppServices[] = {
    {.task_name = "ippd",
     .port = ipp_port,
     .enabled = ipp_offered,
     .max_connections = kIppMaxConnections,
     .stack_units = kIppStackUnits,
     .on_connection = ippd_connection,
     .flags = kServiceYieldsIdle,
     // Such a host still learns that the printer takes no jobs from it.
     .answers_blocked_hosts = true},
};
ServiceTable ipp_services(kIppServices, kIppTableOrder);

}  // namespace

void ipp_web_request(HttpSession& web, TcpSocket& client) {
  ipp_printers_refresh();
  idle_slot_working(client, false);  // the web server counted the head as the request
  IppSession session(web.stream, client, &web);
  session.status = kStatusOk;
  // Only POST carries IPP: a browser's GET gets the page it gets on 631,
  // not an IPP error dressed as a 200 download.
  session.page_request = web.method != kHttpPost;
  if (session.page_request) session.send_response();
  else session.serve();
}
