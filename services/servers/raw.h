// Raw TCP print ports: one connection is one job on a logical printer. Also
// the two pumps that move a connection's bytes into a job for every TCP
// print receiver, and the direct path into a kernel print channel node.
#pragma once
#include <cstdint>

#include "core/events.h"
#include "core/kernel.h"

class ConnectionStream;
class Socket;
class TcpSocket;
struct PrintJob;

// Posted by job_cancel and job_abort to the task that holds the job.

constexpr int kRawStackUnits = 2048;
constexpr int kRawMaxConnections = 1;
// While the port is busy the client is probed this long, then the start is
// tried again after the retry wait.
constexpr Ticks kAliveProbeTicks = 100;
constexpr Ticks kPortRetryTicks = 10;
// A port that takes nothing this long shows the job as stopped.
constexpr Ticks kPortStallTicks = 500;
// Back-channel chunks job_pump_count writes and holds per pass.
constexpr int kHeldChunks = 8;

// The raw port of a logical printer (0: none); the service table's rows.
int raw_service_port(int lp);
// Connection task of a raw port: socket, logical printer index 0..7.
void tcpd_task(intptr_t socket, intptr_t lp);

// The printer port of a logical printer.
int lp_printer_port(int lp);
// The job's read timeout in ticks (job_rcvtmout; 0: none).
Ticks job_receive_timeout();
// Start the job on its port, waiting while another job holds it: 1 when
// started; 0 when the client left meanwhile (the record is given back).
int job_wait_port(PrintJob* job, Socket* client, uint32_t flags);

// Copy the stream into the job until the peer closes, the read times out
// (the job is aborted), the job is canceled or the port fails. Returns 1.
int job_pump(ConnectionStream* stream, PrintJob* job);
// Copy exactly count bytes into the job (a negative count: until the
// stream ends). The byte after them, when it has arrived with them, is
// taken from the stream and stored through next_byte (else -1 is stored);
// later bytes stay in the stream. Returns 1.
int job_pump_count(ConnectionStream* stream, PrintJob* job, int64_t count, int* next_byte);

// What raw_splice records of the client of a kernel print channel; the
// kernel channel port clears `open` when it closes the channel.
struct ChannelClient {
  int open;
  uint32_t ipv4;  // network order
  uint16_t port;  // host order
  uint32_t last_transfer;  // low 32 bits of the tick
};
constexpr int kChannelClients = 8;  // the print channel's and one per channel index
ChannelClient* channel_client(int index);

// Copy the client's bytes straight into a kernel channel node; with
// bidirectional also the channel's answers back to the client.
void raw_splice(TcpSocket* client, Socket* channel, PrintJob* job, int bidirectional);
