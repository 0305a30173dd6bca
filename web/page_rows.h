// Every resource of the web interface, one row each in page id order: its
// name in the code, its path below the server root (no leading '/'), who
// may see it, the generator that writes it and the editions that have it.
// The page id enum, the name table with its hash index (web/page_table.*)
// and the dispatcher's routes (web/dispatch.cpp) are all made from this one
// list, so a page is added or moved in one place.
//   access   kAccessOpen, kAccessDefault, kAccessStrict or kAccessWrite
//            (web/page_table.h); the form targets under cgibin/ change
//            the device; pop3now answers with the mail page and is read
//            like it.
//   editions kPageAllEditions, or kPageNotBaseline for the pages the
//            baseline edition does not have (mail and job status, CA
//            certificates, DNS, mail, time and notification settings, the
//            notification and SNMP entries, the logical printers, ThinPrint).
// A generator named here is declared in web/pages.h or defined in
// web/dispatch.cpp (not_found, image_page, licence_page, plain_text_page,
// printer_page, ipp_page); index.html is the frameset the dispatcher
// writes itself.
#pragma once

// Expands to one X(id, path, access, generator, editions) call per row, so each user defines X to
// pick its fields and expands the list. A row's position is its id: kPageIndex is 0 and
// kPageIpsecServFirst 43, and inserting a row shifts all later ids, including the entry ranges
// noted in web/pages.h. Rows with an empty path hold their number but are never found, since
// page_lookup turns "" away first. If two paths matched, the later row would win. kPageUnknown
// must stay second to last, as it bounds the hash index, and kPageMax last, as it sizes the table.
#define WEB_PAGES(X) \
  X(kPageIndex, "index.html", kAccessOpen, not_found, kPageAllEditions) \
  X(kPageNone, "", kAccessOpen, not_found, kPageAllEditions) \
  X(kPageLinks, "links.html", kAccessOpen, get_links, kPageAllEditions) \
  X(kPageHome, "home.html", kAccessOpen, get_home, kPageAllEditions) \
  X(kPageBlank4, "", kAccessDefault, not_found, kPageAllEditions) \
  X(kPageLogo1, "logo1.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageLogo2, "logo2.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageLogo3, "logo3.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageLogo4, "logo4.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageFavicon, "favicon.ico", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageWlan000, "wlan000.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageWlan020, "wlan020.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageWlan040, "wlan040.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageWlan060, "wlan060.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageWlan080, "wlan080.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageWlan100, "wlan100.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageTdxwlan, "tdxwlan.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageTdxlan, "tdxlan.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageWlan, "wlan.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageLan, "lan.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageFlags, "flags.png", kAccessOpen, image_page, kPageAllEditions) \
  X(kPageManuals, "manuals.html", kAccessDefault, get_manuals, kPageAllEditions) \
  X(kPageOpensrc, "opensrc.html", kAccessDefault, get_opensrc, kPageAllEditions) \
  X(kPageCopyright, "copyright.html", kAccessOpen, get_copyright, kPageAllEditions) \
  X(kPageStatusGeneral, "status/general.html", kAccessDefault, get_status_general, kPageAllEditions) \
  X(kPageStatusWavelan, "status/wavelan.html", kAccessDefault, get_status_wavelan, kPageAllEditions) \
  X(kPageStatusPport, "status/pport.html", kAccessDefault, get_status_pport, kPageAllEditions) \
  X(kPageStatusBonjour, "status/bonjour.html", kAccessDefault, get_status_bonjour, kPageAllEditions) \
  X(kPageStatusMail, "status/mail.html", kAccessDefault, get_status_mail, kPageNotBaseline) \
  X(kPageStatusJobs, "status/jobs.html", kAccessDefault, get_status_jobs, kPageNotBaseline) \
  X(kPageStatusIpv6, "status/ipv6.html", kAccessDefault, get_status_ipv6, kPageAllEditions) \
  X(kPageConfigGeneral, "config/general.html", kAccessDefault, get_config_general, kPageAllEditions) \
  X(kPageConfigWavlan, "config/wavlan.html", kAccessDefault, get_config_wavelan, kPageAllEditions) \
  X(kPageConfigRootCert, "config/root_cert.html", kAccessDefault, get_config_root_cert, kPageNotBaseline) \
  X(kPageConfigRootCertProtect, "config/root_cert_protect.html", kAccessStrict, get_config_root_cert, kPageNotBaseline) \
  X(kPageConfigPprinter, "config/pprinter.html", kAccessDefault, get_config_pprinter, kPageAllEditions) \
  X(kPageConfigTcp, "config/tcp.html", kAccessDefault, get_config_tcp, kPageAllEditions) \
  X(kPageConfigIpv6, "config/ipv6.html", kAccessDefault, get_config_ipv6, kPageAllEditions) \
  X(kPageStatusIpsec, "status/ipsec.html", kAccessDefault, get_status_ipsec, kPageAllEditions) \
  X(kPageConfigIpsec, "config/ipsec.html", kAccessDefault, get_config_ipsec, kPageAllEditions) \
  X(kPageIpsecRules, "config/ipsec_rules.html", kAccessDefault, get_config_ipsec_rules, kPageAllEditions) \
  X(kPageIpsecAddrTemplates, "config/iaddr_tmpl.html", kAccessDefault, get_config_iaddr_tmpl, kPageAllEditions) \
  X(kPageConfigIservTmpl, "config/iserv_tmpl.html", kAccessDefault, not_found, kPageAllEditions) \
  X(kPageIpsecServFirst, "config/iserv_tmpl1.html", kAccessDefault, get_config_iserv_tmpl, kPageAllEditions) \
  X(kPageConfigIservTmpl2, "config/iserv_tmpl2.html", kAccessDefault, get_config_iserv_tmpl, kPageAllEditions) \
  X(kPageConfigIservTmpl3, "config/iserv_tmpl3.html", kAccessDefault, get_config_iserv_tmpl, kPageAllEditions) \
  X(kPageConfigIservTmpl4, "config/iserv_tmpl4.html", kAccessDefault, get_config_iserv_tmpl, kPageAllEditions) \
  X(kPageConfigIpsecTmpl, "config/ipsec_tmpl.html", kAccessDefault, not_found, kPageAllEditions) \
  X(kPageIpsecSaFirst, "config/ipsec_tmpl1.html", kAccessDefault, get_config_ipsec_tmpl, kPageAllEditions) \
  X(kPageConfigIpsecTmpl2, "config/ipsec_tmpl2.html", kAccessDefault, get_config_ipsec_tmpl, kPageAllEditions) \
  X(kPageConfigIpsecTmpl3, "config/ipsec_tmpl3.html", kAccessDefault, get_config_ipsec_tmpl, kPageAllEditions) \
  X(kPageConfigIpsecTmpl4, "config/ipsec_tmpl4.html", kAccessDefault, get_config_ipsec_tmpl, kPageAllEditions) \
  X(kPageConfigIpsecIke, "config/ipsec_ike.html", kAccessDefault, not_found, kPageAllEditions) \
  X(kPageIpsecIkeFirst, "config/ipsec_ike1.html", kAccessDefault, get_config_ipsec_ike, kPageAllEditions) \
  X(kPageConfigIpsecIke2, "config/ipsec_ike2.html", kAccessDefault, get_config_ipsec_ike, kPageAllEditions) \
  X(kPageConfigIpsecIke3, "config/ipsec_ike3.html", kAccessDefault, get_config_ipsec_ike, kPageAllEditions) \
  X(kPageConfigIpsecIke4, "config/ipsec_ike4.html", kAccessDefault, get_config_ipsec_ike, kPageAllEditions) \
  X(kPageIpsecFiles, "config/ipsec_files.html", kAccessDefault, get_config_ipsec_files, kPageAllEditions) \
  X(kPageIpsecFilesUpload, "cgibin/ipsec_files", kAccessWrite, get_cgibin_ipsec_files, kPageAllEditions) \
  X(kPageConfigDns, "config/dns.html", kAccessDefault, get_config_dns, kPageNotBaseline) \
  X(kPageConfigMail, "config/mail.html", kAccessDefault, get_config_mail, kPageNotBaseline) \
  X(kPageConfigNtp, "config/ntp.html", kAccessDefault, get_config_ntp, kPageNotBaseline) \
  X(kPageConfigNotify, "config/notify.html", kAccessDefault, get_config_notify, kPageNotBaseline) \
  X(kPageConfigBonjour, "config/bonjour.html", kAccessDefault, get_config_bonjour, kPageAllEditions) \
  X(kPageConfigMailnf, "config/mailnf.html", kAccessDefault, get_config_mailnf, kPageNotBaseline) \
  X(kPageConfigMailnf1, "config/mailnf1.html", kAccessDefault, get_config_mailnf, kPageNotBaseline) \
  X(kPageConfigMailnf2, "config/mailnf2.html", kAccessDefault, get_config_mailnf, kPageNotBaseline) \
  X(kPageConfigMailnf3, "config/mailnf3.html", kAccessDefault, get_config_mailnf, kPageNotBaseline) \
  X(kPageConfigMailnf4, "config/mailnf4.html", kAccessDefault, get_config_mailnf, kPageNotBaseline) \
  X(kPageConfigMailnf5, "config/mailnf5.html", kAccessDefault, get_config_mailnf, kPageNotBaseline) \
  X(kPageConfigSnmp, "config/snmp.html", kAccessDefault, get_config_snmp, kPageNotBaseline) \
  X(kPageConfigSnmp1, "config/snmp1.html", kAccessDefault, get_config_snmp, kPageNotBaseline) \
  X(kPageConfigSnmp2, "config/snmp2.html", kAccessDefault, get_config_snmp, kPageNotBaseline) \
  X(kPageConfigSnmp3, "config/snmp3.html", kAccessDefault, get_config_snmp, kPageNotBaseline) \
  X(kPageConfigSnmp4, "config/snmp4.html", kAccessDefault, get_config_snmp, kPageNotBaseline) \
  X(kPageConfigSnmp5, "config/snmp5.html", kAccessDefault, get_config_snmp, kPageNotBaseline) \
  X(kPageConfigProtection, "config/protection.html", kAccessDefault, get_config_protection, kPageAllEditions) \
  X(kPageConfigAuthenticate, "config/authenticate.html", kAccessDefault, get_config_authenticate, kPageAllEditions) \
  X(kPageConfigLprinter, "config/lprinter.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter1, "config/lprinter1.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter2, "config/lprinter2.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter3, "config/lprinter3.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter4, "config/lprinter4.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter5, "config/lprinter5.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter6, "config/lprinter6.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter7, "config/lprinter7.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigLprinter8, "config/lprinter8.html", kAccessDefault, get_config_lprinter, kPageNotBaseline) \
  X(kPageConfigThinprint, "config/thinprint.html", kAccessDefault, get_config_thinprint, kPageNotBaseline) \
  X(kPageConfigCerts, "config/certs.html", kAccessDefault, get_config_certs, kPageAllEditions) \
  X(kPageConfigLrs, "config/lrs.html", kAccessDefault, get_config_lrs, kPageAllEditions) \
  X(kPageConfigCert, "config/cert.html", kAccessDefault, get_config_cert, kPageAllEditions) \
  X(kPageConfigCertProtect, "config/cert_protect.html", kAccessStrict, get_config_cert, kPageAllEditions) \
  X(kPageActionRestart, "action/restart.html", kAccessDefault, get_action_restart, kPageAllEditions) \
  X(kPageActionDefault, "action/default.html", kAccessDefault, get_action_default, kPageAllEditions) \
  X(kPageUpdate, "action/update.html", kAccessDefault, get_action_update, kPageAllEditions) \
  X(kPageUpdate1, "action/update1.html", kAccessDefault, get_action_update1, kPageAllEditions) \
  X(kPageUpdate2, "action/update2.html", kAccessDefault, get_action_update2, kPageAllEditions) \
  X(kPagePrintFileForm, "action/print_file.html", kAccessDefault, get_action_print_file, kPageAllEditions) \
  X(kPageLoadParamsForm, "action/load_params.html", kAccessDefault, get_action_load_params, kPageAllEditions) \
  X(kPageCgiRestart, "cgibin/restart", kAccessWrite, get_cgibin_restart, kPageAllEditions) \
  X(kPagePop3Now, "cgibin/pop3now", kAccessDefault, get_cgibin_pop3now, kPageAllEditions) \
  X(kPageClearHistory, "cgibin/clrhistory", kAccessWrite, get_cgibin_clrhistory, kPageAllEditions) \
  X(kPageCgiDefault, "cgibin/default", kAccessWrite, get_cgibin_default, kPageAllEditions) \
  X(kPageCgiUpdate, "cgibin/update", kAccessWrite, get_cgibin_update, kPageAllEditions) \
  X(kPagePrintFile, "cgibin/print_file", kAccessWrite, get_cgibin_print_file, kPageAllEditions) \
  X(kPageLoadParams, "cgibin/load_params", kAccessWrite, get_cgibin_load_params, kPageAllEditions) \
  X(kPageConfigure, "cgibin/configure", kAccessWrite, get_cgibin_configure, kPageAllEditions) \
  X(kPageScanWifi, "cgibin/scanwifi", kAccessWrite, get_cgibin_scanwifi, kPageAllEditions) \
  X(kPageLicenceFirst, "licenses/gplv2.txt", kAccessDefault, licence_page, kPageAllEditions) \
  X(kPageLicensesLgplv21, "licenses/lgplv21.txt", kAccessDefault, licence_page, kPageAllEditions) \
  X(kPageLicensesOpenSSLtoolkit, "licenses/openSSLtoolkit.txt", kAccessDefault, licence_page, kPageAllEditions) \
  X(kPageLicenceLast, "licenses/wpasupplicant.txt", kAccessDefault, licence_page, kPageAllEditions) \
  X(kPageInfo, "info", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoTasks, "info/tasks.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoMemory, "info/memory.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoProdparams, "info/prodparams.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoParams, "info/params.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoNat, "info/nat.html", kAccessDefault, get_info_nat, kPageAllEditions) \
  X(kPageInfoNet, "info/net.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageRawParams, "info/rawparams.html", kAccessDefault, plain_text_page, kPageAllEditions) \
  X(kPageInfoTcp, "info/tcp.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoDns, "info/dns.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoRip, "info/rip.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoLpd, "info/lpd.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoPrinter, "info/printer.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoNetbios, "info/netbios.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoDiscover, "info/discover.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoInetd, "info/inetd.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoJobs, "info/jobs.html", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoDir, "info/dir", kAccessDefault, get_info, kPageAllEditions) \
  X(kPageInfoFile, "info/file", kAccessStrict, plain_text_page, kPageAllEditions) \
  X(kPagePrinterFirst, "printer/lp1", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPagePrinterLp2, "printer/lp2", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPagePrinterLp3, "printer/lp3", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPagePrinterLp4, "printer/lp4", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPagePrinterLp5, "printer/lp5", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPagePrinterLp6, "printer/lp6", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPagePrinterLp7, "printer/lp7", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPagePrinterLast, "printer/lp8", kAccessOpen, printer_page, kPageAllEditions) \
  X(kPageIppFirst, "ipp/lp1", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLp2, "ipp/lp2", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLp3, "ipp/lp3", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLp4, "ipp/lp4", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLp5, "ipp/lp5", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLp6, "ipp/lp6", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLp7, "ipp/lp7", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLp8, "ipp/lp8", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageIppLast, "ipp/print", kAccessOpen, ipp_page, kPageAllEditions) \
  X(kPageUnknown, "unknown page", kAccessOpen, not_found, kPageAllEditions) \
  X(kPageMax, "MAX page", kAccessDefault, not_found, kPageAllEditions)
