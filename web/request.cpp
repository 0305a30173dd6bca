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
#include "core/start_options.h"
#include "net/idle_slots.h"
#include "net/login_throttle.h"
#include "net/stream.h"
#include "services/http/keywords.h"
#include "services/http/own_names.h"
#include "web/form_decode.h"
#include "web/form_token.h"
#include "web/page_frame.h"
#include "web/pages.h"
#include "web/support.h"
#include "web/web_session.h"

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
constexpr const char* kTooManyTries = "Too many wrong passwords";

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
// needs it, whatever access_control says. Only a request that asks judges
// the credentials it carries.
bool WebSession::access_granted() {
  if (!password_set() || listed_print_origin()) return true;
  // A relay to the printer's web server asks like a default page.
  int access = relay_line[0] ? kAccessDefault : page_access(page_id);
  bool asks = access == kAccessStrict || access == kAccessWrite || changes_state() ||
              (access == kAccessDefault && param_values.access_control);
  return !asks || judge_credentials() == kCredentialsRight;
}

// A listed web site's page prints through the upload as the raw, LPD and
// IPP ports print: without the form token or the password, which no page
// of another site has. Any other page's upload is judged as every change.
bool WebSession::listed_print_origin() const {
  return page_id == kPagePrintFile && origin[0] && print_file_origin_listed(origin);
}

// The site whose page asked for a change when its Origin or Referer names
// another host than this device, or another port than its web ports (never
// judged by the Host header, which a rebinding name sets); null when none.
const char* WebSession::foreign_site() {
  if (listed_print_origin()) return nullptr;
  if (method != kHttpPost && !changes_state() && page_id != kPagePop3Now) return nullptr;
  note_addresses();
  if (origin[0] && !own_url(origin, local_address)) return origin;
  if (referer[0] && !own_url(referer, local_address)) return referer;
  return nullptr;
}

// While a password is set a change must also carry the form token, which
// no other site's page can know.
bool WebSession::token_missing() const {
  if (listed_print_origin()) return false;
  return changes_state() && password_set() && !form_token_in_query(query);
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

// A configuration form sent by POST: its URL-encoded body is read as the
// query is, after any query of the URL, so the passwords, keys and
// communities it carries stay out of URLs (browser history, proxy and
// server logs). An unnamed media type counts as URL-encoded (the header
// table names none for it); multipart or another named type, a malformed
// body, or one larger than the query's room is refused.
bool WebSession::read_form_body() {
  if (page_id != kPageConfigure || method != kHttpPost) return true;
  bool chunked = transfer_coding == kValueChunked;
  if (!chunked && content_length <= 0) return !body_error;
  if (content_type != kValueNone || body_error) return false;
  size_t used = strlen(query);
  if (used + 2 >= kQuerySize) return false;
  size_t room = kQuerySize - used - 2;  // a '&' and the end mark
  if (!chunked && static_cast<size_t>(content_length) > room) return false;
  char* at = query + used + (used ? 1 : 0);
  size_t n = 0;
  for (int got; n < room && (got = read_body(at + n, static_cast<int>(room - n))) > 0;) n += static_cast<size_t>(got);
  char more;
  if (body_error || (n == room && read_body(&more, 1) > 0)) {
    query[used] = '\0';
    return false;
  }
  while (n > 0 && (at[n - 1] == '\r' || at[n - 1] == '\n')) --n;
  at[n] = '\0';
  if (used && n) query[used] = '&';
  return true;
}

// A multipart body (an upload) is read by its length: one sent in chunks,
// or with no length, is refused as such (411), so the client may send it
// again with one, not as malformed (400). Chunks beside a length stay a
// malformed request.
bool WebSession::multipart_without_length() const {
  return method == kHttpPost && content_type == kValueMultipart && content_length < 0 && !length_beside_coding;
}

// The body of a refused request is read first: a close with unread bytes
// would reset the connection before the client reads the answer. A client
// still waiting for leave to send it is answered at once: it sends none.
void WebSession::drain() {
  if (transfer_coding != kValueChunked && content_length <= 0) return;
  if (stream.interim_pending()) return;
  char piece[kDrainPiece];
  stream.read_timeout = kDrainTimeout;
  for (int total = 0; total < kDrainLimit;) {
    int n = read_body(piece, sizeof piece);
    if (n <= 0) return;
    total += n;
  }
}

void WebSession::refuse(int status_index, const char* allow) {
  drain();
  reply_empty(status_index, allow);
}

// OPTIONS * and OPTIONS of a page that serves every method: what the
// server takes, and no page.
void WebSession::answer_options() { refuse(kStatusOk, kHttpServerMethods); }

void WebSession::answer_unauthorized() {
  drain();
  PageWriter out = page_writer();
  const char* text = ui_text(kUnauthorizedText);
  reply_head(out, "401 Unauthorized");
  out.puts("Content-type: text/html\r\nPragma: no-cache\r\nWWW-Authenticate: Basic realm=\"");
  put_realm(out, param_values.sys_name);
  out.printf("\"\r\n\r\n<HTML><HEAD><TITLE>401 %s</TITLE></HEAD><BODY BGCOLOR=\"%s\">\n<H1>401 %s</H1>\n"
             "</body></html>\r\n\r\n",
             text, "#F1F1F1", text);
  write_pos += page_written(out);
}

// A sender that must wait after wrong passwords: told when to come back,
// its password unread.
void WebSession::answer_too_many_tries() {
  drain();
  PageWriter out = page_writer();
  int seconds = login_throttle_seconds(credentials_wait);
  reply_head(out, "429 Too Many Requests");
  out.printf("Content-type: text/html\r\nPragma: no-cache\r\n"
             "Retry-After: %d\r\n\r\n<HTML><HEAD><TITLE>429 Too Many Requests</TITLE></HEAD>"
             "<BODY BGCOLOR=\"%s\">\n<H1>429 Too Many Requests</H1>\n<P>%s: try again in %d seconds. "
             "Until then no password from this address is checked.</P>\n</body></html>\r\n",
             seconds, "#F1F1F1", kTooManyTries, seconds);
  write_pos += page_written(out);
}

void WebSession::answer_forbidden(const char* why) {
  drain();
  PageWriter out = page_writer();
  error_403(out, why);
  write_pos += page_written(out);
}

// The refusal of a change from another site's page, or of one without the
// current form token (most often a page loaded before the device last
// started, whose token has changed), says why and links the same page at
// the address the request arrived on, where the change can be made again;
// a browser that reached the device through a DNS alias, a proxy or a
// tunnel shows that page. site: the other site, or null for the token.
void WebSession::answer_refused_change(const char* site) {
  drain();
  char link[kOwnPageUrlSize];
  own_page_url(referer, link, sizeof link);
  PageWriter out = page_writer();
  reply_head(out, "403 Forbidden");
  out.puts("Content-type: text/html\r\nPragma: no-cache\r\n\r\n");
  out.puts("<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD><BODY>\r\n<H1>403 Forbidden</H1>\r\n<P>");
  if (site) {
    UrlAuthority named;
    bool plain = url_authority(site, &named);
    out.puts("This change was sent by a page of ");
    out.html(plain ? named.host : site);
    if (plain) out.printf(" (port %d)", named.port);
    out.puts(", a name or port that is not this print server's own. A page of another site may not change "
             "the print server, so nothing was changed.");
  } else {
    out.puts("This change did not carry the print server's current form token: its page was loaded before the "
             "print server last started, or the change was not sent from one of its pages. Nothing was changed.");
  }
  out.puts("</P>\r\n<P>Open <A HREF=\"");
  out.html(link).puts("\">").html(link).puts("</A> and make the change there.</P>\r\n");
  page_footer(out);
  write_pos += page_written(out);
}

// The page a Referer names, at the address the request arrived on: only a
// plain path of letters, digits, '_', '-', '.' and '/' that ends in ".html"
// and has no ".." is kept, without its query, so a Referer that names an
// action (cgibin/...) or carries one never becomes a link that changes the
// device in one click; any other gives the device's first page.
void WebSession::own_page_url(const char* from, char* out, size_t size) {
  note_addresses();
  const char* address = local_address[0] ? local_address : own_address;
  const char* path = "/";
  const char* authority = strstr(from, "//");
  const char* slash = authority ? strchr(authority + 2, '/') : nullptr;
  size_t length = 1;
  if (slash) {
    size_t whole = strcspn(slash, "?#");
    size_t n = strspn(slash, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./");
    bool plain = n == whole && n > 5 && strncmp(slash + n - 5, ".html", 5) == 0 && !memmem(slash, n, "..", 2);
    if (plain) {
      path = slash;
      length = n;
    }
  }
  int port = tls ? start_options.https_port : param_values.http_port;
  bool default_port = port == (tls ? 443 : 80);
  bool v6 = strchr(address, ':') != nullptr;
  char port_text[8] = "";
  if (!default_port) snprintf(port_text, sizeof port_text, ":%d", port);
  snprintf(out, size, "%s://%s%.*s%s%s%.*s", tls ? "https" : "http", v6 ? "[" : "",
           static_cast<int>(strcspn(address, "%")), address, v6 ? "]" : "", port_text, static_cast<int>(length), path);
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
  bool bodiless = content_length <= 0 && transfer_coding == kValueNone;
  bool parsed = method >= 0 && method <= kHttpOptions && status != kStatusBadRequest;
  return parsed && bodiless && !stream.end_of_stream && stream.buffer.length == 0;
}

int WebSession::handle_request() {
  if (!page) return 0;
  stream.set_deadline(kHttpHeadDeadline);
  if (stream.peek_char() < 0) return 0;
  parse_request(nullptr);
  stream.clear_deadline();
  // A body comes at the client's pace: until it is in, the connection
  // holds its slot only as a served one does (its host's last stays).
  if (has_body()) idle_slot_receiving(client);
  else idle_slot_working(client);
  stream.record = nullptr;
  if (stream.end_of_stream) return 0;
  if (status != kStatusOk) {
    refuse(status);
    return 0;
  }
  // Nothing but the method list: no page, and no credentials asked for it.
  // A relay's OPTIONS is the printer's to answer.
  if (asterisk || (method == kHttpOptions && !relay_line[0] && page_serves_any_method(page_id))) {
    answer_options();
    return 0;
  }
  if (page_id == kPageNone) return 0;
  const char* previous = language_switched ? lang_select(language) : nullptr;
  int64_t written = stream.bytes_written;
  if (!read_form_body()) {
    refuse(kStatusBadRequest);
    return 0;
  }
  // Another site's change is refused before credentials are asked for: no
  // password makes it acceptable, and its page should not raise a login.
  const char* site = foreign_site();
  bool granted = !site && access_granted();
  if (site) {
    answer_refused_change(site);
  } else if (!granted) {
    if (judge_credentials() == kCredentialsWait)
      answer_too_many_tries();
    else
      answer_unauthorized();
  } else if (token_missing()) {
    answer_refused_change(nullptr);
  } else if (secret_in_clear()) {
    answer_forbidden(kSecretNeedsTls);
  } else if (relay_line[0] && peripheral_relay(*this)) {
    // The printer has answered the client.
  } else if (page_id >= kPagePrinterFirst && page_id <= kPagePrinterLast) {
    post_printer();
  } else if (multipart_without_length()) {
    refuse(kStatusLengthRequired);
  } else {
    serve_page();
  }
  if (previous) lang_select(previous);
  idle_slot_working(client);  // the body is in: what is left is the reply
  // Nothing of the reply went out before, and nothing follows the page.
  send_page(stream.bytes_written == written && stream.spool_size() == 0 && !relay_line[0] &&
            page_id != kPageInfoFile);
  if (page_id == kPageInfoFile && query[0] && granted) send_info_file();
  return 0;
}
