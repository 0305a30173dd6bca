// url_split on any text: the parts always lie within the copy, a usable
// URL has a port.
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  UrlParts u;
  int ok = url_split(&u, text.c_str());
  if (u.length < 0 || u.length >= kUrlCopySize) abort();
  if (ok && (u.port <= 0 || u.port > 65535 || !u.host || !u.scheme)) abort();
  for (const char* p : {u.host, u.path, u.last})
    if (p && (p < u.copy || p > u.copy + kUrlCopySize)) abort();
  return 0;
}
