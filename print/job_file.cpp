// The job history file: the 64 records and their list in a fixed byte
// layout with 32-bit links. The links are the writer's addresses; a reader
// turns each one back into a record slot and refuses the file unless every
// link, state and text in it is sound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "platform/paths.h"
#include "print/job_internal.h"
#include "print/port_config.h"

namespace {

// The address our images claim to live at. Any value works for a reader;
// a fixed one keeps the file independent of where the records are.
constexpr uint32_t kImageBase = 0x00400000;
constexpr size_t kHeadAt = 4;
constexpr size_t kNextAt = 0;
constexpr size_t kPrevAt = 4;
constexpr size_t kMarkAt = 8;
constexpr int kHeadSlot = -1;
constexpr int kBadLink = -2;
constexpr mode_t kJobListMode = 0644;

// The record fields and their offsets, shared by writer and reader.
#define JOB_FILE_FIELDS(X)                                                                    \
  X(id, 12) X(uri, 16) X(name, 80) X(user, 208) X(state, 240) X(reason, 244) X(created, 252)  \
  X(processing, 256) X(completed, 260) X(host, 268) X(protocol, 332) X(bytes, 336)            \
  X(pages, 344) X(accounted[0], 348) X(accounted[1], 349) X(peer_id, 352) X(lp, 356)          \
  X(owner, 360) X(direct, 364)

int fd = -1;
// The file as read at load, then as written.
uint8_t image[kJobListBytes];
// Each slot as it was when its record was last written: only a slot that
// differs is serialised and written again. Unknown after a load (loading
// settles fields) and after a failed write, so the next write is whole.
uint8_t written[kJobCount][sizeof(PrintJob)];
bool written_known = false;

size_t record_at(int slot) { return kJobListHeadBytes + kJobRecordBytes * static_cast<size_t>(slot); }

void put(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put(uint8_t* at, int32_t v) { put(at, static_cast<uint32_t>(v)); }
void put(uint8_t* at, uint64_t v) {
  put(at, static_cast<uint32_t>(v));
  put(at + 4, static_cast<uint32_t>(v >> 32));
}
void put(uint8_t* at, uint8_t v) { *at = v; }
template <size_t N>
void put(uint8_t* at, const char (&text)[N]) {
  memset(at, 0, N);
  memcpy(at, text, strnlen(text, N - 1));
}

uint32_t get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
// Each reader returns false when the field is not sound.
bool get(const uint8_t* at, int32_t& v) {
  v = static_cast<int32_t>(get32(at));
  return true;
}
bool get(const uint8_t* at, uint64_t& v) {
  v = get32(at) | static_cast<uint64_t>(get32(at + 4)) << 32;
  return true;
}
bool get(const uint8_t* at, uint8_t& v) {
  v = *at;
  return v <= 1;  // flags only
}
template <size_t N>
bool get(const uint8_t* at, char (&text)[N]) {
  if (!memchr(at, '\0', N)) return false;
  memcpy(text, at, N);
  return true;
}

uint32_t link_of(const Node* n) {
  if (n == job_list_head()) return kImageBase + kHeadAt;
  return kImageBase + static_cast<uint32_t>(record_at(job_slot_index(static_cast<PrintJob*>(n->data))));
}

void serialise_head(uint8_t* head_bytes) {
  memset(head_bytes, 0, kJobListHeadBytes);
  put(head_bytes, kImageBase);
  Node* head = job_list_head();
  put(head_bytes + kHeadAt + kNextAt, link_of(head->next));
  put(head_bytes + kHeadAt + kPrevAt, link_of(head->prev));
}

void serialise_record(int slot) {
  const PrintJob& job = *job_slot(slot);
  uint8_t* r = image + record_at(slot);
  memset(r, 0, kJobRecordBytes);
  if (job.link.linked()) {
    put(r + kNextAt, link_of(job.link.next));
    put(r + kPrevAt, link_of(job.link.prev));
    put(r + kMarkAt, kImageBase + static_cast<uint32_t>(record_at(slot)));
  }
#define JOB_PUT(field, at) put(r + (at), job.field);
  JOB_FILE_FIELDS(JOB_PUT)
#undef JOB_PUT
}

// Brings the image up to the table; true for a unit (-1 the head, else a
// slot) whose bytes changed. A record is a function of its slot alone (its
// links are the slot's own pointers), so an unchanged slot keeps its bytes.
bool serialise_unit(int unit) {
  if (unit < 0) {
    uint8_t head_bytes[kJobListHeadBytes];
    serialise_head(head_bytes);
    if (written_known && memcmp(head_bytes, image, sizeof head_bytes) == 0) return false;
    memcpy(image, head_bytes, sizeof head_bytes);
    return true;
  }
  const PrintJob* job = job_slot(unit);
  if (written_known && memcmp(job, written[unit], sizeof *job) == 0) return false;
  serialise_record(unit);
  memcpy(written[unit], job, sizeof *job);
  return true;
}

// A link word of the file as a slot: kHeadSlot, 0..63, or kBadLink.
int slot_of(uint32_t link, uint32_t base) {
  uint32_t offset = link - base;
  if (offset == kHeadAt) return kHeadSlot;
  if (offset < kJobListHeadBytes || offset >= kJobListBytes) return kBadLink;
  if ((offset - kJobListHeadBytes) % kJobRecordBytes != 0) return kBadLink;
  return static_cast<int>((offset - kJobListHeadBytes) / kJobRecordBytes);
}

int link_field(int slot, size_t field, uint32_t base) {
  size_t at = slot == kHeadSlot ? kHeadAt : record_at(slot);
  return slot_of(get32(image + at + field), base);
}

// A time of the tick clock in seconds, or -1 for unset.
bool time_is_sound(int32_t seconds) { return seconds >= -1; }

// The records of the image into the slots, unlinked; false on any unsound
// field.
bool read_records() {
  for (int i = 0; i < kJobCount; ++i) {
    PrintJob& job = *job_slot(i);
    const uint8_t* r = image + record_at(i);
    job.link.unlink();
    bool ok = true;
#define JOB_GET(field, at) ok = get(r + (at), job.field) && ok;
    JOB_FILE_FIELDS(JOB_GET)
#undef JOB_GET
    if (!ok || job.state < JOB_FREE || job.state > JOB_COMPLETED) return false;
    if (job.lp < 0 || job.lp >= kPortCount || job.id < 0) return false;
    if (!time_is_sound(job.created) || !time_is_sound(job.processing) || !time_is_sound(job.completed)) {
      return false;
    }
    job.owner = -1;  // task ids of an earlier run mean nothing now
  }
  return true;
}

// Walk the file's list from the head: each link must name a linked record
// whose back link agrees, no record twice, back to the head. The order
// found is the list's order, newest first.
int read_order(uint32_t base, int* order) {
  bool seen[kJobCount] = {};
  int count = 0;
  int prev = kHeadSlot;
  int at = link_field(kHeadSlot, kNextAt, base);
  while (at != kHeadSlot) {
    if (at == kBadLink || seen[at] || count == kJobCount) return -1;
    const uint8_t* r = image + record_at(at);
    if (get32(r + kMarkAt) != base + record_at(at)) return -1;
    if (link_field(at, kPrevAt, base) != prev) return -1;
    seen[at] = true;
    order[count++] = at;
    prev = at;
    at = link_field(at, kNextAt, base);
  }
  if (link_field(kHeadSlot, kPrevAt, base) != prev) return -1;
  for (int i = 0; i < kJobCount; ++i) {
    if (!seen[i] && get32(image + record_at(i) + kMarkAt) != 0) return -1;  // linked, but not in the list
  }
  return count;
}

// Rebuild the list from a sound image; false leaves the slots to be reset.
bool load_image(const char** why) {
  uint32_t base = get32(image);
  if (get32(image + kHeadAt + kMarkAt) != 0) {
    *why = "bad list head";
    return false;
  }
  int order[kJobCount];
  int count = read_order(base, order);
  if (count < 0) {
    *why = "broken links";
    return false;
  }
  if (!read_records()) {
    *why = "bad record";
    return false;
  }
  Node* head = job_list_head();
  for (int i = 0; i < count; ++i) head->append(&job_slot(order[i])->link, job_slot(order[i]));
  // Records that were out of the list (taken, never started) come back free.
  for (int i = 0; i < kJobCount; ++i) {
    PrintJob* job = job_slot(i);
    if (job->link.linked()) continue;
    job_reset(job);
    head->append(&job->link, job);
  }
  return true;
}

void fresh_list() {
  Node* head = job_list_head();
  for (int i = 0; i < kJobCount; ++i) {
    PrintJob* job = job_slot(i);
    job->link.unlink();
    job_reset(job);
    job->lp = 0;  // a refused file may have left anything here
    head->append(&job->link, job);
  }
}

// Jobs that were active when the daemon stopped are aborted; the next id
// follows the highest one kept (ids still in the table are skipped).
void settle_loaded_jobs() {
  int32_t now = static_cast<int32_t>(ticks_now() / kTicksPerSecond);
  int32_t highest = 0;
  job_counters_reset();
  Node* head = job_list_head();
  for (Node* n = head->next; n != head; n = n->next) {
    auto* job = static_cast<PrintJob*>(n->data);
    if (job->state == JOB_ALLOCATED) job_reset(job);  // never started: nothing to show
    if (job_is_active(job)) {
      job->state = JOB_ABORTED;
      job->reason = kJobReasonAborted;
      job->completed = now;
    }
    if (job_is_final(job)) job_count_unaccounted(job);
    if (job->id > highest) highest = job->id;
  }
  job_set_next_id(job_id_after(highest));
}

// Read the whole file; the number of bytes it holds, or -1.
ssize_t read_file() {
  struct stat st;
  if (fstat(fd, &st) < 0) return -1;
  if (st.st_size != static_cast<off_t>(kJobListBytes)) return st.st_size;
  size_t have = 0;
  while (have < kJobListBytes) {
    ssize_t n = pread(fd, image + have, kJobListBytes - have, static_cast<off_t>(have));
    if (n <= 0) return -1;
    have += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(have);
}

bool try_load(const PlatformPath& path) {
  fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t size = read_file();
  const char* why = nullptr;
  if (size == static_cast<ssize_t>(kJobListBytes) && load_image(&why)) return true;
  if (size != 0) {
    if (!why) why = size < 0 ? "unreadable" : "wrong size";
    fprintf(stderr, "job_list_load: %s %s, starting a fresh job history\n", path.c_str(), why);
  }
  close(fd);
  fd = -1;
  unlink(path);
  return false;
}

bool write_range(size_t from, size_t to) {
  while (from < to) {
    ssize_t n = pwrite(fd, image + from, to - from, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fprintf(stderr, "job_list_sync() write(%s): %s\n", kJobListPath, strerror(errno));
      return false;
    }
    from += static_cast<size_t>(n);
  }
  return true;
}

// The head and each record are the units compared; neighbouring changed
// units go out in one write. No synchronous write: a file torn by a crash
// is refused whole by the loader, which then starts a fresh history.
void write_image() {
  size_t run = 0;  // start of the changed units not yet written
  bool changed = false;
  for (int unit = -1; unit <= kJobCount; ++unit) {
    size_t from = unit < 0 ? 0 : record_at(unit);
    bool differs = unit < kJobCount && serialise_unit(unit);
    if (differs && !changed) run = from;
    if (!differs && changed && !write_range(run, from)) {
      written_known = false;
      return;
    }
    changed = differs;
  }
  written_known = true;
}

}  // namespace

void job_list_load() {
  if (fd >= 0) close(fd);  // what the file holds replaces the table
  fd = -1;
  written_known = false;
  for (int i = 0; i < kJobCount; ++i) job_slot(i)->link.unlink();
  job_list_head()->init_head();
  PlatformPath path(kJobListPath);
  if (!try_load(path)) {
    fresh_list();
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kJobListMode);
    if (fd < 0) {
      fprintf(stderr, "job_list_load() open(%s): %s; the job history is not kept\n", path.c_str(),
              strerror(errno));
    } else {
      write_image();
    }
  }
  settle_loaded_jobs();
}

void job_list_sync(int keep) {
  if (fd < 0) return;
  write_image();
  if (keep) return;
  fdatasync(fd);  // an orderly stop leaves the history on the medium
  close(fd);
  fd = -1;
}

void job_list_close() { job_list_sync(0); }
