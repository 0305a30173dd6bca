// The job history file as the daemon finds it at start-up, then shown as
// the history page, its mail text and the accounting page.
#include <cstdio>

#include "harness.h"
#include "print/job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  FILE* f = fopen(fuzz_path(kJobListPath).c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  job_list_load();
  static char page[64 * 1024];
  int last = 0;
  JobIdList listed;
  job_history_page(page, sizeof page, kJobHistoryHtml, &last, -1);
  job_history_page(page, sizeof page, 0, &last, 0, &listed);
  job_mark_accounted(0, listed);
  job_accounting_page(page, sizeof page);
  return 0;
}
