// The HTTP request parser: request line, header lines, the TLS upgrade.
#include "services/http/session.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/host_param.h"
#include "core/params.h"
#include "net/login_throttle.h"
#include "net/socket.h"
#include "net/stream.h"
#include "services/http/base64.h"
#include "services/http/url.h"

namespace {

// A header larger than this is refused with 400 rather than read on.
constexpr int kHttpHeaderLimit = 32768;
// Room for a header line read whole; longer lines are cut.
constexpr int kHttpLineSize = 256;
// Base64 of the largest credentials accepted, and one more to see a longer one.
constexpr int kCredentialsTextSize = (kBasicCredentialsSize / 3 + 1) * 4 + 2;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Control characters (a bare LF is data in a strict line) become blanks, so
// a value cannot break the line-based files it may end up in.
void copy_printable(char* destination, const char* text, size_t size) {
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    destination[n] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
  }
  destination[n] = '\0';
  while (n > 0 && is_blank(destination[n - 1])) destination[--n] = '\0';
}

// A decimal in 0..INT_MAX, or -1 when the text is not one.
long parse_count(const char* text) {
  if (!*text) return -1;
  long value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) return -1;
  }
  return value;
}

}  // namespace

HttpSession::HttpSession(ConnectionStream& s) : stream(s) {
  stream.strict = 1;
  reset();
}

int HttpSession::resolve_target(int, const char*) { return 1; }

void HttpSession::reset() {
  content_length = -1;
  header_bytes = chunk_left = body_read = 0;
  content_type = transfer_coding = upgrade = kValueNone;
  boundary[0] = '\0';
  status = kStatusOk;
  authorised = credentials_refused = 0;
  method = -1;
  expect_continue = 0;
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

// The target of the request line: 0 ends the parse.
int HttpSession::parse_target(const char* default_target) {
  char target[kHttpTargetSize];
  stream.read_url(target, sizeof target, 0);
  UrlParts url;
  url_split(&url, target);
  const char* path = url.path;
  if ((!path || !*path) && default_target) path = default_target;
  if (method == kHttpOptions && !path) return url.host && url.host[0] == '*';
  if (!path) return 0;
  return resolve_target(method, path);
}

void HttpSession::parse_request(const char* default_target) {
  int64_t start = stream.bytes_read;
  method = read_keyword();
  if (method > kHttpOptions) return;
  referer[0] = origin[0] = allow_origin[0] = '\0';
  if (!parse_target(default_target)) return;
  stream.skip_line(0);  // the protocol version is not examined
  for (;;) {
    // A line end where a header name would start is the empty line that
    // ends the head, whatever follows it (a body may start with a blank).
    stream.fold_lines = 0;
    if (stream.bytes_read - start > kHttpHeaderLimit) {
      status = kStatusBadRequest;
      return;
    }
    int id = read_keyword();
    if (id == kHttpHeaderEnd) break;
    stream.fold_lines = 1;
    read_header_line(id);
  }
  stream.fold_lines = 0;
  stream.skip_line(0);
  header_bytes = stream.bytes_read;
  if (method == kHttpOptions && upgrade == kValueTls12) upgrade_to_tls();
}

void HttpSession::upgrade_to_tls() {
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
  reset();
  parse_request(nullptr);
}

void HttpSession::read_header_line(int id) {
  switch (id) {
    case kHttpReferer: return read_url_header(referer);
    case kHttpOrigin: return read_url_header(origin);
    case kHttpHost: return read_text_header(host);
    case kHttpQvnUser: return read_text_header(user);
    case kHttpQvnJobname: return read_text_header(job_name);
    case kHttpQvnMachine: return read_text_header(machine);
    case kHttpAuthorization: read_authorization(); break;
    case kHttpContentType: read_content_type(); break;
    case kHttpContentLength: {
      long n = read_number_header();
      // A length that is not a count cannot delimit the body.
      if (n < 0) body_error = 1;
      content_length = n < 0 ? 0 : static_cast<int>(n);
      break;
    }
    case kHttpQvnPages: {
      long n = read_number_header();
      pages = n < 0 ? 0 : static_cast<int>(n);
      break;
    }
    case kHttpTransferEncoding: transfer_coding = read_value_header(); break;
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
  stream.skip_line(1);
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
  if (!stream.read_token(token, sizeof token, 1)) return -1;
  return parse_count(token);
}

// "Basic <credentials>"; other schemes are not authorised. Credentials too
// long for the check are refused, never cut to fit.
void HttpSession::read_authorization() {
  char scheme[kHttpTokenSize];
  if (!stream.read_path(scheme, sizeof scheme, 0) || http_find_value(scheme) != kValueBasic) return;
  char credentials[kCredentialsTextSize];
  if (!stream.read_token(credentials, sizeof credentials, 0)) return;
  if (strlen(credentials) + 1 >= sizeof credentials) {
    credentials_refused = 1;
    authorised = 0;
  } else {
    authorised = credentials_refused ? 0 : check_credentials(credentials);
  }
  memset(credentials, 0, sizeof credentials);
}

// A sender slowed by wrong passwords waits here, in its own connection's
// task, before its credentials are checked.
uint8_t HttpSession::check_credentials(const char* credentials) {
  const sockaddr_storage* sender = stream.socket ? &stream.socket->remote : nullptr;
  if (sender) login_throttle_wait(*sender);
  uint8_t ok = static_cast<uint8_t>(http_check_basic(credentials));
  if (sender && ok) login_throttle_passed(*sender);
  // Without a password there is nothing to guess.
  if (sender && !ok && param_values.passwd && *param_values.passwd) login_throttle_failed(*sender);
  return ok;
}

// Referer and Origin: the value from after the first blank, folded lines
// included; a value without a blank after the colon leaves it empty.
void HttpSession::read_url_header(char* destination) {
  char line[kHttpLineSize];
  if (!stream.read_line(line, sizeof line, 1)) return;
  const char* blank = strpbrk(line, " \t");
  if (!blank) return;
  while (is_blank(*blank)) ++blank;
  copy_printable(destination, blank, kHttpUrlHeaderSize);
}

// The rest of the line without the colon and the blanks around the value.
void HttpSession::read_text_header(char* destination) {
  char line[kHttpLineSize];
  if (!stream.read_line(line, sizeof line, 1)) return;
  const char* value = line;
  while (*value == ':') ++value;
  while (is_blank(*value)) ++value;
  copy_printable(destination, value, kHttpQvnSize);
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

namespace {

// The host of "scheme://host[:port]/...": an IPv6 literal without its
// brackets, a name or IPv4 address without the port. False when none.
bool url_host(const char* url, char* out, size_t size) {
  const char* authority = strstr(url, "//");
  if (!authority) return false;
  authority += 2;
  size_t n = strcspn(authority, "/?#");
  const char* at = static_cast<const char*>(memchr(authority, '@', n));
  if (at) {
    n -= static_cast<size_t>(at + 1 - authority);
    authority = at + 1;
  }
  size_t length;
  if (authority[0] == '[') {
    ++authority;
    length = strcspn(authority, "]");
    if (length >= n) return false;
  } else {
    length = strcspn(authority, ":/?#");
    if (length > n) length = n;
  }
  if (length == 0 || length >= size) return false;
  snprintf(out, size, "%.*s", static_cast<int>(length), authority);
  return true;
}

// An address text compared without its scope ("%eth0").
bool same_address(const char* host, const char* address) {
  if (!address || !address[0]) return false;
  size_t n = strcspn(address, "%");
  return strlen(host) == n && strncasecmp(host, address, n) == 0;
}

bool same_name(const char* host, const char* name, const char* domain) {
  size_t n = strlen(name);
  if (n == 0 || strncasecmp(host, name, n) != 0) return false;
  if (!host[n]) return true;
  return host[n] == '.' && domain[0] && strcasecmp(host + n + 1, domain) == 0;
}

}  // namespace

int HttpSession::names_device(const char* url, const char* arrival) const {
  char host_name[kHttpUrlHeaderSize];
  if (!url_host(url, host_name, sizeof host_name)) return 0;
  const char* name = param_values.sys_name ? param_values.sys_name : "";
  const char* domain = param_values.dns_domain ? param_values.dns_domain : "";
  bool named = same_address(host_name, ipv4_text(&param_values.ip_addr, 0)) || same_address(host_name, arrival) ||
               same_name(host_name, name, domain) || same_name(host_name, name, "local");
  return named ? 1 : 0;
}
