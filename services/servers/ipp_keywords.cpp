// The IPP keyword table and its hash index.
#include "services/servers/ipp_keywords.h"

#include <cstring>

#include "services/http/keywords.h"

namespace {

// Buckets of the hash index, about two for each of the 187 rows. The ids follow the order of the
// rows, so another bucket count would move none of them.
constexpr int kBuckets = 366;

// A row's position is its id and has to agree with the IppKeyword enum: "attributes-charset" is
// row 0, "all" row 149, the empty text row 182. A row inserted in the middle shifts each id after
// it. One appended at the end gets an id above kIppFirstValue and so counts as a value, not as an
// attribute name. With too few rows the array still compiles, its last entries being null
// pointers.
constexpr const char* kRows[kIppKeywordCount] = {
    "attributes-charset", "attributes-natural-language", "printer-uri", "requesting-user-name",
    "requested-attributes", "ipp-attribute-fidelity", "document-name", "compression",
    "document-format", "document-natural-language", "limit", "which-jobs", "my-jobs", "message",
    "notify-job-id", "my-subscriptions", "status-message", "job-template", "job-priority",
    "job-hold-until", "job-sheets", "multiple-document-handling", "copies", "finishings",
    "page-ranges", "sides", "number-up", "orientation-requested", "media", "printer-resolution",
    "print-quality", "job-canceled-by-user", "job-canceled-by-operator", "aborted-by-system",
    "job-outgoing", "job-description", "job-uri", "job-id", "job-printer-uri", "job-more-info",
    "job-name", "job-originating-user-name", "job-state", "job-state-reasons", "job-state-message",
    "job-detailed-status-message", "job-document-access-errors", "number-of-documents",
    "output-device-assigned", "time-at-creation", "time-at-processing", "time-at-completed",
    "job-printer-up-time", "date-time-at-creation", "date-time-at-processing",
    "date-time-at-completed", "number-of-intervening-jobs", "job-message-from-operator",
    "job-k-octets", "job-impressions", "job-media-sheets", "job-k-octets-processed",
    "job-impressions-completed", "job-media-sheets-completed", "printer-description",
    "printer-uri-supported", "uri-security-supported", "uri-authentication-supported",
    "printer-name", "printer-location", "printer-info", "printer-device-id", "printer-more-info",
    "printer-driver-installer", "printer-make-and-model", "printer-more-info-manufacture",
    "printer-state", "printer-state-reasons", "printer-state-message", "ipp-versions-supported",
    "operations-supported", "multiple-document-jobs-supported", "charset-configured",
    "charset-supported", "natural-language-configured", "generated-natural-language-supported",
    "document-format-default", "document-format-supported", "printer-is-accepting-jobs",
    "queued-job-count", "printer-message-from-operator", "color-supported", "copies-supported",
    "reference-uri-schemes-supported", "pdl-override-supported", "printer-up-time",
    "printer-current-time", "multiple-operation-time-out", "compression-supported",
    "job-k-octets-supported", "job-impressions-supported", "job-media-sheets-supported",
    "pages-per-minute", "pages-per-minute-color", "notify-schemes-supported",
    "notify-events-default", "notify-events-supported", "notify-max-events-supported",
    "notify-attributes-supported", "notify-lease-duration-default",
    "notify-lease-duration-supported", "subscription-template", "notify-recipient-uri",
    "notify-events", "notify-attributes", "notify-user-data", "notify-charset",
    "notify-natural-language", "notify-lease-duration", "notify-time-interval",
    "notify-mailto-text-only", "subscription-description", "notify-subscription-id",
    "notify-sequence-number", "notify-lease-expiration-time", "notify-printer-up-time",
    "notify-printer-uri", "notify-subscriber-user-name", "notify-status-code", "printer-events",
    "printer-state-changed", "printer-restarted", "printer-shutdown", "printer-stopped",
    "printer-config-changed", "printer-media-changed", "printer-finishing-changed",
    "printer-queue-order-changed", "printer-events-end", "job-events", "job-state-changed",
    "job-created", "job-completed", "job-stopped", "job-config-changed", "job-progress",
    "job-events-end", "mailto", "keywords", "all", "none", "other", "completed", "not-completed",
    "attempted", "not-attempted", "1.0", "1.1", "2.0", "mime-media-types", "text/plain",
    "text/html", "application/postscript", "application/pdf", "application/octet-stream",
    "application/vnd.hp-PCL", "application/vnd.hp-PCLXL", "toner-low-warning", "media-empty-error",
    "toner-empty-error", "cover-open-error", "paused-error", "utf-8", "us-ascii", "iso-8859-1",
    "en-us", "ssl3", "tls", "basic", "digest", "certificate", "attribute-unknown",
    "",
    // Printer state reasons added later, behind the end mark so that no id
    // before them moves.
    "media-jam-error", "offline-error", "marker-supply-missing-error", "media-low-warning",
};

// Built once from the rows and const from then on, so lookups share it without changing it. Unless
// it can be initialized at compile time, a lookup made by another file's static initializer might
// come before it is ready.
const KeywordTable<kIppKeywordCount, kBuckets> keywords(kRows);

}  // namespace

// The text needs no end mark, as length bounds it. It is copied into a local buffer that holds up
// to 127 bytes and the NUL; a longer text gives kIppUnknown instead of being cut, since a cut one
// could match a different keyword.
int ipp_keyword_find(const char* text, int length) {
  char word[128];
  // The empty text is the table's end mark (kIppEnd), which no keyword
  // of a request may name.
  if (length <= 0 || length >= static_cast<int>(sizeof word)) return kIppUnknown;
  // The check above leaves length between 1 and 127, so the cast cannot wrap and the NUL fits.
  memcpy(word, text, static_cast<size_t>(length));
  word[length] = '\0';
  // Without this, the five bytes of "tls", a NUL and "x" would be looked up as "tls" and accepted.
  if (strlen(word) != static_cast<size_t>(length)) return kIppUnknown;  // a NUL inside
  // Case is not folded here; ignoring it is left to the table's own lookup.
  int id = keywords.find(word);
  // The table's negative result for a miss becomes kIppUnknown, which is itself a valid row, so
  // the result can go straight to ipp_keyword_text.
  return id < 0 ? kIppUnknown : id;
}

// The id is not checked here: the empty text for one beyond the table comes from the table's
// text().
const char* ipp_keyword_text(int id) { return keywords.text(id); }

// Counted anew at each call, without the NUL: 3 for kIppTls, 0 for kIppEnd, the name length that
// marks an additional value.
int ipp_keyword_length(int id) { return static_cast<int>(strlen(ipp_keyword_text(id))); }
