// Every resource of the web interface is a numbered page: one table names
// them with their access class, a hash index (built at compile time) turns
// a request target into a page id.
#pragma once

// Page ids the code names; the rest are reached through the table.
enum PageId : int {
  kPageIndex = 0,
  kPageNone = 1,  // no name leads here
  kPageLinks = 2,
  kPageHome = 3,
  kPageLogo1 = 5,
  kPageLogo2 = 6,
  kPageLogo3 = 7,
  kPageLogo4 = 8,
  kPageFavicon = 9,
  kPageWlan000 = 10,
  kPageFlags = 20,
  kPageManuals = 21,
  kPageOpensrc = 22,
  kPageCopyright = 23,
  kPageStatusGeneral = 24,
  kPageStatusWavelan = 25,
  kPageStatusPport = 26,
  kPageStatusBonjour = 27,
  kPageStatusMail = 28,
  kPageStatusJobs = 29,
  kPageStatusIpv6 = 30,
  kPageConfigGeneral = 31,
  kPageConfigWavlan = 32,
  kPageConfigRootCert = 33,
  kPageConfigRootCertProtect = 34,
  kPageConfigPprinter = 35,
  kPageConfigTcp = 36,
  kPageConfigIpv6 = 37,
  kPageStatusIpsec = 38,
  kPageConfigIpsec = 39,
  kPageIpsecRules = 40,
  kPageIpsecAddrTemplates = 41,
  kPageIpsecServFirst = 43,  // templates 1-4; 42, 47 and 52 name none
  kPageIpsecSaFirst = 48,
  kPageIpsecIkeFirst = 53,
  kPageIpsecFiles = 57,
  kPageIpsecFilesUpload = 58,
  kPageConfigDns = 59,
  kPageConfigMail = 60,
  kPageConfigNtp = 61,
  kPageConfigNotify = 62,
  kPageConfigBonjour = 63,
  kPageConfigMailnf = 64,
  kPageConfigSnmp = 70,
  kPageConfigProtection = 76,
  kPageConfigAuthenticate = 77,
  kPageConfigLprinter1 = 79,
  kPageConfigThinprint = 87,
  kPageConfigCerts = 88,
  kPageConfigLrs = 89,
  kPageConfigCert = 90,
  kPageConfigCertProtect = 91,
  kPageActionRestart = 92,
  kPageActionDefault = 93,
  kPageUpdate = 94,
  kPageUpdate1 = 95,
  kPageUpdate2 = 96,
  kPagePrintFileForm = 97,
  kPageLoadParamsForm = 98,
  kPageCgiRestart = 99,
  kPagePop3Now = 100,
  kPageClearHistory = 101,
  kPageCgiDefault = 102,
  kPageCgiUpdate = 103,
  kPagePrintFile = 104,
  kPageLoadParams = 105,
  kPageConfigure = 106,
  kPageScanWifi = 107,
  kPageLicenceFirst = 108,
  kPageLicenceLast = 111,
  kPageInfo = 112,
  kPageInfoNat = 117,
  kPageRawParams = 119,
  kPageInfoDir = 129,
  kPageInfoFile = 130,
  kPagePrinterFirst = 131,
  kPagePrinterLast = 138,
  kPageIppFirst = 139,
  kPageIppLast = 147,
  kPageUnknown = 148,
  kPageMax = 149,
};

// Who may see a page.
enum PageAccess : int {
  kAccessOpen = 0,     // never asks for the password
  kAccessDefault = 1,  // asks while a password is set and access_control is on
  kAccessStrict = 2,   // asks whenever a password is set
  kAccessWrite = 3,    // changes the device: asks whenever a password is set
};

struct PageEntry {
  const char* name;  // relative to the server root, no leading '/'
  int id;
  PageAccess access;
};

constexpr int kPageCount = kPageMax + 1;
extern const PageEntry page_table[kPageCount];

// The page id of a name (no leading '/', query or language suffix), found
// without regard to case; kPageUnknown when the table has no such name.
int page_lookup(const char* name);
// The name of a page id; "" for ids outside 0..kPageUnknown.
const char* page_name(int id);
// The access class of a page id (ids outside the table are open).
PageAccess page_access(int id);
