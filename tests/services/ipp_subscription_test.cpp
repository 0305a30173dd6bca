// The subscription table and matching where a client cannot see the fault:
// the recipient check, a subscription freed while its mail goes out, the
// end of job subscriptions and leases on the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/timer.h"
#include "print/job.h"
#include "services/servers/ipp_subscription.h"

namespace {

constexpr uint8_t kHost[kJobSenderSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};

// Builds a subscription of user ann that holds just its recipient. It is neither finished nor
// registered, so a test can add attributes before finish_template; the caller has to free it.
IppSubscription* made(int printer_kind, const char* uri = "mailto:ops@example.test",
                      const uint8_t (&host)[kJobSenderSize] = kHost) {
  IppSubscription* s = ipp_subscription_new(printer_kind, "ann", host);
  s->set_template_attr(kIppNotifyRecipientUri, kIppTagUri, 0, uri, static_cast<int>(strlen(uri)));
  return s;
}

// Starts again from id 0 on every turn, because the entry just found has left the table by then.
void drop_all() {
  while (IppSubscription* s = ipp_subscription_after(0)) ipp_subscription_free(s);
}

TEST(IppSubscriptionTemplate, OnlyAMailtoSchemeWithAPlainAddressIsTaken) {
  struct Case {
    const char* uri;
    const char* address;  // null: refused
  } cases[] = {
      {"mailto:ops@example.test", "ops@example.test"},
      {"MAILTO:ops@example.test", "ops@example.test"},
      {"mailto://ops@example.test", "ops@example.test"},
      {"mailto:ops@example.test?subject=x", "ops@example.test"},
      {"http://example.test/mailto:ops@example.test", nullptr},
      {"mailto", nullptr},
      {"mailto:", nullptr},
      {"mailto:@example.test", nullptr},
      {"mailto:ops@", nullptr},
      {"mailto:a@b@example.test", nullptr},
      {"mailto:ops@example.test>\r\nRCPT TO:<x@example.test", nullptr},
      {"mailto:ops @example.test", nullptr},
      {"mailto:a@example.test,b@example.test", nullptr},
      {"mailto:a-very-long-local-part-that-does-not-fit@example.test.invalid", nullptr},
  };
  for (const Case& c : cases) {
    IppSubscription* s = made(1, c.uri);
    s->finish_template();
    // A refused URI must leave the recipient empty too, not half filled with what was read before
    // the fault.
    if (c.address) {
      EXPECT_EQ(s->status, kIppOk) << c.uri;
      EXPECT_EQ(s->scheme, kIppMailto) << c.uri;
      EXPECT_STREQ(s->recipient, c.address) << c.uri;
    } else {
      EXPECT_EQ(s->status, kIppUriSchemeNotSupported) << c.uri;
      EXPECT_STREQ(s->recipient, "") << c.uri;
    }
    ipp_subscription_free(s);
  }
}

TEST(IppSubscriptionTemplate, EventsLeaseAndUnsupported) {
  IppSubscription* printer = made(1);
  printer->finish_template();
  // No events were set on this subscription, so finish_template supplies the two state changes and
  // closes the list with kIppEnd.
  EXPECT_EQ(printer->events[0], kIppPrinterStateChanged);
  EXPECT_EQ(printer->events[1], kIppJobStateChanged);
  EXPECT_EQ(printer->events[2], kIppEnd);
  // Set after finish_template, so the limit is applied by set_template_attr itself: -1 becomes
  // kIppLeaseMax.
  printer->set_template_attr(kIppNotifyLeaseDuration, kIppTagInteger, -1, "", 0);
  EXPECT_EQ(printer->lease, kIppLeaseMax);
  ipp_subscription_free(printer);

  IppSubscription* job = made(0);
  // The keyword is in the table but is not taken as an event, so it ends up among the unsupported
  // values.
  job->set_template_attr(kIppNotifyEvents, kIppTagKeyword, ipp_keyword_find("printer-restarted", 17), "", 0);
  job->set_template_attr(kIppNotifyEvents, kIppTagKeyword, kIppJobCompletedEvent, "", 0);
  // The same event a second time adds no second entry: events[1] is the end mark below.
  job->set_template_attr(kIppNotifyEvents, kIppTagKeyword, kIppJobCompletedEvent, "", 0);
  // A job subscription lives as long as its job and takes no lease. The attribute is listed as
  // unsupported by its name and the lease stays 0.
  job->set_template_attr(kIppNotifyLeaseDuration, kIppTagInteger, 60, "", 0);
  // CR and LF each turn into a space, so four bytes in give four characters out, "a  b".
  job->set_template_attr(kIppNotifyUserData, kIppTagOctetString, 0, "a\r\nb", 4);
  job->finish_template();
  EXPECT_EQ(job->events[0], kIppJobCompletedEvent);
  EXPECT_EQ(job->events[1], kIppEnd);
  ASSERT_EQ(job->unsupported_count, 2);
  EXPECT_STREQ(ipp_keyword_text(job->unsupported[0]), "printer-restarted");
  EXPECT_EQ(job->unsupported[1], kIppNotifyLeaseDuration);
  EXPECT_EQ(job->lease, 0);
  EXPECT_STREQ(job->user_data, "a  b");
  EXPECT_EQ(job->status, kIppOkIgnored);
  ipp_subscription_free(job);
}

// The notification walk pins the subscription it mails to; a cancel
// meanwhile only unregisters it, and the walk goes on by id.
TEST(IppSubscriptionTable, FreedWhileItsMailGoesOutStaysUntilTheSenderLetsGo) {
  IppSubscription* s[3];
  for (IppSubscription*& one : s) {
    one = made(1);
    ASSERT_EQ(ipp_subscription_register(one, 0, "ipp://x/ipp/lp1", 0), kIppOk);
  }
  // busy is the sender's hold. The free below takes the entry off the table and sets done but
  // keeps the record, which is why s[1]->id can still be read.
  s[1]->busy = 1;
  ipp_subscription_free(s[1]);
  EXPECT_EQ(ipp_subscription_find(s[1]->id), nullptr);
  EXPECT_EQ(s[1]->done, 1);
  // The walk goes by id, not by pointer, so it can continue from an entry that is no longer in the
  // table.
  EXPECT_EQ(ipp_subscription_after(s[1]->id), s[2]);
  EXPECT_EQ(ipp_subscription_after(s[0]->id), s[2]);
  EXPECT_EQ(ipp_subscription_count(), 2);
  s[1]->busy = 0;
  // The second free, with the hold gone, releases the record. drop_all could not do it, since it
  // finds registered entries only.
  ipp_subscription_free(s[1]);
  drop_all();
  EXPECT_EQ(ipp_subscription_count(), 0);
}

TEST(IppSubscriptionTable, FullTableRefusesRegistration) {
  uint8_t host[kJobSenderSize] = {};
  for (int i = 0; i < kIppSubscriptionsMax; ++i) {
    host[15] = static_cast<uint8_t>(i);  // each its own host, under every host's share
    ASSERT_EQ(ipp_subscription_register(made(1, "mailto:ops@example.test", host), 0, "ipp://x/ipp/lp1", 0), kIppOk);
  }
  // A host the loop has not used, so the refusal comes from the full table and not from one host's
  // share.
  host[15] = 0xff;
  IppSubscription* late = made(1, "mailto:ops@example.test", host);
  EXPECT_EQ(ipp_subscription_register(late, 0, "ipp://x/ipp/lp1", 0), kIppTemporaryError);
  EXPECT_FALSE(late->registered());
  // A refused registration leaves the subscription with the caller, and drop_all would not find
  // it.
  ipp_subscription_free(late);
  drop_all();
}

TEST(IppSubscriptionMatch, JobSubscriptionEndsWithItsJob) {
  IppSubscription* s = made(0);
  s->set_template_attr(kIppNotifyEvents, kIppTagKeyword, kIppJobCompletedEvent, "", 0);
  s->finish_template();
  s->job_id = 5;
  // Another job, then the right job in a state that is not an end: neither matches, and neither
  // ends the subscription.
  EXPECT_EQ(s->match_job(6, JOB_COMPLETED), 0);
  EXPECT_EQ(s->match_job(5, JOB_PROCESSING), 0);
  EXPECT_EQ(s->done, 0);
  EXPECT_EQ(s->match_job(5, JOB_COMPLETED), 1);
  EXPECT_EQ(s->done, 1);
  // Once done, the subscription matches nothing more, so the same end is not mailed twice.
  EXPECT_EQ(s->match_job(5, JOB_COMPLETED), 0);
  char text[64];
  s->mail_subject(text, sizeof text);
  EXPECT_STREQ(text, "print job: 5 completed");  // the job has left the table
  ipp_subscription_free(s);

  IppSubscription* printer_only = made(0);
  printer_only->set_template_attr(kIppNotifyEvents, kIppTagKeyword, kIppPrinterStateChanged, "", 0);
  printer_only->job_id = 5;
  // No mail is due, as job events were not asked for, yet the end of the job still ends the
  // subscription.
  EXPECT_EQ(printer_only->match_job(5, JOB_ABORTED), 0);
  EXPECT_EQ(printer_only->done, 1);
  ipp_subscription_free(printer_only);
}

TEST(IppSubscriptionMatch, PrinterSubscriptionFollowsEveryJobUntilItsLeaseEnds) {
  // The clock stands at 1000 s, so a lease of 60 s set now runs to 1060 s: 1059 s still matches
  // and 1061 s does not.
  ticks_set_fake(true, 1000 * kTicksPerSecond);
  IppSubscription* s = made(1);
  s->set_template_attr(kIppNotifyLeaseDuration, kIppTagInteger, 60, "", 0);
  s->finish_template();
  s->set_lease(s->lease);
  EXPECT_EQ(s->match_job(7, JOB_STOPPED), 1);
  // A printer subscription takes over the id and state of the job it last matched, and the mail
  // text is made from them.
  EXPECT_EQ(s->job_id, 7);
  EXPECT_EQ(s->job_state, JOB_STOPPED);
  char text[8];
  // Text that does not fit gives length 0 and an empty string, not a cut sentence.
  EXPECT_EQ(s->mail_body(text, sizeof text), 0u);  // "job 7 stopped" does not fit
  EXPECT_STREQ(text, "");
  ticks_set_fake(true, 1059 * kTicksPerSecond);
  EXPECT_EQ(s->match_job(8, JOB_COMPLETED), 1);
  ticks_set_fake(true, 1061 * kTicksPerSecond);
  // match_job notices the expired lease itself: it returns 0 and sets done, with no separate sweep
  // called here.
  EXPECT_EQ(s->match_job(9, JOB_COMPLETED), 0);
  EXPECT_EQ(s->done, 1);
  ipp_subscription_free(s);
  // The fake clock is shared by the whole process, so it is switched off for the tests that
  // follow.
  ticks_set_fake(false);
}

}  // namespace
