// A temporary directory that stands in for the device's root (through
// PLATFORM_ROOT) for as long as the object lives.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/paths.h"

class TempRoot {
public:
  explicit TempRoot(std::initializer_list<const char*> dirs = {}) {
    char templ[] = "/tmp/devroot.XXXXXX";
    if (mkdtemp(templ)) path_ = templ;
    for (const char* dir : dirs) std::filesystem::create_directories(path_ / dir);
    setenv("PLATFORM_ROOT", path_.c_str(), 1);
    platform_root_reload();
  }
  ~TempRoot() {
    unsetenv("PLATFORM_ROOT");
    platform_root_reload();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The host path of a path on the device ("/etc/params.dat").
  std::string operator/(const std::string& device_path) const { return path_.string() + device_path; }

private:
  std::filesystem::path path_;
};
