// Copies of LPD data files: print line counts and kept files.
#include "services/servers/lpd_copies.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/buffer.h"
#include "print/job.h"
#include "print/lp.h"

namespace {

// The letters of the lines that print a data file, one per format.
constexpr const char* kPrintLetters = "cdfglnoprtv";
// Kept files go to the printer in pieces the port gives back as it sends.
constexpr int32_t kKeptPiece = 8192;

// Sum of the reserved sizes, not the filled lengths, of the kept files of all connections.
int64_t kept_total = 0;

// Compares just the 31 characters an entry can hold, so a longer name still matches its stored,
// cut form.
bool same_name(const char* a, const char* b) { return strncmp(a, b, kLpdNameSize - 1) == 0; }

}  // namespace

void PrintLineCounts::add(const char* line) {
  // The empty line is tested first because strchr would find the terminating zero and count it as
  // a print letter.
  if (!line[0] || !strchr(kPrintLetters, line[0])) return;
  const char* file = line + 1;
  for (int i = 0; i < used_; ++i) {
    if (same_name(entries_[i].name, file)) {
      if (entries_[i].lines < kLpCopiesMax) ++entries_[i].lines;
      return;
    }
  }
  // With the table full a new name is dropped, and copies() gives 0 for it.
  if (used_ == kLpdCopyFilesMax) return;
  Entry& entry = entries_[used_++];
  snprintf(entry.name, sizeof entry.name, "%s", file);
  entry.lines = 1;
}

int PrintLineCounts::copies(const char* file) const {
  for (int i = 0; i < used_; ++i) {
    if (same_name(entries_[i].name, file)) return entries_[i].lines;
  }
  return 0;
}

KeptFile* kept_file_take(const char* name, int64_t size) {
  // Exactly full is allowed: with 224 KiB kept, a 32 KiB file fits and one byte more is refused.
  if (size <= 0 || size > kLpdKeptFileMax || kept_total + size > kLpdKeptBudget) return nullptr;
  // Header and data share one block, so a single free releases both.
  auto* file = static_cast<KeptFile*>(malloc(sizeof(KeptFile) + static_cast<size_t>(size)));
  if (!file) return nullptr;
  file->next = nullptr;
  snprintf(file->name, sizeof file->name, "%s", name);
  file->job_id = 0;
  file->bytes = DataCopy{reinterpret_cast<uint8_t*>(file + 1), size, 0};
  kept_total += size;
  return file;
}

void kept_file_free(KeptFile* file) {
  if (!file) return;
  // Takes back what kept_file_take added, so bytes.size must stay unchanged while the file is
  // kept.
  kept_total -= file->bytes.size;
  free(file);
}

void kept_files_free(KeptFile** list) {
  while (*list) {
    KeptFile* file = *list;
    *list = file->next;
    kept_file_free(file);
  }
}

int64_t kept_bytes() { return kept_total; }

bool write_kept(PrintJob* job, const KeptFile& file, int times) {
  for (int i = 0; i < times; ++i) {
    // Goes by the filled length: 20000 bytes go out as 8192, 8192 and 3616.
    for (int64_t at = 0; at < file.bytes.length; at += kKeptPiece) {
      if (job_is_final(job)) return false;
      int64_t rest = file.bytes.length - at;
      int32_t n = rest < kKeptPiece ? static_cast<int32_t>(rest) : kKeptPiece;
      IoBuffer piece;
      if (!piece.alloc(n)) {
        job_abort(job);
        return false;
      }
      memcpy(piece.cursor, file.bytes.data + at, static_cast<size_t>(n));
      piece.length = n;
      if (!job_write(job, &piece)) return false;
    }
  }
  // The job may also have ended during the last write.
  return !job_is_final(job);
}

void log_one_copy(const char* file, int copies, const char* why) {
  printf("LPD: %s: %d copies asked, one printed (%s)\n", file, copies, why);
}
