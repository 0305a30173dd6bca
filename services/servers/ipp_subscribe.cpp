// The subscription side of an IPP request: reading subscription-template
// groups, the operations Create-Printer-Subscriptions to
// Cancel-Subscription, and the subscription groups of the response.
#include <cstring>

#include "net/socket.h"
#include "print/job.h"
#include "services/job_receiver.h"
#include "services/servers/ipp.h"
#include "services/servers/ipp_subscription.h"

namespace {

// Sets end with kIppEnd.
constexpr int kTemplateSet[] = {kIppNotifyRecipientUri, kIppNotifyEvents,        kIppNotifyUserData,
                                kIppNotifyCharset,      kIppNotifyLanguage,      kIppNotifyLeaseDuration,
                                kIppNotifyMailtoTextOnly, kIppEnd};
constexpr int kDescriptionSet[] = {kIppNotifySubscriptionId, kIppNotifySequenceNumber, kIppNotifyLeaseExpiration,
                                   kIppNotifyPrinterUpTime,  kIppNotifyPrinterUri,     kIppNotifySubscriberUser,
                                   kIppNotifyJobId,          kIppEnd};

bool creates(int operation) {
  return operation == kIppPrintJob || operation == kIppCreatePrinterSubscriptions ||
         operation == kIppCreateJobSubscriptions;
}

bool creates_only_subscriptions(int operation) {
  return operation == kIppCreatePrinterSubscriptions || operation == kIppCreateJobSubscriptions;
}

// Validate-Job answers for its groups as Print-Job would.
bool answers_groups(int operation) { return creates(operation) || operation == kIppValidateJob; }

bool lists(int operation) {
  return operation == kIppGetSubscriptionAttributes || operation == kIppGetSubscriptions;
}

int clamp_lease(int seconds) { return seconds < 0 || seconds > kIppLeaseMax ? kIppLeaseMax : seconds; }

}  // namespace

IppSession::~IppSession() { release_subscriptions(); }

// Each subscription-template group becomes a new subscription of the
// session, at most kIppSessionSubscriptions of them; further ones are dropped.
int IppSession::read_subscription_groups() {
  int printer_kind = operation == kIppCreatePrinterSubscriptions || operation == kIppRenewSubscription;
  uint8_t host[kJobSenderSize];
  job_sender_of(client, host);
  while (current_tag == kIppTagSubscription && !framing_failed()) {
    current_tag = 0;
    IppSubscription* s = ipp_subscription_new(printer_kind, requesting_user, host);
    for (int id = read_attribute(); id != kIppEnd; id = read_attribute())
      s->set_template_attr(id, attr_tag, attr_int, attr_text, attr_length);
    s->finish_template();
    if (subscription_count < kIppSessionSubscriptions) {
      subscriptions[subscription_count++] = s;
    } else {
      ipp_subscription_free(s);
      ++subscriptions_dropped_;
    }
  }
  return framing_failed() ? 0 : 1;
}

void IppSession::register_subscriptions(int job) {
  for (int i = 0; i < subscription_count; ++i) {
    IppSubscription* s = subscriptions[i];
    if (s->registered() || s->status > kIppOkTooManyEvents) continue;
    int result = ipp_subscription_register(s, printer->lp, printer->uri_for_version(version, 0), job);
    if (result != kIppOk) s->status = result;
  }
}

// Subscriptions are created only by an allowed client (checked with the
// operation group); a Validate-Job only checks its groups, so they cannot
// pile up as subscriptions to no job that never end.
int IppSession::subscriptions_for_request() {
  bool reads = answers_groups(operation) || operation == kIppRenewSubscription;
  if (reads && current_tag == kIppTagSubscription && !read_subscription_groups()) return bad_request();
  if (creates_only_subscriptions(operation) && subscription_count == 0) return bad_request();
  return 1;
}

// The operation attributes of 22-27, their values of the right kind
// (take_operation_attribute).
int IppSession::take_subscription_attribute() {
  switch (attr_name) {
    case kIppNotifySubscriptionId:
      if (operation != kIppGetSubscriptionAttributes && operation != kIppRenewSubscription &&
          operation != kIppCancelSubscription)
        break;
      subscription_id = attr_int;
      return 1;
    case kIppNotifyJobId:
      if (operation != kIppCreateJobSubscriptions && operation != kIppGetSubscriptions) break;
      job_id = attr_int;
      return 1;
    case kIppNotifyLeaseDuration:
      if (operation != kIppRenewSubscription) break;
      renew_lease = clamp_lease(attr_int);
      return 1;
    case kIppMySubscriptions:
    case kIppLimit:
      if (operation != kIppGetSubscriptions) break;
      if (attr_name == kIppLimit) limit = attr_int;
      else mine = attr_int ? 1 : 0;
      return 1;
    default: break;
  }
  add_unsupported(attr_name);
  return 1;
}

// Without notify-job-id the printer's own subscriptions are listed, with
// it that job's only (a printer subscription's job id is only the job it
// last told of).
int IppSession::get_subscriptions() {
  int picked = 0;
  for (IppSubscription* s = ipp_subscription_after(0); s; s = ipp_subscription_after(s->id)) {
    if (s->printer_index != printer->lp || (mine && strcmp(s->subscriber, requesting_user) != 0)) continue;
    bool wanted = job_id >= 0 ? !s->printer_subscription && s->job_id == job_id : s->printer_subscription;
    if (!wanted) continue;
    if (picked >= limit || subscription_count >= kIppSessionSubscriptions) break;
    subscriptions[subscription_count++] = s;
    ++picked;
  }
  return 1;
}

// The lease comes from the operation group, else from the first
// subscription group; the group's object only carried it.
int IppSession::renew_subscription(IppSubscription* s) {
  if (!s->printer_subscription) {
    ipp_status = kIppNotPossible;
    return 0;
  }
  s->set_lease(renew_lease);
  subscriptions[subscription_count++] = s;
  return 1;
}

// The groups of the request whose status refuses them (those are not
// registered), and those dropped beyond the per-request cap.
int IppSession::subscriptions_ignored() const {
  int ignored = subscriptions_dropped_;
  for (int i = 0; i < subscription_count; ++i)
    if (subscriptions[i]->status > kIppOkTooManyEvents) ++ignored;
  return ignored;
}

// The request's status says how its groups fared, each group why: a job,
// or a Create request that made some subscriptions, succeeds with the
// other groups ignored; a Create request that made none fails.
int IppSession::subscriptions_made() {
  int ignored = subscriptions_ignored();
  if (ignored == 0) return 1;
  if (creates_only_subscriptions(operation) && ignored == subscription_count + subscriptions_dropped_) {
    ipp_status = kIppIgnoredAllSubscriptions;
    subscriptions_refused_ = 1;
    return 0;
  }
  if (ipp_status == kIppOk || ipp_status == kIppOkIgnored) ipp_status = kIppOkIgnoredSubscriptions;
  return 1;
}

// A subscription is its subscriber's: the address it came from and the user
// name it gave. Get-Subscriptions shows every subscriber's name, and a raw
// client gives any, so the name alone would let any host cancel it.
bool IppSession::subscribed(const IppSubscription* s) const {
  uint8_t host[kJobSenderSize];
  job_sender_of(client, host);
  return memcmp(host, s->host, sizeof host) == 0 && strcmp(s->subscriber, requesting_user) == 0;
}

// Operations 22-27 after the request was read.
int IppSession::subscription_operation() {
  if (operation == kIppCreatePrinterSubscriptions || operation == kIppCreateJobSubscriptions) {
    register_subscriptions(operation == kIppCreateJobSubscriptions ? job->id : 0);
    return subscriptions_made();
  }
  if (operation == kIppGetSubscriptions) return get_subscriptions();
  if (operation == kIppRenewSubscription) {
    if (renew_lease < 0) renew_lease = subscription_count > 0 ? subscriptions[0]->lease : 0;
    release_subscriptions();
  }
  // Each printer finds its own subscriptions only, as its own jobs.
  IppSubscription* s = ipp_subscription_find(subscription_id);
  if (!s || s->printer_index != printer->lp) {
    ipp_status = kIppNotFound;
    return 0;
  }
  if (operation == kIppGetSubscriptionAttributes) {
    subscriptions[subscription_count++] = s;
    return 1;
  }
  if (!may_act_for(subscribed(s))) return refuse_not_owner(kIppSubscriptionNotOwner);
  if (operation == kIppRenewSubscription) return renew_subscription(s);
  ipp_subscription_free(s);
  return 1;
}

void IppSession::put_subscription_set(const IppSubscription* s, const int* ids) {
  for (int i = 0; ids[i] != kIppEnd; ++i) put_subscription_attr(s, ids[i]);
}

void IppSession::put_subscription_attr(const IppSubscription* s, int id) {
  switch (id) {
    case kIppAll:
      put_subscription_set(s, kTemplateSet);
      return put_subscription_set(s, kDescriptionSet);
    case kIppSubscriptionTemplate: return put_subscription_set(s, kTemplateSet);
    case kIppSubscriptionDescription: return put_subscription_set(s, kDescriptionSet);
    case kIppNotifyRecipientUri: return put_text_attr(kIppTagUri, id, s->recipient_uri);
    case kIppNotifyEvents: return put_keyword_list(kIppTagKeyword, id, s->events);
    case kIppNotifyUserData:
      if (s->user_data[0]) put_text_attr(kIppTagOctetString, id, s->user_data);
      return;
    case kIppNotifyCharset: return put_keyword_attr(kIppTagCharset, id, s->charset);
    case kIppNotifyLanguage: return put_keyword_attr(kIppTagLanguage, id, s->language);
    case kIppNotifyLeaseDuration:
      if (s->printer_subscription) put_int_attr(kIppTagInteger, id, s->lease);
      return;
    case kIppNotifyMailtoTextOnly: return put_int_attr(kIppTagBoolean, id, s->text_only);
    case kIppNotifySubscriptionId: return put_int_attr(kIppTagInteger, id, s->id);
    case kIppNotifySequenceNumber: return put_int_attr(kIppTagInteger, id, s->sequence);
    case kIppNotifyLeaseExpiration: return put_int_attr(kIppTagInteger, id, s->expiry);
    case kIppNotifyPrinterUpTime: return put_int_attr(kIppTagInteger, id, ipp_seconds_up());
    case kIppNotifyPrinterUri: return put_text_attr(kIppTagUri, id, s->printer_uri);
    case kIppNotifySubscriberUser: return put_text_attr(kIppTagName, id, s->subscriber);
    case kIppNotifyStatusCode: return put_int_attr(kIppTagInteger, id, s->status);
    case kIppNotifyJobId:
      if (!s->printer_subscription) put_int_attr(kIppTagInteger, id, s->job_id);
      return;
    default: return;
  }
}

// A listed subscription shows what was asked for (all by default); a new
// one shows its id, its lease and what went wrong with it.
void IppSession::put_subscription_group(const IppSubscription* s) {
  put_group_tag(kIppTagSubscription);
  if (lists(operation)) {
    if (requested_count == 0) return put_subscription_attr(s, kIppAll);
    for (int i = 0; i < requested_count; ++i) put_subscription_attr(s, requested[i]);
    return;
  }
  if (s->registered()) {
    put_int_attr(kIppTagInteger, kIppNotifySubscriptionId, s->id);
    if (s->printer_subscription) put_int_attr(kIppTagInteger, kIppNotifyLeaseDuration, s->lease);
  }
  for (int i = 0; i < s->unsupported_count; ++i) put_int_attr(kIppTagUnsupportedValue, s->unsupported[i], 0);
  put_unsupported_names(s->unlisted);
  if (answers_groups(operation) && s->status > kIppOk) put_int_attr(kIppTagInteger, kIppNotifyStatusCode, s->status);
}

// A group beyond those one request may make still gets its answer, in
// its place after the others: why it made nothing.
void IppSession::put_subscription_groups() {
  for (int i = 0; i < subscription_count; ++i) put_subscription_group(subscriptions[i]);
  if (!answers_groups(operation)) return;
  for (int i = 0; i < subscriptions_dropped_; ++i) {
    put_group_tag(kIppTagSubscription);
    put_int_attr(kIppTagInteger, kIppNotifyStatusCode, kIppTooManySubscriptions);
  }
}

// Subscriptions the request made but did not register end with it.
void IppSession::release_subscriptions() {
  for (int i = 0; i < subscription_count; ++i)
    if (!subscriptions[i]->registered()) ipp_subscription_free(subscriptions[i]);
  subscription_count = 0;
}
