// What every receiver of print jobs over a connection shares (raw ports,
// LPD, and the later protocols): the wait for a busy printer port, the read
// timeout of job data, and the two pumps that move a connection's bytes into
// a job while the printer's answers go back to the client.
#pragma once
#include <cstdint>

#include "core/events.h"
#include "core/kernel.h"
#include "print/job.h"

class ConnectionStream;
class Socket;
struct PrintJob;

// While the port is busy the client is probed this long, then the start is
// tried again after the retry wait.
constexpr Ticks kAliveProbeTicks = 100;
constexpr Ticks kPortRetryTicks = 10;
// Back-channel chunks job_pump_count writes and holds per pass.
constexpr int kHeldChunks = 8;

// A fresh job record for a connection to logical printer lp, sent by the
// client's address: null when no record is free.
PrintJob* job_receive_take(int lp, int protocol, const Socket& client);
// The same for a sender known by name (a mail's host part).
PrintJob* job_receive_take_from(int lp, int protocol, const char* host);
// The sender's own identification kept with its job: its IPv4 address (as
// such or mapped into IPv6), -1 for any other sender. Unlike the host text,
// which a protocol may take from the client's words (LPD's H line), it is
// the address the connection came from.
int32_t job_peer_id(const Socket& client);
// The client's whole address as a job keeps it (PrintJob::sender).
void job_sender_of(const Socket& client, uint8_t (&out)[kJobSenderSize]);
// Whether the job came from the client's address (IPv4 and IPv6 alike).
bool job_sent_by(const PrintJob* job, const Socket& client);
// The job's read timeout in ticks (job_rcvtmout; 0: none).
Ticks job_receive_timeout();
// What tells, while a job waits for its port, that its client left (one
// that reset its connection has, whatever the kind).
enum class ClientLeaves {
  kNothingUnread,  // it closed or reset with nothing of it left unread
  kHungUp,         // it closed or reset, even before all it sent was read:
                   // it was waiting for an answer (a request)
  kNever,          // its close ends its data: its first data waits in its
                   // stream already, and the rest may follow before the close
};
// Start the job on its port, waiting while another job holds it: 1 when
// started; 0 when the client left before or a shutdown takes no more
// jobs (the record is given back), or a shutdown aborted the job.
int job_wait_port(PrintJob* job, Socket* client, uint32_t flags, ClientLeaves leaves = ClientLeaves::kNothingUnread);
// Start the job when its port is free now: 1; else 0 with the record
// given back (a receiver without a waiting client tries again later).
int job_try_port(PrintJob* job, uint32_t flags);

// End the job: true when it completed, or its printer has it whole and
// is yet to tell its end (the sender cannot wait for that); false when it
// was canceled or aborted, which its sender is to hear.
bool job_end_completed(PrintJob* job);

// Copy the stream into the job until the peer closes, the read times out
// (job_rcvtmout, or the stream's own limit when that is 0) or the
// connection is reset (either aborts the job), the job is canceled or the
// port fails. The caller writes
// nothing more to the job: the data that came with the peer's end is the
// job's last. Returns 1.
int job_pump(ConnectionStream* stream, PrintJob* job);
// The same, and the pump also ends, the job going on, once *stop is true
// at its next turn; whoever raises it wakes the task with EV_SOCK_READABLE
// (an FTP server that hears from its client on the control connection).
int job_pump_until(ConnectionStream* stream, PrintJob* job, const bool* stop);
// Where a pump also keeps the bytes it moves into its job, as far as they
// fit: a receiver that is to send them again.
struct DataCopy {
  uint8_t* data = nullptr;
  int64_t size = 0;    // room
  int64_t length = 0;  // bytes kept
  void keep(const uint8_t* bytes, int64_t n);
};

// Copy exactly count bytes into the job (a negative count: until the
// stream ends), and into copy when one is given. The byte after them, when it has arrived with them, is
// taken from the stream and stored through next_byte (else -1 is stored);
// later bytes stay in the stream. A stream that ends before the count
// aborts the job: it never completes without all its data. A job that
// ends before the count (canceled, its port gone, a write failed) drops
// the rest, which is still read to the count. Returns 1.
int job_pump_count(ConnectionStream* stream, PrintJob* job, int64_t count, int* next_byte,
                   DataCopy* copy = nullptr);
