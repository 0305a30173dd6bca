// Shared between the units of the parameter table and store; not for others.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/params.h"

// Longer than any row's value text (the store refuses longer texts early).
constexpr size_t kParamTextMax = 512;

// The name a setting is logged under: a member named by another number
// ("lp9_mode" for "lp1_mode", "nat01_src" for "nat1_src") by its own, so
// the log holds one name per value. False when name names no member.
constexpr size_t kParamNameSize = 48;  // longer than any setting's own name
bool param_own_name(const char* name, char* out, size_t size);

// Put every value, row flag and text copy back to the factory state.
void params_restore_factory();

// The family layout: name prefix, members, stride in the value block.
struct ParamFamilyInfo {
  const char* prefix;
  int members;
  uint32_t stride;
};
// Indexed by ParamFamily.
inline constexpr ParamFamilyInfo kParamFamilies[] = {
    {nullptr, 1, 0},
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) {prefix, members, sizeof(type)},
#include "core/param_rows.def"
};
constexpr const ParamFamilyInfo& param_family_info(ParamFamily family) {
  return kParamFamilies[static_cast<int>(family)];
}

// The word of a print mode ("" for a code without one).
const char* param_mode_word(uint8_t mode);


// Convert text into the live value at position (text rows get a heap copy):
// 0, or -1 when invalid or out of memory.
int param_apply(const ParamRow* row, uint32_t position, const char* text);

// The mail signature as mails use it.
const char* param_mail_signature();
// Turn the signature's \n and \r escapes into line ends (out holds at least
// strlen(text) + 1 bytes).
void param_unescape_signature(const char* text, char* out);

// Room for any row's value.
constexpr size_t kParamValueScratch = sizeof(Ipv4Addr) + sizeof(void*);

// text converted into scratch (aligned, kParamValueScratch bytes) as a value
// of the row, over its live value: false when it is none.
bool param_parse_value(const ParamRow* row, uint32_t position, const char* text, uint8_t* scratch);

// The latest value the log holds for name, copied into text: 1, or 0 when
// it holds none, -1 when the partition cannot be read now.
int params_stored_entry(const char* name, char* text, size_t size);

// Replay the partition's log over the live values: 0, or -1 when the
// partition cannot be opened.
int params_load();
// The same for the entries of the named rows only.
int params_load_rows(const char* const* names, size_t count);
