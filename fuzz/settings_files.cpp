// The configuration texts the device writes from its settings: the IPsec
// policy file, the IKE configuration and its pre-shared keys, and the
// commands that give the supplicant its network. The input is a parameter
// file ("name = value" lines, every row shown and live at once) applied
// over the factory settings; its first byte picks the supplicant's mode. Whatever the
// values, each text must stay well-formed: printable lines of the file's
// own grammar, and no value that adds a line, a setting or a block.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "harness.h"
#include "net/security/ipsec.h"
#include "net/wlan.h"

namespace {

constexpr const char* kOwnAddress = "10.0.0.2";

// Every row shown and taking effect when set, as after a restart.
void every_row_live() {
  for (ParamRow* row = param_table; row->name; ++row) row->flags = (row->flags & ~PF_HIDDEN) | PF_IMMEDIATE;
}

void apply(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  auto trim = [](std::string t) {
    size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
  };
  params_set(trim(line.substr(0, eq)).c_str(), trim(line.substr(eq + 1)).c_str(), 0);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  if (at != text.size()) abort();  // every line ends
  return lines;
}

bool printable(const std::string& line) {
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c > 0x7e) return false;
  return true;
}

bool quotes_paired(const std::string& line) {
  size_t n = 0;
  for (char c : line) n += c == '"';
  return n % 2 == 0;
}

// A text written through a memory stream by write.
template <typename Write>
std::string written(Write write) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  if (!f) abort();
  write(f);
  fclose(f);
  std::string text(buf, size);
  free(buf);
  return text;
}

// setkey: comments, and statements that each end their line.
void check_policies(const std::string& text) {
  for (const std::string& line : lines_of(text)) {
    if (!printable(line)) abort();
    if (line.empty() || line[0] == '#') continue;
    if (line.back() != ';' || line.find(';') != line.size() - 1) abort();
  }
}

// racoon: statements end in ';', blocks open and close on lines of their
// own and balance; quoted names close on their line.
void check_ike(const std::string& text) {
  int depth = 0;
  for (const std::string& line : lines_of(text)) {
    if (!printable(line) || !quotes_paired(line)) abort();
    if (line.empty() || line[0] == '#') continue;
    char last = line.back();
    if (last == '{') ++depth;
    else if (line.find_first_not_of(' ') == line.find('}') && line.find('}') == line.size() - 1) --depth;
    else if (last != ';') abort();
    if (depth < 0) abort();
  }
  if (depth != 0) abort();
}

// The pre-shared keys: "address key", two fields of visible characters.
void check_keys(const std::string& text) {
  for (const std::string& line : lines_of(text)) {
    char a[256], b[256], rest;
    if (!printable(line) || line.size() >= sizeof a || sscanf(line.c_str(), "%255s %255s %c", a, b, &rest) != 2) abort();
  }
}

// One supplicant command: printable, and a network setting is one name
// and one value (a quoted value ends the command).
void check_command(const char* command) {
  std::string c(command);
  if (c.empty() || !printable(c) || c.find('\t') != std::string::npos) abort();
  static const std::string kSet = "SET_NETWORK 0 ";
  if (c.compare(0, kSet.size(), kSet) != 0) return;
  std::string setting = c.substr(kSet.size());
  size_t space = setting.find(' ');
  if (space == 0 || space == std::string::npos || space + 1 == setting.size()) abort();
  for (size_t i = 0; i < space; ++i)
    if (!islower(static_cast<unsigned char>(setting[i])) && !isdigit(static_cast<unsigned char>(setting[i])) &&
        setting[i] != '_')
      abort();
  std::string value = setting.substr(space + 1);
  if (value[0] == '"' && (value.size() < 2 || value.back() != '"')) abort();
}

int commands_seen(void*, const char* command) {
  check_command(command);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  fuzz_reset_params();
  every_row_live();
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  for (size_t nl; at <= text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    apply(text.substr(at, nl - at));
  }
  check_policies(written([](FILE* f) { ipsec_write_policies(f, kSetkeyConf, kOwnAddress); }));
  std::string keys;
  check_ike(written([&](FILE* conf) { keys = written([&](FILE* psk) { ipsec_write_ike(conf, psk, kRacoonConf, kOwnAddress); }); }));
  check_keys(keys);
  WlanCommandSink sink{commands_seen, nullptr};
  wlan_network_commands(data[0] & 1 ? kWlanModeRadio : kWlanModeWired, "0", sink);
  return 0;
}
