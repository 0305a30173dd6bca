// The job history file: kept across restarts, relocated, and refused
// whole when it is cut short or damaged.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "print/job_internal.h"
#include "print/print_fixture.h"

namespace {

// The file's layout, as the format fixes it.
constexpr size_t kHead = 4;
constexpr size_t kRecords = 16;
constexpr size_t kRecord = 368;
constexpr size_t kNext = 0, kPrev = 4, kMark = 8, kId = 12, kName = 80, kState = 240, kCreated = 252,
                 kCompleted = 260, kAccounted = 348, kLp = 356;

using Bytes = std::vector<uint8_t>;

uint32_t word(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void set_word(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t rec(int i) { return kRecords + kRecord * static_cast<size_t>(i); }

// The list in memory is one ring of all 64 records with sound states.
void expect_sound_list() {
  Node* head = job_list_head();
  int count = 0;
  Node* prev = head;
  for (Node* n = head->next; n != head && count <= kJobCount; n = n->next) {
    ASSERT_EQ(n->prev, prev);
    auto* job = static_cast<PrintJob*>(n->data);
    ASSERT_NE(job, nullptr);
    EXPECT_GE(job->state, JOB_FREE);
    EXPECT_LE(job->state, JOB_COMPLETED);
    EXPECT_NE(memchr(job->name, '\0', sizeof job->name), nullptr);
    prev = n;
    ++count;
  }
  EXPECT_EQ(count, kJobCount);
  EXPECT_EQ(head->prev, prev);
}

}  // namespace

class JobFileTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    job_list_load();
  }

  Bytes read_file() {
    std::ifstream f(job_file(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  void write_file(const Bytes& b) {
    std::ofstream f(job_file(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  // A finished job 1 named "first" and, written while it ran, job 2.
  Bytes file_with_running_job() {
    port->complete_at_once = true;
    PrintJob* done = run_job("first");
    EXPECT_EQ(done->state, JOB_COMPLETED);
    port->complete_at_once = false;
    port->queue_limit = 0;
    PrintJob* running = run_job("second");
    EXPECT_EQ(running->state, JOB_PROCESSING);
    job_list_sync(1);
    Bytes image = read_file();
    job_cancel(running, kJobReasonCanceledByUser);
    run();
    return image;
  }

  PrintJob* run_job(const char* name) {
    PrintJob* job = job_take();
    job_init(job, 0);
    job_set_name(job, name);
    spawn([job] {
      if (!job_start(job, 0)) return;
      IoBuffer b = IoBuffer::view("data", 4);
      job_write(job, &b);
      job_end(job);
    });
    run();
    return job;
  }

  // A refused file leaves a fresh history and a sound file behind.
  void expect_fresh() {
    expect_sound_list();
    EXPECT_EQ(job_find(1), nullptr);
    EXPECT_EQ(job_find(2), nullptr);
    EXPECT_EQ(read_file().size(), kJobListBytes);
  }
};

TEST_F(JobFileTest, RestartAbortsTheRunningJobAndContinuesTheIds) {
  Bytes image = file_with_running_job();
  ASSERT_EQ(image.size(), kJobListBytes);
  write_file(image);
  job_list_load();
  expect_sound_list();
  PrintJob* first = job_find(1);
  PrintJob* second = job_find(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->state, JOB_COMPLETED);
  EXPECT_STREQ(first->name, "first");
  EXPECT_EQ(second->state, JOB_ABORTED);
  EXPECT_EQ(second->reason, kJobReasonAborted);
  EXPECT_EQ(second->owner, -1);
  EXPECT_EQ(job_list_head()->next->data, second);  // still the newest
  port->complete_at_once = true;
  port->queue_limit = 8;
  EXPECT_EQ(run_job("third")->id, 3);
}

// The file is brought up to date record by record: a restart reads back
// the table as it was, and a record that did not change is not written
// again (a mark put into the file by hand survives the next job).
TEST_F(JobFileTest, OnlyChangedRecordsAreWrittenAndTheFileReadsBackAsTheTable) {
  port->complete_at_once = true;
  for (int i = 0; i < kJobCount + 5; ++i) run_job(i % 2 ? "odd" : "even");  // the list wraps
  auto signature = [] {
    std::vector<std::string> rows;
    for (Node* n = job_list_head()->next; n != job_list_head(); n = n->next) {
      auto* job = static_cast<PrintJob*>(n->data);
      rows.push_back(std::to_string(job->id) + job->name + std::to_string(job->state));
    }
    return rows;
  };
  std::vector<std::string> before = signature();
  job_list_load();
  EXPECT_EQ(signature(), before);

  run_job("after the restart");
  Node* middle = job_list_head()->next;
  for (int i = 0; i < kJobCount / 2; ++i) middle = middle->next;
  size_t mark = rec(job_slot_index(static_cast<PrintJob*>(middle->data))) + kName + 20;
  Bytes marked = read_file();
  marked[mark] = 'M';
  write_file(marked);  // behind the table's back: only a full rewrite undoes it
  run_job("one more");
  EXPECT_EQ(read_file()[mark], 'M');
}

TEST_F(JobFileTest, ImageWrittenElsewhereIsRelocated) {
  Bytes image = file_with_running_job();
  const uint32_t delta = 0x12340;
  auto move = [&](size_t at) {
    if (word(image, at)) set_word(image, at, word(image, at) + delta);
  };
  move(0);
  move(kHead + kNext);
  move(kHead + kPrev);
  for (int i = 0; i < kJobCount; ++i) {
    move(rec(i) + kNext);
    move(rec(i) + kPrev);
    move(rec(i) + kMark);
  }
  write_file(image);
  job_list_load();
  expect_sound_list();
  ASSERT_NE(job_find(2), nullptr);
  EXPECT_EQ(job_find(2)->state, JOB_ABORTED);
}

TEST_F(JobFileTest, ShortOrLongFileStartsAFreshHistory) {
  Bytes image = file_with_running_job();
  for (size_t length : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{15}, size_t{16}, size_t{17},
                        size_t{383}, size_t{384}, size_t{12000}, kJobListBytes - 1, kJobListBytes + 1}) {
    Bytes cut = image;
    cut.resize(length, 0);
    write_file(cut);
    job_list_load();
    SCOPED_TRACE(length);
    expect_fresh();
  }
}

TEST_F(JobFileTest, DamagedLinksStatesAndTextsAreRefused) {
  Bytes image = file_with_running_job();
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
  } damages[] = {
      {"head next into a record's middle", [](Bytes& b) { set_word(b, kHead + kNext, word(b, 0) + rec(3) + 20); }},
      {"head prev past the image", [](Bytes& b) { set_word(b, kHead + kPrev, word(b, 0) + 0x100000); }},
      {"head marked as linked", [](Bytes& b) { set_word(b, kHead + kMark, 1); }},
      {"record linked to itself", [](Bytes& b) { set_word(b, rec(0) + kNext, word(b, 0) + rec(0)); }},
      {"back link disagrees", [](Bytes& b) { set_word(b, rec(5) + kPrev, word(b, 0) + rec(9)); }},
      {"wrong link mark", [](Bytes& b) { set_word(b, rec(7) + kMark, word(b, 0) + rec(8)); }},
      {"null link", [](Bytes& b) { set_word(b, rec(2) + kNext, 0); }},
      {"state 0", [](Bytes& b) { set_word(b, rec(0) + kState, 0); }},
      {"state 10", [](Bytes& b) { set_word(b, rec(40) + kState, 10); }},
      {"name without its end", [](Bytes& b) { memset(&b[rec(1) + kName], 'A', kJobNameSize); }},
      {"accounted flag 7", [](Bytes& b) { b[rec(0) + kAccounted] = 7; }},
      {"printer 200", [](Bytes& b) { set_word(b, rec(0) + kLp, 200); }},
      {"negative id", [](Bytes& b) { set_word(b, rec(0) + kId, 0x80000000); }},
      {"created before the clock", [](Bytes& b) { set_word(b, rec(63) + kCreated, 0x80000000); }},
      {"completed before the clock", [](Bytes& b) { set_word(b, rec(63) + kCompleted, static_cast<uint32_t>(-2)); }},
  };
  for (const Damage& d : damages) {
    Bytes bad = image;
    d.apply(bad);
    write_file(bad);
    job_list_load();
    SCOPED_TRACE(d.what);
    expect_fresh();
  }
}

// The slot of the record that holds job id in an image.
int slot_of_id(const Bytes& image, uint32_t id) {
  for (int i = 0; i < kJobCount; ++i)
    if (word(image, rec(i) + kId) == id) return i;
  return -1;
}

// A name on file as a client sent it, kept by an older release, is read
// back as the table keeps names now.
TEST_F(JobFileTest, ANameOnFileIsReadBackAsUtf8Text) {
  Bytes image = file_with_running_job();
  int slot = slot_of_id(image, 1);
  ASSERT_GE(slot, 0);
  const char raw[] = "caf\xe9\x01\xc3\x9c";
  memcpy(&image[rec(slot) + kName], raw, sizeof raw);
  write_file(image);
  job_list_load();
  const PrintJob* first = job_find(1);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "caf? \xc3\x9c");
}

// What a kill leaves behind: the file as it was written, without the
// sync of an orderly stop. The job in flight is on it from its start.
TEST_F(JobFileTest, AJobInFlightAtAKillIsAbortedAndItsIdIsNotGivenAgain) {
  port->complete_at_once = true;
  run_job("first");
  port->complete_at_once = false;
  port->queue_limit = 0;
  PrintJob* running = run_job("in flight");
  ASSERT_EQ(running->state, JOB_PROCESSING);
  Bytes killed = read_file();
  job_cancel(running, kJobReasonCanceledByUser);
  run();
  write_file(killed);
  job_list_load();
  expect_sound_list();
  PrintJob* lost = job_find(2);
  ASSERT_NE(lost, nullptr);
  EXPECT_STREQ(lost->name, "in flight");
  EXPECT_EQ(lost->state, JOB_ABORTED);
  port->complete_at_once = true;
  port->queue_limit = 8;
  EXPECT_EQ(run_job("next")->id, 3);
}

TEST_F(JobFileTest, IdsWrapAfterTheLargestWithoutReusingOnesKept) {
  Bytes image = file_with_running_job();
  set_word(image, rec(slot_of_id(image, 1)) + kId, INT32_MAX);  // jobs INT32_MAX and 2 are kept
  write_file(image);
  job_list_load();
  ASSERT_NE(job_find(INT32_MAX), nullptr);
  port->complete_at_once = true;
  port->queue_limit = 8;
  EXPECT_EQ(run_job("wrapped")->id, 1);
  EXPECT_EQ(run_job("skips the kept 2")->id, 3);
  EXPECT_EQ(job_find(2)->state, JOB_ABORTED);
}

TEST_F(JobFileTest, FarApartTimesShowASaneDuration) {
  struct Case {
    uint32_t created, completed;
    const char* duration;
  } cases[] = {
      {0, INT32_MAX, "; 2147483647\r\n"},
      {static_cast<uint32_t>(-1), INT32_MAX, "; 1\r\n"},  // unset start
      {INT32_MAX, 0, "; 1\r\n"},
  };
  Bytes image = file_with_running_job();
  int first = slot_of_id(image, 1);
  for (const Case& c : cases) {
    set_word(image, rec(first) + kCreated, c.created);
    set_word(image, rec(first) + kCompleted, c.completed);
    write_file(image);
    job_list_load();
    char page[4096];
    std::string text(page, job_history_page(page, sizeof page, 0, nullptr, -1));
    size_t row = text.find(" 1; completed;");
    ASSERT_NE(row, std::string::npos) << text;
    EXPECT_EQ(text.find("\r\n", row) + 2, text.find(c.duration, row) + strlen(c.duration)) << text.substr(row);
  }
}

TEST_F(JobFileTest, AnyFlippedByteLeavesASoundTable) {
  Bytes image = file_with_running_job();
  // Every byte of the head, a free record and the two job records (taken
  // from the oldest end), a sample of the rest.
  auto whole = [](size_t at) { return at < rec(1) || at >= rec(kJobCount - 2); };
  for (size_t at = 0; at < image.size(); at += whole(at) ? 1 : 61) {
    Bytes bad = image;
    bad[at] ^= static_cast<uint8_t>(0x5A + at);
    write_file(bad);
    job_list_load();
    SCOPED_TRACE(at);
    expect_sound_list();
    if (HasFailure()) return;
  }
}

TEST_F(JobFileTest, UnwritableDirectoryKeepsTheTableWorking) {
  std::filesystem::remove_all(root_ + "/var");
  job_list_load();
  expect_sound_list();
  port->complete_at_once = true;
  EXPECT_EQ(run_job("no file")->state, JOB_COMPLETED);
}
