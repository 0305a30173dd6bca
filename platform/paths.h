// Where the platform's files live. On the device every path is what it says;
// on a host the directory named by PLATFORM_ROOT stands in for "/", so the
// daemon can run against a simulated device root.
#pragma once
#include <cstddef>
#include <climits>

// The root prefix ("" for the real device). Read from the environment on
// first use, which may be before main (static initialisers read files).
const char* platform_root();

// Read PLATFORM_ROOT again (tests that make several roots in one process).
void platform_root_reload();

// Map an absolute platform path into buf; returns buf, or null when it does
// not fit.
const char* platform_path(const char* path, char* buf, size_t size);

// Write all length bytes to fd, going on after short writes and signals:
// false on the first failure.
bool write_all(int fd, const void* data, size_t length);

// Create or truncate the platform file at path (mapped through the platform
// root) with the given mode and write text: 1, or 0 (reported).
int write_text_file(const char* path, const char* text, unsigned mode = 0644);

// A mapped path held by value: PlatformPath p("/etc/params.dat"); open(p, ...)
class PlatformPath {
public:
  explicit PlatformPath(const char* path);
  const char* c_str() const { return buf_; }
  operator const char*() const { return buf_; }

private:
  char buf_[PATH_MAX];
};
