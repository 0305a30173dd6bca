// ThinPrint connections served over loopback: a job's record and its port.
#include <zlib.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "print/bufpool.h"
#include "services/service_fixture.h"
#include "services/thinprint/thinprint.h"
#include "services/thinprint/thinprint_wire.h"

namespace {

using JobEvents = std::vector<std::pair<uint32_t, uint32_t>>;
// Job events as pairs of id and state, in order of arrival. It lives outside the fixture because
// the subscribed callback captures nothing and stays subscribed from one test to the next.
JobEvents events;

class ThinPrintTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    bufpool_init(kBufPoolDefaultSize);
    // The static initialiser runs in the first SetUp only; a subscription for each test would
    // record each event several times.
    static bool subscribed = job_event_subscribe([](uint32_t id, uint32_t state) { events.emplace_back(id, state); });
    ASSERT_TRUE(subscribed);
    events.clear();
  }

  // The printer number stands as decimal text at the front, ended by the zero fill; the command
  // follows at its offset, low byte first.
  static std::string record(int lp, uint32_t command) {
    std::string r(kTpRecordSize, '\0');
    std::string number = std::to_string(lp);
    memcpy(&r[0], number.data(), number.size());
    for (int i = 0; i < 4; ++i) r[kTpCommandOffset + i] = static_cast<char>(command >> (8 * i));
    return r;
  }
  static std::string block(const std::string& data) {
    // compressBound gives the largest possible size; compress then sets n to the real one, which
    // trims the string and goes into the header.
    std::string packed(compressBound(data.size()), '\0');
    uLongf n = packed.size();
    compress(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(data.data()), data.size());
    packed.resize(n);
    std::string header(kTpBlockHeaderSize, '\0');
    for (int i = 0; i < 4; ++i) header[kTpBlockLengthOffset + i] = static_cast<char>(n >> (8 * i));
    return header + packed;
  }
};

// The port passes the first check and then does not open: the record
// listed meanwhile is given back as canceled, and the job starts on a
// fresh record once the port opens.
TEST_F(ThinPrintTest, ARecordWhosePortDoesNotOpenIsGivenBack) {
  // Makes a single open fail, so a later attempt can succeed.
  port->refuse_opens = 1;
  int client = start(thinprint_connection, 0, "thinprint");
  send_text(client, record(1, kTpPrint));
  settle();
  ASSERT_EQ(events.size(), 2u);
  uint32_t given_back = events[0].first;
  EXPECT_EQ(events, (JobEvents{{given_back, JOB_PENDING}, {given_back, JOB_CANCELED}}));

  // Lets time pass for another attempt at the port before any data arrives.
  pass(2 * kTicksPerSecond);
  send_text(client, block("page one"));
  settle();
  finish(client);
  settle();
  EXPECT_EQ(port->printed, "page one");
  ASSERT_EQ(events.size(), 5u);
  uint32_t printed = events[2].first;
  EXPECT_NE(printed, given_back);
  // The first two events belong to the record given back; the remaining three must all carry the
  // new id.
  EXPECT_EQ(JobEvents(events.begin() + 2, events.end()),
            (JobEvents{{printed, JOB_PENDING}, {printed, JOB_PROCESSING}, {printed, JOB_COMPLETED}}));
  for (PrintJob* job : started_jobs()) EXPECT_NE(job->state, JOB_PENDING) << job->id;
}

}  // namespace
