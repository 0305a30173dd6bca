// One web request: parse, access check, the page, and what follows the page
// for info/file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "net/idle_slots.h"
#include "net/stream.h"
#include "services/http/keywords.h"
#include "web/form_decode.h"
#include "web/form_token.h"
#include "web/session.h"
#include "web/support.h"

namespace {

// Ticks without a byte that end the drain. A client sends the body it
// announced at once; only one that stalls meets this, and a socket that
// timed out is reset rather than drained on close.
constexpr int kDrainTimeout = 300;
constexpr int kDrainPiece = 1024;
constexpr int kDrainLimit = 65536;     // a refused body longer than this is cut off
constexpr int kFilePiece = 4096;
constexpr long kInfoFileLimit = 1 << 20;  // /proc files can be endless
constexpr int kUnauthorizedText = 16;
constexpr const char* kAccessDenied = "Sorry, access denied.";

bool password_set() { return param_values.passwd && param_values.passwd[0]; }

// A form field that sets a password or key: a secret's row given a new
// value (its mask keeps the stored one; an empty value gives nothing away).
bool sets_secret(const char* name, const char* value) {
  uint32_t position;
  const ParamRow* row = params_lookup(name, &position);
  return row && (row->flags & PF_SECRET) && value[0] && strcmp(value, kParamSecretMask) != 0;
}

// A file the diagnostics may show: a regular file that everyone may read.
bool file_shown(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH);
}

// Quotes and control characters would end the realm's quoted text.
void put_realm(PageWriter& out, const char* name) {
  char c[2] = {};
  for (; name && *name; ++name) {
    c[0] = *name == '"' || *name == '\\' || static_cast<unsigned char>(*name) < 32 ? '_' : *name;
    out.puts(c);
  }
}

constexpr const char kHeaderEnd[] = "\r\n\r\n";
constexpr size_t kLengthLineSize = 40;

// A header line that already delimits a reply's body.
bool delimits_body(const char* line, size_t n) {
  const char* colon = static_cast<const char*>(memchr(line, ':', n));
  size_t k = colon ? static_cast<size_t>(colon - line) : 0;
  char name[kHttpTokenSize];
  if (k == 0 || k >= sizeof name) return false;
  memcpy(name, line, k);
  name[k] = '\0';
  int id = http_find_header(name);
  return id == kHttpContentLength || id == kHttpTransferEncoding;
}

// A line of the head (header lines, each ending in LF) delimits the body.
bool head_delimits_body(const char* head, const char* end) {
  for (const char* line = head; line < end;) {
    const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* next = lf ? lf + 1 : end;
    if (delimits_body(line, static_cast<size_t>(next - line))) return true;
    line = next;
  }
  return false;
}

}  // namespace

// The line goes before the blank line that ends the head.
size_t add_content_length(char* reply, size_t length, size_t room) {
  if (length < 5 || strncmp(reply, "HTTP/", 5) != 0) return 0;
  const char* blank = static_cast<const char*>(memmem(reply, length, kHeaderEnd, 4));
  if (!blank) return 0;
  size_t at = static_cast<size_t>(blank - reply) + 2;  // past the last header line
  if (head_delimits_body(reply, reply + at)) return 0;
  char line[kLengthLineSize];
  int n = snprintf(line, sizeof line, "Content-Length: %zu\r\n", length - at - 2);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof line || static_cast<size_t>(n) > room) return 0;
  memmove(reply + at + n, reply + at, length - at);
  memcpy(reply + at, line, static_cast<size_t>(n));
  return static_cast<size_t>(n);
}

// The protected certificate pages act on a query or an upload.
bool WebSession::changes_state() const {
  if (page_access(page_id) == kAccessWrite) return true;
  bool certificate = page_id == kPageConfigRootCertProtect || page_id == kPageConfigCertProtect;
  return certificate && (method == kHttpPost || query[0]);
}

// Reading follows the page's class; once a password is set every change
// needs it, whatever access_control says.
bool WebSession::access_granted() const {
  if (!password_set()) return true;
  // A relay to the printer's web server asks like a default page.
  int access = relay_line[0] ? kAccessDefault : page_access(page_id);
  bool asks = access == kAccessStrict || access == kAccessWrite || changes_state() ||
              (access == kAccessDefault && param_values.access_control);
  return !asks || (authorised && !credentials_refused);
}

// A change asked by a page of another site: its Origin or Referer names
// another host than this device (never judged by the Host header, which a
// rebinding name sets). While a password is set a change must also carry
// the form token, which no other site's page can know.
bool WebSession::cross_site() {
  bool change = changes_state();
  if (method != kHttpPost && !change && page_id != kPagePop3Now) return false;
  note_addresses();
  if (origin[0] && !names_device(origin, local_address)) return true;
  if (referer[0] && !names_device(referer, local_address)) return true;
  return change && password_set() && !form_token_in_query(query);
}

// A request over plain HTTP that sets a password or key: a configuration
// request with one, or a parameter file, which may hold any. (A PKCS#12
// upload is told by its body, which its page reads.)
bool WebSession::secret_in_clear() const {
  if (tls) return false;
  if (page_id == kPageLoadParams) return method == kHttpPost;
  if (page_id != kPageConfigure) return false;
  char copy[kQuerySize];
  snprintf(copy, sizeof copy, "%s", query);
  char *name, *value;
  for (char* q = copy; size_t n = form_next_pair(q, &name, &value); q += n)
    if (sets_secret(name, value)) return true;
  return false;
}

// The body of a refused request is read first: a close with unread bytes
// would reset the connection before the client reads the answer.
void WebSession::drain() {
  if (transfer_coding != kValueChunked && content_length <= 0) return;
  char piece[kDrainPiece];
  stream.read_timeout = kDrainTimeout;
  for (int total = 0; total < kDrainLimit;) {
    int n = read_body(piece, sizeof piece);
    if (n <= 0) return;
    total += n;
  }
}

void WebSession::refuse(int status_index) {
  drain();
  status_line(status_index);
  end_headers();
}

void WebSession::answer_unauthorized() {
  drain();
  PageWriter out = page_writer();
  const char* text = ui_text(kUnauthorizedText);
  out.puts("HTTP/1.0 401 Unauthorized\r\nContent-type: text/html\r\nPragma: no-cache\r\n"
           "WWW-Authenticate: Basic realm=\"");
  put_realm(out, param_values.sys_name);
  out.printf("\"\r\n\r\n<HTML><HEAD><TITLE>401 %s</TITLE></HEAD><BODY BGCOLOR=\"%s\">\n<H1>401 %s</H1>\n"
             "</body></html>\r\n\r\n",
             text, "#F1F1F1", text);
  write_pos += page_written(out);
}

void WebSession::answer_forbidden(const char* why) {
  drain();
  PageWriter out = page_writer();
  error_403(out, why);
  write_pos += page_written(out);
}

// info/file: the query names a file under /proc or /sys, resolved first so
// that no link or ".." leads out; only the diagnostic files are served.
void WebSession::send_info_file() {
  char path[PATH_MAX];
  if (!realpath(query, path) || !path_in_diagnostics(path)) return;
  bool allowed = diagnostic_file_allowed(query) && !refused_proc_entry(path);
  int fd = allowed ? open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0 || !file_shown(fd)) {
    if (fd >= 0) close(fd);
    stream.write(kAccessDenied, static_cast<int>(strlen(kAccessDenied)), 0);
    return;
  }
  char piece[kFilePiece];
  ssize_t n;
  for (long sent = 0; sent < kInfoFileLimit && (n = read(fd, piece, sizeof piece)) > 0; sent += n)
    if (stream.write(piece, static_cast<int>(n), 0) < n) break;
  close(fd);
}

void WebSession::serve_page() {
  int main_page = 0;
  if (page_id == kPageIndex && strncmp(query, "mf=", 3) == 0) main_page = atoi(query + 3);
  int n = main_page > 0 ? get_index(main_page) : dispatch_page(page_id);
  if (n > 0) write_pos += n;
}

// A reply held whole in the page buffer gets its length, so the client
// knows its end without waiting for our close.
void WebSession::send_page(bool whole) {
  if (write_pos > page && whole) {
    size_t room = static_cast<size_t>(query - write_pos);
    write_pos += add_content_length(page, static_cast<size_t>(write_pos - page), room);
  }
  int n = static_cast<int>(write_pos - page);
  if (n > 0 && whole) stream.write_final(page, n);
  else if (n > 0) stream.write(page, n, 0);
  write_pos = page;
}

// A request without a body, nothing after it: all the client sends.
bool WebSession::request_read_whole() const {
  bool bodiless = content_length <= 0 && transfer_coding != kValueChunked;
  return method >= 0 && status != kStatusBadRequest && bodiless && !stream.end_of_stream &&
         stream.buffer.length == 0;
}

int WebSession::handle_request() {
  if (!page) return 0;
  stream.set_deadline(kHttpHeadDeadline);
  if (stream.peek_char() < 0) return 0;
  parse_request(nullptr);
  stream.clear_deadline();
  idle_slot_working(client);
  stream.record = nullptr;
  if (stream.end_of_stream) return 0;
  if (status == kStatusBadRequest) {
    refuse(kStatusBadRequest);
    return 0;
  }
  if (page_id == kPageNone) return 0;
  const char* previous = language_switched ? lang_select(language) : nullptr;
  int64_t written = stream.bytes_written;
  if (!access_granted()) {
    answer_unauthorized();
  } else if (cross_site()) {
    refuse(kStatusForbidden);
  } else if (secret_in_clear()) {
    answer_forbidden(kSecretNeedsTls);
  } else if (relay_line[0] && peripheral_relay(*this)) {
    // The printer has answered the client.
  } else if (page_id >= kPagePrinterFirst && page_id <= kPagePrinterLast) {
    post_printer();
  } else {
    serve_page();
  }
  if (previous) lang_select(previous);
  // Nothing of the reply went out before, and nothing follows the page.
  send_page(stream.bytes_written == written && stream.spool_size() == 0 && !relay_line[0] &&
            page_id != kPageInfoFile);
  if (page_id == kPageInfoFile && query[0] && access_granted()) send_info_file();
  return 0;
}
