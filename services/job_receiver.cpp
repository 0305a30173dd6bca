// The job receiver shared by the print protocols: port wait, read timeout
// and the pumps.
#include "services/job_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "core/params.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"

namespace {

// Moves one connection's data into one job and the printer's answers back.
class Pump {
public:
  Pump(ConnectionStream* stream, PrintJob* job, int64_t count, const bool* stop = nullptr,
       DataCopy* copy = nullptr)
      : stream_(stream),
        job_(job),
        counted_(count >= 0),
        remaining_(count),
        port_(lp_port_of(job->lp)),
        to_host_((lp_session_flags(port_) & kLpBackChannel) != 0),
        read_limit_(read_limit(*stream)),
        stop_(stop),
        copy_(copy) {
    stream_->extra_wait_events = EV_SOCK_READABLE | EV_JOB_WAKE;
    stream_->read_timeout = read_limit_;
  }

  void run(int* next_byte) {
    while (counted_ ? remaining_ != 0 : job_->state <= JOB_CANCELED) {
      if (stop_ && *stop_) break;
      // A job that ended meanwhile drops its data: the rest of the input
      // is read without waiting for a printer that may hold for hours.
      int ready = job_is_final(job_) ? 1 : port_ready(port_);
      if (ready < 0) {
        job_cancel(job_, kJobReasonNone);
        if (!counted_) break;
        task_poll(EV_JOB_WAKE);  // the cancel's own wake-up: the rest is still read
        continue;
      }
      if (ready > 0) {
        Fed fed = feed(next_byte);
        if (fed == Fed::kStop) break;
        if (fed == Fed::kData) continue;
      } else if (!wait_port()) {
        break;
      }
      if (counted_) held_pass();
      else immediate_pass();
    }
    // A transfer that ended before its count did not bring the whole job.
    if (counted_ && remaining_ > 0) job_abort(job_);
    drain();
  }

private:
  enum class Fed { kData, kBackChannel, kStop };

  // One received buffer into the job.
  Fed feed(int* next_byte) {
    IoBuffer data;
    if (!stream_->peek(&data, 0)) return no_data();
    if (!counted_ || remaining_ < 0 || data.length <= remaining_) {
      stream_->peek(&data, 1);  // the job takes the buffer itself
      stream_->skip(data.length);
    } else {
      // The count ends inside this buffer: the job gets a copy of its part,
      // the byte after it is the caller's, the rest stays in the stream.
      int part = static_cast<int>(remaining_);
      if (next_byte) *next_byte = data.cursor[part];
      IoBuffer copy;
      if (!copy.alloc(part)) {
        job_abort(job_);
        return Fed::kStop;
      }
      memcpy(copy.cursor, data.cursor, static_cast<size_t>(part));
      copy.length = part;
      stream_->skip(part + 1);
      data = copy;
    }
    if (counted_ && remaining_ > 0) remaining_ -= data.length;
    if (copy_) copy_->keep(data.cursor, data.length);
    // The pump to the end of the stream writes the job's last data. A
    // counted transfer is read to its end even after a failed write has
    // ended the job (the job drops the rest), so that the protocol can
    // still answer its sender.
    bool last = !counted_ && stream_->input_ended();
    int ok = last ? job_write_last(job_, &data) : job_write(job_, &data);
    taken_at_ = ticks_now();
    return ok || counted_ ? Fed::kData : Fed::kStop;
  }

  // The wait for data ended without any.
  Fed no_data() {
    if (!stream_->end_of_stream) {
      if (stream_->wait_result & EV_JOB_WAKE) return job_woken();
      woken_ = true;
      return Fed::kBackChannel;
    }
    // A client gone silent, or one whose connection was reset, never ends
    // a job as if it had sent it all: only an orderly close does.
    if (stream_->broken_off()) job_abort(job_);
    return Fed::kStop;
  }

  // The job was canceled, aborted, or its port failed (the device wakes
  // the job's task when it gives up). A counted transfer whose job was
  // canceled or lost its port is read to its end all the same, the job
  // dropping it: its protocol answers the sender after the count, and a
  // connection closed on unread data would be reset instead. An abort (a
  // shutdown ends the jobs in flight so) ends the pump at once.
  Fed job_woken() {
    if (!counted_ || job_->state == JOB_ABORTED) return Fed::kStop;
    if (!job_is_final(job_)) {
      job_abort(job_);  // its port failed under it
      task_poll(EV_JOB_WAKE);  // the abort's own wake-up
    }
    return Fed::kData;
  }

  // The port takes nothing: wait for it or for the printer's answers. A
  // port that has taken nothing for the stall time shows the job as
  // stopped, however often the client's data or the printer's answers end
  // the wait; false ends the pump.
  bool wait_port() {
    int input = kWaitInterest;
    int output = kWaitInterest;
    Ticks idle = ticks_now() - taken_at_;
    // A cancel or abort ends the wait too: the job's end is not put off
    // until the printer or the client stirs.
    int woke = wait_read_write(&input, &output, idle < kJobStallTicks ? kJobStallTicks - idle : kJobStallTicks,
                               EV_JOB_WAKE);
    if (job_is_final(job_)) return true;
    if (ticks_now() - taken_at_ < kJobStallTicks) return true;
    if (!woke && !counted_ && job_->state > JOB_STOPPED) return false;
    job_set_stopped(job_);
    return true;
  }

  // job_rcvtmout when set; without it a stream that has a limit of its own
  // (a web request) keeps it, so a silent client cannot hold the port.
  static int read_limit(const ConnectionStream& stream) {
    Ticks job_limit = job_receive_timeout();
    return job_limit ? static_cast<int>(job_limit) : stream.read_timeout;
  }

  void back_channel_idle() {
    stream_->read_timeout = read_limit_;
    woken_ = false;
  }

  // Come back for the rest of the back channel once the loop turned.
  static void retry_later() {
    task_post(task_self(), EV_SOCK_READABLE);
    task_wait(0, 1);
  }

  // The printer's answers go to the client without waiting; a client that
  // takes none ends the pass.
  void immediate_pass() {
    IoBuffer chunk;
    while (port_read(port_, &chunk)) {
      bool sent = !to_host_ || stream_->write(chunk.cursor, chunk.length, 1) == chunk.length;
      port_read_done(port_, &chunk);
      if (!sent) {
        if (woken_) retry_later();
        return;
      }
    }
    back_channel_idle();
  }

  // Up to kHeldChunks answers go to the client with waiting and are held
  // until the next pass.
  void held_pass() {
    release_held();
    IoBuffer chunk;
    while (held_count_ < kHeldChunks && port_read(port_, &chunk)) {
      if (to_host_) stream_->write(chunk.cursor, chunk.length, 0);
      held_[held_count_++] = chunk;
    }
    if (held_count_ < kHeldChunks) {
      back_channel_idle();
    } else if (to_host_ && woken_) {
      retry_later();
    }
  }

  void release_held() {
    for (int i = 0; i < held_count_; ++i) port_read_done(port_, &held_[i]);
    held_count_ = 0;
  }

  void drain() {
    release_held();
    IoBuffer chunk;
    while (port_read(port_, &chunk)) {
      if (to_host_) stream_->write(chunk.cursor, chunk.length, 1);
      port_read_done(port_, &chunk);
    }
  }

  ConnectionStream* stream_;
  PrintJob* job_;
  bool counted_;
  int64_t remaining_;
  int port_;
  bool to_host_;
  int read_limit_;
  const bool* stop_;  // raised by whoever woke the task to take over
  DataCopy* copy_;
  bool woken_ = false;
  Ticks taken_at_ = ticks_now();  // when the port last took data
  IoBuffer held_[kHeldChunks];
  int held_count_ = 0;
};

}  // namespace

PrintJob* job_receive_take_from(int lp, int protocol, const char* host) {
  PrintJob* job = job_take();
  job_init(job, lp);
  if (job == &job_dummy) return nullptr;
  job->protocol = protocol;
  job_set_host(job, host);
  return job;
}

int32_t job_peer_id(const Socket& client) {
  uint32_t v4;
  return client.peer_ipv4(&v4) ? static_cast<int32_t>(ntohl(v4)) : -1;
}

void job_sender_of(const Socket& client, uint8_t (&out)[kJobSenderSize]) {
  memset(out, 0, sizeof out);
  const sockaddr* a = reinterpret_cast<const sockaddr*>(&client.remote);
  if (a->sa_family == AF_INET6) {
    memcpy(out, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, sizeof out);
  } else if (a->sa_family == AF_INET) {
    out[10] = out[11] = 0xff;  // ::ffff:a.b.c.d, as a dual-stack listener reports IPv4 peers
    memcpy(out + 12, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
  }
}

bool job_sent_by(const PrintJob* job, const Socket& client) {
  static constexpr uint8_t kUnknown[kJobSenderSize] = {};
  uint8_t address[kJobSenderSize];
  job_sender_of(client, address);
  return memcmp(job->sender, kUnknown, sizeof kUnknown) != 0 && memcmp(job->sender, address, sizeof address) == 0;
}

PrintJob* job_receive_take(int lp, int protocol, const Socket& client) {
  PrintJob* job = job_receive_take_from(lp, protocol, sock_ntop(reinterpret_cast<const sockaddr*>(&client.remote), 0));
  if (!job) return nullptr;
  job->peer_id = job_peer_id(client);
  job_sender_of(client, job->sender);
  return job;
}

Ticks job_receive_timeout() { return static_cast<Ticks>(param_values.job_rcvtmout) * kTicksPerSecond; }

namespace {

// A client waiting for its answer sends nothing more, so the liveness
// probe is also the wait for the port: it ends when the port is released.
// A client with data still pending answers the probe at once; then the
// wait is a bounded one for the release. Data already read into the
// client's stream is pending data too: behind it the socket may hold only
// the client's end, which the probe would take for a client gone.
bool client_stays(Socket* client, ClientLeaves leaves, uint32_t* woke) {
  if (leaves == ClientLeaves::kNever) return true;
  // A request whose document is still unread is given up by its sender's
  // close all the same: a large one must not print once nobody waits for
  // it, as a small one read whole would not.
  if (leaves == ClientLeaves::kHungUp && client->peer_hung_up()) return false;
  return client->is_alive(kAliveProbeTicks, EV_PORT_FREED, woke) != 0;
}

}  // namespace

int job_wait_port(PrintJob* job, Socket* client, uint32_t flags, ClientLeaves leaves) {
  // A client that reset its connection gave its job up, whatever of it
  // arrived before: it never prints (it could only end aborted).
  while (!client->peer_closed()) {
    if (job_start(job, flags)) return 1;
    // A shutdown aborted it (it stays on record) or takes no more jobs.
    if (job_is_final(job)) return 0;
    // Listed while it waits: a client asking for its jobs sees it pending.
    job_queue(job, flags);
    uint32_t woke = 0;
    if (job_intake_closed() || !client_stays(client, leaves, &woke)) break;
    if (!woke) task_wait(EV_PORT_FREED, kPortRetryTicks);
  }
  job_withdraw(job);
  return 0;
}

int job_try_port(PrintJob* job, uint32_t flags) {
  if (job_start(job, flags)) return 1;
  job_withdraw(job);
  return 0;
}

bool job_end_completed(PrintJob* job) {
  job_end(job);
  return job->state == JOB_COMPLETED || job_at_printer(job);
}

int job_pump(ConnectionStream* stream, PrintJob* job) {
  Pump(stream, job, -1).run(nullptr);
  return 1;
}

int job_pump_until(ConnectionStream* stream, PrintJob* job, const bool* stop) {
  Pump(stream, job, -1, stop).run(nullptr);
  return 1;
}

int job_pump_count(ConnectionStream* stream, PrintJob* job, int64_t count, int* next_byte, DataCopy* copy) {
  if (next_byte) *next_byte = -1;
  Pump(stream, job, count, nullptr, copy).run(next_byte);
  return 1;
}

void DataCopy::keep(const uint8_t* bytes, int64_t n) {
  int64_t room = size - length;
  if (n > room) n = room;
  if (n <= 0) return;
  memcpy(data + length, bytes, static_cast<size_t>(n));
  length += n;
}
