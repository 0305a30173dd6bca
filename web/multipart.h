// Finding a part of a multipart/form-data body held whole in memory (the
// certificate uploads): by its name, its data up to the next boundary.
#pragma once
#include <cstddef>

struct MultipartPart {
  const char* data;
  size_t length;
};

// The part named exactly `name` in body (boundary as the session keeps it,
// "--" included): 1 and its data, else 0. Never reads past body + length.
int multipart_find(const char* body, size_t length, const char* boundary, const char* name, MultipartPart* part);
