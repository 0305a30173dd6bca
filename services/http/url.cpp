// url_split: "scheme://host:port/path", or a bare "host/path" or "/path"
// (scheme http:). A port that is not a port makes the URL unusable.
#include "services/http/url.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHttpPort = 80;
constexpr int kFtpPort = 21;

// The decimal port after a ':'; -1 when malformed or out of range.
int parse_port(const char* text) {
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 && value <= 65535 ? static_cast<int>(value) : -1;
}

int default_port(const char* scheme) {
  if (strcmp(scheme, "http:") == 0) return kHttpPort;
  if (strcmp(scheme, "ftp:") == 0) return kFtpPort;
  return 0;
}

}  // namespace

int url_split(UrlParts* parts, const char* text) {
  *parts = UrlParts{};
  parts->source = text;
  strncpy(parts->copy, text, kUrlCopySize - 1);
  parts->length = static_cast<int>(strlen(parts->copy));
  char* host = parts->copy;
  char* slashes = strstr(parts->copy, "//");
  if (slashes) {
    *slashes = '\0';
    parts->scheme = slashes == parts->copy ? "http:" : parts->copy;
    host = slashes + 2;
  } else {
    parts->scheme = "http:";
  }
  parts->host = host;
  char* path = strchr(host, '/');
  if (path) {
    *path++ = '\0';
    parts->path = path;
    const char* last = strrchr(path, '/');
    parts->last = last ? last + 1 : path;
  }
  char* colon = strchr(host, ':');
  if (colon) {
    *colon = '\0';
    parts->port = parse_port(colon + 1);
  }
  if (!colon) parts->port = default_port(parts->scheme);
  if (parts->port > 0) return 1;
  const char* source = parts->source;
  *parts = UrlParts{};
  parts->source = source;
  return 0;
}
