// Copies of an LPD job's data files. A control file asks for n copies of a
// data file by naming it in n print lines. Where the printer can make them
// (PJL, told before the file's first byte), it is asked to; else the file
// is sent again from a copy kept in memory, which only small files get,
// within one budget for all connections. A file whose copies can be made
// neither way prints once, and the log says so.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/job_receiver.h"
#include "services/servers/lpd.h"

struct PrintJob;

constexpr int64_t kLpdKeptFileMax = 64 * 1024;
constexpr int64_t kLpdKeptBudget = 256 * 1024;
// Files one control file can ask copies of; those past it print once.
constexpr int kLpdCopyFilesMax = 52;

// The print lines of one control file, counted per data file they name.
class PrintLineCounts {
public:
  void clear() { used_ = 0; }
  // One control file line: a print line counts for the file it names.
  void add(const char* line);
  // How many print lines named the file, at most kLpCopiesMax; 0 for none.
  int copies(const char* file) const;
  // Each file named by more than one print line, with its copies.
  template <typename Visit>
  void each_with_copies(Visit visit) const {
    for (int i = 0; i < used_; ++i) {
      if (entries_[i].lines > 1) visit(entries_[i].name, static_cast<int>(entries_[i].lines));
    }
  }

private:
  struct Entry {
    char name[kLpdNameSize];
    uint16_t lines;
  };
  Entry entries_[kLpdCopyFilesMax];
  int used_ = 0;
};

// A data file's bytes kept to be printed again; kept files of a connection
// are linked by next, in the order they came.
struct KeptFile {
  KeptFile* next;
  char name[kLpdNameSize];
  int32_t job_id;  // the job that printed it
  DataCopy bytes;
  bool whole() const { return bytes.length == bytes.size; }
};

// Room for the size bytes of a file: null when the file is over
// kLpdKeptFileMax, the budget has no room left for it, or memory is short.
KeptFile* kept_file_take(const char* name, int64_t size);
void kept_file_free(KeptFile* file);
void kept_files_free(KeptFile** list);
// What all connections keep now.
int64_t kept_bytes();

// Write the file into the job times times: false when the job ended first.
bool write_kept(PrintJob* job, const KeptFile& file, int times);

// The log line of a file printed once although more copies were asked.
void log_one_copy(const char* file, int copies, const char* why);
