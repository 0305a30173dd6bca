// Reading a form query: name=value pairs joined by '&', values URL-encoded.
// Both routines work in place and never read past the text's end.
#pragma once
#include <cstddef>

// '+' becomes a blank, '%' and two hexadecimal digits one byte; a '%' not
// followed by two hexadecimal digits stays as it is. Returns the new length.
size_t url_decode(char* text);

// Splits off the first pair of query (cut at its '&', the value decoded):
// name and value point into query; a pair without '=' has the empty value.
// Returns the characters consumed including the '&', 0 at the end.
size_t form_next_pair(char* query, char** name, char** value);

// The number of a page field: outside 0..max it is max.
int form_page_number(const char* value, int max);

// One line of a parameter file: 0 for an empty or comment line, 1 for a
// pair (name and value, blanks around the value removed, point into line),
// -1 for a line without a name or without '=' after it.
int param_line_parse(char* line, char** name, char** value);
