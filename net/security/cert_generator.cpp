// Task "certgenerator": a device without key and certificate gets a key and
// a self-signed certificate in its own name at the first start.
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "net/security/cert.h"

namespace {

constexpr int kGeneratorStack = 4096;
constexpr int kFirstYear = 2020;  // an older product year is not a real one
constexpr int kDefaultYear = 2022;
constexpr int kValidYears = 2;
constexpr int kAltNameSize = 200;

// The maker's own values of the default certificate.
constexpr const char* kCountry = "DE";
constexpr const char* kState = "Germany";
constexpr const char* kLocality = "Berlin";
constexpr const char* kOrganisation = "Print Server";

bool host_name_usable(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.') return false;
  }
  return true;
}

// "DNS:<device name>" and ",IP:<address>" once the device has one.
void set_alt_name(const char* name) {
  char text[kAltNameSize] = "";
  in_addr address;
  memcpy(&address, param_values.ip_addr.b, sizeof address);
  char ip[INET_ADDRSTRLEN] = "";
  if (address.s_addr) inet_ntop(AF_INET, &address, ip, sizeof ip);
  if (host_name_usable(name)) snprintf(text, sizeof text, "DNS:%s", name);
  if (*ip) snprintf(text + strlen(text), sizeof text - strlen(text), "%sIP:%s", *text ? "," : "", ip);
  cert_set_value(kSlotAltName, text, -1);
}

// From the first of the product month for two years; when the clock is
// already past that, for two years from today, so a first start never
// makes a certificate that has run out.
void set_validity() {
  int year = static_cast<int>(product_params.year);
  int month = static_cast<int>(product_params.month);
  if (year < kFirstYear) year = kDefaultYear;
  if (month < 1 || month > 12) month = 1;
  cert_set_number(kSlotStartYear, year);
  cert_set_number(kSlotStartYear + 1, month);
  cert_set_number(kSlotStartYear + 2, 1);
  time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  int end_year = year, end_month = month, end_day = 1;
  if (today.tm_year + 1900 > year || (today.tm_year + 1900 == year && today.tm_mon + 1 > month)) {
    end_year = today.tm_year + 1900;
    end_month = today.tm_mon + 1;
    end_day = today.tm_mday == 29 && end_month == 2 ? 28 : today.tm_mday;
  }
  cert_set_number(kSlotEndYear, end_year + kValidYears);
  cert_set_number(kSlotEndYear + 1, end_month);
  cert_set_number(kSlotEndYear + 2, end_day);
}

void fill_defaults() {
  const char* name = product_params.default_name;
  cert_set_value(kSlotCountry, kCountry, -1);
  cert_set_value(kSlotState, kState, -1);
  cert_set_value(kSlotLocality, kLocality, -1);
  cert_set_value(kSlotOrganisation, kOrganisation, -1);
  cert_set_value(kSlotCommonName, *name ? name : product_params.product_name, -1);
  set_alt_name(name);
  set_validity();
}

void certgenerator(intptr_t, intptr_t) {
  if (CertData::create()) {
    fill_defaults();
    if (cert_validate(0)) cert_generate();
    cert_data_free();
  }
  task_exit();
}

}  // namespace

int cert_generator_start() {
  bool missing = cert_file_absent(kCertKey, 1) || cert_file_absent(kCertServer, 1);
  if (!missing || !cert_file_absent(kCertRequest, 1)) return 0;
  return task_create(certgenerator, kGeneratorStack, 0, 0, "certgenerator") >= 0 ? 1 : 0;
}
