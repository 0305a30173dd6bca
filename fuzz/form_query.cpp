// A configuration form's query split into pairs and decoded: every name and
// value lies within the query, decoding never grows a value, and the pairs
// consume the query exactly; a parameter file line gives a non-empty name.
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/form_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  char* query = text.data();
  size_t length = strlen(query);
  size_t total = 0;
  char *name, *value;
  for (size_t n; (n = form_next_pair(query + total, &name, &value)) != 0; total += n) {
    if (total + n > length) abort();
    const char* end = query + total + n;
    if (name < query + total || name > end || value < name || value > end) abort();
    if (strlen(value) > n || strlen(name) > n) abort();
  }
  if (total != length) abort();
  form_page_number(text.c_str(), 148);
  // The same bytes as a line of a parameter file.
  std::string line(reinterpret_cast<const char*>(data), size);
  char *pname, *pvalue;
  if (param_line_parse(line.data(), &pname, &pvalue) == 1 && (!pname[0] || strchr(pname, '=')))
    abort();
  return 0;
}
