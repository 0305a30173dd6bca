// The ThinPrint connection task and its job's printer task.
#include "services/thinprint/thinprint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "net/idle_slots.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"
#include "print/bufpool.h"
#include "print/job.h"
#include "print/lp.h"
#include "services/job_receiver.h"
#include "services/thinprint/thinprint_wire.h"

namespace {

constexpr Ticks kCommandTicks = 30 * kTicksPerSecond;  // a client that sends no command
// With no job_rcvtmout a silent server still ends the job after this.
constexpr Ticks kIdleLimitTicks = 300 * kTicksPerSecond;
constexpr Ticks kPoolTicks = 3000;
constexpr Ticks kStartSliceTicks = 100;
constexpr Ticks kQueueSliceTicks = 500;
constexpr Ticks kProgressTicks = 3000;
constexpr Ticks kPrinterSliceTicks = 100;
constexpr int kQueueBlocks = 2;
constexpr int32_t kWritePiece = 16384;
constexpr int kTableOrder = 80;

// One print job, shared by the connection task (which only appends blocks
// and marks its own end) and the printer task (which only takes blocks and
// frees the record once the connection task has finished).
struct ThinPrintJob {
  int connection_task = -1;  // -1 once the connection has ended
  int printer_task = -1;     // set once it copies
  PrintJob* job = nullptr;
  uint8_t started = 0;
  bool input_ended = false;  // the connection queues no more blocks
  bool ended = false;        // the printer task ended the started job
  bool completed = false;    // ... and it printed
  int lp = 0;
  char host[kJobHostSize] = {};
  int32_t peer_id = -1;  // the client's IPv4 address for the history (job_peer_id)
  uint8_t sender[kJobSenderSize] = {};  // its whole address: its sender may cancel it
  IoBuffer queue[kQueueBlocks];
  int read = 0, write = 0, count = 0;
};

bool send_byte(ConnectionStream& stream, uint8_t b) { return stream.write(&b, 1, 1) == 1; }

// Answer a refusal; the job handling ends.
bool refuse(ConnectionStream& stream, uint8_t code) {
  send_byte(stream, code);
  return false;
}

// A block's wait for a pool buffer: the sender hears that it waits; a job
// ended meanwhile (canceled) ends it, since the buffers may be with a
// printer that holds them for hours, and the port gives them back only
// once the job's end drops what it still has.
struct PoolWait {
  ConnectionStream* stream;
  const ThinPrintJob* tp;
};

bool pool_waiting(intptr_t arg, Ticks waited) {
  auto* w = reinterpret_cast<PoolWait*>(arg);
  if (job_is_final(w->tp->job)) return false;
  if (waited % kProgressTicks == 0) send_byte(*w->stream, kTpWaiting);
  return true;
}

void send_printer_list(ConnectionStream& stream, bool wide) {
  TpPrinter printers[kLogicalPrinters];
  int count = 0;
  for (int i = 0; i < kLogicalPrinters; ++i) {
    const LogicalPrinter& lp = param_values.lp[i];
    if (!lp.prt_name || !*lp.prt_name) continue;
    printers[count++] = {i + 1, lp.prt_class ? lp.prt_class : "", lp.prt_name, lp.prt_driver ? lp.prt_driver : ""};
  }
  auto* answer = static_cast<uint8_t*>(malloc(kTpListMax));
  if (!answer) {
    printf("ERROR, mem fault thinprint!\n");
    return;
  }
  answer[0] = kTpProceed;
  size_t n = tp_printer_list(printers, count, wide, answer + 1, kTpListMax - 1);
  if (n) stream.write(answer, static_cast<int>(n + 1), 0);
  free(answer);
}

void send_answer(ConnectionStream& stream, const uint8_t* answer, size_t n) {
  stream.write(answer, static_cast<int>(n), 0);
}

// --- The printer task.

// Take a record and start it on the port until it starts or the connection
// ends: true when started.
bool start_job(ThinPrintJob* tp) {
  for (;;) {
    PrintJob* job = job_receive_take_from(tp->lp, JOB_THINPRINT, tp->host);
    if (job) {
      job->peer_id = tp->peer_id;
      memcpy(job->sender, tp->sender, sizeof job->sender);
      tp->job = job;
      if (job_try_port(job, kLpBackChannel)) return true;
      tp->job = nullptr;
    }
    task_wait(0, kPrinterSliceTicks);
    if (tp->input_ended) return false;
  }
}

// Into the job in pieces: the earlier ones are views, the last carries the
// pool buffer, so the port gives it back once all of it is sent.
void write_block(PrintJob* job, IoBuffer block) {
  int32_t offset = 0;
  while (block.length - offset > kWritePiece) {
    IoBuffer piece = IoBuffer::view(block.cursor + offset, kWritePiece);
    if (!job_write(job, &piece)) {
      block.release();
      return;
    }
    offset += kWritePiece;
  }
  block.cursor += offset;
  block.length -= offset;
  job_write(job, &block);
}

// A cancel wakes this task, the job's owner; the connection task waits on
// its client and hears of it from here. A port's own abort that wakes this
// task between blocks is spent: the next write finds the port's state.
void tell_connection_if_ended(ThinPrintJob* tp, bool* told) {
  if (*told || tp->connection_task == -1 || !job_is_final(tp->job)) return;
  task_post(tp->connection_task, EV_JOB_WAKE);
  *told = true;
}

void copy_blocks(ThinPrintJob* tp) {
  bool told = false;
  for (;;) {
    tell_connection_if_ended(tp, &told);
    if (tp->count == 0) {
      if (tp->input_ended) return;
      task_wait(EV_THINPRINT | EV_JOB_WAKE, kPrinterSliceTicks);
      continue;
    }
    IoBuffer block = tp->queue[tp->read];
    tp->read = (tp->read + 1) % kQueueBlocks;
    --tp->count;
    write_block(tp->job, block);
    if (tp->connection_task != -1) task_post(tp->connection_task, EV_THINPRINT);
  }
}

// The job ends once the port has all of it, and the connection task,
// which waits for that, learns whether it printed.
void thp_printer_task(intptr_t arg, intptr_t) {
  auto* tp = reinterpret_cast<ThinPrintJob*>(arg);
  if (start_job(tp)) {
    tp->started = 1;
    tp->printer_task = task_self();
    if (tp->connection_task != -1) task_post(tp->connection_task, EV_THINPRINT);
    copy_blocks(tp);
    tp->completed = job_end_completed(tp->job);
    tp->ended = true;
    if (tp->connection_task != -1) task_post(tp->connection_task, EV_THINPRINT);
  }
  while (tp->connection_task != -1) task_wait(EV_THINPRINT, kPrinterSliceTicks);
  delete tp;
  task_exit();
}

// --- The connection task's side of a job.

// Up to ticks for the pool's turn: false once the client has gone or its
// slot went to another client. While the client's next bytes are already
// in, its close cannot be watched for; the end of its slot still wakes.
bool await_turn(TcpSocket& client, Ticks ticks) {
  uint8_t next;
  if (client.peek(&next, 1) > 0) {
    task_wait(EV_BUFPOOL_TURN | EV_FD, ticks);
  } else if (!client.is_alive(ticks, EV_BUFPOOL_TURN)) {
    return false;
  }
  return !client.ending;
}

// In line for the shared buffers, the client told every 30 s that it
// waits. Its turn, its close and its slot given up end the wait at once,
// so that a client gone leaves the line to those behind it.
bool reserve_pool(ConnectionStream& stream, TcpSocket& client) {
  Ticks told = ticks_now();
  while (!bufpool_reserve()) {
    Ticks left = kPoolTicks - (ticks_now() - told);
    bool here = left > 0 ? await_turn(client, left) : send_byte(stream, kTpWaiting);
    if (left <= 0) told = ticks_now();
    if (!here) {
      bufpool_leave();
      return false;
    }
  }
  return true;
}

// Wait until the printer task has the port, telling the client it waits;
// from then on the connection keeps its slot.
bool wait_printer(ConnectionStream& stream, TcpSocket& client, const ThinPrintJob* tp) {
  while (!tp->started) {
    task_wait(EV_THINPRINT, kStartSliceTicks);
    if (!tp->started && !send_byte(stream, kTpWaiting)) return false;
  }
  idle_slot_working(client);
  return send_byte(stream, kTpProceed);
}

bool take_attributes(ConnectionStream& stream, ThinPrintJob* tp) {
  uint8_t head[2];
  if (stream.read(head, 2) != 2) return refuse(stream, kTpRefused);
  size_t size = static_cast<size_t>(head[0] | head[1] << 8);
  if (size < kTpAttrMin || size > kTpAttrMax) return refuse(stream, kTpDataError);
  auto* block = static_cast<uint8_t*>(malloc(size));
  if (!block || stream.read(block + 2, static_cast<int>(size - 2)) != static_cast<int>(size - 2)) {
    free(block);
    return refuse(stream, kTpRefused);
  }
  memcpy(block, head, 2);
  TpAttributes a;
  bool ok = tp_parse_attributes(block, size, &a) == TpAttrResult::kOk;
  if (ok) {
    job_set_user(tp->job, a.user);
    job_set_name(tp->job, a.name);
    job_set_host(tp->job, a.host);
  }
  free(block);
  return ok ? send_byte(stream, kTpProceed) : refuse(stream, kTpDataError);
}

bool wait_queue_slot(ConnectionStream& stream, const ThinPrintJob* tp) {
  Ticks waited = 0;
  while (tp->count >= kQueueBlocks) {
    task_wait(EV_THINPRINT, kQueueSliceTicks);
    waited += kQueueSliceTicks;
    if (waited % kProgressTicks == 0 && !send_byte(stream, kTpWaiting)) return false;
  }
  return true;
}

// How a block's reading ended the transfer, or did not.
enum class BlockEnd { kQueued, kClosed, kBroken };

// One data block read, inflated and queued.
BlockEnd receive_block(ConnectionStream& stream, ThinPrintJob* tp) {
  uint8_t header[kTpBlockHeaderSize];
  int got = stream.read(header, sizeof header);
  // The sender closed between blocks: the one end of a job sent whole.
  if (got < 0 && stream.end_of_stream && !stream.broken_off()) return BlockEnd::kClosed;
  if (got != static_cast<int>(sizeof header)) return BlockEnd::kBroken;
  uint32_t n = tp_block_length(header);
  if (n > static_cast<uint32_t>(kTpBlockMax)) return BlockEnd::kBroken;
  PoolWait wait = {&stream, tp};
  auto wait_arg = reinterpret_cast<intptr_t>(&wait);
  IoBuffer packed = bufpool_wait_get(pool_waiting, wait_arg);
  if (!packed.base) return BlockEnd::kBroken;
  if (stream.read(packed.cursor, static_cast<int>(n)) != static_cast<int>(n)) {
    bufpool_put(&packed);
    return BlockEnd::kBroken;
  }
  IoBuffer plain = bufpool_wait_get(pool_waiting, wait_arg);
  if (!plain.base) {
    bufpool_put(&packed);
    return BlockEnd::kBroken;
  }
  int32_t length = tp_inflate(packed.cursor, n, plain.cursor, static_cast<size_t>(plain.capacity));
  bufpool_put(&packed);
  if (length < 0) {
    bufpool_put(&plain);
    send_byte(stream, kTpDataError);
    return BlockEnd::kBroken;
  }
  if (length == 0) {
    bufpool_put(&plain);
  } else {
    plain.length = length;
    tp->queue[tp->write] = plain;
    tp->write = (tp->write + 1) % kQueueBlocks;
    ++tp->count;
    if (tp->printer_task >= 0) task_post(tp->printer_task, EV_THINPRINT);
  }
  send_byte(stream, kTpProceed);
  return BlockEnd::kQueued;
}

// The client's data wakes the reads through the socket; the job's end (a
// cancel passed on by the printer task) ends them at once, not at the read
// timeout, while the client is silent. Only a close between blocks ends
// the job as sent: a reset, a silent sender, a block cut short or refused
// abort it, so it is not listed as printed.
void thinprint_receive(ConnectionStream& stream, ThinPrintJob* tp) {
  Ticks timeout = job_receive_timeout();
  stream.read_timeout = static_cast<int>(timeout ? timeout : kIdleLimitTicks);
  stream.extra_wait_events = EV_JOB_WAKE;
  BlockEnd end = BlockEnd::kQueued;
  while (end == BlockEnd::kQueued && !job_is_final(tp->job))
    end = wait_queue_slot(stream, tp) ? receive_block(stream, tp) : BlockEnd::kBroken;
  if (end == BlockEnd::kBroken) job_abort(tp->job);
  stream.extra_wait_events = 0;
}

// Whether the started job printed: known once the printer task has
// ended it, after the port took its last block.
bool job_printed(ThinPrintJob* tp) {
  if (tp->printer_task >= 0) task_post(tp->printer_task, EV_THINPRINT);
  while (!tp->ended) task_wait(EV_THINPRINT, kPrinterSliceTicks);
  return tp->completed;
}

// A job that did not print (canceled, aborted, its printer failed before
// it had all of it) resets the connection, so the sender does not take it
// as printed; the connection closes only once the job completed.
ConnectionEnd print_job(ConnectionStream& stream, TcpSocket& client, const TpCommandRecord& command) {
  // Until its job has the buffers and the port the sender only waits and
  // nothing is printed: a host's connections that wait so give their slots
  // up to clients that wait, all but its last, as the raw and LPD ports'
  // do. One ended so is closed before it was told to proceed.
  idle_slot_working(client, false);
  if (!reserve_pool(stream, client)) return ConnectionEnd::kClose;
  auto* tp = new (std::nothrow) ThinPrintJob;
  if (!tp) {
    bufpool_release_all();
    return ConnectionEnd::kClose;
  }
  tp->connection_task = task_self();
  tp->lp = command.lp;
  snprintf(tp->host, sizeof tp->host, "%s", sock_ntop(reinterpret_cast<const sockaddr*>(&client.remote), 0));
  tp->peer_id = job_peer_id(client);
  job_sender_of(client, tp->sender);
  if (task_create(thp_printer_task, kThpPrinterStackUnits, reinterpret_cast<intptr_t>(tp), 0, "Thp-printer") < 0) {
    delete tp;
    bufpool_release_all();
    return ConnectionEnd::kClose;
  }
  // A job refused at its attributes, or whose sender left before its
  // data, is not listed as printed.
  if (wait_printer(stream, client, tp) && (command.command != kTpPrintWithAttributes || take_attributes(stream, tp)))
    thinprint_receive(stream, tp);
  else if (tp->started)
    job_abort(tp->job);
  tp->input_ended = true;
  bool printed = !tp->started || job_printed(tp);
  // From here the printer task owns the record and frees it.
  int printer = tp->printer_task;
  tp->connection_task = -1;
  task_poll(EV_JOB_WAKE);  // a wake-up that came between reads is spent with the job
  if (printer >= 0) task_post(printer, EV_THINPRINT);
  bufpool_release_all();
  return printed ? ConnectionEnd::kClose : ConnectionEnd::kReset;
}

}  // namespace

ConnectionEnd thinprint_connection(ConnectionStream& stream, TcpSocket& client, int) {
  if (!send_byte(stream, kTpGreeting)) return ConnectionEnd::kClose;
  for (;;) {
    uint8_t record[kTpRecordSize];
    // Until its command is in, a connection gives its slot up to a client
    // that waits: silent or trickling ones cannot keep the port.
    idle_slot_working(client, false);
    stream.read_timeout = kCommandTicks;
    if (stream.read(record, sizeof record) != static_cast<int>(sizeof record)) return ConnectionEnd::kClose;
    idle_slot_working(client);
    TpCommandRecord command = tp_parse_command(record);
    uint8_t answer[8];
    switch (command.command) {
      case kTpListPrinters:
      case kTpListPrintersWide:
        send_printer_list(stream, command.command == kTpListPrintersWide);
        return ConnectionEnd::kClose;
      case kTpVersionQuery:
        send_answer(stream, answer, tp_version_answer(answer, sizeof answer));
        return ConnectionEnd::kClose;
      case kTpBandwidth:
        send_answer(stream, answer,
                    tp_bandwidth_answer(param_values.tp_bandwidth ? static_cast<uint32_t>(param_values.tp_bandwidthval) : 0,
                                        answer, sizeof answer));
        return ConnectionEnd::kClose;
      case kTpStartTls:
        // Only a handshake the client may never answer: until a command
        // comes over TLS the connection holds its slot as an idle one.
        idle_slot_working(client, false);
        if (!send_byte(stream, kTpProceed) || !stream.start_tls(1)) return ConnectionEnd::kClose;
        continue;
      case kTpPrint:
      case kTpPrintWithAttributes:
        return print_job(stream, client, command);
      default:
        send_byte(stream, kTpRefused);
        return ConnectionEnd::kClose;
    }
  }
}

namespace {

int thinprint_port(int) { return param_values.tp_port; }
bool thinprint_offered(int) { return param_values.tp_port != 0 && !edition_flags[kEditionBaseline]; }

const ServiceRow kThinPrintServices[] = {
    {.task_name = "thinprint",
     .port = thinprint_port,
     .enabled = thinprint_offered,
     .max_connections = kThinPrintMaxConnections,
     .stack_units = kThinPrintStackUnits,
     .on_connection = thinprint_connection,
     .flags = kServiceYieldsIdle},
};
ServiceTable thinprint_services(kThinPrintServices, kTableOrder);

}  // namespace
