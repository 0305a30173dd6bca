// The job history file: the 64 records and their list in a fixed byte
// layout with 32-bit links. The links are the writer's addresses; a reader
// turns each one back into a record slot and refuses the file unless every
// link, state and text in it is sound.
//
// The file is mapped shared and the records are put straight into it: what
// a job changed is in the file as soon as it is put there, so a kill at
// any later point leaves it on the file, and a job costs no system call
// for its history.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/textbuf.h"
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
// 1 when all the job's data is at its printer and only the printer's end
// of it is awaited: the next run waits on. Files of older runs hold 0.
constexpr size_t kAwaitsEndAt = 365;

int fd = -1;
// The file, mapped; null while no file is kept.
uint8_t* image = nullptr;
// Each slot as it was when its record was last written: only a slot that
// differs is serialised again. Unknown after a load (loading settles
// fields), so the first write is whole.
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
  // A file from an older release may hold a client's bytes as they came.
  copy_utf8_printable(text, reinterpret_cast<const char*>(at), N);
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

void serialise_record(int slot, uint8_t* r) {
  const PrintJob& job = *job_slot(slot);
  memset(r, 0, kJobRecordBytes);
  if (job.link.linked()) {
    put(r + kNextAt, link_of(job.link.next));
    put(r + kPrevAt, link_of(job.link.prev));
    put(r + kMarkAt, kImageBase + static_cast<uint32_t>(record_at(slot)));
  }
#define JOB_PUT(field, at) put(r + (at), job.field);
  JOB_FILE_FIELDS(JOB_PUT)
#undef JOB_PUT
  put(r + kAwaitsEndAt, static_cast<uint8_t>(job.at_printer == kAwaitingPrinterEnd));
}

// Brings one unit of the file (-1 the head, else a slot) up to the table.
// A record is a function of its slot alone (its links are the slot's own
// pointers), so an unchanged slot keeps its bytes. A unit is built aside
// and copied in whole, so a kill can tear it only for the copy's time.
void update_unit(int unit) {
  if (unit < 0) {
    uint8_t head_bytes[kJobListHeadBytes];
    serialise_head(head_bytes);
    if (memcmp(head_bytes, image, sizeof head_bytes) != 0) memcpy(image, head_bytes, sizeof head_bytes);
    return;
  }
  const PrintJob* job = job_slot(unit);
  if (written_known && memcmp(job, written[unit], sizeof *job) == 0) return;
  uint8_t record[kJobRecordBytes];
  serialise_record(unit, record);
  memcpy(image + record_at(unit), record, sizeof record);
  memcpy(written[unit], job, sizeof *job);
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
    job.at_printer = r[kAwaitsEndAt] == 1 ? kAwaitingPrinterEnd : kNotAtPrinter;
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

// Jobs that were active when the daemon stopped are aborted, but for those
// whose printer had all their data: they wait on for its end. The next id
// follows the highest one kept (ids still in the table are skipped).
void settle_loaded_jobs() {
  int32_t now = static_cast<int32_t>(ticks_now() / kTicksPerSecond);
  int32_t highest = 0;
  job_counters_reset();
  job_printer_waits_reset();
  Node* head = job_list_head();
  for (Node* n = head->next; n != head; n = n->next) {
    auto* job = static_cast<PrintJob*>(n->data);
    bool at_printer = job->at_printer == kAwaitingPrinterEnd;
    job->at_printer = kNotAtPrinter;
    job->printer_word = kPrinterSaidNothing;
    if (job->state == JOB_ALLOCATED) job_reset(job);  // never started: nothing to show
    if (job_is_active(job) && at_printer) {
      job_printer_wait_on(job);
    } else if (job_is_active(job)) {
      job->state = JOB_ABORTED;
      job->reason = kJobReasonAborted;
      job->completed = now;
    }
    if (job_is_final(job)) job_count_unaccounted(job);
    if (job->id > highest) highest = job->id;
  }
  job_set_next_id(job_id_after(highest));
}

bool map_file() {
  void* at = mmap(nullptr, kJobListBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return false;
  image = static_cast<uint8_t*>(at);
  return true;
}

void unmap_file() {
  if (image) munmap(image, kJobListBytes);
  image = nullptr;
}

// Map the file when it has the list's size; the number of bytes it holds,
// or -1.
ssize_t map_whole_file() {
  struct stat st;
  if (fstat(fd, &st) < 0) return -1;
  if (st.st_size != static_cast<off_t>(kJobListBytes)) return st.st_size;
  return map_file() ? st.st_size : -1;
}

bool try_load(const PlatformPath& path) {
  fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t size = map_whole_file();
  const char* why = nullptr;
  if (size == static_cast<ssize_t>(kJobListBytes) && load_image(&why)) return true;
  if (size != 0) {
    if (!why) why = size < 0 ? "unreadable" : "wrong size";
    fprintf(stderr, "job_list_load: %s %s, starting a fresh job history\n", path.c_str(), why);
  }
  unmap_file();
  close(fd);
  fd = -1;
  unlink(path);
  return false;
}

// The head and each record are the units compared. Nothing is synced: a
// file torn by a crash of the system is refused whole by the loader, which
// then starts a fresh history.
void write_image() {
  for (int unit = -1; unit < kJobCount; ++unit) update_unit(unit);
  written_known = true;
}

// A new file of the list's size, mapped: false when none can be kept. Its
// blocks are taken now, so a full medium refuses it here rather than
// failing a store into the map later.
bool create_file(const PlatformPath& path) {
  fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kJobListMode);
  int error = fd < 0 ? errno : posix_fallocate(fd, 0, static_cast<off_t>(kJobListBytes));
  if (error == 0 && map_file()) return true;
  if (error == 0) error = errno;
  fprintf(stderr, "job_list_load() open(%s): %s; the job history is not kept\n", path.c_str(), strerror(error));
  if (fd >= 0) close(fd);
  fd = -1;
  return false;
}

}  // namespace

void job_list_load() {
  unmap_file();  // what the file holds replaces the table
  if (fd >= 0) close(fd);
  fd = -1;
  written_known = false;
  job_intake_open();
  for (int i = 0; i < kJobCount; ++i) job_slot(i)->link.unlink();
  job_list_head()->init_head();
  PlatformPath path(kJobListPath);
  if (!try_load(path)) {
    fresh_list();
    if (create_file(path)) write_image();
  }
  settle_loaded_jobs();
}

void job_list_sync(int keep) {
  if (fd < 0) return;
  write_image();
  if (keep) return;
  fdatasync(fd);  // an orderly stop leaves the history on the medium
  unmap_file();
  close(fd);
  fd = -1;
}

void job_list_close() { job_list_sync(0); }
