// The page dispatcher: from a page id to the generator that writes the
// page, the built-in images and texts, the frameset and the writer over the
// session's page buffer.
#include <cstring>

#include "core/lang.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "net/stream.h"
#include "services/http/own_names.h"
#include "services/servers/ipp.h"
#include "web/builtin_files.h"
#include "web/images.h"
#include "web/pages.h"
#include "web/session.h"

namespace {

constexpr const char* kPlainTextHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

using PageGenerator = void (*)(WebSession& session, PageWriter& out);

void not_found(WebSession& s, PageWriter& out) { error_404(out, s.page_name); }

void image_page(WebSession& s, PageWriter& out) {
  if (s.page_id == kPageFavicon && edition_flags[kEditionLabelMaker]) return not_found(s, out);
  const BuiltinFile* file = page_image(s.page_id);
  if (!file) return;  // this variant has no image: nothing is sent
  const char* type = s.page_id == kPageFavicon ? "image/x-icon" : "image/png";
  out.printf("HTTP/1.0 200 OK\r\nContent-type: %s\r\nContent-length: %zu\r\n\r\n", type, file->size);
  out.write(file->data, file->size);
}

// The licence texts carry the plain-text header: a reply without a status
// line is refused by browsers.
void licence_page(WebSession& s, PageWriter& out) {
  const char* name = strchr(page_name(s.page_id), '/');
  const BuiltinFile* file = name ? builtin_file(name + 1) : nullptr;
  if (!file) return not_found(s, out);
  out.puts(kPlainTextHeader).write(file->data, file->size);
}

void plain_text_page(WebSession&, PageWriter& out) { out.puts(kPlainTextHeader); }

// Print data by POST: the answer goes to the connection, not the buffer.
void printer_page(WebSession& s, PageWriter&) { s.post_printer(); }

// IPP carried by the web server: the IPP server answers on the connection.
void ipp_page(WebSession& s, PageWriter&) { ipp_web_request(s, s.client); }

struct PageRange {
  int first;
  int last;
};

// Pages the baseline edition does not have: mail and job status, CA
// certificates, DNS, mail, time and notification settings, the notification
// and SNMP entries, the logical printers and ThinPrint.
constexpr PageRange kBaselineHidden[] = {{28, 29}, {33, 34}, {59, 62}, {64, 75}, {78, 87}};

bool baseline_hides(int id) {
  for (const PageRange& r : kBaselineHidden) {
    if (id >= r.first && id <= r.last) return true;
  }
  return false;
}

struct PageRoute {
  int first;
  int last;
  PageGenerator generate;
};

// The generators by page id range. Pages without a row (their generators
// come with their own units) answer as the unknown page.
constexpr PageRoute kRoutes[] = {
    {kPageLinks, kPageLinks, get_links},
    {kPageHome, kPageHome, get_home},
    {kPageManuals, kPageManuals, get_manuals},
    {kPageOpensrc, kPageOpensrc, get_opensrc},
    {kPageCopyright, kPageCopyright, get_copyright},
    {kPageStatusGeneral, kPageStatusGeneral, get_status_general},
    {kPageStatusPport, kPageStatusPport, get_status_pport},
    {kPageStatusBonjour, kPageStatusBonjour, get_status_bonjour},
    {kPageStatusMail, kPageStatusMail, get_status_mail},
    {kPageStatusJobs, kPageStatusJobs, get_status_jobs},
    {kPageStatusIpv6, kPageStatusIpv6, get_status_ipv6},
    {kPageConfigGeneral, kPageConfigGeneral, get_config_general},
    {kPageConfigTcp, kPageConfigTcp, get_config_tcp},
    {kPageConfigIpv6, kPageConfigIpv6, get_config_ipv6},
    {kPageConfigDns, kPageConfigDns, get_config_dns},
    {kPageConfigNtp, kPageConfigNtp, get_config_ntp},
    {kPageConfigBonjour, kPageConfigBonjour, get_config_bonjour},
    {kPageConfigProtection, kPageConfigProtection, get_config_protection},
    {kPageConfigPprinter, kPageConfigPprinter, get_config_pprinter},
    {kPageConfigLprinter1 - 1, kPageConfigLprinter1 + 7, get_config_lprinter},
    {kPageConfigThinprint, kPageConfigThinprint, get_config_thinprint},
    {kPageConfigLrs, kPageConfigLrs, get_config_lrs},
    {kPageConfigMail, kPageConfigMail, get_config_mail},
    {kPageConfigNotify, kPageConfigNotify, get_config_notify},
    {kPageConfigMailnf, kPageConfigMailnf + 5, get_config_mailnf},
    {kPageConfigSnmp, kPageConfigSnmp + 5, get_config_snmp},
    {kPageConfigCerts, kPageConfigCerts, get_config_certs},
    {kPageConfigCert, kPageConfigCert + 1, get_config_cert},
    {kPageConfigRootCert, kPageConfigRootCert + 1, get_config_root_cert},
    {kPageInfo, kPageInfo + 4, get_info},
    {kPageInfoNat, kPageInfoNat, get_info_nat},
    {kPageInfoNat + 1, kPageRawParams - 1, get_info},
    {kPageRawParams + 1, kPageInfoDir, get_info},
    {kPageActionRestart, kPageActionRestart, get_action_restart},
    {kPageActionDefault, kPageActionDefault, get_action_default},
    {kPageUpdate, kPageUpdate, get_action_update},
    {kPageUpdate1, kPageUpdate1, get_action_update1},
    {kPageUpdate2, kPageUpdate2, get_action_update2},
    {kPagePrintFileForm, kPagePrintFileForm, get_action_print_file},
    {kPageLoadParamsForm, kPageLoadParamsForm, get_action_load_params},
    {kPageCgiRestart, kPageCgiRestart, get_cgibin_restart},
    {kPagePop3Now, kPagePop3Now, get_cgibin_pop3now},
    {kPageClearHistory, kPageClearHistory, get_cgibin_clrhistory},
    {kPageCgiDefault, kPageCgiDefault, get_cgibin_default},
    {kPageLoadParams, kPageLoadParams, get_cgibin_load_params},
    {kPageCgiUpdate, kPageCgiUpdate, get_cgibin_update},
    {kPagePrintFile, kPagePrintFile, get_cgibin_print_file},
    {kPageConfigure, kPageConfigure, get_cgibin_configure},
    {kPageLogo1, kPageFlags, image_page},
    {kPageLicenceFirst, kPageLicenceLast, licence_page},
    {kPageRawParams, kPageRawParams, plain_text_page},
    {kPageInfoFile, kPageInfoFile, plain_text_page},
    {kPagePrinterFirst, kPagePrinterLast, printer_page},
    {kPageIppFirst, kPageIppLast, ipp_page},
    {kPageStatusWavelan, kPageStatusWavelan, get_status_wavelan},
    {kPageConfigWavlan, kPageConfigWavlan, get_config_wavelan},
    {kPageConfigAuthenticate, kPageConfigAuthenticate, get_config_authenticate},
    {kPageScanWifi, kPageScanWifi, get_cgibin_scanwifi},
    {kPageStatusIpsec, kPageStatusIpsec, get_status_ipsec},
    {kPageConfigIpsec, kPageConfigIpsec, get_config_ipsec},
    {kPageIpsecRules, kPageIpsecRules, get_config_ipsec_rules},
    {kPageIpsecAddrTemplates, kPageIpsecAddrTemplates, get_config_iaddr_tmpl},
    {kPageIpsecFiles, kPageIpsecFiles, get_config_ipsec_files},
    {kPageIpsecServFirst, kPageIpsecServFirst + 3, get_config_iserv_tmpl},
    {kPageIpsecSaFirst, kPageIpsecSaFirst + 3, get_config_ipsec_tmpl},
    {kPageIpsecIkeFirst, kPageIpsecIkeFirst + 3, get_config_ipsec_ike},
    {kPageIpsecFilesUpload, kPageIpsecFilesUpload, get_cgibin_ipsec_files},
};

PageGenerator generator_of(int id) {
  if (edition_flags[kEditionBaseline] && baseline_hides(id)) return not_found;
  for (const PageRoute& r : kRoutes) {
    if (id >= r.first && id <= r.last) return r.generate;
  }
  return not_found;
}

}  // namespace

void page_generate(WebSession& s, PageWriter& out, int id) { generator_of(id)(s, out); }

namespace {

int flush_to_client(void* context, const char* data, size_t len) {
  auto* s = static_cast<WebSession*>(context);
  return s->stream.write(data, static_cast<int>(len), 0) == static_cast<int>(len);
}

void write_frameset(PageWriter& out, const char* language, int main_page) {
  char links[kPageUrlSize], main[kPageUrlSize], footer[kPageUrlSize];
  page_url(links, sizeof links, kPageLinks, language);
  page_url(main, sizeof main, main_page, language);
  page_url(footer, sizeof footer, kPageCopyright, language);
  out.puts("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n");
  out.puts("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
           "\"http://www.w3.org/TR/html4/frameset.dtd\">\n<HTML><HEAD>\n"
           "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">\n");
  out.printf("<TITLE>%s</TITLE></HEAD>\n", ui_text(kTextHomepageTitle));
  out.printf("<FRAMESET COLS=\"220,*\" FRAMEBORDER=\"0\" BORDER=\"0\">\n<FRAME SRC=\"%s\" NAME=\"Links\">\n", links);
  out.printf("<FRAMESET ROWS=\"*,48\" FRAMEBORDER=\"0\" BORDER=\"0\">\n<FRAME SRC=\"%s\" NAME=\"Main\">\n", main);
  out.printf("<FRAME SRC=\"%s\" NAME=\"Footer\" SCROLLING=\"no\">\n</FRAMESET>\n</FRAMESET></HTML>\n", footer);
}

}  // namespace

PageContext WebSession::page_context() {
  note_addresses();
  PageContext ctx;
  ctx.page_id = page_id;
  ctx.language = language;
  ctx.own_address = own_address;
  ctx.local_address = local_address;
  ctx.referer = referer[0] && own_url(referer, local_address) ? referer : "";
  ctx.allow_origin = allow_origin;
  ctx.tls = stream.tls != nullptr;
  return ctx;
}

PageWriter WebSession::page_writer() {
  return PageWriter(page, static_cast<size_t>(query - page), flush_to_client, this,
                    static_cast<size_t>(write_pos - page));
}

int WebSession::page_written(const PageWriter& out) {
  // After a flush the buffer starts afresh: the caller's position goes back
  // to the front and what is held now is all still to send.
  if (out.flushed()) write_pos = page;
  return static_cast<int>(page + out.length() - write_pos);
}

int WebSession::get_index(int main_page) {
  PageWriter out = page_writer();
  if (main_page <= 0 || main_page >= kPageUnknown) main_page = kPageHome;
  write_frameset(out, language, main_page);
  return page_written(out);
}

int WebSession::dispatch_page(int id) {
  if (id == kPageIndex) return get_index(kPageHome);
  PageWriter out = page_writer();
  generator_of(id)(*this, out);
  return page_written(out);
}
