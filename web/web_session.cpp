// The web session: its buffers, the target resolution with the language
// suffix and the query, and sending the page buffer.
#include "web/web_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/host_param.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"

namespace {

constexpr const char* kDefaultLanguage = "en";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void set_language(char* language, const char* code) { snprintf(language, kLanguageSize, "%s", code); }

}  // namespace

WebSession::WebSession(ConnectionStream& s, TcpSocket& c) : HttpSession(s), client(c) {
  page = static_cast<char*>(malloc(kPageBufferSize));
  reset_request();
}

WebSession::~WebSession() {
  relay_end();
  free(page);
}

void WebSession::reset_request() {
  reset();
  relay_end();
  set_language(language, kDefaultLanguage);
  page_name[0] = '\0';
  page_id = kPageUnknown;
  disposition = kDispositionNone;
  language_switched = 0;
  write_pos = page;
  query = page ? page + kQueryOffset : nullptr;
  if (query) query[0] = '\0';
}

// The addresses a page shows, the device's own and the one the request
// arrived on (asked of the connection once), noted when a page first reads
// the request: a built-in file never does.
void WebSession::note_addresses() {
  if (local_address[0]) return;
  snprintf(own_address, sizeof own_address, "%s", ipv4_text(&param_values.ip_addr, 0));
  const sockaddr* a = client.local_address();
  if (a && (a->sa_family == AF_INET || a->sa_family == AF_INET6))
    snprintf(local_address, sizeof local_address, "%s", sock_ntop(a, 0));
}

size_t WebSession::page_room() const {
  if (!page || write_pos >= query) return 0;
  return static_cast<size_t>(query - write_pos);
}

// "name_xx.html" becomes "name.html" and "name_xx" becomes "name", with the
// language xx; the first '_' of either form counts.
int WebSession::url_language(char* target) {
  size_t n = strlen(target);
  for (char* u = strchr(target, '_'); u; u = strchr(u + 1, '_')) {
    size_t at = static_cast<size_t>(u - target);
    bool letters = at + 2 < n + 1 && is_letter(u[1]) && is_letter(u[2]);
    if (!letters) continue;
    if (at + 3 < n && u[3] == '.') {
      snprintf(language, kLanguageSize, "%.2s", u + 1);
      snprintf(u, n - at + 1, ".html");
      return 1;
    }
    if (at + 3 == n) {
      snprintf(language, kLanguageSize, "%.2s", u + 1);
      *u = '\0';
      return 1;
    }
  }
  set_language(language, lang_current());
  return 0;
}

int WebSession::resolve_target(int method, const char* path) {
  relay_end();  // the target of a request after an upgrade to TLS replaces the first
  if (!*path) {
    set_language(language, lang_current());
    page_id = edition_flags[kEditionPanel] ? kPageUpdate1 : kPageIndex;
  } else if (strstr(path, "hp/jetdirect")) {
    page_id = kPageIndex;
  } else if (strstr(path, "peripheral")) {
    // The query goes to the printer with the rest of the head, and a HEAD
    // stays one: the printer's answer carries no body then.
    relay_prepare(head_request ? kHttpHead : method, path);
    snprintf(page_name, sizeof page_name, "%.*s", kPageNameSize - 1, path);
    return 1;
  } else {
    char name[kHttpTargetSize];
    snprintf(name, sizeof name, "%s", path);
    language_switched = static_cast<uint8_t>(url_language(name));
    page_id = page_lookup(name);
    snprintf(page_name, sizeof page_name, "%.*s", kPageNameSize - 1, name);
  }
  read_query();
  return 1;
}

// The text after a '?' on the request line.
void WebSession::read_query() {
  if (!query || stream.peek_char() != '?') return;
  stream.get_char();
  int next = stream.peek_char();
  if (next <= ' ') return;  // an empty query: the version follows
  int64_t start = stream.bytes_read;
  stream.read_token(query, kQuerySize, 0);
  // A query cut to fit would apply its last value cut short and lose the
  // fields after it: it is refused whole.
  if (stream.bytes_read - start > static_cast<int64_t>(strlen(query))) status = kStatusUriTooLong;
}

void WebSession::flush(const char* end) {
  if (!page || end <= page) return;
  stream.write(page, static_cast<int>(end - page), 1);
  write_pos = page;
}
