// What the daemon was started with: the command line's options and the
// counter files of starts and crashes.
#pragma once
#include <cstdio>

constexpr const char* kLifeFile = "/etc/life";
constexpr const char* kCrashFile = "/etc/crash";
constexpr const char* kAliveFile = "/tmp/alive";
constexpr const char* kWarmStartFile = "/var/warmstart";

// Options of the command line.
struct StartOptions {
  const char* wired_interface = "eth0";
  const char* wlan_interface = "wlan0";
  const char* initial_address = nullptr;  // -I
  int http_port = 1080;                   // -p: only shown in the usage text
  int https_port = 443;                   // -P
  FILE* log = nullptr;                    // -o
};
extern StartOptions start_options;

// 1 and the number when the file has at least one byte, else 0 (out = 0).
int read_counter(const char* path, int* out);
// Write "%d" into the file (created 0644, not truncated): 1, or 0.
int write_counter(const char* path, int n);
// 1 when the file exists; a group- or world-accessible one is made 0600.
int cert_file_present(const char* path);
