// Splitting a URL (or a request target) into scheme, host, port and path.
#pragma once

constexpr int kUrlCopySize = 256;  // at most 255 characters are kept

struct UrlParts {
  const char* source = nullptr;
  char copy[kUrlCopySize] = {};
  int length = 0;
  // Point into copy (the separators are overwritten); null when absent.
  const char* scheme = nullptr;  // "http:" without "//"
  const char* host = nullptr;
  int port = 0;
  const char* path = nullptr;  // without the leading '/'
  const char* last = nullptr;  // the text after the last '/'
};

// 1 when the URL is usable (scheme http: or ftp:, or an explicit port);
// 0 clears every field.
int url_split(UrlParts* parts, const char* text);
