// The web services "httpd" and "httpsd": one request per connection, and
// print data sent by POST to printer/lpN.
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "core/start_options.h"
#include "net/security/cert.h"
#include "net/socket.h"
#include "net/stream.h"
#include "print/job.h"
#include "services/job_receiver.h"
#include "services/service_table.h"
#include "web/pages.h"
#include "web/support.h"
#include "web/web_session.h"

namespace {

constexpr int kHttpTableOrder = 40;
constexpr int kHttpMaxConnections = 8;
constexpr int kHttpStackUnits = 4096;
constexpr int kHttpReadTimeout = 1000;  // ticks a client may keep the server waiting
constexpr Ticks kDispositionDelay = 11;  // lets the closed connection's last bytes go

// The job's texts from the QVN headers.
void name_job(PrintJob* job, const HttpSession& session) {
  if (session.user[0]) job_set_user(job, session.user);
  if (session.job_name[0]) job_set_name(job, session.job_name);
  if (session.machine[0]) job_set_host(job, session.machine);
  if (session.pages) job->pages = session.pages;
}

}  // namespace

// The answer follows the data, so that a job canceled or aborted meanwhile
// is told to its sender as an error. For that reason the printer's answers
// are not passed back: nothing may go out before the status line. No
// waiting for a busy port: the client hears 503.
void WebSession::post_printer() {
  // The baseline edition takes no print data here: no method is allowed.
  if (edition_flags[kEditionBaseline]) return refuse(kStatusNotAllowed, "");
  if (method != kHttpPost) return refuse(kStatusNotAllowed, page_methods(page_id));
  // The job is copied by its length: a chunked body is refused as one
  // without a length, which the client can send again with one. An
  // HTTP/1.1 request without either has no body (RFC 9112 6.3): waited
  // for, it held the port until the read timed out.
  if (transfer_coding == kValueChunked || (http11 && content_length < 0)) return refuse(kStatusLengthRequired);
  if (body_error) return refuse(kStatusBadRequest);
  PrintJob* job = job_receive_take(page_id - kPagePrinterFirst, JOB_RAW, client);
  if (!job) return refuse(kStatusUnavailable);
  name_job(job, *this);
  if (!job_try_port(job, 0)) return refuse(kStatusUnavailable);
  client.reads_ahead = 1;  // a body without a length ends with the client's close: seen with its data
  // A body of known length ends there: the client waits for the answer.
  int next = -1;
  if (content_length >= 0) job_pump_count(&stream, job, content_length, &next);
  else job_pump(&stream, job);
  reply_empty(job_end_completed(job) ? kStatusOk : kStatusServerError, nullptr);
}

void httpd_init() {
  relink_root_certificate();
}

void http_serve(ConnectionStream& stream, TcpSocket& client, int tls) {
  int disposition = kDispositionNone;
  bool read_whole = false;
  {
    WebSession session(stream, client);
    session.tls = static_cast<uint8_t>(tls);
    if (tls && !stream.upgrade_ssl23(0)) return;
    stream.read_timeout = kHttpReadTimeout;
    client.reads_ahead = 0;  // a request ends by its own length, not by the client's close
    session.handle_request();
    disposition = session.disposition;
    read_whole = session.request_read_whole();
  }
  if (read_whole) stream.close_after_request();
  else stream.close();
  if (disposition == kDispositionNone) return;
  task_wait(0, kDispositionDelay);
  request_shutdown(disposition);
}

namespace {

// A certificate generation that a form validated runs after the reply, so
// the client is not kept waiting for the new key.
ConnectionEnd httpd_connection(ConnectionStream& stream, TcpSocket& client, int tls) {
  http_serve(stream, client, tls);
  cert_generate();
  return ConnectionEnd::kClose;
}

int http_port(int) { return param_values.http_port; }
int https_port(int) { return start_options.https_port; }
bool http_on(int) { return param_values.http != 0; }

const ServiceRow kHttpServices[] = {
    {.task_name = "httpd",
     .port = http_port,
     .enabled = http_on,
     .max_connections = kHttpMaxConnections,
     .stack_units = kHttpStackUnits,
     .on_connection = httpd_connection,
     .arg = 0,
     .flags = kServiceDataFirst | kServiceYieldsIdle},
    {.task_name = "httpsd",
     .port = https_port,
     .max_connections = kHttpMaxConnections,
     .stack_units = kHttpStackUnits,
     .on_connection = httpd_connection,
     .arg = 1,
     .flags = kServiceDataFirst | kServiceYieldsIdle},
};
ServiceTable http_services(kHttpServices, kHttpTableOrder);

}  // namespace
