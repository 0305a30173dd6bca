// Lookup of the built-in files by name.
#include "web/builtin_files.h"

#include <cstring>

// Looks a name up by a linear, case-sensitive scan and serves the bytes as text.
const BuiltinFile* builtin_file(const char* name) {
  for (const BuiltinFile* f = builtin_files; f->name; ++f) {
    if (strcmp(f->name, name) == 0) return f;
  }
  return nullptr;
}

const char* builtin_text(const char* name) {
  const BuiltinFile* f = builtin_file(name);
  // The cast needs no copy because a NUL follows the data.
  return f ? reinterpret_cast<const char*>(f->data) : "";
}
