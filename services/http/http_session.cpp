// The HTTP request parser: request line, header lines, the TLS upgrade.
#include "services/http/http_session.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/host_param.h"
#include "core/params.h"
#include "core/textbuf.h"
#include "net/login_throttle.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/http/base64.h"
#include "services/http/url.h"

namespace {

// A header larger than this is refused (431) rather than read on.
constexpr int kHttpHeaderLimit = 32768;
// Room for a header line read whole; longer lines are cut.
constexpr int kHttpLineSize = 256;
constexpr uint8_t kCredentialsUnreadable = 2;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

bool password_set() { return param_values.passwd && *param_values.passwd; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Control characters (a bare LF is data in a strict line) become blanks;
// the blanks that end the value go.
void copy_header_value(char* destination, const char* text, size_t size) {
  size_t n = copy_printable(destination, text, size);
  while (n > 0 && is_blank(destination[n - 1])) destination[--n] = '\0';
}

constexpr long kNotACount = -1;
constexpr long kCountTooLarge = -2;

// A decimal in 0..INT_MAX; kNotACount when the text is no decimal,
// kCountTooLarge when it is one beyond INT_MAX.
long parse_count(const char* text) {
  if (!*text) return kNotACount;
  long value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return kNotACount;
    if (value <= INT_MAX) value = value * 10 + (*text - '0');
  }
  return value > INT_MAX ? kCountTooLarge : value;
}

}  // namespace

HttpSession::HttpSession(ConnectionStream& s) : stream(s) {
  stream.strict = 1;
  reset();
}

HttpSession::~HttpSession() { forget_credentials(); }

int HttpSession::resolve_target(int, const char*) { return 1; }

void HttpSession::reset() {
  content_length = -1;
  length_beside_coding = false;
  header_bytes = chunk_left = body_read = 0;
  content_type = transfer_coding = upgrade = kValueNone;
  boundary[0] = '\0';
  status = kStatusOk;
  forget_credentials();
  credentials_sent_ = 0;
  verdict_ = -1;
  credentials_wait = 0;
  method = -1;
  head_request = 0;
  expect_continue = 0;
  http11 = asterisk = 0;
  host_lines_ = 0;
  user[0] = job_name[0] = machine[0] = '\0';
  pages = 0;
  referer[0] = origin[0] = host[0] = allow_origin[0] = '\0';
  first_chunk = 1;
  body_done = body_error = 0;
  multipart_started_ = 0;
}

int HttpSession::read_keyword() {
  char token[kHttpTokenSize];
  if (!stream.read_path(token, sizeof token, 0)) return kHttpHeaderEnd;
  int id = http_find_header(token);
  return id < 0 ? kHttpHeaderUnknown : id;
}

// The target of the request line: 0 ends the parse. One longer than the
// target's room is refused, never served cut (RFC 9112 3: 414).
int HttpSession::parse_target(const char* default_target) {
  char target[kHttpTargetSize];
  while (is_blank(static_cast<char>(stream.peek_char()))) stream.get_char();
  int64_t start = stream.bytes_read;
  stream.read_url(target, sizeof target, 0);
  size_t kept = strlen(target);
  if (kept + 1 == sizeof target && stream.bytes_read - start > static_cast<int64_t>(kept)) {
    status = kStatusUriTooLong;
    return 0;
  }
  UrlParts url;
  url_split(&url, target);
  const char* path = url.path;
  // "OPTIONS *" asks about the server, whatever target it would default to.
  if (method == kHttpOptions && !path) {
    asterisk = url.host && url.host[0] == '*';
    if (asterisk) return 1;
  }
  if ((!path || !*path) && default_target) path = default_target;
  if (!path) return 0;
  return resolve_target(method, path);
}

// The head is read up to its limit and no further: one line without end
// (a request line, a header) is refused when it reaches the limit, not
// read for as long as the client sends. A line of it ended by a bare LF
// is refused (400) as soon as it comes; a body's lines may hold one.
void HttpSession::parse_request(const char* default_target) {
  int64_t start = stream.bytes_read;
  stream.read_cap = start + kHttpHeaderLimit + 1;
  stream.bare_lf_breaks = true;
  bool whole = read_head(start, default_target);
  stream.bare_lf_breaks = false;
  stream.read_cap = 0;
  if (whole && method == kHttpOptions && upgrade == kValueTls12) upgrade_to_tls(default_target);
}

// False when the parse ended before the head's end.
bool HttpSession::read_head(int64_t start, const char* default_target) {
  // Empty lines before the request line are skipped (RFC 9112 2.2); any
  // other byte before the method (a NUL, a blank, a lone CR) is no HTTP,
  // not something to skip to a method further on.
  for (int c; (c = stream.peek_char()) == '\r' || c == '\n';) {
    if (stream.get_char() == '\r' && stream.get_char() != '\n') {
      status = kStatusBadRequest;
      return false;
    }
  }
  if (stream.peek_char() >= 0 && !is_token_char(stream.peek_char())) {
    status = kStatusBadRequest;
    return false;
  }
  method = read_keyword();
  // HEAD is served as GET, and the stream sends the reply's head alone.
  head_request = method == kHttpHead;
  stream.send_head_only(head_request);
  if (head_request) method = kHttpGet;
  if (method > kHttpOptions) {
    // A method this server does not have, not a page that is missing
    // (RFC 9110 9.1).
    status = kStatusNotImplemented;
    return false;
  }
  referer[0] = origin[0] = allow_origin[0] = '\0';
  if (!parse_target(default_target)) return false;
  if (!read_version()) return false;
  for (;;) {
    // A line end where a header name would start is the empty line that
    // ends the head, whatever follows it (a body may start with a blank).
    stream.fold_lines = 0;
    if (stream.bytes_read - start > kHttpHeaderLimit) {
      status = kStatusHeaderTooLarge;
      return false;
    }
    // A line that starts with a blank, or a name with anything but the
    // colon after it, is refused (RFC 9112 2.2, 5.1): read past, it would
    // be a header that a proxy skipped or took for another name.
    int first = stream.peek_char();
    if (first >= 0 && first != '\r' && !is_token_char(first)) {
      status = kStatusBadRequest;
      return false;
    }
    int id = read_keyword();
    if (id == kHttpHeaderEnd) break;
    if (stream.peek_char() != ':') {
      // A name cut by the limit is a head too large, not a malformed one.
      status = stream.bytes_read - start > kHttpHeaderLimit ? kStatusHeaderTooLarge : kStatusBadRequest;
      return false;
    }
    stream.fold_lines = 1;
    read_header_line(id);
  }
  stream.fold_lines = 0;
  line_ended(stream.skip_line(0));
  header_bytes = stream.bytes_read;
  // The authority the request names: none in an HTTP/1.1 request, or two,
  // leave it unknown (RFC 9112 3.2).
  if (host_lines_ > 1 || (http11 && host_lines_ == 0)) status = kStatusBadRequest;
  // A transfer coding delimits the body: a Content-Length beside it counts
  // for nothing (RFC 9112 6.3), or a reader by length would take the chunk
  // lines for data.
  if (transfer_coding != kValueNone) {
    length_beside_coding = content_length >= 0;
    content_length = -1;
  }
  // HTTP/1.0 has no transfer codings: a sender of one may have framed the
  // body otherwise, so its end is unknown (RFC 9112 6.1) and none is read.
  if (transfer_coding != kValueNone && !http11) refuse_coding(kStatusBadRequest);
  // Leave to send the body goes out when the body is first waited for; an
  // answer sent before that replaces it (RFC 9110 10.1.1). An HTTP/1.0
  // client knows no interim reply.
  bool body = content_length > 0 || transfer_coding == kValueChunked;
  if (expect_continue && http11 && body) stream.interim_before_wait(kContinue);
  return true;
}

// The request line's end: what the target's reader left of the target (a
// ';' and after), one blank or more, the version and CR LF (RFC 9112 3).
// A line without a version, with more words, or ended by a bare LF is no
// HTTP/1.x request line (400: a bare LF would otherwise be read past to
// the next CR LF); another major version is 505. 0 ends the parse.
int HttpSession::read_version() {
  while (stream.peek_char() > ' ') stream.get_char();
  while (is_blank(static_cast<char>(stream.peek_char()))) stream.get_char();
  char version[kHttpTokenSize];
  size_t n = 0;
  for (int c; (c = stream.peek_char()) > ' '; stream.get_char())
    if (n + 1 < sizeof version) version[n++] = static_cast<char>(c);
  version[n] = '\0';
  while (is_blank(static_cast<char>(stream.peek_char()))) stream.get_char();
  if (stream.peek_char() != '\r') {
    // A query too long to keep (414) stays that, though its line was cut.
    if (!stream.end_of_stream && status == kStatusOk) status = kStatusBadRequest;
    return 0;
  }
  line_ended(stream.skip_line(0));
  int major = 0, minor = 0;
  char after = 0;
  if (sscanf(version, "HTTP/%1d.%1d%c", &major, &minor, &after) != 2) status = kStatusBadRequest;
  else if (major != 1) status = kStatusBadVersion;
  http11 = major == 1 && minor >= 1;
  return status == kStatusBadRequest || status == kStatusBadVersion ? 0 : 1;
}

// The request after the upgrade is read as a connection's first one is,
// with the same default target.
void HttpSession::upgrade_to_tls(const char* default_target) {
  status_line(kStatusSwitching);
  header_line(kHttpConnection, kValueUpgrade);
  header_line(kHttpUpgrade, kValueTls12);
  end_headers();
  stream.replay_spool(0);
  // One upgrade per connection: a second one inside TLS ends the request.
  if (stream.tls || !stream.start_tls(0)) {
    stream.end_of_stream = 1;
    return;
  }
  // The OPTIONS request is answered first, now over TLS: the client waits
  // for that answer before it sends the request it upgraded for.
  status_line(kStatusOk);
  header_line(kHttpContentLength, 0);
  end_headers();
  stream.replay_spool(0);
  reset();
  parse_request(default_target);
}

void HttpSession::read_header_line(int id) {
  switch (id) {
    case kHttpReferer: return read_url_header(referer);
    case kHttpOrigin: return read_url_header(origin);
    case kHttpHost: return read_host();
    case kHttpQvnUser: return read_text_header(user);
    case kHttpQvnJobname: return read_text_header(job_name);
    case kHttpQvnMachine: return read_text_header(machine);
    case kHttpAuthorization: read_authorization(); break;
    case kHttpContentType: read_content_type(); break;
    case kHttpContentLength: {
      long n = read_number_header();
      // A length that is not a count cannot delimit the body; two that
      // differ leave its end unknown, a peer may take either (RFC 9112 6.3).
      // One too large to be held is a body this server does not read.
      if (n < 0) body_error = 1;
      if (n == kNotACount || (content_length >= 0 && n != content_length)) {
        body_error = 1;
        status = kStatusBadRequest;
      }
      content_length = n < 0 ? 0 : static_cast<int>(n);
      break;
    }
    case kHttpQvnPages: {
      long n = read_number_header();
      pages = n < 0 ? 0 : static_cast<int>(n);
      break;
    }
    case kHttpTransferEncoding: return read_transfer_codings();
    case kHttpUpgrade: {
      int v = read_value_header();
      upgrade = v == kValueTls10 || v == kValueTls11 ? kValueTls12 : v;
      break;
    }
    case kHttpExpect: {
      char token[kHttpTokenSize];
      expect_continue = stream.read_token(token, sizeof token, 1) && strcasecmp(token, "100-continue") == 0;
      break;
    }
    default: break;
  }
  line_ended(stream.skip_line(1));
}

// A CR without LF ends no line: a reader that took it for one would read a
// header hidden in another's value, where a proxy sees a blank (RFC 9112
// 2.2).
void HttpSession::line_ended(int ended) {
  if (!ended && !stream.end_of_stream) status = kStatusBadRequest;
}

char* HttpSession::read_header_value(char* line, size_t size) {
  char* got = stream.read_line(line, size, 1);
  line_ended(got != nullptr);
  return got;
}

// The codings of the body, in the order applied, over every
// Transfer-Encoding line. Only chunked, once and last, is understood: a
// coding after chunked leaves the body's end unknown (400); any other
// coding is one this server cannot undo (501, RFC 9112 6.1). Either way the
// body is not read.
void HttpSession::read_transfer_codings() {
  char line[kHttpLineSize];
  if (!read_header_value(line, sizeof line) || transfer_coding == kValueUnknownCoding) return;
  // A list too long to be read whole names codings unread.
  if (strlen(line) + 1 >= sizeof line) return refuse_coding(kStatusNotImplemented);
  char* rest = line;
  while (*rest == ':') ++rest;
  for (char* coding; (coding = strsep(&rest, ","));) {
    while (is_blank(*coding)) ++coding;
    size_t n = strlen(coding);
    while (n > 0 && is_blank(coding[n - 1])) coding[--n] = '\0';
    if (!n) continue;  // an empty list element counts for nothing
    if (transfer_coding == kValueChunked) return refuse_coding(kStatusBadRequest);
    if (strcasecmp(coding, http_value_text(kValueChunked)) != 0) return refuse_coding(kStatusNotImplemented);
    transfer_coding = kValueChunked;
  }
}

void HttpSession::refuse_coding(int status_index) {
  transfer_coding = kValueUnknownCoding;
  status = status_index;
}

// A token of the value: its value id, or kValueNone.
int HttpSession::read_value_header() {
  char token[kHttpTokenSize];
  if (!stream.read_path(token, sizeof token, 0)) return kValueNone;
  int id = http_find_value(token);
  return id < 0 ? kValueNone : id;
}

long HttpSession::read_number_header() {
  char token[kHttpTokenSize];
  if (!stream.read_token(token, sizeof token, 1)) return kNotACount;
  return parse_count(token);
}

// "Basic <credentials>"; other schemes are not authorised. Credentials too
// long for the check are refused, never cut to fit. They are kept for
// judge_credentials.
void HttpSession::read_authorization() {
  char scheme[kHttpTokenSize];
  if (!stream.read_path(scheme, sizeof scheme, 0) || http_find_value(scheme) != kValueBasic) return;
  forget_credentials();
  if (!stream.read_token(credentials_, sizeof credentials_, 0)) return forget_credentials();
  if (strlen(credentials_) + 1 >= sizeof credentials_) credentials_sent_ = kCredentialsUnreadable;
  else if (!credentials_sent_) credentials_sent_ = 1;
  // Once unreadable, a later header cannot make them right.
  if (credentials_sent_ == kCredentialsUnreadable) forget_credentials();
}

void HttpSession::forget_credentials() { memset(credentials_, 0, sizeof credentials_); }

int HttpSession::judge_credentials() {
  if (verdict_ < 0) verdict_ = check_credentials();
  forget_credentials();
  return verdict_;
}

// A sender slowed by wrong passwords is refused at once, before its
// credentials are looked at: it waits outside, holding no connection.
int HttpSession::check_credentials() {
  if (!credentials_sent_) return kCredentialsNone;
  const sockaddr_storage* sender = stream.socket ? &stream.socket->remote : nullptr;
  credentials_wait = sender ? login_throttle_remaining(kLoginHttp, *sender) : 0;
  if (credentials_wait > 0) return kCredentialsWait;
  bool ok = credentials_sent_ != kCredentialsUnreadable && http_check_basic(credentials_);
  if (sender && ok) login_throttle_passed(kLoginHttp, *sender);
  // Without a password there is nothing to guess.
  if (sender && !ok && password_set()) login_throttle_failed(kLoginHttp, *sender);
  return ok ? kCredentialsRight : kCredentialsWrong;
}

// Referer and Origin: the value from after the first blank, folded lines
// included; a value without a blank after the colon leaves it empty.
void HttpSession::read_url_header(char* destination) {
  char line[kHttpLineSize];
  if (!read_header_value(line, sizeof line)) return;
  const char* blank = strpbrk(line, " \t");
  if (!blank) return;
  while (is_blank(*blank)) ++blank;
  copy_header_value(destination, blank, kHttpUrlHeaderSize);
}

// The rest of the line without the colon and the blanks around the value.
void HttpSession::read_text_header(char* destination) {
  char line[kHttpLineSize];
  if (!read_header_value(line, sizeof line)) return;
  const char* value = line;
  while (*value == ':') ++value;
  while (is_blank(*value)) ++value;
  copy_header_value(destination, value, kHttpQvnSize);
}

// Host: counted, and refused when its value is no host and port (RFC
// 9112 3.2): letters, digits, the URI's unreserved and sub-delimiting
// marks, '%', and ':', '[' and ']' of a port or an IPv6 literal.
void HttpSession::read_host() {
  ++host_lines_;
  read_text_header(host);
  static constexpr char kHostMarks[] = "-._~!$&'()*+,;=%:[]";
  for (const char* c = host; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && !strchr(kHostMarks, *c)) status = kStatusBadRequest;
}

// The media type; for a multipart body also its boundary, after "--".
void HttpSession::read_content_type() {
  char token[kHttpTokenSize];
  if (!stream.read_path(token, sizeof token, 0)) return;
  int id = http_find_value(token);
  content_type = id < 0 ? kValueNone : id == kValueFormData ? kValueMultipart : id;
  if (content_type != kValueMultipart || !stream.skip_to_char('=')) return;
  char value[kHttpBoundarySize];
  if (!stream.read_token(value, sizeof value - 2, 0)) return;
  const char* text = value;
  size_t n = strlen(text);
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    ++text;
    n -= 2;
  }
  snprintf(boundary, sizeof boundary, "--%.*s", static_cast<int>(n), text);
}
