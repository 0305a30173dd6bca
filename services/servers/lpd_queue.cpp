// The LPD queue state answer: the queue's jobs from the job table, ranked
// as they would print, in lpq's short or long layout; removing the ones a
// remove jobs request selects.
#include "services/servers/lpd_queue.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "net/socket.h"
#include "net/stream.h"
#include "services/job_receiver.h"
#include "services/servers/lpd.h"

namespace {

constexpr size_t kRankSize = 16;
// The long layout's job number starts in this column, as in lpq.
constexpr int kLongJobColumn = 40;
constexpr const char* kUnnamed = "(no name)";

bool in_queue(const PrintJob& job, int lp) {
  return !job.direct && job.lp == lp && job.state >= JOB_PENDING && job.state <= JOB_STOPPED;
}

bool printing(const PrintJob& job) { return job.state == JOB_PROCESSING || job.state == JOB_STOPPED; }

// The queue's jobs in the order they print: those at the port first, then
// those waiting for it, each oldest first (the table lists newest first).
int queue_jobs(int lp, PrintJob** ranked) {
  PrintJob* newest_first[kJobCount];
  int n = 0;
  for (PrintJob* job = job_older(nullptr); job && n < kJobCount; job = job_older(job))
    if (in_queue(*job, lp)) newest_first[n++] = job;
  int count = 0;
  for (bool at_port : {true, false}) {
    for (int i = n - 1; i >= 0; --i)
      if (printing(*newest_first[i]) == at_port) ranked[count++] = newest_first[i];
  }
  return count;
}

// A job's place among the waiting ones, 0 for one at the port: "active",
// else 1st, 2nd, 3rd, 4th ... 11th, 12th, 13th ... 21st.
void rank_text(char* text, int place) {
  if (place == 0) {
    snprintf(text, kRankSize, "active");
    return;
  }
  static const char* const kSuffixes[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
  const char* suffix = (place / 10) % 10 == 1 ? "th" : kSuffixes[place % 10];
  snprintf(text, kRankSize, "%d%s", place, suffix);
}

struct Listed {
  const char* rank;
  const PrintJob& job;
  unsigned long long size;
  const char* name;
};

void short_row(ConnectionStream& out, const Listed& l) {
  out.printf("%-6s %-10s %-4d %-37s %llu bytes\n", l.rank, l.job.user, static_cast<int>(l.job.id), l.name, l.size);
}

void long_block(ConnectionStream& out, const Listed& l) {
  int used = static_cast<int>(strlen(l.job.user) + strlen(l.rank)) + 2;
  int pad = used < kLongJobColumn ? kLongJobColumn - used : 1;
  const char* space = l.job.host[0] ? " " : "";
  out.printf("\n%s: %s%*s[job %d%s%s]\n", l.job.user, l.rank, pad, "", static_cast<int>(l.job.id), space, l.job.host);
  out.printf("        %-32s %llu bytes\n", l.name, l.size);
}

struct Layout {
  const char* head;  // under the queue's line, before the first job
  void (*write)(ConnectionStream& out, const Listed& job);
};
const Layout kShortLayout = {"Rank   Owner      Job  Files                                 Total Size\n", short_row};
const Layout kLongLayout = {"", long_block};

}  // namespace

void LpdQueueFilter::add(const char* operand) {
  given_ = true;
  int64_t number = parse_decimal(operand);
  if (operand[0] && number >= 0) {
    if (number <= INT32_MAX && id_count_ < kLpdQueueOperandsMax) ids_[id_count_++] = static_cast<int32_t>(number);
    return;
  }
  // A name longer than any owner's can name no job.
  if (strlen(operand) >= kJobUserSize || user_count_ >= kLpdQueueOperandsMax) return;
  snprintf(users_[user_count_++], kJobUserSize, "%s", operand);
}

bool LpdQueueFilter::matches(const PrintJob& job) const {
  if (!given_) return true;
  for (int i = 0; i < id_count_; ++i)
    if (ids_[i] == job.id) return true;
  for (int i = 0; i < user_count_; ++i)
    if (strcmp(users_[i], job.user) == 0) return true;
  return false;
}

void lpd_queue_state(ConnectionStream& out, const char* host, const char* queue, int lp, LpdQueueForm form,
                     const LpdQueueFilter& filter, LpdAnnouncedSize announced) {
  // A queue that is not ours has no entries to list, and takes no job.
  if (lp < 0) {
    out.printf("%s: %s unknown queue\n", host, queue);
    return;
  }
  const Layout& layout = form == LpdQueueForm::kShort ? kShortLayout : kLongLayout;
  PrintJob* ranked[kJobCount];
  int count = queue_jobs(lp, ranked);
  int shown = 0;
  int waiting = 0;
  for (int i = 0; i < count; ++i) {
    const PrintJob& job = *ranked[i];
    char rank[kRankSize];
    rank_text(rank, printing(job) ? 0 : ++waiting);
    if (!filter.matches(job)) continue;
    if (shown++ == 0) {
      out.printf("%s: %s %s\n%s", host, queue, printing(*ranked[0]) ? "printing" : "waiting for the printer",
                 layout.head);
    }
    uint64_t size = announced(job);
    if (job.bytes > size) size = job.bytes;
    Listed listed{rank, job, static_cast<unsigned long long>(size), job.name[0] ? job.name : kUnnamed};
    layout.write(out, listed);
  }
  if (shown == 0) out.printf("%s: %s no entries\n", host, queue);
}

// Only the agent's own jobs go: sent from the client's host under the
// agent's name. No agent name removes another's job, "root" neither: the
// name is the client's word alone. A line for each job the request selects.
void lpd_remove_jobs(ConnectionStream& out, const char* host, const char* queue, int lp, const char* agent,
                     const LpdQueueFilter& filter, const Socket& client) {
  if (lp < 0) {
    out.printf("%s: %s unknown queue\n", host, queue);
    return;
  }
  PrintJob* ranked[kJobCount];
  int count = queue_jobs(lp, ranked);
  int told = 0;
  for (int i = 0; i < count; ++i) {
    PrintJob* job = ranked[i];
    // With nothing listed, the job that prints now (RFC 1179 5.5).
    bool selected = filter.given() ? filter.matches(*job) : printing(*job);
    if (!selected || !job_sent_by(job, client) || strcmp(job->user, agent) != 0) continue;
    ++told;
    // The printer holds it whole: only its panel can stop it now.
    if (job_at_printer(job)) {
      out.printf("%s: %s job %d is at the printer, not removed\n", host, queue, static_cast<int>(job->id));
      continue;
    }
    job_cancel(job, kJobReasonCanceledByUser);
    out.printf("%s: %s job %d removed\n", host, queue, static_cast<int>(job->id));
  }
  if (told == 0) out.printf("%s: %s no jobs removed\n", host, queue);
}
