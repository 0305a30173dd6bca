// The files the web server carries inside the program: images, the icon,
// style sheets, scripts and licence texts. They live as real files under
// web/files/ and are turned into byte arrays when the daemon is built.
#pragma once
#include <cstddef>

struct BuiltinFile {
  const char* name;           // file name under web/files/
  const unsigned char* data;  // size bytes, then a NUL
  size_t size;
};

// Ends with a row whose name is null.
extern const BuiltinFile builtin_files[];

// The file of this name, or null.
const BuiltinFile* builtin_file(const char* name);
// The file's bytes as a C string ("" for an unknown name).
const char* builtin_text(const char* name);
