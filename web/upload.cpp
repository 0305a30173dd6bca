// The multipart uploads: the parameter file (held whole, every line
// checked, then stored together), a file printed through the shared job receiver, and
// a firmware image (the body, plain or the one part of a multipart body,
// streamed into the flash device); the part reader of uploads.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/ui_text_ids.h"
#include "net/ipfilter.h"
#include "net/socket.h"
#include "net/stream.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port_config.h"
#include "services/http/keywords.h"
#include "services/job_receiver.h"
#include "web/form_decode.h"
#include "web/form_rows.h"
#include "web/multipart.h"
#include "web/pages.h"

namespace {

constexpr int kUploadTimeout = 1000;  // ticks without a byte end the upload
constexpr int kPreambleLines = 16;
constexpr int kHeaderLines = 16;
constexpr size_t kLineSize = 512;
constexpr int kImageMinBody = 257;              // anything shorter is no image
constexpr int kImageUploadTimeout = 6000;       // ticks without a byte

}  // namespace

// Past the boundary line and the part's header lines: 1 with the part's
// Content-Disposition line in out, 0 when there is none or the part is cut.
bool upload_part_disposition(WebSession& s, char* out, size_t size) {
  char line[kLineSize];
  size_t n = strlen(s.boundary);
  int lines = 0;
  do {
    if (n == 0 || ++lines > kPreambleLines || !s.stream.read_line(line, sizeof line, 0)) return false;
  } while (strncmp(line, s.boundary, n) != 0);
  out[0] = '\0';
  for (lines = 0; lines < kHeaderLines; ++lines) {
    if (!s.stream.read_line(line, sizeof line, 0)) return false;
    if (!line[0]) return out[0] != '\0';
    if (strncasecmp(line, "Content-Disposition:", 20) == 0) snprintf(out, size, "%s", line);
  }
  return false;
}

namespace {

// Past the part's headers: 1 when its Content-Disposition names `name`
// (the line kept in disposition when given).
bool part_named(WebSession& s, const char* name, char* disposition, size_t size) {
  char line[kLineSize];
  if (!upload_part_disposition(s, line, sizeof line) || !strstr(line, name)) return false;
  if (disposition) snprintf(disposition, size, "%s", line);
  return true;
}

// The logical printer part: its body is one number 0..7, or -1.
int printer_part(WebSession& s) {
  char line[kLineSize];
  if (!part_named(s, "name=\"lprt\"", nullptr, 0) || !s.stream.read_line(line, sizeof line, 0)) return -1;
  char* end;
  long lp = strtol(line, &end, 10);
  return end != line && *end == '\0' && lp >= 0 && lp < kLogicalPrinters ? static_cast<int>(lp) : -1;
}

// The file name of the data part's Content-Disposition, cut to the job
// name's size.
void file_name(const char* disposition, char* name, size_t size) {
  const char* at = strstr(disposition, "filename=\"");
  name[0] = '\0';
  if (!at) return;
  at += strlen("filename=\"");
  const char* end = strchr(at, '"');
  size_t n = end ? static_cast<size_t>(end - at) : strlen(at);
  snprintf(name, size, "%.*s", static_cast<int>(n), at);
}

// What became of an uploaded file.
enum class Upload { kPrinted, kNotTaken, kFailed };

// The rest of the body into a job on logical printer lp.
Upload print_upload(WebSession& s, int lp, const char* name, int length) {
  PrintJob* job = job_receive_take(lp, JOB_HTTP, s.client);
  if (!job) return Upload::kNotTaken;
  job_set_name(job, name);
  // The printer's answers never go into the HTTP reply: they would come
  // before its status line.
  if (!job_try_port(job, 0)) return Upload::kNotTaken;
  int next = -1;
  job_pump_count(&s.stream, job, length, &next);
  return job_end_completed(job) ? Upload::kPrinted : Upload::kFailed;
}

// A file the printer did not take (its port busy, no job record free) may
// be sent again later, as a POST to printer/lpN hears; one that started
// and did not print failed.
const char* upload_status(Upload result) {
  if (result == Upload::kPrinted) return "200 OK";
  return result == Upload::kNotTaken ? "503 Service Unavailable" : "500 Internal Server Error";
}

// What is left of the body (the closing boundary, or a file that was not
// printed) is read, so the close does not reset the connection before the
// client has the answer.
void skip_rest(WebSession& s) {
  if (s.body_left() > 0) s.stream.discard(s.body_left());
}

// Whether origin is one whole entry of the list (blanks or commas between
// entries): a part of an entry names another site.
bool origin_listed(const char* list, const char* origin) {
  size_t n = strlen(origin);
  for (const char* p = list; *p;) {
    p += strspn(p, " ,");
    size_t entry = strcspn(p, " ,");
    if (entry == n && strncmp(p, origin, n) == 0) return true;
    p += entry;
  }
  return false;
}

// The CORS origin of the answer, from the sites whose pages may print
// here: "*" lets every site, else the asking origin when it is listed.
void print_file_origin(WebSession& s) {
  s.allow_origin[0] = '\0';
  const char* allowed = param_values.loo_print_file;
  if (!allowed || !allowed[0]) return;
  const char* origin = nullptr;
  if (!s.origin[0]) origin = allowed;
  else if (allowed[0] == '*') origin = "*";
  else if (origin_listed(allowed, s.origin)) origin = s.origin;
  if (origin) snprintf(s.allow_origin, sizeof s.allow_origin, "%s", origin);
}

// A parameter file is taken whole before any line of it is set: a body
// cut short, one without its closing boundary, or one with a line the file
// format or a setting refuses changes nothing. Larger than any file the
// device writes is refused unread.
constexpr int kParamUploadMax = 65536;

// Whether the body's closing boundary follows the part: without it the
// sender did not finish the form.
bool closed_after(const char* body, size_t length, const MultipartPart& part, const char* boundary) {
  const char* from = part.data + part.length;
  size_t rest = length - static_cast<size_t>(from - body);
  char closing[kHttpBoundarySize + 8];
  int n = snprintf(closing, sizeof closing, "\r\n%s--", boundary);
  return n > 0 && static_cast<size_t>(n) < sizeof closing &&
         memmem(from, rest, closing, static_cast<size_t>(n)) != nullptr;
}

// The next line of the part (LF or CR LF ends it) into line: false at the
// end of the part. A line too long for any setting is cut and counts as
// invalid (*too_long).
bool next_line(const MultipartPart& part, size_t* at, char* line, size_t size, bool* too_long) {
  if (*at >= part.length) return false;
  const char* from = part.data + *at;
  const char* lf = static_cast<const char*>(memchr(from, '\n', part.length - *at));
  size_t n = lf ? static_cast<size_t>(lf - from) : part.length - *at;
  *at += n + (lf ? 1 : 0);
  *too_long = n >= size;
  if (*too_long) n = size - 1;
  memcpy(line, from, n);
  line[n] = '\0';
  return true;
}

// Every line of the file checked, none set: false when one is no setting
// line; the names of the settings that refuse their values into refused.
bool param_file_check(const MultipartPart& part, char* refused, size_t size) {
  bool valid = true, too_long;
  char line[kLineSize];
  for (size_t at = 0; next_line(part, &at, line, sizeof line, &too_long);) {
    char *name, *value;
    int kind = param_line_parse(line, &name, &value);
    if (kind < 0 || too_long) valid = false;
    if (kind > 0 && params_refuses(name, value)) form_note_name(refused, size, name);
  }
  return valid;
}

// A file whose allowed hosts, as it leaves them, would not let in the host
// that sends it.
bool file_shuts_out_sender(const MultipartPart& part, const WebSession& s) {
  SenderListChange change;
  bool too_long;
  char line[kLineSize];
  for (size_t at = 0; next_line(part, &at, line, sizeof line, &too_long);) {
    char *name, *value;
    if (param_line_parse(line, &name, &value) > 0) change.note(name, value);
  }
  return change.shuts_out(reinterpret_cast<const sockaddr*>(&s.client.remote));
}

struct FileApplied {
  bool changed;  // a value was stored
  bool failed;   // the store could not take a value
};

// Every line of a checked file stored, or none.
FileApplied param_file_apply(const MultipartPart& part) {
  ParamBatch batch;
  bool too_long;
  char line[kLineSize];
  for (size_t at = 0; next_line(part, &at, line, sizeof line, &too_long);) {
    char *name, *value;
    if (param_line_parse(line, &name, &value) <= 0) continue;
    batch.add(name, value);
    if (strcmp(name, "ip_addr") == 0) batch.add_with_previous("ip_set_by", "12");
  }
  int stored = batch.commit();
  return FileApplied{stored > 0, stored < 0};
}

}  // namespace

bool print_file_origin_listed(const char* origin) {
  const char* allowed = param_values.loo_print_file;
  return allowed && (allowed[0] == '*' || origin_listed(allowed, origin));
}

void get_cgibin_load_params(WebSession& s, PageWriter& out) {
  if (s.method != kHttpPost) return error_405(out, page_methods(s.page_id));
  s.stream.read_timeout = kUploadTimeout;
  if (s.content_length <= 0) return error_400(out);
  if (s.content_length > kParamUploadMax) {
    skip_rest(s);
    return error_413(out);
  }
  bool no_memory;
  char* body = s.take_whole_body(&no_memory);
  MultipartPart part;
  if (!body || !multipart_find(body, static_cast<size_t>(s.content_length), s.boundary, "parameters", &part) ||
      !closed_after(body, static_cast<size_t>(s.content_length), part, s.boundary)) {
    free(body);
    return error_400(out);
  }
  char refused[kRefusedNamesSize] = "";  // the settings that refused their values
  bool invalid = !param_file_check(part, refused, sizeof refused);
  if (!invalid && !refused[0] && file_shuts_out_sender(part, s)) {
    free(body);
    return form_shut_out_page(s, out);
  }
  FileApplied applied = {false, false};
  if (!invalid && !refused[0]) applied = param_file_apply(part);
  free(body);
  bool failed = applied.failed, changed = applied.changed;
  bool bad = invalid || refused[0];
  if (changed && !failed) s.disposition = kDispositionRestart;
  int text = failed ? kTextMemoryFault
             : bad ? kTextInvalidFile
             : changed ? kTextRestarting
                       : kTextNothingChanged;
  PageContext ctx = s.page_context();
  if (failed) ctx.status = "500 Internal Server Error";
  else if (bad) ctx.status = "400 Bad Request";
  page_header(out, ctx, failed || bad ? kPageUnknown : kPageHome, nullptr, false);
  out.printf("<H1>%s</H1>\n", ui_text(text));
  if (refused[0]) out.puts("<font color=red>").html(refused).puts("</font><BR>\n");
  page_footer(out);
}

void get_cgibin_print_file(WebSession& s, PageWriter& out) {
  if (s.method != kHttpPost && s.method != kHttpOptions) return error_405(out, page_methods(s.page_id));
  print_file_origin(s);
  if (s.method == kHttpOptions) {
    page_header(out, s.page_context(), kPageUnknown, nullptr, false);
    return page_footer(out);
  }
  s.stream.read_timeout = kUploadTimeout;
  char disposition[kLineSize];
  int lp = s.content_length > 0 ? printer_part(s) : -1;
  if (lp < 0 || !part_named(s, "name=\"print_data\"", disposition, sizeof disposition)) return error_400(out);
  int length = s.body_length();
  if (length <= 0) return error_400(out);
  char name[kJobNameSize];
  file_name(disposition, name, sizeof name);
  Upload result = print_upload(s, lp, name, length);
  bool printed = result == Upload::kPrinted;
  s.stream.read_timeout = kUploadTimeout;  // the pump used the job's own
  skip_rest(s);
  // A client that reads only the status (a script) must not take a failed
  // job for a printed one.
  PageContext ctx = s.page_context();
  ctx.status = upload_status(result);
  page_header(out, ctx, printed ? kPagePrintFileForm : kPageUnknown, nullptr, false);
  out.printf("<H1>%s</H1>\n", ui_text(printed ? kTextPrinted : kTextPrintFailed));
  page_footer(out);
}

namespace {

// The status of a refused firmware upload, so a script that reads only it
// does not take the image for installed: the image's fault, another
// upload's, or the device's.
const char* update_failure_status(int result) {
  if (result == kFirmwareRefused) return "400 Bad Request";
  if (result == kFirmwareBusy) return "503 Service Unavailable";
  return "500 Internal Server Error";
}

}  // namespace

void get_cgibin_update(WebSession& s, PageWriter& out) {
  if (s.method != kHttpPost) return error_405(out, page_methods(s.page_id));
  IoBuffer view;
  if (s.transfer_coding == kValueChunked || !s.peek_body(&view)) return error_400(out);
  int length = s.body_length();
  if (length < kImageMinBody) return error_400(out);
  s.stream.read_timeout = kImageUploadTimeout;
  int result = s.stream.receive_firmware(&s.disposition, length, 0);
  if (result == 0) return get_action_update1(s, out);
  PageContext ctx = s.page_context();
  ctx.status = update_failure_status(result);
  page_header(out, ctx, kPageStatusGeneral, nullptr, false);
  out.printf("<H1>%s %d</H1>\n", ui_text(kTextDownloadError), result);
  page_footer(out);
}
