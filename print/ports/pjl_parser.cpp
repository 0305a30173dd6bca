// The PJL parser's life, reply collection, requests and its task "pjld".
#include "print/ports/pjl_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"

Ticks PJL_Parser::in_tray_status_tick = 0;

namespace {

constexpr int kPjldStackUnits = 2048;
constexpr Ticks kRetryTicks = 50;
constexpr char kUel[] = "\033%-12345X";
constexpr size_t kUelLength = sizeof kUel - 1;
constexpr uint8_t kFormFeed = 0x0C;

// The words of each request code, in code order (0 unused).
constexpr const char* kRequestWords[][3] = {
    {},
    {" INFO", " CONFIG"},
    {" USTATUS", " DEVICE", " = ON"},
    {" USTATUS", " PAGE", " = ON"},
    {" INFO", " PAGECOUNT"},
    {" USTATUS", " JOB", " = ON"},
    {" INFO", " STATUS"},
    {" INFO", " KCONFIG"},
    {" DINQUIRE", " KASSETNUM"},
    {" DEFAULT", " KASSETNUM", "=\""},
    {" INQUIRE", " KTONERCAPACITY"},
    {" INFO", " KINTRAYSTATUS"},
    {" INFO", " VARIABLES"},
    {" INFO", " KVARIABLES"},
    {" USTATUS", "OFF"},
};
constexpr int kRequestCodes = static_cast<int>(sizeof kRequestWords / sizeof kRequestWords[0]);

// Each live parser's slot: its task and every sender check it after a wait,
// and the generation tells them that the parser they knew was deleted.
constexpr int kMaxParsers = 16;
struct PjldSlot {
  PJL_Parser* parser;
  intptr_t generation;
  bool sending;  // a task of this generation sends the queued requests
};
PjldSlot pjld_slots[kMaxParsers];

PJL_Parser* parser_of(intptr_t slot, intptr_t generation) {
  const PjldSlot& s = pjld_slots[slot];
  return s.generation == generation ? s.parser : nullptr;
}

[[noreturn]] void end_sending(intptr_t slot, intptr_t generation) {
  if (pjld_slots[slot].generation == generation) pjld_slots[slot].sending = false;
  task_exit();
}

void start_sending(int slot, TaskEntry entry) {
  PjldSlot& s = pjld_slots[slot];
  s.sending = task_create(entry, kPjldStackUnits, slot, s.generation, "pjld") >= 0;
}

}  // namespace

bool PJL_Parser::RequestRing::push(uint8_t c) {
  if (count() == kRequestRing - 1) return false;
  codes[tail] = c;
  tail = (tail + 1) % kRequestRing;
  return true;
}

int PJL_Parser::RequestRing::pop() {
  if (count() == 0) return 0;
  int c = codes[head];
  head = (head + 1) % kRequestRing;
  return c;
}

void* PJL_Parser::operator new(size_t size) {
  void* block = malloc(size);
  if (!block) {
    fprintf(stderr, "PJL_Parser::new(%zu): out of memory\n", size);
    exit(1);
  }
  return block;
}

void PJL_Parser::operator delete(void* block) { free(block); }

PJL_Parser::PJL_Parser(PeripheralIO* port_device, uint8_t with_status, bool start_task)
    : device(port_device), pjl_status(with_status), own_task(start_task) {
  if (device) {
    device->add_listener(this);
    device->pjl = this;
  }
  queue_request(kPjlInfoConfig);
  if (pjl_status) {
    for (int c : {kPjlInfoStatus, kPjlInfoPagecount, kPjlInfoKintraystatus, kPjlInfoVariables, kPjlInfoKvariables})
      queue_request(c);
  }
  for (JobRecord& r : records) free_records[free_count++] = &r;
  for (int i = 0; i < kMaxParsers && task_slot < 0; ++i) {
    if (pjld_slots[i].parser) continue;
    pjld_slots[i].parser = this;
    task_slot = i;
  }
  if (own_task && task_slot >= 0) start_sending(task_slot, pjld_task);
}

PJL_Parser::~PJL_Parser() {
  jobs_lost();
  if (task_slot >= 0) {
    pjld_slots[task_slot].parser = nullptr;
    pjld_slots[task_slot].sending = false;
    ++pjld_slots[task_slot].generation;
  }
  if (device && device->pjl == this) device->pjl = nullptr;
}

void PJL_Parser::queue_request(int c) {
  if (c > 0 && c < kRequestCodes && !requests.push(static_cast<uint8_t>(c))) fprintf(stderr, "PJL REQ QUEUE OVERRUN!!\n");
}

void PJL_Parser::append_reply(const uint8_t* data, size_t n) {
  size_t room = kReplySize - reply_len;
  if (n > room) n = room;
  memcpy(reply + reply_len, data, n);
  reply_len += n;
}

void PJL_Parser::input(IoBuffer* view) {
  const uint8_t* data = view->cursor;
  size_t n = view->length > 0 ? static_cast<size_t>(view->length) : 0;
  if (n == 0) return;
  if (reply_state == 0) {
    if (data[0] == kFormFeed) {
      ++data;
      --n;
    }
    if (n < 4 || memcmp(data, "@PJL", 4) != 0) return;
    reply_state = 1;
  }
  append_reply(data, n);
  while (void* ff = memchr(reply, kFormFeed, reply_len)) {
    size_t end = static_cast<size_t>(static_cast<char*>(ff) - reply);
    convert({reply, end});
    reply_len -= end + 1;
    memmove(reply, reply + end + 1, reply_len);
  }
  // A full buffer without a form feed can never complete: drop it and wait
  // for the next reply rather than stay stuck.
  if (reply_len == kReplySize) reply_len = 0;
  if (reply_len == 0) reply_state = 0;
}

// The UEL, as many request lines as fit kBatchLimit, the UEL again.
size_t PJL_Parser::build_batch(char* out, size_t size) {
  size_t n = 0;
  memcpy(out, kUel, kUelLength);
  n = kUelLength;
  batch_job_status = -1;
  while (requests.count() > 0) {
    if (n > kBatchLimit) {
      fprintf(stderr, "PJL REQ QUEUE OVERRUN!!\n");
      break;
    }
    int c = requests.pop();
    int w = snprintf(out + n, size - n, "@PJL%s%s%s", kRequestWords[c][0], kRequestWords[c][1],
                     kRequestWords[c][2] ? kRequestWords[c][2] : "");
    n += static_cast<size_t>(w);
    if (c == kPjlUstatusJob || c == kPjlUstatusOff) batch_job_status = c == kPjlUstatusJob;
    if (c == kPjlDefaultKassetnum) n += static_cast<size_t>(snprintf(out + n, size - n, "%s\"", cassette.text));
    n += static_cast<size_t>(snprintf(out + n, size - n, "\r\n"));
  }
  memcpy(out + n, kUel, kUelLength);
  return n + kUelLength;
}

// The device may go while the write waits: the token tells whether this
// parser still exists afterwards.
int PJL_Parser::flush_requests() {
  if (requests.count() == 0) return 1;
  if (!device || device->lock_owner >= 0) return 0;
  int handle = device->open_print();
  if (handle <= 0) return 0;
  requests_copy = requests;
  size_t n = build_batch(batch, sizeof batch);
  IoBuffer buffer = IoBuffer::view(batch, static_cast<int32_t>(n));
  PeripheralIO* dev = device;
  int slot = task_slot;
  intptr_t generation = slot >= 0 ? pjld_slots[slot].generation : 0;
  int sent = dev->write(handle, &buffer, 0);
  dev->close(handle);
  if (slot >= 0 && !parser_of(slot, generation)) return 0;
  if (!sent || !device) {
    requests = requests_copy;
    return 0;
  }
  if (batch_job_status >= 0) job_status_on = batch_job_status == 1;
  return requests.count() == 0 ? 1 : 0;
}

namespace {

// Flush until everything went out; false when the parser went away.
bool flush_all(intptr_t slot, intptr_t generation) {
  for (;;) {
    PJL_Parser* p = parser_of(slot, generation);
    if (!p || !p->device) return false;
    if (p->flush_requests()) return true;
    task_wait(0, kRetryTicks);
  }
}

}  // namespace

void PJL_Parser::send_later() {
  if (!own_task || task_slot < 0 || pjld_slots[task_slot].sending) return;
  start_sending(task_slot, pjl_send_task);
}

void pjl_send_task(intptr_t slot, intptr_t generation) {
  flush_all(slot, generation);
  end_sending(slot, generation);
}

void pjld_task(intptr_t slot, intptr_t generation) {
  if (!flush_all(slot, generation)) end_sending(slot, generation);
  for (;;) {
    PJL_Parser* p = parser_of(slot, generation);
    if (!p || !p->device) end_sending(slot, generation);
    if (p->config_seen) break;
    // Requests queued meanwhile (send_later) go out while the printer
    // has not yet told its configuration.
    if (p->queued()) p->flush_requests();
    task_wait(0, kRetryTicks);
  }
  // Every parser hears the printer's status: a job it reports is canceled
  // there by a status code (where a transport carries the status word, the
  // parser keeps only that).
  PJL_Parser* p = parser_of(slot, generation);
  for (int c : {kPjlUstatusDevice, kPjlUstatusPage, kPjlUstatusJob, kPjlInfoKconfig, kPjlDinquireKassetnum,
                kPjlInquireKtonercapacity}) {
    p->queue_request(c);
  }
  flush_all(slot, generation);
  end_sending(slot, generation);
}
