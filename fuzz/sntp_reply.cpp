// An SNTP reply checked against the request it answers.
#include <sys/time.h>

#include <vector>

#include "services/address/sntp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t request[kSntpPacketSize];
  sntp_build_request(request, timeval{1767225600, 250000});
  std::vector<uint8_t> m(data, data + size);
  SntpTime t;
  sntp_check_reply(m.data(), static_cast<int>(m.size()), request + 40, &t);
  return 0;
}
