// Raw TCP print ports and the direct path into a kernel print channel node.
#include "services/servers/raw.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/params.h"
#include "core/product.h"
#include "net/idle_slots.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "services/job_receiver.h"

namespace {

uint32_t tick_low() { return static_cast<uint32_t>(ticks_now()); }

// Data that the logical printer converts cannot bypass it.
bool session_converts(int port) {
  const PortSession* session = lp_session(port);
  return session && session->processing;
}

bool port_bidirectional(int port) { return param_values.pp[port].port_mode == 0; }

// The first logical printer with a raw port; the only one a baseline
// product serves.
int first_raw_lp() {
  for (int lp = 0; lp < kLogicalPrinters; ++lp)
    if (param_values.lp[lp].tcp_port) return lp;
  return -1;
}

// Write all of data to the channel node, waiting while it is full: for a
// job as long as its printer holds (a cancel ends the wait), for the
// port's own services within the write timeout.
bool channel_write(Socket* channel, const uint8_t* data, int length, bool for_job) {
  while (length > 0) {
    ssize_t n = ::write(channel->fd, data, static_cast<size_t>(length));
    if (n > 0) {
      data += n;
      length -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    socket_manager.set_writefds(channel->fd);
    uint32_t got = task_wait(EV_SOCK_WRITABLE | EV_JOB_WAKE, for_job ? 0 : kWriteTimeout);
    socket_manager.clr_writefds(channel->fd);
    if (!(got & EV_SOCK_WRITABLE)) return false;
  }
  return true;
}

// The same for a job's data: the time the channel keeps it waiting is the
// printer's.
bool channel_write_watched(Socket* channel, const uint8_t* data, int length, PrintJob* job) {
  JobStallWatch watch(job);
  return channel_write(channel, data, length, job != nullptr);
}

// The copy for nodes that the kernel's sendfile refuses: what the client
// sent, through the task. Same results as TcpSocket::sendfile_to.
// Only the wait on the channel is the printer's: a silent client is not.
int copy_plain(TcpSocket* client, Socket* channel, Ticks idle, uint32_t* extra, PrintJob* job) {
  IoBuffer data;
  int n = client->receive(&data, idle, extra);
  if (n > 0 && !channel_write_watched(channel, data.cursor, data.length, job)) n = kSockIoError;
  data.release();
  return n;
}

// sendfile_to waits only on a full channel (it returns at once when the
// client has sent nothing), so all of its time is the printer's.
int send_watched(TcpSocket* client, Socket* channel, Ticks idle, uint32_t* extra, PrintJob* job) {
  JobStallWatch watch(job);
  return client->sendfile_to(channel->fd, idle, extra);
}

// One back-channel answer to the client: false ends the splice.
bool splice_answer(TcpSocket* client, Socket* channel, PrintJob* job, int port, KernelChannel* record) {
  IoBuffer chunk;
  if (job) {
    if (!port_read(port, &chunk)) return true;
  } else {
    int n = channel->read_buffer(&chunk, 0, nullptr);
    if (n < 0) return false;
    if (n == 0) return true;
  }
  if (record) record->last_transfer = tick_low();
  bool sent = client->write(chunk.cursor, chunk.length, 0) == chunk.length;
  if (job) port_read_done(port, &chunk);
  else chunk.release();
  return sent;
}

void record_client(KernelChannel* record, TcpSocket* client) {
  if (!record) return;
  uint32_t ipv4 = 0;
  client->peer_ipv4(&ipv4);
  int port = sock_addr_port(reinterpret_cast<const sockaddr*>(&client->remote));
  record->ipv4 = ipv4;
  record->port = port < 0 ? 0 : ntohs(static_cast<uint16_t>(port));
}

// The channel socket belongs to this task while the splice lasts, so the
// poller wakes it for the channel's answers.
void channel_take_over(Socket* channel, int bidirectional) {
  socket_manager.unlink(channel);
  channel->owner = task_self();
  channel->callback = socket_wake_owner;
  channel->callback_data = channel;
  socket_manager.link(channel);
  if (bidirectional) socket_manager.set_readfds(channel->fd);
  else socket_manager.clr_readfds(channel->fd);
  socket_manager.clr_writefds(channel->fd);
}

// A job that ended early is not drained: its printer may hold for hours.
// A cancel may also come while the drain waits.
bool printer_has_all(PrintJob* job) {
  if (job_is_final(job)) return false;
  return job_data_taken(job) && !job_is_final(job);
}

// What the stream read before the splice goes first: false when the
// channel refused it.
bool splice_buffered(ConnectionStream& stream, Socket* channel, PrintJob* job) {
  if (stream.buffer.length <= 0) return true;
  bool ok = channel_write_watched(channel, stream.buffer.cursor, stream.buffer.length, job);
  if (job) job_account_bytes(job, ok ? stream.buffer.length : 0, ok ? 1 : 0);
  stream.skip(stream.buffer.length);
  return ok;
}

}  // namespace

bool raw_port_offered(int lp) {
  if (param_values.lp[lp].tcp_port == 0) return false;
  return !edition_flags[kEditionBaseline] || lp == first_raw_lp();
}

void raw_splice(ConnectionStream& stream, TcpSocket* client, Socket* channel, PrintJob* job, int bidirectional) {
  KernelChannel* record = kernel_channel(job ? kKernelPrintChannel : channel->port);
  record_client(record, client);
  int port = job ? lp_port_of(job->lp) : -1;
  channel_take_over(channel, bidirectional);
  client->last_activity = ticks_now();
  Ticks idle = job_receive_timeout();
  bool plain = false;
  if (!splice_buffered(stream, channel, job)) {
    socket_manager.unlink(channel);
    return;
  }
  for (;;) {
    const uint32_t awaited = EV_SOCK_READABLE | EV_JOB_WAKE;
    uint32_t extra = awaited;
    // A full channel waits for as long as the printer holds.
    int n = plain ? copy_plain(client, channel, idle, &extra, job) : send_watched(client, channel, idle, &extra, job);
    if (n == kSockIoError && !plain && errno == EINVAL) {
      plain = true;  // this kernel does not send from a socket
      continue;
    }
    if (n < 0) {
      // Only the client's orderly close ends the job whole.
      if (job && n != kSockClosed) job_account_bytes(job, 0, 0);
      break;
    }
    if (n > 0) {
      if (job) job_account_bytes(job, n, 1);
      if (record) record->last_transfer = tick_low();
    }
    if (job && job_is_final(job)) break;  // canceled or aborted meanwhile
    if (bidirectional) {
      bool readable = n == 0 && extra != awaited && (extra & EV_SOCK_READABLE);
      if (!readable) task_yield();
      bool ok = true;
      while (ok && (readable || task_poll(EV_SOCK_READABLE))) {
        readable = false;
        ok = splice_answer(client, channel, job, port, record);
        task_yield();
      }
      if (!ok) break;
    }
    if (port_has_own_services(0) && record && !record->open) break;
  }
  socket_manager.unlink(channel);
}

ConnectionEnd tcpd_connection(ConnectionStream& stream, TcpSocket& client, int lp) {
  // A client that has sent nothing is not printing yet, so it takes no job
  // record and no printer port: a connection left open in silence (a tool
  // checking the port, a sender still rendering its first page) keeps no
  // other job from the printer. Silent for the receive timeout: a reset.
  // Nor does it keep the port's one connection from a client whose job
  // waits: it gives its slot up to it (with no receive timeout, the
  // factory setting, it held the port for good).
  // One that closes without a byte (a tool checking the port) sent no job:
  // nothing goes to the printer or into the history.
  // The first data is read into the stream rather than looked at: the
  // pump or the splice takes it from there.
  stream.read_timeout = static_cast<int>(job_receive_timeout());
  if (stream.peek_char() < 0) {
    return stream.wait_result == kStreamWaitTimeout ? ConnectionEnd::kReset : ConnectionEnd::kClose;
  }
  idle_slot_working(client);
  PrintJob* job = job_receive_take(lp, JOB_RAW, client);
  // No record, or the client left while the port was busy: a reset, nothing else.
  if (!job || !job_wait_port(job, &client, kLpBackChannel, ClientLeaves::kNever)) return ConnectionEnd::kReset;
  int port = lp_port_of(lp);
  Socket* channel = port_socket(port);
  if (channel && port_can_splice(port) && !session_converts(port)) {
    raw_splice(stream, &client, channel, job, port_bidirectional(port) ? 1 : 0);
  } else {
    job_pump(&stream, job);
  }
  // The client learns that the printer has its data before the job's end
  // block goes out, where the printer can tell, and before the history is
  // written. Its close is what a raw client waits for; a job that did not
  // print (canceled, aborted) resets the connection instead, so the client
  // does not report success.
  if (printer_has_all(job)) stream.close();
  job_close_port(job);
  if (!job_end_completed(job)) return ConnectionEnd::kReset;
  stream.close();
  return ConnectionEnd::kClose;
}

namespace {

constexpr int kRawTableOrder = 70;

int raw_port(int lp) { return param_values.lp[lp].tcp_port; }

// One service per logical printer; its handler gets the printer's index.
const ServiceRow kRawServices[] = {
    {.task_name = "tcpd",
     .port = raw_port,
     .instances = kLogicalPrinters,
     .enabled = raw_port_offered,
     .max_connections = kRawMaxConnections,
     .stack_units = kRawStackUnits,
     .on_connection = tcpd_connection,
     .flags = kServiceDataFirst | kServiceYieldsIdle},
};
ServiceTable raw_services(kRawServices, kRawTableOrder);

}  // namespace
