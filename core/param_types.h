// The row types as data: for each type code its live storage, the longest
// text it exports, and its conversions from and to text. Shared by the
// units of the parameter table and store; not for others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/param_internal.h"
#include "core/params.h"

// Room for any value text a row writes (a signature doubles its escapes).
constexpr size_t kParamValueTextSize = 2 * kParamTextMax + 1;

struct ParamTypeInfo {
  uint32_t code;
  size_t size;             // bytes of live storage
  size_t text_max;         // longest value text; 0: the row's own maximum length
  bool length_in_range;    // the text's length must lie within the row's min..max
  // Text into the storage at value: 0, or -1 when not a valid value.
  int (*parse)(const ParamRow& row, void* value, const char* text);
  // The value as the export writes it into out (kParamValueTextSize bytes).
  void (*format)(const ParamRow& row, const void* value, char* out);
};

int param_parse_text(const ParamRow& row, void* value, const char* text);
int param_parse_port(const ParamRow& row, void* value, const char* text);
int param_parse_switch(const ParamRow& row, void* value, const char* text);
int param_parse_number(const ParamRow& row, void* value, const char* text);
int param_parse_mode(const ParamRow& row, void* value, const char* text);
int param_parse_hex(const ParamRow& row, void* value, const char* text);
int param_parse_ipv4(const ParamRow& row, void* value, const char* text);
int param_parse_signed(const ParamRow& row, void* value, const char* text);
void param_format_text(const ParamRow& row, const void* value, char* out);
void param_format_port(const ParamRow& row, const void* value, char* out);
void param_format_switch(const ParamRow& row, const void* value, char* out);
void param_format_number(const ParamRow& row, const void* value, char* out);
void param_format_mode(const ParamRow& row, const void* value, char* out);
void param_format_hex(const ParamRow& row, const void* value, char* out);
void param_format_ipv4(const ParamRow& row, const void* value, char* out);
void param_format_signed(const ParamRow& row, const void* value, char* out);

inline constexpr ParamTypeInfo kParamTypes[] = {
    {PT_TEXT, sizeof(const char*), 0, true, param_parse_text, param_format_text},
    {PT_PORT, sizeof(uint8_t), 1, true, param_parse_port, param_format_port},
    {PT_SWITCH, sizeof(uint8_t), 3, true, param_parse_switch, param_format_switch},
    {PT_NUMBER, sizeof(uint16_t), 5, false, param_parse_number, param_format_number},
    {PT_MODE, sizeof(uint8_t), 10, true, param_parse_mode, param_format_mode},
    {PT_HEX, sizeof(uint32_t), 8, false, param_parse_hex, param_format_hex},
    {PT_IPV4, sizeof(Ipv4Addr), 15, true, param_parse_ipv4, param_format_ipv4},
    {PT_SIGNED, sizeof(int32_t), 11, false, param_parse_signed, param_format_signed},
};

// The table row of a code; -1 for section lines and unknown codes. An index,
// not a pointer, so that build-time checks can use it under every compiler
// option.
constexpr int param_type_index(uint32_t code) {
  for (int i = 0; i < static_cast<int>(sizeof kParamTypes / sizeof kParamTypes[0]); ++i)
    if (kParamTypes[i].code == code) return i;
  return -1;
}

// The type of a code, or null.
inline const ParamTypeInfo* param_type_info(uint32_t code) {
  int i = param_type_index(code);
  return i < 0 ? nullptr : &kParamTypes[i];
}

// What a type without a row in the table exports.
constexpr const char* kParamUnknownTypeText = "__TBD__";

// The longest value text of a row.
constexpr size_t param_text_max(uint32_t code, uint32_t flags, ParamQuirk quirk, int64_t max) {
  int i = param_type_index(code);
  if (i < 0) return std::char_traits<char>::length(kParamUnknownTypeText);
  if (kParamTypes[i].text_max) return kParamTypes[i].text_max;
  if (flags & PF_SECRET) return std::char_traits<char>::length(kParamSecretMask);
  return (quirk == ParamQuirk::SIGNATURE ? 2 : 1) * static_cast<size_t>(max);
}

// Bytes of a type's live storage (0 for a section line).
constexpr size_t param_value_size_of(uint32_t code) {
  int i = param_type_index(code);
  return i < 0 ? 0 : kParamTypes[i].size;
}
inline size_t param_value_size(const ParamRow* row) { return param_value_size_of(row->type); }
