// Keyword hashing and the three small tables of the HTTP parser: header
// names (and the methods), header values and status lines. Hash: the sum of
// the lower-cased characters; a table chains its entries per bucket, a later
// entry of the same text shadowing an earlier one. The tables are constant
// and indexed before main; the page table hashes the same way.
#pragma once
#include <cstddef>

// Ids of the header table: the methods, then the header names.
enum HttpKeyword {
  kHttpGet = 0,
  kHttpPost = 1,
  kHttpOptions = 2,
  kHttpConnection = 4,
  kHttpTransferEncoding = 8,
  kHttpUpgrade = 9,
  kHttpAuthorization = 16,
  kHttpExpect = 17,
  kHttpHost = 19,
  kHttpReferer = 28,
  kHttpOrigin = 31,
  kHttpAllow = 32,
  kHttpContentLength = 36,
  kHttpContentType = 40,
  kHttpQvnUser = 53,
  kHttpQvnJobname = 54,
  kHttpQvnMachine = 55,
  kHttpQvnPrinter = 56,
  kHttpQvnPages = 57,
  kHttpHead = 58,  // a method, last so that the header ids keep their numbers
  kHttpHeaderCount = 59,
  kHttpHeaderEnd = 59,      // the line holds no token: the header has ended
  kHttpHeaderUnknown = 60,  // a token outside the table
};

// Ids of the header value table.
enum HttpValue {
  kValueKeepAlive = 0,
  kValueClose = 1,
  kValueUpgrade = 2,
  kValueMultipart = 3,
  kValueFormData = 4,
  kValueChunked = 8,
  kValueBasic = 9,
  kValueTls10 = 11,
  kValueTls11 = 12,
  kValueTls12 = 13,
  kValueCount = 16,
  kValueNone = 16,
  // A Transfer-Encoding this server cannot undo: the body's end is unknown.
  kValueUnknownCoding = 17,
};

// Indexes of the status lines.
enum HttpStatus {
  kStatusContinue = 0,
  kStatusSwitching = 1,
  kStatusOk = 2,
  kStatusBadRequest = 3,
  kStatusUnauthorized = 4,
  kStatusForbidden = 5,
  kStatusNotFound = 6,
  kStatusNotAllowed = 7,
  kStatusServerError = 8,
  kStatusNotImplemented = 9,
  kStatusUnavailable = 10,
  kStatusBadVersion = 11,
  kStatusUriTooLong = 12,
  kStatusLengthRequired = 13,
  kStatusTooManyRequests = 14,
  kStatusHeaderTooLarge = 15,
  kStatusUpgradeRequired = 16,
  kStatusCount = 17,
};

// The case-insensitive hash of text; its length through length.
int keyword_hash(const char* text, int* length);

struct KeywordEntry {
  const char* text;
  int length;
  int hash;
  int next;  // the next entry of the bucket, or -1
};

// A hashed keyword index over caller-owned entries and buckets.
class KeywordIndex {
public:
  KeywordIndex(KeywordEntry* entries, int entry_count, int* buckets, int bucket_count)
      : entries_(entries), entry_count_(entry_count), buckets_(buckets), bucket_count_(bucket_count) {}
  void clear();
  // Enter text as id (ids outside the table are ignored).
  void add(int id, const char* text);
  // The id of text, or -1.
  int find(const char* text) const;
  // The text of id, or "" for an id outside the table or never entered.
  const char* text(int id) const;

private:
  KeywordEntry* entries_;
  int entry_count_;
  int* buckets_;
  int bucket_count_;
};

// A fixed table of keywords whose ids are their rows' positions, indexed
// when it is constructed.
template <int kEntries, int kBuckets>
class KeywordTable : public KeywordIndex {
public:
  explicit KeywordTable(const char* const (&rows)[kEntries])
      : KeywordIndex(entries_, kEntries, buckets_, kBuckets) {
    clear();
    for (int i = 0; i < kEntries; ++i) add(i, rows[i]);
  }

private:
  KeywordEntry entries_[kEntries];
  int buckets_[kBuckets];
};

// Lookups: the id, or -1 when absent.
int http_find_header(const char* text);
int http_find_value(const char* text);
// Texts by id ("" outside the tables).
const char* http_header_text(int id);
const char* http_value_text(int id);
const char* http_status_text(int index);
