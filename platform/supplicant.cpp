// Which supplicant program runs.
#include "platform/supplicant.h"

#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"

// Takes the program under a simulated root only when its path maps and is executable; otherwise
// copies the system path.
const char* supplicant_program(char* buf, size_t size) {
  if (platform_root()[0] && platform_path(kSupplicantSystemProgram, buf, size) && access(buf, X_OK) == 0) {
    return buf;
  }
  snprintf(buf, size, "%s", kSupplicantSystemProgram);
  return buf;
}
