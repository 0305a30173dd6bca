// Raw print ports: a connection becomes a job, the pumps, the back channel,
// the read timeout, a client leaving while its job waits, the direct path.
#include <cstring>

#include "net/stream.h"
#include "services/job_receiver.h"
#include "services/servers/raw.h"
#include "services/service_fixture.h"
#include "print/ports/port_stack.h"

namespace {

class RawTest : public ServiceTest {
protected:
  int start_raw() { return start(tcpd_connection, 0, "tcpd"); }
};

TEST_F(RawTest, ConnectionPrintsOneCompletedJobWithSenderAddress) {
  int client = start_raw();
  send_text(client, "first part ");
  settle();
  send_text(client, "and the rest");
  finish(client);
  settle();
  EXPECT_EQ(port->printed, "first part and the rest");
  auto jobs = started_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->state, JOB_COMPLETED);
  EXPECT_EQ(jobs[0]->protocol, JOB_RAW);
  EXPECT_STREQ(jobs[0]->host, "127.0.0.1");
  EXPECT_EQ(jobs[0]->bytes, 23u);
}

TEST_F(RawTest, PrinterAnswersReachTheClient) {
  int client = start_raw();
  send_text(client, "@PJL INFO STATUS\r\n");
  settle();
  port->inject("CODE=10001\r\n");
  settle();
  EXPECT_EQ(received(client), "CODE=10001\r\n");
  finish(client);
  settle();
}

TEST_F(RawTest, ReadTimeoutAbortsAnIdleConnection) {
  param_values.job_rcvtmout = 10;
  int client = start_raw();
  send_text(client, "x");
  settle();
  pass(9 * kTicksPerSecond);
  ASSERT_EQ(started_jobs().size(), 1u);
  EXPECT_EQ(started_jobs()[0]->state, JOB_PROCESSING);
  pass(2 * kTicksPerSecond);
  EXPECT_EQ(started_jobs()[0]->state, JOB_ABORTED);
  EXPECT_LT(task_find("tcpd"), 0);
}

TEST_F(RawTest, WithoutTimeoutASilentClientKeepsItsConnection) {
  int client = start_raw();
  pass(30 * kTicksPerSecond);
  EXPECT_GE(task_find("tcpd"), 0);
  send_text(client, "x");
  finish(client);
  settle();
  ASSERT_EQ(started_jobs().size(), 1u);
  EXPECT_EQ(started_jobs()[0]->state, JOB_COMPLETED);
}

// A port check: connected and closed, no byte sent, no job.
TEST_F(RawTest, AClientClosingWithoutAByteLeavesNoJob) {
  int client = start_raw();
  pass(50);
  finish(client);
  settle();
  EXPECT_LT(task_find("tcpd"), 0);
  EXPECT_TRUE(started_jobs().empty());
}

// Silent, it holds no job record; its end then finds the port busy.
TEST_F(RawTest, SilentClientLeavingWhileThePortIsBusyLeavesNoJob) {
  int holder = hold_port(0);
  int client = start_raw();
  pass(50);
  EXPECT_GE(task_find("tcpd"), 0);
  EXPECT_TRUE(jobs_from(JOB_ALLOCATED).empty());
  finish(client);
  pass(200);
  EXPECT_LT(task_find("tcpd"), 0);
  EXPECT_TRUE(jobs_from(JOB_ALLOCATED).empty());
  release_port(holder);
}

TEST_F(RawTest, WaitingClientPrintsOnceThePortIsFree) {
  int holder = hold_port(0);
  int client = start_raw();
  send_text(client, "queued");
  finish(client);
  pass(150);
  EXPECT_EQ(port->printed, "");
  release_port(holder);
  pass(20);
  EXPECT_EQ(port->printed, "queued");
}

// job_pump_count run in a task over a stream of the given bytes.
struct CountCase {
  std::string sent;
  int64_t count;
  std::string printed;
  int next;
  std::string left;  // what stays readable in the stream
  int32_t state;     // the job's end: a stream that ends before the count aborts it
};

class PumpCountTest : public RawTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(PumpCountTest, CopiesTheCountAndHandsBackTheNextByte) {
  const CountCase& c = GetParam();
  TcpSocket* server = nullptr;
  int client = connect_pair(&server);
  send_text(client, c.sent);
  finish(client);
  int next = -2;
  std::string left;
  PrintJob* job = nullptr;
  spawn([&] {
    job = job_take();
    job_init(job, 0);
    ASSERT_EQ(job_start(job, 0), 1);
    ConnectionStream stream;
    stream.attach(server, nullptr);
    job_pump_count(&stream, job, c.count, &next);
    stream.extra_wait_events = 0;
    for (int ch; (ch = stream.get_char()) >= 0;) left.push_back(static_cast<char>(ch));
    job_end(job);
    stream.close();
  });
  settle();
  EXPECT_EQ(port->printed, c.printed);
  EXPECT_EQ(next, c.next);
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(job->state, c.state);
}

INSTANTIATE_TEST_SUITE_P(Counts, PumpCountTest,
                         ::testing::Values(CountCase{"ABCDEFG", 5, "ABCDE", 'F', "G", JOB_COMPLETED},
                                           CountCase{"ABCDE", 5, "ABCDE", -1, "", JOB_COMPLETED},
                                           CountCase{"ABC", 5, "ABC", -1, "", JOB_ABORTED},
                                           CountCase{"ABCDEFG", -1, "ABCDEFG", -1, "", JOB_COMPLETED}));

// A counted job whose printer holds and whose client has sent what it has
// ends as soon as it is aborted (a shutdown), not when the printer or the
// client stirs again.
TEST_F(RawTest, AnAbortEndsACountedJobWaitingForAHoldingPrinter) {
  TcpSocket* server = nullptr;
  int client = connect_pair(&server);
  send_text(client, "AB");
  port->ready_answer = 0;
  PrintJob* job = nullptr;
  bool ended = false;
  spawn([&] {
    job = job_take();
    job_init(job, 0);
    ASSERT_EQ(job_start(job, 0), 1);
    ConnectionStream stream;
    stream.attach(server, nullptr);
    job_pump_count(&stream, job, 100, nullptr);
    job_end(job);
    ended = true;
    stream.reset();  // as the raw port ends an aborted job
  });
  pass(kJobStallTicks / 2);
  ASSERT_FALSE(ended);
  job_abort(job);
  settle();
  EXPECT_TRUE(ended);
  EXPECT_EQ(job->state, JOB_ABORTED);
  port->ready_answer = 1;
  finish(client);
}

// Without job_rcvtmout a stream's own limit (a web request's) still ends a
// counted job whose client went silent, so the port is not held forever.
TEST_F(RawTest, StreamLimitEndsACountedJobWithoutJobTimeout) {
  TcpSocket* server = nullptr;
  int client = connect_pair(&server);
  send_text(client, "AB");
  PrintJob* job = nullptr;
  spawn([&] {
    job = job_take();
    job_init(job, 0);
    ASSERT_EQ(job_start(job, 0), 1);
    ConnectionStream stream;
    stream.attach(server, nullptr);
    stream.read_timeout = 5 * kTicksPerSecond;
    job_pump_count(&stream, job, 100, nullptr);
    job_end(job);
    stream.close();
  });
  pass(4 * kTicksPerSecond);
  EXPECT_EQ(job->state, JOB_PROCESSING);
  pass(2 * kTicksPerSecond);
  EXPECT_EQ(port->printed, "AB");
  EXPECT_EQ(job->state, JOB_ABORTED);
  finish(client);
}

// A port whose print channel is a kernel node: here a pipe or a socket.
class SplicePort : public TestPort {
public:
  int can_splice() override { return 1; }
  int control(int handle, int item, intptr_t argument) override {
    if (item == kCtlSocket) {
      *reinterpret_cast<Socket**>(argument) = channel;
      return 0;
    }
    return TestPort::control(handle, item, argument);
  }
  Socket* channel = nullptr;
};

class SpliceTest : public RawTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SpliceTest, DirectPathCopiesTheClientIntoTheNode) {
  bool pipe_node = GetParam();  // sendfile works into a pipe, not into a socket
  int ends[2];
  if (pipe_node) ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  else ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  auto* splice_port = new SplicePort;
  splice_port->attach(nullptr);
  auto* channel = new Socket;
  channel->fd = pipe_node ? ends[1] : ends[0];
  socket_manager.link(channel);
  splice_port->channel = channel;
  port_dev[0] = port_top[0] = splice_port;
  param_values.pp[0].port_mode = 1;
  int client = start_raw();
  // The first part is read before the job starts, the rest goes the direct way.
  send_text(client, "straight ");
  settle();
  send_text(client, "to the node");
  settle();
  finish(client);
  pass(5);
  int node = pipe_node ? ends[0] : ends[1];
  EXPECT_EQ(received(node), "straight to the node");
  ASSERT_EQ(started_jobs().size(), 1u);
  EXPECT_EQ(started_jobs()[0]->state, JOB_COMPLETED);
  EXPECT_EQ(started_jobs()[0]->bytes, 20u);
  EXPECT_EQ(kernel_channel(kKernelPrintChannel)->ipv4, htonl(INADDR_LOOPBACK));
  port_dev[0] = port_top[0] = port;
  socket_free(channel);
  close(node);
  splice_port->detach();
  PeripheralIO::destroy(splice_port);
}

INSTANTIATE_TEST_SUITE_P(Nodes, SpliceTest, ::testing::Bool());

}  // namespace
