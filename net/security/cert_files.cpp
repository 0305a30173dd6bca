// The table of the device's certificate files and the look for CA files.
#include "net/security/cert_files.h"

#include <glob.h>

#include <cstdio>

#include "platform/paths.h"

const CertFile cert_files[kCertFileCount] = {
    {"/etc/certs/cert_pkey.pem", "RSA PRIVATE KEY"},
    {"/etc/certs/cert_req.pem", "CERTIFICATE REQUEST"},
    {"/etc/certs/cert_srv.pem", "CERTIFICATE"},
    {"/etc/certs/cert_root.pem", "CERTIFICATE"},
};

// CA files are recognised by name alone, eight characters and ".0", without being opened. A glob
// error, such as no match, counts as none installed, and globfree runs in either case.
int cert_ca_installed() {
  char pattern[sizeof(PlatformPath) + 16];
  snprintf(pattern, sizeof pattern, "%s/????????.0", PlatformPath(kCertDir).c_str());
  glob_t found;
  int r = glob(pattern, GLOB_NOSORT, nullptr, &found);
  int any = r == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any ? 1 : 0;
}
