// IPP subscriptions: the template attributes of a request, the table of
// registered subscriptions, event matching and the notification texts.
#include "services/servers/ipp_subscription.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/textbuf.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/prtnot.h"
#include "services/mail/mail_compose.h"

namespace {

constexpr char kMailtoPrefix[] = "mailto:";
// One slot of events stays free for the closing kIppEnd that the loops over it stop at.
constexpr int kEventsMax = kIppSubscriptionEvents - 1;

// The value tag of each template attribute: a value of another kind is
// unsupported, not read as one (a keyword's table id is no lease).
constexpr IppValueKind kTemplateSyntax[] = {
    {kIppNotifyRecipientUri, kIppTagUri},       {kIppNotifyEvents, kIppTagKeyword},
    {kIppNotifyUserData, kIppTagOctetString},   {kIppNotifyCharset, kIppTagCharset},
    {kIppNotifyLanguage, kIppTagLanguage},      {kIppNotifyLeaseDuration, kIppTagInteger},
    {kIppNotifyMailtoTextOnly, kIppTagBoolean},
};

// Job states 1..9 as the mails name them.
constexpr const char* kJobStateTexts[] = {"",           "created",    "created", "created",   "processing",
                                          "processing", "stopped",    "completed", "completed", "completed"};

// One wording for a printer state: subject serves mail_text with body 0, body with body 1.
struct PrinterText {
  int state;
  int reason;  // kIppEnd: any reason
  const char* subject;
  const char* body;
};
// The first matching row wins, so the kIppStopped row for any reason must stay below those with a
// reason. Stopped with kIppCoverOpen gives "has stopped with cover open"; a reason without a row
// falls through to plain "has stopped".
constexpr PrinterText kPrinterTexts[] = {
    {kIppIdle, kIppEnd, "ok", "is accepting jobs"},
    {kIppProcessing, kIppEnd, "processing", "is processing"},
    {kIppStopped, kIppMediaEmpty, "stopped", "has stopped with paper empty"},
    {kIppStopped, kIppTonerEmpty, "stopped", "has stopped with toner empty"},
    {kIppStopped, kIppCoverOpen, "stopped", "has stopped with cover open"},
    {kIppStopped, kIppPaused, "stopped", "has stopped because offline"},
    {kIppStopped, kIppOfflineError, "stopped", "has stopped because offline"},
    {kIppStopped, kIppEnd, "stopped", "has stopped"},
};

// The registered subscriptions, as a ring closed by head: a walk ends when it is back at head. The
// nodes are the link members of the subscriptions themselves, so one must be unlinked before it is
// deleted. count follows register and unregister.
struct Table {
  Table() { head.init_head(); }
  Node head;
  int count = 0;
  int next_id = 1;
};
Table table;

// Handed out by ipp_subscription_new when memory runs out. It is not from the heap, so it is never
// registered and never deleted.
IppSubscription fallback;

bool syntax_fits(int name, int tag) { return ipp_kind_fits(kTemplateSyntax, name, tag); }

bool event_supported(int keyword) {
  for (const int* e = kIppEventsSupported; *e != kIppEnd; ++e)
    if (*e == keyword) return true;
  return false;
}

// Ids run upwards from 1 and wrap from INT_MAX to 1, skipping those still registered. With next_id
// 5 and subscriptions 5 and 6 in the table, 7 is returned and next_id becomes 8.
int take_id() {
  int id = table.next_id;
  while (ipp_subscription_find(id)) id = id == INT_MAX ? 1 : id + 1;
  table.next_id = id == INT_MAX ? 1 : id + 1;
  return id;
}

// Blanks, angle brackets and control characters could end the address in
// an SMTP command or a header line; a recipient holding any is refused.
bool uri_clean(const char* uri) {
  // Read as unsigned, since bytes above 127 could otherwise be negative and count as control
  // characters. A comma is refused as well.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(uri); *p; ++p)
    if (*p <= ' ' || *p == 127 || *p == '<' || *p == '>' || *p == ',') return false;
  return true;
}

// Counts registered subscriptions only; those a request is still building are not in the table.
int held_by(const uint8_t (&host)[kJobSenderSize]) {
  int count = 0;
  for (Node* n = table.head.next; n != &table.head; n = n->next)
    if (memcmp(static_cast<IppSubscription*>(n->data)->host, host, sizeof host) == 0) ++count;
  return count;
}

// Null when no row has the state; mail_text then leaves the state words empty.
const PrinterText* printer_text(int state, int reason) {
  for (const PrinterText& t : kPrinterTexts)
    if (t.state == state && (t.reason == kIppEnd || t.reason == reason)) return &t;
  return nullptr;
}

const char* job_state_text(int state) { return state >= 1 && state <= 9 ? kJobStateTexts[state] : ""; }

// Gives an empty string, not null, for an unknown printer or port model, so the result can go
// straight into a format.
const char* printer_model(int printer_index) {
  const IppPrinter* p = ipp_printer(printer_index);
  const char* model = p ? port_model(lp_port_of(p->lp)) : nullptr;
  return model ? model : "";
}

}  // namespace

// The events add_event accepts. Each needs a case in match_printer or match_job, or it would be
// accepted and never reported.
const int kIppEventsSupported[] = {kIppPrinterStateChanged, kIppPrinterStopped,    kIppJobStateChanged,
                                   kIppJobCreated,          kIppJobCompletedEvent, kIppJobStoppedEvent,
                                   kIppEnd};

// Never returns null: without memory the caller gets fallback, whose status already refuses
// registration, so the group can still be answered. The result belongs to the caller until it is
// registered, and goes back through ipp_subscription_free.
IppSubscription* ipp_subscription_new(int printer, const char* user, const uint8_t (&host)[kJobSenderSize]) {
  IppSubscription* s = new (std::nothrow) IppSubscription;
  if (!s) {
    // Destroying and rebuilding it in place clears what an earlier request left there.
    fallback.~IppSubscription();
    new (&fallback) IppSubscription;
    fallback.status = kIppTemporaryError;
    s = &fallback;
  }
  s->id = take_id();
  s->printer_subscription = printer ? 1 : 0;
  copy_printable(s->subscriber, user, sizeof s->subscriber);
  memcpy(s->host, host, sizeof s->host);
  return s;
}

// Takes null and fallback without effect. A busy subscription leaves the table at once, so no
// lookup finds it, but its memory stays and done marks it as finished.
void ipp_subscription_free(IppSubscription* s) {
  if (!s || s == &fallback) return;
  ipp_subscription_unregister(s);
  if (s->busy) {
    s->done = 1;
    return;
  }
  delete s;
}

// A refusal changes nothing in the table or the subscription; the caller puts the returned code
// into its status. Both limits, for the whole table and for one host, are checked before anything
// is set.
int ipp_subscription_register(IppSubscription* s, int printer_index, const char* printer_uri, int job) {
  if (s == &fallback || table.count >= kIppSubscriptionsMax || held_by(s->host) >= kIppSubscriptionsPerHost)
    return kIppTemporaryError;
  s->printer_index = printer_index;
  snprintf(s->printer_uri, sizeof s->printer_uri, "%s", printer_uri);
  s->job_id = job;
  // The lease starts to run here, not when the template was read: 3600 seconds registered at an
  // uptime of 100 expire at 3700.
  s->set_lease(s->lease);
  table.head.append(&s->link, s);
  ++table.count;
  ipp_notify_listen();
  return kIppOk;
}

// The check keeps count in step with the list, as ipp_subscription_free also calls this for
// subscriptions that were never registered.
void ipp_subscription_unregister(IppSubscription* s) {
  if (!s->registered()) return;
  s->link.unlink();
  --table.count;
}

IppSubscription* ipp_subscription_find(int id) {
  for (Node* n = table.head.next; n != &table.head; n = n->next) {
    auto* s = static_cast<IppSubscription*>(n->data);
    if (s->id == id) return s;
  }
  return nullptr;
}

// Finds the lowest id above the given one, whatever the list order: with 3, 9 and 5 registered, 3
// is followed by 5. Start with 0, as ids begin at 1; null ends the walk. Since it goes by number,
// the subscription last returned may be gone by the next call.
IppSubscription* ipp_subscription_after(int id) {
  IppSubscription* best = nullptr;
  for (Node* n = table.head.next; n != &table.head; n = n->next) {
    auto* s = static_cast<IppSubscription*>(n->data);
    if (s->id > id && (!best || s->id < best->id)) best = s;
  }
  return best;
}

int ipp_subscription_count() { return table.count; }

// The status only climbs, so the highest code stays whatever order the attributes come in.
void IppSubscription::raise_status(int code) {
  if (status < code) status = code;
}

// Each id is kept once; when the array is full, further ones are dropped silently.
void IppSubscription::add_unsupported(int id) {
  for (int i = 0; i < unsupported_count; ++i)
    if (unsupported[i] == id) return;
  if (unsupported_count < kIppSubscriptionUnsupported) unsupported[unsupported_count++] = id;
}

// Only a URI whose scheme is mailto counts, not one that merely holds the
// word, and the address must be one an SMTP command can carry as it is.
void IppSubscription::set_recipient(const char* uri) {
  // The array's size counts its terminator, so the prefix is 7 characters.
  size_t prefix = sizeof kMailtoPrefix - 1;
  snprintf(recipient_uri, sizeof recipient_uri, "%s", uri);
  // Cleared first, so a refused URI leaves no address from an earlier value behind.
  scheme = kIppEnd;
  recipient[0] = '\0';
  if (strlen(uri) >= sizeof recipient_uri || !uri_clean(uri) || strncasecmp(uri, kMailtoPrefix, prefix) != 0) {
    raise_status(kIppUriSchemeNotSupported);
    return;
  }
  const char* address = uri + prefix;
  if (strncmp(address, "//", 2) == 0) address += 2;
  size_t n = strcspn(address, "?");  // header fields of the URI are not taken
  snprintf(recipient, sizeof recipient, "%.*s", static_cast<int>(n), address);
  const char* at = strchr(recipient, '@');
  // Exactly one @ with text on both sides: "@b", "a@" and "a@b@c" are all refused.
  if (!at || at == recipient || !at[1] || strchr(at + 1, '@') || !mail_address_ok(recipient)) {
    recipient[0] = '\0';
    raise_status(kIppUriSchemeNotSupported);
    return;
  }
  scheme = kIppMailto;
}

// An event the keyword table lacks is reported by its own name.
void IppSubscription::add_event(int keyword, const char* text) {
  if (keyword == kIppUnknown) return ipp_name_list_add(unlisted, kIppSubscriptionUnlisted, &unlisted_end, text);
  if (!event_supported(keyword)) return add_unsupported(keyword);
  // Repeats are dropped before the size check, so naming an event again in a full list raises
  // nothing.
  int n = 0;
  for (; events[n] != kIppEnd; ++n)
    if (events[n] == keyword) return;
  // The events already held stay, and this status does not stop register_subscriptions from
  // registering.
  if (n >= kEventsMax) return raise_status(kIppOkTooManyEvents);
  events[n] = keyword;
  events[n + 1] = kIppEnd;
}

// Called for each value read from a group, so several events arrive one call at a time and add up.
// The tag is checked before value or text is used.
void IppSubscription::set_template_attr(int name, int tag, int value, const char* text, int length) {
  if (!syntax_fits(name, tag)) return add_unsupported(name);
  switch (name) {
    case kIppNotifyRecipientUri: return set_recipient(text);
    case kIppNotifyEvents: return add_event(value, text);
    case kIppNotifyUserData:
      // octetString(63): a longer value refuses the subscription, not cut.
      if (length >= kIppSubscriptionText) return raise_status(kIppValueTooLong);
      copy_printable(user_data, text, sizeof user_data);
      return;
    case kIppNotifyCharset:
      if (ipp_charset_supported(value)) charset = value;
      else raise_status(kIppCharsetNotSupported);
      return;
    // Accepted but not stored: language keeps its initial value.
    case kIppNotifyLanguage: return;
    case kIppNotifyLeaseDuration:
      // Only printer subscriptions have a lease; a job subscription ends with its job.
      if (!printer_subscription) return add_unsupported(name);
      // Negative and too long leases become kIppLeaseMax. 0 is kept, and set_lease takes it as no
      // expiry.
      lease = value < 0 || value > kIppLeaseMax ? kIppLeaseMax : value;
      return;
    case kIppNotifyMailtoTextOnly: text_only = value ? 1 : 0; return;
    case kIppUnknown: return ipp_name_list_add(unlisted, kIppSubscriptionUnlisted, &unlisted_end, text);
    default: return add_unsupported(name);
  }
}

// Call once after the last attribute, since only then is it known what was left out. Without
// events, changes of printer and job state are reported.
void IppSubscription::finish_template() {
  if (events[0] == kIppEnd) {
    events[0] = kIppPrinterStateChanged;
    events[1] = kIppJobStateChanged;
    events[2] = kIppEnd;
  }
  if (recipient_uri[0] == '\0') raise_status(kIppUriSchemeNotSupported);
  // Raised only from kIppOk, so a more serious status set earlier stays.
  if ((unsupported_count > 0 || unlisted_end > 0) && status == kIppOk) status = kIppOkIgnored;
}

// An expiry of 0 means the subscription does not run out. Registering and renewing both come here,
// so a renewal counts from now, not from the old expiry.
void IppSubscription::set_lease(int seconds) {
  expiry = seconds > 0 ? ipp_seconds_up() + seconds : 0;
  lease = seconds;
}

// Marks an overdue subscription as done but does not remove it. With an expiry of 160 it still
// lives at uptime 160 and is done at 161. done can also come from match_job or
// ipp_subscription_free.
int IppSubscription::expired() {
  if (printer_subscription && expiry > 0 && expiry < ipp_seconds_up()) done = 1;
  return done;
}

// Only messages of the port its own printer prints on reach a subscription.
int IppSubscription::match_printer(const PrtNotMessage& message) {
  const IppPrinter* p = ipp_printer(printer_index);
  if (expired() || !p || lp_port_of(p->lp) != message.port) return 0;
  for (const int* e = events; *e != kIppEnd; ++e) {
    // The first hit in the subscription's own order decides matched_event, so one message gives at
    // most one notification.
    if (*e == kIppPrinterStateChanged || (*e == kIppPrinterStopped && p->state == kIppStopped)) {
      matched_event = *e;
      // Kept for mail_text, which words the state found here even if the printer has moved on
      // since.
      printer_state = p->state;
      printer_reason = p->reasons[0];
      return 1;
    }
  }
  return 0;
}

// Returns 1 when the job's new state is to be reported, leaving event, state and job for
// mail_text. A job subscription ignores other jobs.
int IppSubscription::match_job(int job, int state) {
  if (expired() || (!printer_subscription && job_id != job)) return 0;
  for (const int* e = events; *e != kIppEnd; ++e) {
    bool hit = *e == kIppJobStateChanged || (*e == kIppJobCreated && state < JOB_STOPPED) ||
               (*e == kIppJobCompletedEvent && state > JOB_STOPPED) || (*e == kIppJobStoppedEvent && state == JOB_STOPPED);
    if (!hit) continue;
    matched_event = *e;
    job_state = state;
    // A printer subscription follows many jobs, so it notes which one the text is about.
    if (printer_subscription) job_id = job;
    else if (state > JOB_STOPPED) done = 1;
    return 1;
  }
  // The job's end finishes its subscription even when no event asked for it, as with one that only
  // wanted kIppJobStoppedEvent.
  if (!printer_subscription && state > JOB_STOPPED) done = 1;
  return 0;
}

namespace {

// The job's name, or its number once the job has left the table.
void job_label(int id, char* out, size_t size) {
  const PrintJob* j = job_find(id);
  if (j && j->name[0]) copy_printable(out, j->name, size);
  else snprintf(out, size, "%d", id);
}

// Both tests rely on the printer events and the job events each having consecutive keyword ids.
bool printer_event(int e) { return e >= kIppPrinterStateChanged && e <= kIppPrinterEventsLast; }
bool job_event_id(int e) { return e >= kIppJobStateChanged && e <= kIppJobEventsLast; }

// "<head> <name> <state>", or the empty text when it does not fit.
// No state text: the empty text.
size_t three_words(char* out, size_t size, const char* head, const char* name, const char* state) {
  // snprintf returns the length the full text needs, without the terminator: "printer: X ok" has
  // 13 characters and so needs a size of 14.
  int n = state ? snprintf(out, size, "%s %s %s", head, name, state) : -1;
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}

}  // namespace

// Words the event last stored by match_printer or match_job, so one of them must have matched
// before. For a job named "report" that completed, the subject is "print job: report completed"
// and the body "job report completed". Returns the length, 0 when there is no text.
size_t IppSubscription::mail_text(char* out, size_t size, int body) const {
  if (printer_event(matched_event)) {
    const PrinterText* t = printer_text(printer_state, printer_reason);
    const char* state = t ? (body ? t->body : t->subject) : "";
    return three_words(out, size, body ? "printer" : "printer:", printer_model(printer_index), state);
  }
  if (job_event_id(matched_event)) {
    char name[kJobNameSize];
    job_label(job_id, name, sizeof name);
    return three_words(out, size, body ? "job" : "print job:", name, job_state_text(job_state));
  }
  // No event matched: the null state makes three_words empty the buffer and return 0.
  return three_words(out, size, "", "", nullptr);
}
