// What the fuzz targets share: a device root of their own, a USB print
// server at its factory settings with a scripted printer on port 0, and the
// task kernel stepped by hand on a fake clock, so a target can feed one
// input through a connection task and wait for it to end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_port.h"

class Socket;

// Set everything up once (later calls do nothing); the root lies under
// $TMPDIR (else /tmp) and is removed at exit.
void fuzz_start();
// The host path of a path on the device ("/var/JobList.1").
std::string fuzz_path(const char* device_path);
// Back to the factory settings, stored ones erased: targets whose inputs
// change settings start each input from the same device.
void fuzz_reset_params();
TestPort* fuzz_port();

// Kernel steps with the socket poller until no task is ready.
void fuzz_run();
// Step, moving the fake clock on when nothing is ready, until the task has
// ended; between, when given, runs after each round (a peer's side). A task
// still alive after a long while of device time is a hang: the target
// aborts so the fuzzer keeps the input.
void fuzz_run_until_gone(int task, const std::function<void()>& between = {});
// Run body as a task of the kernel.
int fuzz_spawn(std::function<void()> body, const char* name = "fuzz");

// A socket of the poller's list over one end of a stream socketpair; the
// other end (non-blocking) is returned through peer.
Socket* fuzz_socket_pair(int* peer);
// Everything the peer end has to read now, appended to heard when given.
void fuzz_drain(int fd, std::string* heard = nullptr);
// A TCP socket of the poller's list over one end of a loopback connection
// (127.0.0.1 on both ends), for a service that checks its peer's address;
// the other end (non-blocking) is returned through peer.
Socket* fuzz_tcp_pair(int* peer);

// A non-blocking TCP listener on 127.0.0.1, outside the poller: the far end
// of connections the device opens itself (a mail server, an FTP client's
// data port). Made once per process.
struct FuzzListener {
  int fd = -1;
  int port = 0;
};
FuzzListener fuzz_listen();
// A connection waiting on the listener (non-blocking), or -1.
int fuzz_accept(const FuzzListener& listener);

// The far end of one connection that plays a script: it sends the script
// (as much as the socket takes at each pump), then ends its side unless
// held open, and reads whatever comes, until closed.
class FuzzScriptPeer {
public:
  FuzzScriptPeer() = default;
  FuzzScriptPeer(const FuzzScriptPeer&) = delete;
  FuzzScriptPeer& operator=(const FuzzScriptPeer&) = delete;
  ~FuzzScriptPeer() { close(); }

  void start(int fd, std::string script, bool hold_open = false);
  // What was read is appended to heard when given, else dropped.
  void pump(std::string* heard = nullptr);
  // More to send, behind the script (a peer that answers what it heard).
  void send_more(const std::string& text) { script_ += text; }
  // End the sending side once all is sent (a held-open peer is done).
  void end();
  void close();

private:
  int fd_ = -1;
  std::string script_;
  size_t sent_ = 0;
  bool hold_open_ = false;
  bool ended_ = false;
};

// One connection of a service through the connection trampoline: the peer
// sends head and then the input, and closes; the task runs to its end and
// its answer, read as it comes, is returned; the printer's capture is
// cleared. With hold_open the peer ends its side only once the server has
// done all it can with what came (as a client that waits for each reply):
// a server that stops at its client's end still runs every command.
struct ServiceRow;
std::string fuzz_serve(const ServiceRow& row, int stack_units, const std::string& head, const uint8_t* data,
                       size_t size, bool hold_open = false);

// The input cut at each separator byte (at most max pieces; the last one
// takes the rest).
std::vector<std::string> fuzz_split(const uint8_t* data, size_t size, char separator, size_t max);
