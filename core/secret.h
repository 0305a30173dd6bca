// Comparing what a peer gives with a secret (the device password, a
// community): the time taken tells whether the lengths are equal, never
// where the texts first differ.
#pragma once
#include <cstddef>

// The length bytes at given are exactly the secret (null: the empty one).
bool secret_equals(const char* given, size_t length, const char* secret);
