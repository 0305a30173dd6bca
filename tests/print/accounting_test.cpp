// The accounting task: history and page-counter mails through a test mail
// sender, and what stays unaccounted when a mail is not sent.
#include <string>
#include <vector>

#include "print/accounting.h"
#include "print/mail_link.h"
#include "print/print_fixture.h"
#include "print/velm_tables.h"

namespace {

struct Mail {
  std::string to, subject, body, attachment;
};
std::vector<Mail> mails;
int send_result = 1;
int page_count = 0;
int mib_asked = 0;

int test_send(const char* to, const char* subject, const char* body, const char* attachment) {
  mails.push_back({to, subject, body, attachment ? attachment : ""});
  return send_result;
}

}  // namespace

class AccountingTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    job_list_load();
    mails.clear();
    send_result = 1;
    page_count = 0;
    mail_link.send = test_send;
    mib_asked = 0;
    print_hooks.page_counter = [](int, int* pages) {
      ++mib_asked;
      *pages = page_count;
      return 1;
    };
    port->complete_at_once = true;
    param_values.nf_mail_pr1 = 1;
    param_values.nf_mail_addr1 = "acct@example.org";
  }
  void TearDown() override {
    // Nothing switched on any more: the task ends at its next check.
    param_values.nf_mail_pr1 = 0;
    int task = task_find("Accounting");
    if (task >= 0) task_post(task, EV_JOB_COUNTED);
    run();
    mail_link = MailLink{};
    print_hooks = PrintHooks{};
    PrintTest::TearDown();
  }
  // One finished job on lp1; its id.
  int print_job() {
    int id = 0;
    spawn([&] {
      PrintJob* job = job_take();
      job_init(job, 0);
      ASSERT_EQ(job_start(job, 0), 1);
      id = job->id;
      IoBuffer b;
      ASSERT_EQ(b.alloc(1), 1);
      b.cursor[0] = 'x';
      b.length = 1;
      job_write(job, &b);
      job_end(job);
    });
    run();
    return id;
  }
};

TEST_F(AccountingTest, HistoryMailMarksItsJobsOnlyOnceSent) {
  param_values.nf_mAccHist1 = 1;
  param_values.nf_mAccHistCnt1 = 2;
  ASSERT_GE(accounting_start(), 0);
  run();
  int first = print_job();  // the history lists newest first: this one last
  EXPECT_TRUE(mails.empty());
  send_result = 0;  // the server refuses
  int newest = print_job();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(job_unaccounted(0), 2);
  send_result = 1;
  advance(kAccountingWaitTicks);  // the next check sends them again
  ASSERT_EQ(mails.size(), 2u);
  const Mail& m = mails[1];
  std::string ids = "jobs:2 Rcpt:0 lastId:" + std::to_string(first);
  EXPECT_EQ(m.to, "acct@example.org");
  EXPECT_EQ(m.subject, "Job history:PS-TEST " + ids);
  EXPECT_EQ(m.attachment, "jobhistory_PS-TEST_0_jobs_2_lastId_" + std::to_string(first) + ".txt");
  EXPECT_NE(m.body.find("\r\n " + std::to_string(newest) + "; "), std::string::npos) << m.body;
  EXPECT_NE(m.body.find("\r\n " + std::to_string(first) + "; "), std::string::npos) << m.body;
  EXPECT_EQ(job_unaccounted(0), 0);
  advance(kAccountingWaitTicks);
  EXPECT_EQ(mails.size(), 2u);
}

TEST_F(AccountingTest, PageCountMailMovesItsBaselineOnlyOnceSent) {
  param_values.nf[0].mAccPCnt1 = 1;
  param_values.nf[0].mAccPCntCnt1 = 100;
  ASSERT_GE(accounting_start(), 0);
  run();
  page_count = 99;
  advance(kAccountingWaitTicks);
  EXPECT_TRUE(mails.empty());
  page_count = 100;
  send_result = 0;
  advance(kAccountingWaitTicks);
  ASSERT_EQ(mails.size(), 1u);
  send_result = 1;
  advance(kAccountingWaitTicks);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[1].subject, "Page counter @PS-TEST pages:100");
  EXPECT_NE(mails[1].body.find("Pagecounter: 100\r\n"), std::string::npos);
  EXPECT_EQ(mails[1].attachment, "");
  page_count = 199;
  advance(kAccountingWaitTicks);
  EXPECT_EQ(mails.size(), 2u);
  page_count = 200;
  port->status_word = kStatusNoSelect;  // no printer answers: no count
  advance(kAccountingWaitTicks);
  EXPECT_EQ(mails.size(), 2u);
  port->status_word = 0;
  advance(kAccountingWaitTicks);
  EXPECT_EQ(mails.size(), 3u);
}

// A printer with its own services counts in the counter table mirrored
// from it, in the row the recipient chose; its page-counter mails are the
// printer trap's, so the accounting sends none of its own, but its count
// is taken as the one at the last mail.
TEST_F(AccountingTest, PrinterWithItsOwnServicesCountsInItsMirroredTable) {
  port->command_set.assign("VELM,PJL");
  memset(velm_counters, 0, sizeof velm_counters);
  velm_counters[1] = {1, 7, 0, "Scans", "", "", 0};
  velm_counters[2] = {2, 5000, 1, "Pages", "sheets", "", 0};
  page_count = 1;
  param_values.nf[0].mAccPCnt1 = 1;
  param_values.nf[0].mAccPCntIdx1 = 2;
  param_values.nf[0].mAccPCntCnt1 = 100;
  ASSERT_GE(accounting_start(), 0);
  run();
  advance(kAccountingWaitTicks);
  EXPECT_EQ(mib_asked, 0);
  EXPECT_TRUE(mails.empty());
  port->command_set.assign("PJL");  // the same port with an ordinary printer
  page_count = 5099;                // grown by less than 100 since row 2's 5000
  advance(kAccountingWaitTicks);
  EXPECT_GT(mib_asked, 0);
  EXPECT_TRUE(mails.empty());
  page_count = 5100;
  advance(kAccountingWaitTicks);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "Page counter @PS-TEST pages:5100");
  memset(velm_counters, 0, sizeof velm_counters);
}

TEST_F(AccountingTest, WithoutASenderOrSettingsNothingGoesOut) {
  ASSERT_GE(accounting_start(), 0);
  run();
  EXPECT_LT(task_find("Accounting"), 0);  // nothing is switched on
  mail_link.send = nullptr;
  param_values.nf_mAccHist1 = 1;
  ASSERT_GE(accounting_start(), 0);
  run();
  print_job();
  EXPECT_EQ(acct_send_history(0), 0);
  EXPECT_EQ(job_unaccounted(0), 1);
  EXPECT_EQ(acct_send_history(5), 0);
}
