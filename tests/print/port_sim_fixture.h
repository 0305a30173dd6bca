// Port classes against the printer simulator: a kernel with a fake clock,
// the simulator in the device root, the job table, and what receivers and
// the port daemon do with a job's data.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/socket.h"
#include "print/print_fixture.h"
#include "printersim_fixture.h"

// The port under test; port 0 holds the fixture's test port.
constexpr int kSimPort = 1;

inline IoBuffer data_buffer(const std::string& bytes) {
  IoBuffer b;
  b.alloc(static_cast<int32_t>(bytes.size()));
  memcpy(b.cursor, bytes.data(), bytes.size());
  b.length = static_cast<int32_t>(bytes.size());
  return b;
}

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A job's data cut into buffers of the given sizes (repeating).
inline std::vector<std::string> chunks_of(const std::string& data, const std::vector<size_t>& sizes) {
  std::vector<std::string> out;
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    out.push_back(data.substr(at, n));
    at += n;
  }
  return out;
}

// What the port daemon does with a job's data: open, write each buffer,
// close (which waits until the printer has taken everything).
struct PortWriter {
  std::vector<std::string> chunks;
  int written = 0;
  bool done = false;
};

inline void write_through(PeripheralIO* port, PortWriter* w) {
  int handle = port->open(kOpenWrite, kServiceDefault);
  for (const std::string& c : w->chunks) {
    if (handle <= 0) break;
    IoBuffer b = data_buffer(c);
    if (!port->write(handle, &b, 0)) {
      b.release();
      break;
    }
    ++w->written;
  }
  port->close(handle);
  w->done = true;
}

// A receiver's job through the job table on logical printer 0.
struct JobRun {
  std::vector<std::string> chunks;
  PrintJob* job = nullptr;
  int32_t state = 0;
  bool done = false;
};

inline void print_job(JobRun* r) {
  r->job = job_take();
  job_init(r->job, 0);
  for (int tries = 0; !job_start(r->job, 0) && tries < 100; ++tries) task_wait(0, 10);
  for (const std::string& c : r->chunks) {
    IoBuffer b = data_buffer(c);
    job_write(r->job, &b);
  }
  job_end(r->job);
  r->state = r->job->state;
  r->done = true;
}

class PortSimTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    set_ports(kPortCount);
    param_values.lp[0].prt_port = kSimPort;
  }
  void TearDown() override {
    PrintTest::TearDown();  // the job list is closed while the device root is there
    sim.stop();
  }
  // Start the simulator with these devices, with the job list in its root.
  bool start_sim(const std::vector<std::string>& devices) {
    if (!sim.start(devices)) return false;
    std::filesystem::create_directories(sim.root + "/var");
    job_list_load();
    return true;
  }
  // The main loop's share: the wait that wakes the ports (not blocking),
  // port polls and ready tasks, until done() holds (false after a generous
  // real-time limit). With advance the fake clock moves a tick each turn.
  bool pump(const std::function<bool()>& done, bool advance = false) {
    for (int i = 0; i < 40000; ++i) {
      socket_manager.poll();
      port_poll_all();
      run();
      if (done()) return true;
      if (advance) ticks_advance_fake(1);
      usleep(250);
    }
    return false;
  }
  // A number from the simulator's info answer for a printer.
  long info(const std::string& printer, const std::string& key) {
    std::string answer = sim.ctl("info " + printer);
    size_t at = answer.find(key + "=");
    return at == std::string::npos ? -1 : atol(answer.c_str() + at + key.size() + 1);
  }

  PrinterSimRoot sim;
};
