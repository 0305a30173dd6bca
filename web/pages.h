// The page generators: each writes one complete response through the page
// writer. The dispatcher's route table names them by page id.
#pragma once
#include <cstddef>

#include "web/web_session.h"

// Generates page id as for a request of it (forms that show a page after
// they acted).
void page_generate(WebSession& s, PageWriter& out, int id);
// The methods a page takes, as Allow names them.
const char* page_methods(int id);
// A page this edition has that serves any method (as GET).
bool page_serves_any_method(int id);

// Navigation, home and information pages.
void get_links(WebSession& s, PageWriter& out);
void get_home(WebSession& s, PageWriter& out);
void get_manuals(WebSession& s, PageWriter& out);
void get_opensrc(WebSession& s, PageWriter& out);
void get_copyright(WebSession& s, PageWriter& out);

// Status pages.
void get_status_general(WebSession& s, PageWriter& out);
void get_status_pport(WebSession& s, PageWriter& out);
void get_status_bonjour(WebSession& s, PageWriter& out);
void get_status_mail(WebSession& s, PageWriter& out);
void get_status_jobs(WebSession& s, PageWriter& out);
void get_status_ipv6(WebSession& s, PageWriter& out);

// Network and system configuration forms.
void get_config_general(WebSession& s, PageWriter& out);
void get_config_tcp(WebSession& s, PageWriter& out);
void get_config_ipv6(WebSession& s, PageWriter& out);
void get_config_dns(WebSession& s, PageWriter& out);
void get_config_ntp(WebSession& s, PageWriter& out);
void get_config_bonjour(WebSession& s, PageWriter& out);
void get_config_protection(WebSession& s, PageWriter& out);

// Printer configuration forms.
void get_config_pprinter(WebSession& s, PageWriter& out);
void get_config_lprinter(WebSession& s, PageWriter& out);
void get_config_thinprint(WebSession& s, PageWriter& out);
void get_config_lrs(WebSession& s, PageWriter& out);

// Mail and notification forms.
void get_config_mail(WebSession& s, PageWriter& out);
void get_config_notify(WebSession& s, PageWriter& out);
void get_config_mailnf(WebSession& s, PageWriter& out);
void get_config_snmp(WebSession& s, PageWriter& out);

// Certificate pages.
void get_config_certs(WebSession& s, PageWriter& out);
void get_config_cert(WebSession& s, PageWriter& out);
void get_config_root_cert(WebSession& s, PageWriter& out);

// Diagnostic pages.
// The red line of a firmware update that runs or whose write failed.
void update_banner(PageWriter& out);
void get_info(WebSession& s, PageWriter& out);
void get_info_nat(WebSession& s, PageWriter& out);

// WLAN and 802.1X pages.
void get_status_wavelan(WebSession& s, PageWriter& out);
void get_cgibin_scanwifi(WebSession& s, PageWriter& out);
void get_config_wavelan(WebSession& s, PageWriter& out);
void get_config_authenticate(WebSession& s, PageWriter& out);

// Action pages.
void get_action_restart(WebSession& s, PageWriter& out);
void get_action_default(WebSession& s, PageWriter& out);
void get_action_update(WebSession& s, PageWriter& out);
void get_action_update1(WebSession& s, PageWriter& out);
void get_action_update2(WebSession& s, PageWriter& out);
void get_action_print_file(WebSession& s, PageWriter& out);
void get_action_load_params(WebSession& s, PageWriter& out);

// Form and action targets.
void get_cgibin_configure(WebSession& s, PageWriter& out);
void get_cgibin_restart(WebSession& s, PageWriter& out);
void get_cgibin_default(WebSession& s, PageWriter& out);
void get_cgibin_clrhistory(WebSession& s, PageWriter& out);
void get_cgibin_pop3now(WebSession& s, PageWriter& out);
void get_cgibin_load_params(WebSession& s, PageWriter& out);
void get_cgibin_update(WebSession& s, PageWriter& out);
void get_cgibin_print_file(WebSession& s, PageWriter& out);
// Whether the print upload is open to a page of this origin: the setting
// loo_print_file lists it as a whole entry, or begins with '*' (every site).
bool print_file_origin_listed(const char* origin);
void get_cgibin_ipsec_files(WebSession& s, PageWriter& out);
// Past an upload's boundary line and part headers: 1 with the part's
// Content-Disposition line in out.
bool upload_part_disposition(WebSession& s, char* out, size_t size);

// IPsec pages (HTTPS only).
void get_status_ipsec(WebSession& s, PageWriter& out);
void get_config_ipsec(WebSession& s, PageWriter& out);
void get_config_ipsec_rules(WebSession& s, PageWriter& out);
void get_config_iaddr_tmpl(WebSession& s, PageWriter& out);
void get_config_ipsec_files(WebSession& s, PageWriter& out);
// Template entry N of the page id (service 43-46, SA 48-51, IKE 53-56).
void get_config_iserv_tmpl(WebSession& s, PageWriter& out);
void get_config_ipsec_tmpl(WebSession& s, PageWriter& out);
void get_config_ipsec_ike(WebSession& s, PageWriter& out);

// The WEP key of a WLAN form entry mode (1 5 characters, 2 10 hexadecimal
// digits, 3 13 characters, 4 26 hexadecimal digits): the key to store,
// hexadecimal ones as "0x" and the digits written into work; "" when the
// key does not fit the mode.
const char* wep_key_check(int mode, const char* value, char* work, size_t size);
