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
TestPort* fuzz_port();

// Kernel steps with the socket poller until no task is ready.
void fuzz_run();
// Step, moving the fake clock on when nothing is ready, until the task has
// ended. A task still alive after a long while of device time is a hang:
// the target aborts so the fuzzer keeps the input.
void fuzz_run_until_gone(int task);
// Run body as a task of the kernel.
int fuzz_spawn(std::function<void()> body, const char* name = "fuzz");

// A socket of the poller's list over one end of a stream socketpair; the
// other end (non-blocking) is returned through peer.
Socket* fuzz_socket_pair(int* peer);
// Everything the peer end has to read now.
void fuzz_drain(int fd);
// One connection of a service through the connection trampoline: the peer
// sends head and then the input, and closes; the task runs to its end, its
// answer is read and the printer's capture cleared.
struct ServiceRow;
void fuzz_serve(const ServiceRow& row, int stack_units, const std::string& head, const uint8_t* data,
                size_t size);

// The input cut at each separator byte (at most max pieces; the last one
// takes the rest).
std::vector<std::string> fuzz_split(const uint8_t* data, size_t size, char separator, size_t max);
