// Prints the job history text (the accounting mail's attachment) of the job
// list file under $PLATFORM_ROOT, so the system tests read the jobs as the
// device itself lists them. Give it a copy of the file: loading settles
// jobs that were still running.
#include <cstdio>

#include "print/job.h"

namespace {

constexpr size_t kHistoryTextSize = 32768;
constexpr int kEveryJob = -1;
constexpr int kPlainText = 0;

}  // namespace

int main() {
  static char text[kHistoryTextSize];
  job_list_load();
  size_t n = job_history_page(text, sizeof text, kPlainText, nullptr, kEveryJob);
  fwrite(text, 1, n, stdout);
  job_list_close();
  return 0;
}
