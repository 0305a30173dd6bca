// IPP subscriptions: printer and job subscriptions with mailto recipients,
// the table of registered ones, the matching of printer and job events and
// the texts of the notification mails. The notification task "ippn" is in
// ipp_notify.cpp; the operations on a request are in ipp_subscribe.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/node.h"
#include "print/job.h"
#include "services/servers/ipp.h"

struct PrtNotMessage;

constexpr int kIppSubscriptionText = 64;
constexpr int kIppSubscriptionEvents = 8;  // seven events and the end mark
constexpr int kIppSubscriptionUnsupported = 16;
constexpr int kIppSubscriptionUnlisted = 2 * kIppValueSize;  // two names of the longest kind
// Registered subscriptions of all printers together: leases of 0 never end,
// so without a cap any allowed client could fill the memory.
constexpr int kIppSubscriptionsMax = 64;
// One host holds at most a request's worth of them, so it cannot take the
// whole table from the others.
constexpr int kIppSubscriptionsPerHost = kIppSessionSubscriptions;
constexpr int kIppLeaseMax = 67108863;
constexpr int kIppMaxEvents = 8;

// Per-subscription status codes.
enum IppSubscriptionStatus : int {
  kIppOkTooManyEvents = 0x0005,
  kIppValueTooLong = 0x0409,
  kIppUriSchemeNotSupported = 0x040C,
  kIppTooManySubscriptions = 0x0415,
};

struct IppSubscription {
  Node link;
  char recipient_uri[kIppSubscriptionText] = {};
  char recipient[kIppSubscriptionText] = {};  // the mail address
  int events[kIppSubscriptionEvents] = {kIppEnd};
  int charset = kIppUtf8;
  int language = kIppEnUs;
  char user_data[kIppSubscriptionText] = {};
  int lease = 0;
  uint8_t text_only = 0;
  int status = kIppOk;
  int id = 0;
  int sequence = 0;
  int expiry = 0;  // seconds of the tick clock, 0 for none
  char subscriber[kIppUserSize] = {};
  uint8_t host[kJobSenderSize] = {};  // the subscriber's address, as job_sender_of gives it
  int scheme = kIppEnd;
  int matched_event = kIppEnd;
  char printer_uri[kIppSubscriptionText] = {};
  int printer_index = 0;
  int job_id = 0;
  uint8_t done = 0;
  uint8_t printer_subscription = 0;
  uint8_t busy = 0;  // a mail to it is under way: freed by the sender after
  int job_state = 0;
  int printer_state = kIppIdle;
  int printer_reason = kIppNone;
  int unsupported[kIppSubscriptionUnsupported] = {};
  int unsupported_count = 0;
  // Attribute names the keyword table lacks, as in ipp_name_list_add.
  char unlisted[kIppSubscriptionUnlisted] = {};
  int unlisted_end = 0;

  bool registered() const { return link.linked(); }
  // text: the value text, or the attribute's own name when the keyword
  // table lacks it (name kIppUnknown); length: the value's length in the
  // request.
  void set_template_attr(int name, int tag, int value, const char* text, int length);
  void finish_template();
  void set_lease(int seconds);
  int expired();
  int match_printer(const PrtNotMessage& message);
  int match_job(int job, int state);
  // The mail's subject and body for the event matched last: the empty text
  // when it does not fit.
  size_t mail_subject(char* out, size_t size) const { return mail_text(out, size, 0); }
  size_t mail_body(char* out, size_t size) const { return mail_text(out, size, 1); }

private:
  size_t mail_text(char* out, size_t size, int body) const;
  void set_recipient(const char* uri);
  void add_event(int keyword, const char* text);
  void add_unsupported(int id);
  void raise_status(int code);
};

// A new subscription; when memory runs out, a fallback object whose status
// is 0x0505 (never registered). printer: made by Create-Printer-Subscriptions;
// user and host: the subscriber.
IppSubscription* ipp_subscription_new(int printer, const char* user, const uint8_t (&host)[kJobSenderSize]);
// Frees it (the fallback stays); one whose mail is under way is only
// unregistered and freed by the sender.
void ipp_subscription_free(IppSubscription* s);
// Links it into the table: kIppOk, or 0x0505 when the table or its host's
// share of it is full.
int ipp_subscription_register(IppSubscription* s, int printer_index, const char* printer_uri, int job);
void ipp_subscription_unregister(IppSubscription* s);
// The registered subscription with this id, or null.
IppSubscription* ipp_subscription_find(int id);
// The registered subscription with the lowest id above `id`, or null: a walk
// by id survives subscriptions freed while a mail is sent.
IppSubscription* ipp_subscription_after(int id);
int ipp_subscription_count();

// The notification side (ipp_notify.cpp): hears printer and job events from
// the first registration on.
void ipp_notify_listen();
