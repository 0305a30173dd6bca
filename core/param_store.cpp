// The parameter store: an append-only log of name and value texts in the
// 8192-byte parameter partition, replayed over the factory values at start.
// Every write leaves the partition either as it was or as it should be: new
// entries are appended, compaction writes a new log beside the partition and
// renames it over. With a write interval set, the entries of a burst of
// changes are kept in memory and written together, at most once an interval,
// so that a client setting values in a loop does not wear the flash.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/param_internal.h"
#include "core/param_types.h"
#include "core/params.h"
#include "core/timer.h"
#include "platform/paths.h"

namespace {

constexpr uint8_t kErased = 0xFF;
constexpr mode_t kPartitionMode = 0600;  // it holds passwords and keys

struct LogEntry {
  const char* name;
  const char* value;
  size_t next;  // offset after the entry
};

// The complete entry at offset, or 0 at the end of the log (an erased or
// NUL byte, or an entry cut short by a write that never finished).
int log_entry_at(const uint8_t* log, size_t size, size_t offset, LogEntry* entry) {
  if (offset >= size || log[offset] == 0 || log[offset] == kErased) return 0;
  size_t p = offset;
  for (int part = 0; part < 2; ++part) {
    while (p < size && log[p] != 0 && log[p] != kErased) ++p;
    if (p >= size || log[p] != 0) return 0;
    ++p;
  }
  entry->name = reinterpret_cast<const char*>(log + offset);
  entry->value = entry->name + strlen(entry->name) + 1;
  entry->next = p;
  return 1;
}

// Whether a name of the log is the setting of own (an own name): the same
// name, or, from an older build that logged a member by the number it was
// given, another number of the same member ("ip9_sender" for "ip1_sender").
bool logged_as(const char* logged, const char* own) {
  if (strcmp(logged, own) == 0) return true;
  constexpr const char* kDigits = "0123456789";
  size_t lead = strcspn(own, kDigits);
  if (!own[lead] || strncmp(logged, own, lead) != 0) return false;
  const char* logged_rest = logged + lead + strspn(logged + lead, kDigits);
  if (strcmp(logged_rest, own + lead + strspn(own + lead, kDigits)) != 0) return false;
  char name[kParamNameSize];
  return param_own_name(logged, name, sizeof name) && strcmp(name, own) == 0;
}

// The own name of a logged one; a name that names no member stays as logged.
const char* own_name_of(const char* logged, char* name, size_t size) {
  return param_own_name(logged, name, size) ? name : logged;
}

// The live value at position becomes text. SNMP reads a text row through
// its copy, which moves when the text outgrows it: SNMP follows.
int apply_value(const ParamRow* row, uint32_t position, const char* name, const char* text) {
  auto* slot = static_cast<const char**>(param_value_at(position));
  const char* before = row->type == PT_TEXT ? *slot : nullptr;
  if (param_apply(row, position, text) != 0) return -1;
  if (row->type == PT_TEXT && *slot != before && param_hooks.snmp_bind_param) param_hooks.snmp_bind_param(name, *slot);
  params_changed();
  return 0;
}

// The partition while a client holds it.
struct Partition {
  int fd = -1;
  uint8_t image[kParamPartitionSize];
  size_t end = 0;      // after the last complete entry: where the next goes
  size_t dirty = 0;    // first byte from which all is erased
  size_t written = 0;  // the image up to here is on the partition
};

Partition partition;
// Work space of compaction, erasing and batches; module state, as task
// stacks are small. A batch holds a device's whole export and more (most
// of its values held, which store nothing); the log with a batch's new
// values is compacted whenever it fills its work space.
constexpr size_t kBatchMax = 2 * kParamsExportSize;
constexpr size_t kWorkLogSize = 2 * kParamPartitionSize;
uint8_t work_image[kParamPartitionSize];
uint8_t work_log[kWorkLogSize];
size_t work_offsets[kWorkLogSize / 3 + 1];
int holders;  // 1 while a params_set or the shutdown task holds the partition
Ticks write_interval;  // 0: every entry is written at once
Ticks next_write;      // no write before this tick while an interval is set
TimerNode write_timer;
uint32_t change_count;  // live values changed so far

bool pending(const Partition* p) { return p->written < p->end; }

void scan(Partition* p) {
  LogEntry e;
  p->end = 0;
  while (log_entry_at(p->image, sizeof p->image, p->end, &e)) p->end = e.next;
  p->dirty = sizeof p->image;
  while (p->dirty > p->end && p->image[p->dirty - 1] == kErased) --p->dirty;
  p->written = p->end;
}

int sync_directory(const char* path) {
  char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", path);
  int fd = open(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fsync(fd);
  close(fd);
  return rc;
}

int write_all(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

// Replace the partition by a whole new image: written beside it, synced,
// then renamed over it, so a crash leaves the old or the new partition.
int partition_replace(const uint8_t* image) {
  PlatformPath path(kParamPartitionPath);
  PlatformPath fresh(kParamPartitionNewPath);
  int fd = open(fresh, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPartitionMode);
  if (fd < 0) {
    perror("open");
    return -1;
  }
  int rc = fchmod(fd, kPartitionMode) == 0 && write_all(fd, image, kParamPartitionSize, 0) == 0 && fsync(fd) == 0
               ? 0
               : -1;
  if (close(fd) != 0) rc = -1;
  if (rc == 0 && rename(fresh, path) != 0) rc = -1;
  if (rc != 0) {
    perror("params partition");
    unlink(fresh);
    return -1;
  }
  sync_directory(path);
  return 0;
}

int partition_create() {
  memset(work_image, kErased, sizeof work_image);
  return partition_replace(work_image);
}

int open_fd(Partition* p) {
  PlatformPath path(kParamPartitionPath);
  p->fd = open(path, O_RDWR | O_CLOEXEC);
  if (p->fd < 0 && errno == ENOENT && partition_create() == 0) p->fd = open(path, O_RDWR | O_CLOEXEC);
  if (p->fd < 0) {
    perror("open");
    return -1;
  }
  struct stat st;
  if (fstat(p->fd, &st) == 0 && (st.st_mode & 0777) != kPartitionMode) fchmod(p->fd, kPartitionMode);
  return 0;
}

int open_file(Partition* p) {
  if (open_fd(p) != 0) return -1;
  memset(p->image, kErased, sizeof p->image);
  ssize_t n = pread(p->fd, p->image, sizeof p->image, 0);
  if (n < 0) {
    perror("read");
    close(p->fd);
    p->fd = -1;
    return -1;
  }
  scan(p);
  return 0;
}

int claim() {
  if (holders) return -1;
  if (param_hooks.flash_claim && param_hooks.flash_claim() != 0) return -1;
  holders = 1;
  return 0;
}

void unclaim() {
  holders = 0;
  if (param_hooks.flash_release) param_hooks.flash_release();
}

// Entries not yet written make the image in memory the newer one.
int partition_open(Partition* p) {
  if (claim() != 0) return -1;
  if ((pending(p) ? open_fd(p) : open_file(p)) != 0) {
    unclaim();
    return -1;
  }
  return 0;
}

void partition_close(Partition* p) {
  if (p->fd >= 0) close(p->fd);
  p->fd = -1;
  unclaim();
}

// Whether entries up to end leave the last byte of a partition erased.
bool fits(size_t end) { return end + 1 < kParamPartitionSize; }

// One entry per setting, its latest value under its own name, newest
// first (*size bytes): false when they do not fit a partition.
bool compact_image(const uint8_t* log, size_t end, uint8_t* out, size_t* size = nullptr) {
  size_t* offsets = work_offsets;
  size_t count = 0;
  LogEntry e;
  for (size_t off = 0; off < end && log_entry_at(log, end, off, &e); off = e.next) offsets[count++] = off;
  memset(out, kErased, kParamPartitionSize);
  size_t used = 0;
  while (count-- > 0) {
    log_entry_at(log, end, offsets[count], &e);
    char own[kParamNameSize];
    const char* name = own_name_of(e.name, own, sizeof own);
    bool seen = false;
    LogEntry kept;
    for (size_t off = 0; off < used && log_entry_at(out, used, off, &kept) && !seen; off = kept.next) {
      seen = strcmp(kept.name, name) == 0;
    }
    if (seen) continue;
    size_t name_size = strlen(name) + 1, value_size = strlen(e.value) + 1;
    if (!fits(used + name_size + value_size)) return false;
    memcpy(out + used, name, name_size);
    memcpy(out + used + name_size, e.value, value_size);
    used += name_size + value_size;
  }
  if (size) *size = used;
  return true;
}

// Entries not yet written go into the new image too.
int partition_compact(Partition* p) {
  if (!compact_image(p->image, p->end, work_image) || partition_replace(work_image) != 0) return -1;
  close(p->fd);
  if (open_file(p) != 0) return -1;
  params_replay(p->image, sizeof p->image, 1);
  return 0;
}

// Write the entries after the written part; the bytes of an unfinished
// earlier entry are erased again.
int partition_write(Partition* p) {
  size_t span_end = p->dirty > p->end ? p->dirty : p->end;
  if (span_end <= p->written) return 0;
  memset(p->image + p->end, kErased, span_end - p->end);
  if (write_all(p->fd, p->image + p->written, span_end - p->written, static_cast<off_t>(p->written)) != 0 ||
      fdatasync(p->fd) != 0) {
    perror("params_set write");
    return -1;
  }
  p->written = p->end;
  p->dirty = p->end;
  return 0;
}

// An entry of name not yet written is replaced, not added to: a burst of
// values for one name writes only its last.
void drop_unwritten(Partition* p, const char* name) {
  LogEntry e;
  for (size_t off = p->written; log_entry_at(p->image, p->end, off, &e); off = e.next) {
    if (strcmp(e.name, name) != 0) continue;
    size_t n = e.next - off;
    memmove(p->image + off, p->image + e.next, p->end - e.next);
    p->end -= n;
    memset(p->image + p->end, kErased, n);
    return;
  }
}

// Append name=text to the image.
int partition_append(Partition* p, const char* name, const char* text) {
  drop_unwritten(p, name);
  size_t need = strlen(name) + 1 + strlen(text) + 1;
  if (need + 1 >= sizeof p->image - p->end) {
    if (partition_compact(p) != 0) return -1;
    if (need + 1 >= sizeof p->image - p->end) {
      fprintf(stderr, "FATAL ERROR ParamPartition (free:%d need:%d) exceedet!!\n",
              static_cast<int>(sizeof p->image - p->end), static_cast<int>(need + 1));
      return -1;
    }
  }
  uint8_t* at = p->image + p->end;
  memcpy(at, name, strlen(name) + 1);
  memcpy(at + strlen(name) + 1, text, strlen(text) + 1);
  p->end += need;
  return 0;
}

void write_timer_run(uint32_t, uint32_t, Ticks);

// Written now, or when the interval since the last write has passed.
int partition_commit(Partition* p) {
  Ticks now = ticks_now();
  if (write_interval == 0 || now >= next_write) {
    next_write = now + write_interval;
    if (partition_write(p) == 0) return 0;
    if (write_interval == 0) {
      p->end = p->written;  // the log stays as it was
      return -1;
    }
  }
  if (!write_timer.link.linked()) {
    write_timer.callback = write_timer_run;
    timer_add(&write_timer, next_write > now ? next_write - now : write_interval);
  }
  return 0;
}

// The held-back entries; a busy or failing partition is tried again an
// interval later.
void write_timer_run(uint32_t, uint32_t, Ticks) {
  if (!pending(&partition)) return;
  if (partition_open(&partition) == 0) {
    partition_commit(&partition);
    partition_close(&partition);
    return;
  }
  timer_add(&write_timer, write_interval);
}

// -1: the log holds no entry of name; else 1 when its latest equals text.
int latest_equals(const uint8_t* log, size_t end, const char* name, const char* text) {
  int result = -1;
  LogEntry e;
  for (size_t off = 0; log_entry_at(log, end, off, &e); off = e.next) {
    if (logged_as(e.name, name)) result = strcmp(e.value, text) == 0;
  }
  return result;
}

bool live_equals(const ParamRow* row, uint32_t position, const void* scratch) {
  const void* live = param_value_at(position);
  if (row->type != PT_TEXT) return memcmp(live, scratch, param_value_size(row)) == 0;
  const char* a = *static_cast<const char* const*>(live);
  const char* b = *static_cast<const char* const*>(scratch);
  return strcmp(a ? a : "", b ? b : "") == 0;
}

// Signatures compare with CR LF taken as LF.
bool same_signature(const char* a, const char* b) {
  for (;;) {
    if (a[0] == '\r' && a[1] == '\n') ++a;
    if (b[0] == '\r' && b[1] == '\n') ++b;
    if (*a != *b) return false;
    if (!*a) return true;
    ++a;
    ++b;
  }
}

bool signature_unchanged(const char* text) {
  char plain[kParamTextMax];
  param_unescape_signature(text, plain);
  return same_signature(plain, param_mail_signature());
}

// Steps after the entry is stored: the live value of an immediate row and
// the subsystems that follow it.
int apply_stored(const ParamRow* row, uint32_t position, const char* name, const char* text) {
  if (!(row->flags & PF_IMMEDIATE)) return 0;
  return apply_value(row, position, name, text);
}

enum class Offered { kRefused, kHeld, kNew };

// What setting name to text would do: refused (unknown or hidden name,
// invalid value), nothing (the value held: the log's latest entry, or with
// none the live value unless forced), or a new value. *row and *position
// are the name's when it is known. The log is the entries up to end.
Offered judge(const uint8_t* log, size_t end, const char* name, const char* text, int force, const ParamRow** row,
              uint32_t* position) {
  *row = params_lookup(name, position);
  alignas(8) uint8_t scratch[kParamValueScratch];
  if (!*row || !param_parse_value(*row, *position, text, scratch)) return Offered::kRefused;
  int latest = latest_equals(log, end, name, text);
  if (latest == 1) return Offered::kHeld;
  if (latest < 0 && !force && live_equals(*row, *position, scratch)) return Offered::kHeld;
  return Offered::kNew;
}

// The live value and the subsystems after name = text is stored.
int apply_entry(const ParamRow* row, uint32_t position, const char* name, const char* text) {
  int rc = apply_stored(row, position, name, text);
  if (row->quirk == ParamQuirk::OWN_ADDRESS && param_hooks.snmp_encode_ip_oid) param_hooks.snmp_encode_ip_oid();
  return rc;
}

int store(Partition* p, const char* name, const char* text, int force) {
  uint32_t position;
  const ParamRow* row;
  if (judge(p->image, p->end, name, text, force, &row, &position) != Offered::kNew) return -3;
  if (row->quirk == ParamQuirk::SIGNATURE && signature_unchanged(text)) return 0;
  if (partition_append(p, name, text) != 0 || partition_commit(p) != 0) return -1;
  return apply_entry(row, position, name, text);
}

// Kinds of a batch entry; commit marks those it stores.
constexpr char kBatchValue = 'v';
constexpr char kBatchFollower = 'f';  // stored only with the value before it
constexpr char kBatchStored = 's';

struct BatchEntry {
  char* kind;
  const char* name;
  const char* text;
};

// The batch entry at *at, moving *at past it: false at the end.
bool batch_entry_at(char* entries, size_t used, size_t* at, BatchEntry* e) {
  if (*at >= used) return false;
  e->kind = entries + *at;
  e->name = entries + *at + 1;
  e->text = e->name + strlen(e->name) + 1;
  *at = static_cast<size_t>(e->text + strlen(e->text) + 1 - entries);
  return true;
}

// name = text after the log of *end bytes in work_log, compacted first
// when the work space is full: false when it cannot hold them.
bool work_log_append(size_t* end, const char* name, const char* text) {
  size_t name_size = strlen(name) + 1, text_size = strlen(text) + 1;
  if (*end + name_size + text_size > kWorkLogSize) {
    if (!compact_image(work_log, *end, work_image, end)) return false;
    memcpy(work_log, work_image, *end);
    if (*end + name_size + text_size > kWorkLogSize) return false;
  }
  memcpy(work_log + *end, name, name_size);
  memcpy(work_log + *end + name_size, text, text_size);
  *end += name_size + text_size;
  return true;
}

// The log with the batch's new values appended, in work_log (*end bytes),
// each marked stored when mark is set; the values held already, or
// refused, are left out: false when they cannot all be held.
bool batch_log(const Partition* p, char* entries, size_t used, bool mark, size_t* end) {
  memcpy(work_log, p->image, p->end);
  *end = p->end;
  bool previous_new = false;
  BatchEntry e;
  for (size_t at = 0; batch_entry_at(entries, used, &at, &e);) {
    uint32_t position;
    const ParamRow* row;
    bool fresh = (*e.kind != kBatchFollower || previous_new) &&
                 judge(work_log, *end, e.name, e.text, 0, &row, &position) == Offered::kNew &&
                 !(row->quirk == ParamQuirk::SIGNATURE && signature_unchanged(e.text));
    previous_new = fresh;
    if (!fresh) continue;
    if (!work_log_append(end, e.name, e.text)) return false;
    if (mark) *e.kind = kBatchStored;
  }
  return true;
}

// The partition with the batch's new values, in work_image: false when
// they do not fit one; *fresh false when there are none.
bool batch_image(const Partition* p, char* entries, size_t used, bool mark, bool* fresh) {
  size_t end;
  bool held = batch_log(p, entries, used, mark, &end);
  *fresh = end != p->end;
  if (!held || !*fresh) return held;
  if (!fits(end)) return compact_image(work_log, end, work_image);
  memcpy(work_image, work_log, end);
  memset(work_image + end, kErased, sizeof work_image - end);
  return true;
}

// The new values of a batch written with the log as one image, then
// applied: their count, or -1 with the partition as it was.
int store_batch(Partition* p, char* entries, size_t used) {
  bool fresh;
  if (!batch_image(p, entries, used, true, &fresh)) {
    fprintf(stderr, "FATAL ERROR ParamPartition (free:%d) exceedet by a batch!!\n",
            static_cast<int>(sizeof p->image - p->end));
    return -1;
  }
  if (!fresh) return 0;
  if (partition_replace(work_image) != 0) return -1;
  memcpy(p->image, work_image, sizeof p->image);
  scan(p);
  int count = 0;
  BatchEntry e;
  for (size_t at = 0; batch_entry_at(entries, used, &at, &e);) {
    if (*e.kind != kBatchStored) continue;
    ++count;
    uint32_t position;
    const ParamRow* row = params_lookup(e.name, &position);
    if (apply_entry(row, position, e.name, e.text) != 0) {
      fprintf(stderr, "params: stored value of %s not applied until the next start\n", e.name);
    }
  }
  return count;
}

}  // namespace

bool param_parse_value(const ParamRow* row, uint32_t position, const char* text, uint8_t* scratch) {
  if (strlen(text) >= kParamTextMax) return false;
  memcpy(scratch, param_value_at(position), param_value_size(row));
  return row->parse(scratch, text) == 0;
}

uint32_t params_changes() { return change_count; }

void params_changed() {
  ++change_count;
  task_broadcast(EV_SETTINGS_CHANGED);
}

int params_set(const char* name, const char* text, int force) {
  char own[kParamNameSize];
  if (!text || !param_own_name(name, own, sizeof own)) return -3;
  if (partition_open(&partition) != 0) return -1;
  int rc = store(&partition, own, text, force);
  partition_close(&partition);
  return rc;
}

ParamBatch::~ParamBatch() { free(entries_); }

int ParamBatch::gather(char kind, const char* given, const char* text) {
  char name[kParamNameSize];
  if (!text || !param_own_name(given, name, sizeof name)) return -3;
  if (params_refuses(name, text)) return -3;
  size_t name_size = strlen(name) + 1, text_size = strlen(text) + 1;
  size_t need = used_ + 1 + name_size + text_size;
  if (need > capacity_) {
    size_t grown = capacity_ ? 2 * capacity_ : kParamPartitionSize;
    while (grown < need) grown *= 2;
    if (grown > kBatchMax) grown = kBatchMax;
    char* bigger = need <= grown ? static_cast<char*>(realloc(entries_, grown)) : nullptr;
    if (!bigger) {
      failed_ = true;
      return -1;
    }
    entries_ = bigger;
    capacity_ = grown;
  }
  entries_[used_] = kind;
  memcpy(entries_ + used_ + 1, name, name_size);
  memcpy(entries_ + used_ + 1 + name_size, text, text_size);
  used_ += 1 + name_size + text_size;
  ++gathered_;
  return 0;
}

int ParamBatch::add(const char* name, const char* text) { return gather(kBatchValue, name, text); }

int ParamBatch::add_with_previous(const char* name, const char* text) {
  return gather(kBatchFollower, name, text);
}

int ParamBatch::check() {
  if (failed_) return -1;
  if (used_ == 0) return 0;
  if (partition_open(&partition) != 0) return -1;
  bool fresh;
  int rc = batch_image(&partition, entries_, used_, false, &fresh) ? 0 : -1;
  partition_close(&partition);
  return rc;
}

int ParamBatch::commit() {
  if (failed_) return -1;
  if (used_ == 0) return 0;
  if (partition_open(&partition) != 0) return -1;
  int rc = store_batch(&partition, entries_, used_);
  partition_close(&partition);
  return rc;
}

namespace {

// The log's latest value of name differs from the one running.
bool waits_for_start(const uint8_t* log, size_t end, const char* name) {
  uint32_t position;
  const ParamRow* row = params_lookup(name, &position);
  if (!row || (row->flags & PF_IMMEDIATE)) return false;
  const char* latest = nullptr;
  LogEntry e;
  for (size_t off = 0; log_entry_at(log, end, off, &e); off = e.next) {
    if (logged_as(e.name, name)) latest = e.value;
  }
  alignas(8) uint8_t scratch[kParamValueScratch];
  return latest && param_parse_value(row, position, latest, scratch) && !live_equals(row, position, scratch);
}

}  // namespace

bool ParamBatch::awaits_start() {
  if (used_ == 0 || partition_open(&partition) != 0) return false;
  bool waits = false;
  BatchEntry e;
  for (size_t at = 0; !waits && batch_entry_at(entries_, used_, &at, &e);) {
    waits = waits_for_start(partition.image, partition.end, e.name);
  }
  partition_close(&partition);
  return waits;
}

int params_holds(const char* name, const char* text, int force) {
  char own[kParamNameSize];
  if (!text || !param_own_name(name, own, sizeof own)) return 0;
  if (partition_open(&partition) != 0) return 0;
  const ParamRow* row;
  uint32_t position;
  bool held = judge(partition.image, partition.end, own, text, force, &row, &position) == Offered::kHeld;
  partition_close(&partition);
  return held ? 1 : 0;
}

int params_stored_entry(const char* name, char* text, size_t size) {
  char own[kParamNameSize];
  if (!param_own_name(name, own, sizeof own)) return 0;
  if (partition_open(&partition) != 0) return -1;
  int found = 0;
  LogEntry e;
  for (size_t off = 0; log_entry_at(partition.image, partition.end, off, &e); off = e.next) {
    if (!logged_as(e.name, own)) continue;
    snprintf(text, size, "%s", e.value);
    found = 1;
  }
  partition_close(&partition);
  return found;
}

int params_refuses(const char* name, const char* text) {
  uint32_t position;
  const ParamRow* row = params_lookup(name, &position);
  if (!row || !text) return 0;
  if ((row->flags & PF_SECRET) && strcmp(text, kParamSecretMask) == 0) return 0;
  alignas(8) uint8_t scratch[kParamValueScratch];
  return param_parse_value(row, position, text, scratch) ? 0 : 1;
}

namespace {

struct RowNames {
  const char* const* names;
  size_t count;

  bool has(const char* name) const {
    if (!names) return true;
    for (size_t i = 0; i < count; ++i) {
      if (strcmp(names[i], name) == 0) return true;
    }
    return false;
  }
};

void replay(const uint8_t* log, size_t size, int mode, const RowNames& only) {
  LogEntry e;
  for (size_t off = 0; log_entry_at(log, size, off, &e); off = e.next) {
    if (!only.has(e.name)) continue;
    uint32_t position;
    const ParamRow* row = params_lookup(e.name, &position);
    if (!row) continue;
    if (mode == 1 && (row->type != PT_TEXT || !(row->flags & PF_IMMEDIATE))) continue;
    if (apply_value(row, position, e.name, e.value) != 0) {
      fprintf(stderr, "params_replay: stored value of %s refused, keeping the current value\n", e.name);
    }
  }
}

int load(const RowNames& only) {
  if (partition_open(&partition) != 0) return -1;
  replay(partition.image, partition.end, 0, only);
  partition_close(&partition);
  return 0;
}

}  // namespace

void params_replay(const uint8_t* log, size_t size, int mode) { replay(log, size, mode, RowNames{nullptr, 0}); }

// The log of the partition as it stands, replayed over the live values.
int params_load() { return load(RowNames{nullptr, 0}); }

int params_load_rows(const char* const* names, size_t count) { return load(RowNames{names, count}); }

int params_partition_hold() {
  if (claim() != 0) return -1;
  if (pending(&partition) && (open_fd(&partition) != 0 || partition_write(&partition) != 0)) {
    fprintf(stderr, "params: changes of the last second not written\n");
  }
  if (partition.fd >= 0) close(partition.fd);
  partition.fd = -1;
  return 0;
}

void params_partition_release() { unclaim(); }

int params_partition_erase() {
  partition.written = partition.end = 0;  // nothing held back outlives the erase
  return partition_create();
}

void params_set_write_interval(Ticks interval) {
  write_interval = interval;
  next_write = 0;
}
