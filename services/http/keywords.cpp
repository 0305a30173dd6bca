// The HTTP keyword tables: fixed rows, indexed when the program starts.
#include "services/http/keywords.h"

#include <strings.h>

#include <cstdlib>

namespace {

// Turns parser tokens into small ids and ids back into text through three keyword tables. Each
// table is filled as it is constructed, by clear and then add for each row, and find hashes the
// token and walks one bucket's chain. The http_ functions at the end are the way in for other
// code, and they only read, so lookups leave nothing behind.
constexpr int kHeaderBuckets = 120;
constexpr int kValueBuckets = 34;
constexpr int kStatusBuckets = 26;

// Ids follow the order of the rows.
constexpr const char* kHeaderRows[kHttpHeaderCount] = {
    "GET", "POST", "OPTIONS", "Cache-Control", "Connection", "Date", "Pragma", "Trailer",
    "Transfer-Encoding", "Upgrade", "Via", "Warning", "Accept", "Accept-Charset", "Accept-Encoding",
    "Accept-Language", "Authorization", "Expect", "From", "Host", "If-Match", "If-Modified-Since",
    "If-None-Match", "If-Range", "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization", "Range",
    "Referer", "TE", "User-Agent", "Origin", "Allow", "Access-Control-Allow-Origin", "Content-Encoding",
    "Content-Language", "Content-Length", "Content-Location", "Content-MD5", "Content-Range",
    "Content-Type", "Content-Disposition", "Expires", "Last-Modified", "Accept-Ranges", "Age", "ETag",
    "Location", "Proxy-Authenticate", "Retry-After", "Server", "Vary", "WWW-Authenticate", "QVN-User",
    "QVN-Jobname", "QVN-Machine", "QVN-Printer", "QVN-Pages", "HEAD",
};

// The array size comes from the enum, so a missing row would leave a null pointer for keyword_hash
// to read at startup.
constexpr const char* kValueRows[kValueCount] = {
    "keep-alive", "close",   "upgrade", "multipart", "multipart/form-data", "text/html",
    "application/ipp", "no-cache", "chunked", "Basic", "Digest", "TLS/1.0", "TLS/1.1", "TLS/1.2",
    "SSL/3.0", "SSL/2.0",
};

// The index is the row's position, not the status number: 414 is at 12, after 505 at 11.
constexpr const char* kStatusRows[kStatusCount] = {
    "100 Continue", "101 Switching Protocols", "200 OK", "400 Bad Request", "401 Unauthorized",
    "403 Forbidden", "404 Not Found", "405 Method Not Allowed", "500 Internal Server Error",
    "501 Not Implemented", "503 Service Unavailable", "505 HTTP Version Not Supported", "414 URI Too Long",
    "411 Length Required", "429 Too Many Requests",
    "431 Request Header Fields Too Large", "426 Upgrade Required",
};

const KeywordTable<kHttpHeaderCount, kHeaderBuckets> headers(kHeaderRows);
const KeywordTable<kValueCount, kValueBuckets> values(kValueRows);
const KeywordTable<kStatusCount, kStatusBuckets> statuses(kStatusRows);

}  // namespace

// Character order does not enter the sum, so different texts can share a hash: "TLS/1.1" and
// "SSL/3.0" both give 530.
int keyword_hash(const char* text, int* length) {
  int sum = 0;
  int n = 0;
  for (; text[n]; ++n) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    sum += c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  }
  if (length) *length = n;
  return abs(sum);
}

void KeywordIndex::clear() {
  // -1 ends a chain, so the buckets must be set before the first add links to them.
  for (int i = 0; i < bucket_count_; ++i) buckets_[i] = -1;
  for (int i = 0; i < entry_count_; ++i) entries_[i] = {"", 0, 0, -1};
}

void KeywordIndex::add(int id, const char* text) {
  if (id < 0 || id >= entry_count_) return;
  KeywordEntry& e = entries_[id];
  e.text = text;
  e.hash = keyword_hash(text, &e.length);
  int bucket = e.hash % bucket_count_;
  // The old head follows the new entry. An id goes in once after clear: added again while head of
  // the same bucket, it would link to itself.
  e.next = buckets_[bucket];
  buckets_[bucket] = id;
}

int KeywordIndex::find(const char* text) const {
  int length = 0;
  int hash = keyword_hash(text, &length);
  for (int id = buckets_[hash % bucket_count_]; id >= 0; id = entries_[id].next) {
    const KeywordEntry& e = entries_[id];
    // Hash and length rule out other entries cheaply; strcasecmp decides where both agree, as for
    // the two texts with hash 530.
    if (e.hash == hash && e.length == length && strcasecmp(e.text, text) == 0) return id;
  }
  return -1;
}

const char* KeywordIndex::text(int id) const {
  // kValueNone equals the row count, so it gives "" here just as -1 does.
  return id >= 0 && id < entry_count_ ? entries_[id].text : "";
}

int http_find_header(const char* text) { return headers.find(text); }
int http_find_value(const char* text) { return values.find(text); }
const char* http_header_text(int id) { return headers.text(id); }
const char* http_value_text(int id) { return values.text(id); }
const char* http_status_text(int index) { return statuses.text(index); }
