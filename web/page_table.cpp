// The page table, its access classes and the hash index over the names.
#include "web/page_table.h"

#include <strings.h>

// The table stands in id order, so an id indexes its row. The form targets
// under cgibin/ change the device; pop3now answers with the mail page and
// is read like it.
constexpr PageEntry page_table[kPageCount] = {
    {"index.html", 0, kAccessOpen},
    {"", 1, kAccessOpen},
    {"links.html", 2, kAccessOpen},
    {"home.html", 3, kAccessOpen},
    {"", 4, kAccessDefault},
    {"logo1.png", 5, kAccessOpen},
    {"logo2.png", 6, kAccessOpen},
    {"logo3.png", 7, kAccessOpen},
    {"logo4.png", 8, kAccessOpen},
    {"favicon.ico", 9, kAccessOpen},
    {"wlan000.png", 10, kAccessOpen},
    {"wlan020.png", 11, kAccessOpen},
    {"wlan040.png", 12, kAccessOpen},
    {"wlan060.png", 13, kAccessOpen},
    {"wlan080.png", 14, kAccessOpen},
    {"wlan100.png", 15, kAccessOpen},
    {"tdxwlan.png", 16, kAccessOpen},
    {"tdxlan.png", 17, kAccessOpen},
    {"wlan.png", 18, kAccessOpen},
    {"lan.png", 19, kAccessOpen},
    {"flags.png", 20, kAccessOpen},
    {"manuals.html", 21, kAccessDefault},
    {"opensrc.html", 22, kAccessDefault},
    {"copyright.html", 23, kAccessOpen},
    {"status/general.html", 24, kAccessDefault},
    {"status/wavelan.html", 25, kAccessDefault},
    {"status/pport.html", 26, kAccessDefault},
    {"status/bonjour.html", 27, kAccessDefault},
    {"status/mail.html", 28, kAccessDefault},
    {"status/jobs.html", 29, kAccessDefault},
    {"status/ipv6.html", 30, kAccessDefault},
    {"config/general.html", 31, kAccessDefault},
    {"config/wavlan.html", 32, kAccessDefault},
    {"config/root_cert.html", 33, kAccessDefault},
    {"config/root_cert_protect.html", 34, kAccessStrict},
    {"config/pprinter.html", 35, kAccessDefault},
    {"config/tcp.html", 36, kAccessDefault},
    {"config/ipv6.html", 37, kAccessDefault},
    {"status/ipsec.html", 38, kAccessDefault},
    {"config/ipsec.html", 39, kAccessDefault},
    {"config/ipsec_rules.html", 40, kAccessDefault},
    {"config/iaddr_tmpl.html", 41, kAccessDefault},
    {"config/iserv_tmpl.html", 42, kAccessDefault},
    {"config/iserv_tmpl1.html", 43, kAccessDefault},
    {"config/iserv_tmpl2.html", 44, kAccessDefault},
    {"config/iserv_tmpl3.html", 45, kAccessDefault},
    {"config/iserv_tmpl4.html", 46, kAccessDefault},
    {"config/ipsec_tmpl.html", 47, kAccessDefault},
    {"config/ipsec_tmpl1.html", 48, kAccessDefault},
    {"config/ipsec_tmpl2.html", 49, kAccessDefault},
    {"config/ipsec_tmpl3.html", 50, kAccessDefault},
    {"config/ipsec_tmpl4.html", 51, kAccessDefault},
    {"config/ipsec_ike.html", 52, kAccessDefault},
    {"config/ipsec_ike1.html", 53, kAccessDefault},
    {"config/ipsec_ike2.html", 54, kAccessDefault},
    {"config/ipsec_ike3.html", 55, kAccessDefault},
    {"config/ipsec_ike4.html", 56, kAccessDefault},
    {"config/ipsec_files.html", 57, kAccessDefault},
    {"cgibin/ipsec_files", 58, kAccessWrite},
    {"config/dns.html", 59, kAccessDefault},
    {"config/mail.html", 60, kAccessDefault},
    {"config/ntp.html", 61, kAccessDefault},
    {"config/notify.html", 62, kAccessDefault},
    {"config/bonjour.html", 63, kAccessDefault},
    {"config/mailnf.html", 64, kAccessDefault},
    {"config/mailnf1.html", 65, kAccessDefault},
    {"config/mailnf2.html", 66, kAccessDefault},
    {"config/mailnf3.html", 67, kAccessDefault},
    {"config/mailnf4.html", 68, kAccessDefault},
    {"config/mailnf5.html", 69, kAccessDefault},
    {"config/snmp.html", 70, kAccessDefault},
    {"config/snmp1.html", 71, kAccessDefault},
    {"config/snmp2.html", 72, kAccessDefault},
    {"config/snmp3.html", 73, kAccessDefault},
    {"config/snmp4.html", 74, kAccessDefault},
    {"config/snmp5.html", 75, kAccessDefault},
    {"config/protection.html", 76, kAccessDefault},
    {"config/authenticate.html", 77, kAccessDefault},
    {"config/lprinter.html", 78, kAccessDefault},
    {"config/lprinter1.html", 79, kAccessDefault},
    {"config/lprinter2.html", 80, kAccessDefault},
    {"config/lprinter3.html", 81, kAccessDefault},
    {"config/lprinter4.html", 82, kAccessDefault},
    {"config/lprinter5.html", 83, kAccessDefault},
    {"config/lprinter6.html", 84, kAccessDefault},
    {"config/lprinter7.html", 85, kAccessDefault},
    {"config/lprinter8.html", 86, kAccessDefault},
    {"config/thinprint.html", 87, kAccessDefault},
    {"config/certs.html", 88, kAccessDefault},
    {"config/lrs.html", 89, kAccessDefault},
    {"config/cert.html", 90, kAccessDefault},
    {"config/cert_protect.html", 91, kAccessStrict},
    {"action/restart.html", 92, kAccessDefault},
    {"action/default.html", 93, kAccessDefault},
    {"action/update.html", 94, kAccessDefault},
    {"action/update1.html", 95, kAccessDefault},
    {"action/update2.html", 96, kAccessDefault},
    {"action/print_file.html", 97, kAccessDefault},
    {"action/load_params.html", 98, kAccessDefault},
    {"cgibin/restart", 99, kAccessWrite},
    {"cgibin/pop3now", 100, kAccessDefault},
    {"cgibin/clrhistory", 101, kAccessWrite},
    {"cgibin/default", 102, kAccessWrite},
    {"cgibin/update", 103, kAccessWrite},
    {"cgibin/print_file", 104, kAccessWrite},
    {"cgibin/load_params", 105, kAccessWrite},
    {"cgibin/configure", 106, kAccessWrite},
    {"cgibin/scanwifi", 107, kAccessWrite},
    {"licenses/gplv2.txt", 108, kAccessDefault},
    {"licenses/lgplv21.txt", 109, kAccessDefault},
    {"licenses/openSSLtoolkit.txt", 110, kAccessDefault},
    {"licenses/wpasupplicant.txt", 111, kAccessDefault},
    {"info", 112, kAccessDefault},
    {"info/tasks.html", 113, kAccessDefault},
    {"info/memory.html", 114, kAccessDefault},
    {"info/prodparams.html", 115, kAccessDefault},
    {"info/params.html", 116, kAccessDefault},
    {"info/nat.html", 117, kAccessDefault},
    {"info/net.html", 118, kAccessDefault},
    {"info/rawparams.html", 119, kAccessDefault},
    {"info/tcp.html", 120, kAccessDefault},
    {"info/dns.html", 121, kAccessDefault},
    {"info/rip.html", 122, kAccessDefault},
    {"info/lpd.html", 123, kAccessDefault},
    {"info/printer.html", 124, kAccessDefault},
    {"info/netbios.html", 125, kAccessDefault},
    {"info/discover.html", 126, kAccessDefault},
    {"info/inetd.html", 127, kAccessDefault},
    {"info/jobs.html", 128, kAccessDefault},
    {"info/dir", 129, kAccessDefault},
    {"info/file", 130, kAccessStrict},
    {"printer/lp1", 131, kAccessOpen},
    {"printer/lp2", 132, kAccessOpen},
    {"printer/lp3", 133, kAccessOpen},
    {"printer/lp4", 134, kAccessOpen},
    {"printer/lp5", 135, kAccessOpen},
    {"printer/lp6", 136, kAccessOpen},
    {"printer/lp7", 137, kAccessOpen},
    {"printer/lp8", 138, kAccessOpen},
    {"ipp/lp1", 139, kAccessOpen},
    {"ipp/lp2", 140, kAccessOpen},
    {"ipp/lp3", 141, kAccessOpen},
    {"ipp/lp4", 142, kAccessOpen},
    {"ipp/lp5", 143, kAccessOpen},
    {"ipp/lp6", 144, kAccessOpen},
    {"ipp/lp7", 145, kAccessOpen},
    {"ipp/lp8", 146, kAccessOpen},
    {"ipp/print", 147, kAccessOpen},
    {"unknown page", 148, kAccessOpen},
    {"MAX page", 149, kAccessDefault},
};

namespace {

constexpr bool rows_in_id_order() {
  for (int i = 0; i < kPageCount; ++i) {
    if (page_table[i].id != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "page_table rows must stand in id order");

constexpr int kPageBuckets = 298;

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sum of the lower-cased characters and the length.
constexpr int name_hash(const char* name) {
  int sum = 0;
  int length = 0;
  for (; name[length]; ++length) sum += static_cast<unsigned char>(lower(name[length]));
  return sum + length;
}

// Chains of page ids per bucket; a later row goes first in its chain.
struct PageIndex {
  int hash[kPageUnknown + 1] = {};
  int next[kPageUnknown + 1] = {};
  int head[kPageBuckets] = {};
};

constexpr PageIndex build_index() {
  PageIndex index;
  for (int& h : index.head) h = -1;
  for (int id = 0; id <= kPageUnknown; ++id) {
    index.hash[id] = name_hash(page_table[id].name);
    int bucket = index.hash[id] % kPageBuckets;
    index.next[id] = index.head[bucket];
    index.head[bucket] = id;
  }
  return index;
}

// Built when the program is compiled: the table never changes.
constexpr PageIndex page_index = build_index();

}  // namespace

int page_lookup(const char* name) {
  if (!name || !name[0]) return kPageUnknown;
  int hash = name_hash(name);
  for (int id = page_index.head[hash % kPageBuckets]; id >= 0; id = page_index.next[id]) {
    if (page_index.hash[id] == hash && strcasecmp(page_table[id].name, name) == 0) return id;
  }
  return kPageUnknown;
}

const char* page_name(int id) {
  return id >= 0 && id <= kPageUnknown ? page_table[id].name : "";
}

PageAccess page_access(int id) {
  return id >= 0 && id <= kPageUnknown ? page_table[id].access : kAccessOpen;
}
