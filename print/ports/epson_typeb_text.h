// Readers of the printer's "@BDC ST" status text, within its length.
#pragma once
#include <cstdint>

// ST (hexadecimal), ER and the two WR numbers (decimal); -1 when missing.
struct EpsonFields {
  int st = -1;
  int er = -1;
  int wr1 = -1;
  int wr2 = -1;
};
EpsonFields epson_fields(const char* text, int length);
// The value behind key, or null.
const char* epson_status_field(const char* text, int length, const char* key);
// The n-th entry of the "IG:" list and its length, or null.
const char* epson_tray_entry(const char* text, int length, int n, int* entry_length);
// The paper source name of tray n, or null.
const char* epson_paper_source(const char* text, int length, int tray);
// The capacity of tray n (second hexadecimal pair x 1000), or -2.
int epson_tray_capacity(const char* text, int length, int tray);
// 1 and the counter when the "CD:" field has one, else 0.
int epson_counter(const char* text, int length, uint32_t* value);
