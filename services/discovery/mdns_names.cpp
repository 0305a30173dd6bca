// The responder's names and TXT records: instance names from the stored
// names or the printer models, cut to one DNS label, and the TXT keys.
#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/params.h"
#include "core/product.h"
#include "core/start_options.h"
#include "net/if.h"
#include "print/port.h"
#include "services/discovery/mdns.h"
#include "services/print_formats.h"
#include "services/servers/raw.h"

namespace {

constexpr int kSuffixSize = 32;
constexpr uint16_t kLpdPort = 515;
constexpr uint16_t kIppPort = 631;
constexpr int kDefaultHttpPort = 80;
constexpr int kHttpRow = 4;
constexpr int kPdlRow = 1;

// Row order is the service index.
constexpr const char* kServiceTypes[kMdnsServices] = {"_printer", "_pdl-datastream", "_ipp", "_ipps", "_http"};

// Cut text to at most n bytes without splitting a UTF-8 sequence.
void cut_utf8(char* text, size_t n) {
  if (strlen(text) <= n) return;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  text[n] = '\0';
}

// A " (N)" ending, N of one or two digits: its start, or null.
const char* counter_ending(const char* text) {
  size_t n = strlen(text);
  if (n <= 4 || text[n - 1] != ')') return nullptr;
  size_t open = n - 2;
  while (open > 0 && isdigit(static_cast<unsigned char>(text[open]))) --open;
  size_t digits = n - 2 - open;
  if (digits < 1 || digits > 2 || text[open] != '(' || text[open - 1] != ' ') return nullptr;
  return text + open - 1;
}

// The raw port of the first logical printer of the port that serves one;
// 0 for none (the type is not advertised for the port).
uint16_t raw_port_of(int port) {
  for (int lp = 0; lp < kLogicalPrinters; ++lp) {
    if (param_values.lp[lp].prt_port == port && raw_port_offered(lp)) {
      return static_cast<uint16_t>(param_values.lp[lp].tcp_port);
    }
  }
  return 0;
}

bool stored_name_used(int port) {
  const char* stored = param_values.pp[port].rdzv_name;
  return stored[0] && strncmp(stored, product_params.default_name, strlen(product_params.default_name)) != 0;
}

bool shares_stored_name(int port, int count) {
  for (int k = 0; k < count; ++k) {
    if (k != port && stored_name_used(k) && strcasecmp(param_values.pp[k].rdzv_name, param_values.pp[port].rdzv_name) == 0) {
      return true;
    }
  }
  return false;
}

struct TxtOut {
  uint8_t* out;
  int size;
  int length;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[kMdnsTxtStringMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);  // every string at most 255 bytes
    va_end(args);
    int n = static_cast<int>(strlen(text));
    if (length + 1 + n > size) return;
    out[length] = static_cast<uint8_t>(n);
    memcpy(out + length + 1, text, n);
    length += 1 + n;
  }
};

// The formats the printer's command set names, in IPP's order; those every
// printer takes (plain text, raw data) go unnamed, and a printer that takes
// no other says "raw".
void pdl_value(const char* commands, char (&list)[kMdnsTxtStringMax + 1]) {
  size_t n = 0;
  list[0] = '\0';
  for (const PrintFormat& format : kPrintFormats) {
    if (!format.command_word || !print_format_taken(format, commands)) continue;
    int w = snprintf(list + n, sizeof list - n, "%s%s", n ? "," : "", format.mime);
    if (w < 0 || n + static_cast<size_t>(w) >= sizeof list) {
      list[n] = '\0';  // the formats that fit whole
      break;
    }
    n += static_cast<size_t>(w);
  }
  if (n == 0) snprintf(list, sizeof list, "raw");
}

}  // namespace

// The host name setting, its first label only (a name given with its
// domain); the default name while it is empty.
void MdnsResponder::take_host_name() {
  const char* name = param_values.sys_name && param_values.sys_name[0] ? param_values.sys_name : product_params.default_name;
  size_t n = strcspn(name, ".");
  if (n == 0) name = product_params.default_name, n = strlen(name);
  if (n > static_cast<size_t>(kDnsLabelMax)) n = kDnsLabelMax;
  while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;  // a whole UTF-8 sequence or none
  memcpy(host, name, n);
  host[n] = '\0';
}

void MdnsResponder::reset() {
  take_host_name();
  probe_state = kMdnsRestart;
  probe_passes = 0;
  probe_hold = 0;
  next_answer = 0;
  port_count = printer_port_count() > 0 ? printer_port_count() : 1;
  for (int j = 0; j < kMdnsServices; ++j) rows[j].type = kServiceTypes[j];
  take_ports();
  memset(quiet_until, 0, sizeof quiet_until);
  clear_pending();
}

// The raw ports follow the logical printers' settings, which change without
// a restart.
void MdnsResponder::take_ports() {
  for (int k = 0; k < kPortCount; ++k) {
    rows[0].port[k] = kLpdPort;
    rows[kPdlRow].port[k] = raw_port_of(k);
    rows[2].port[k] = kIppPort;
    rows[3].port[k] = static_cast<uint16_t>(start_options.https_port);
    rows[kHttpRow].port[k] = 0;
  }
  rows[kHttpRow].port[0] = static_cast<uint16_t>(param_values.http_port);
}

void MdnsResponder::clear_pending() {
  for (MdnsServiceRow& r : rows) {
    memset(r.pending, 0, sizeof r.pending);
    memset(r.probed, 0, sizeof r.probed);
  }
  forget_known();
  due = 0;
  announce_again = 0;
}

bool MdnsResponder::advertised(int row, int port) const {
  if (port < 0 || port >= port_count) return false;
  if (row == kHttpRow) return port == 0;
  if (row == kPdlRow && rows[row].port[port] == 0) return false;
  return port_model(port)[0] != '\0';
}

int MdnsResponder::stored_conflict_count() const {
  int largest = 0;
  for (int k = 0; k < port_count; ++k) {
    const char* ending = counter_ending(param_values.pp[k].rdzv_name);
    if (ending && atoi(ending + 2) > largest) largest = atoi(ending + 2);
  }
  return largest;
}

bool MdnsResponder::make_names(int port) {
  bool any = false;
  for (int k = 0; k < port_count; ++k) {
    if (port == kPortCount || port == k) any |= make_name(k);
  }
  return any;
}

// The label is cut so that the suffixes always fit within one label.
bool MdnsResponder::make_name(int port) {
  char base[kMdnsInstanceSize];
  char suffix[kSuffixSize] = "";
  const char* model = port_model(port);
  bool from_stored = stored_name_used(port);
  if (from_stored) {
    snprintf(base, sizeof base, "%s", param_values.pp[port].rdzv_name);
    if (shares_stored_name(port, port_count)) snprintf(suffix, sizeof suffix, "_%s", port_name(port));
    if (conflicts != 0 && !strstr(base, product_params.default_name)) {
      if (char* ending = const_cast<char*>(counter_ending(base))) *ending = '\0';
      if (conflicts < kMdnsConflictMin || conflicts > kMdnsConflictMax) conflicts = kMdnsConflictMin;
      size_t used = strlen(suffix);
      snprintf(suffix + used, sizeof suffix - used, " (%d)", conflicts);
    }
  } else {
    snprintf(base, sizeof base, "%s%s%s", model, model[0] ? "@" : "", product_params.default_name);
    if (port_count > 1) snprintf(suffix, sizeof suffix, "_%s", port_name(port));
  }
  cut_utf8(base, kDnsLabelMax - strlen(suffix));
  snprintf(names[port], sizeof names[port], "%.*s%s", kDnsLabelMax, base, suffix);  // base was cut above
  return from_stored || model[0] != '\0';
}

void MdnsResponder::rename() {
  for (int k = 0; k < port_count; ++k) {
    if (strstr(names[k], product_params.default_name)) continue;
    ++conflicts;
    make_names(kPortCount);
    return;
  }
}

void MdnsResponder::store_names() const {
  char name[32];
  for (int k = 0; k < port_count; ++k) {
    snprintf(name, sizeof name, "pp%d_rdzv_name", k + 1);
    params_set(name, names[k], 0);
  }
}

void MdnsResponder::take_records(MdnsRecordData* d) const {
  memset(d, 0, sizeof *d);  // compared whole: no byte is left as it was
  d->address = ntohl(net_ipv4_addr());
  memcpy(d->host, host, sizeof d->host);
  d->http_port = static_cast<uint16_t>(param_values.http_port);
  snprintf(d->note, sizeof d->note, "%s", param_values.sys_descr ? param_values.sys_descr : "");
  for (int k = 0; k < port_count; ++k) {
    memcpy(d->names[k], names[k], sizeof d->names[k]);
    for (int j = 0; j < kMdnsServices; ++j) {
      if (advertised(j, k)) d->rows[k] |= static_cast<uint8_t>(1 << j);
      d->port[j][k] = rows[j].port[k];
    }
    MdnsTxtData& txt = d->txt[k];
    snprintf(txt.model, sizeof txt.model, "%s", port_model(k));
    snprintf(txt.maker, sizeof txt.maker, "%s", port_manufacturer(k));
    pdl_value(port_command_set(k), txt.pdl);
  }
}

int mdns_build_txt(int row, int port, const MdnsRecordData& d, uint8_t* out, int size) {
  TxtOut t = {out, size, 0};
  const MdnsTxtData& printer = d.txt[port];
  if (row == kHttpRow || !printer.model[0]) {
    if (size > 0) out[t.length++] = 0;
    return t.length;
  }
  t.add("txtvers=1");
  t.add("qtotal=1");
  t.add("pdl=%s", printer.pdl);
  if (row == 0) t.add("rp=lp%d", port + 1);
  if (row == 2 || row == 3) t.add("rp=ipp/lp%d", port + 1);
  t.add("ty=%s %s", printer.maker, printer.model);
  t.add("product=(%s)", printer.model);
  t.add("usb_MFG=%s", printer.maker);
  t.add("usb_MDL=%s", printer.model);
  t.add("priority=%d", 10 * (row + 1));
  // The web pages where they are: a port other than 80 is part of the URL.
  if (d.http_port == kDefaultHttpPort) {
    t.add("adminurl=http://%s.local.", d.host);
  } else {
    t.add("adminurl=http://%s.local.:%d", d.host, d.http_port);
  }
  if (d.note[0]) t.add("note=%s", d.note);
  t.add("Transparent=T");
  t.add("Binary=T");
  return t.length;
}
