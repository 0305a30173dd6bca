// Reading a request or a certificate back into the slots of the work
// object, for the certificate pages.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "net/security/cert.h"
#include "net/security/cert_internal.h"
#include "platform/paths.h"

namespace {

// Parses a stored request or certificate and spreads its contents over the slots of the work
// object. cert_read picks the file and prepares cert_data, then read_request or read_certificate
// passes each part of the parsed object to a small reader that fills its slots. Subject and issuer
// share read_name, with an offset that moves the issuer's components to their own slots. The
// result is the key size in bits, or -1 when nothing was read.
constexpr int kNoKeyBits = 8;
// The issuer's mail slot does not follow the common issuer offset, so it has a distance of its
// own.
constexpr int kIssuerMailOffset = kSlotIssuerMail - kSlotMail;

struct NameSlot {
  int nid;
  int slot;
};
const NameSlot kNameSlots[] = {
    {NID_commonName, kSlotCommonName},       {NID_organizationName, kSlotOrganisation},
    {NID_organizationalUnitName, kSlotUnit}, {NID_localityName, kSlotLocality},
    {NID_stateOrProvinceName, kSlotState},   {NID_countryName, kSlotCountry},
    {NID_domainComponent, kSlotDomain},      {NID_pkcs9_emailAddress, kSlotMail},
};

int slot_of(int nid, int offset) {
  for (const NameSlot& row : kNameSlots) {
    // With offset 0 mail goes to kSlotMail, with any other to kSlotIssuerMail; the remaining
    // components just add the offset.
    if (row.nid == nid) return row.slot == kSlotMail ? row.slot + (offset ? kIssuerMailOffset : 0) : row.slot + offset;
  }
  // An unlisted component has no slot, and read_name passes over it.
  return -1;
}

// Each component of a name into its slot; several domain parts are joined.
void read_name(const X509_NAME* name, int offset) {
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    int slot = slot_of(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), offset);
    unsigned char* text = nullptr;
    int n = slot >= 0 ? ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(entry)) : -1;
    // The last argument is true only for the domain slot, the one component that may be built from
    // several entries. A failed conversion gives a negative n and leaves text null, which
    // OPENSSL_free accepts.
    if (n >= 0) cert_set_value(slot, reinterpret_cast<char*>(text), n, slot == kSlotDomain + offset);
    OPENSSL_free(text);
  }
}

void read_alt_names(const GENERAL_NAMES* names) {
  int stored = 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    char text[INET6_ADDRSTRLEN] = "";
    const char* kind = "DNS:";
    if (g->type == GEN_DNS) {
      const ASN1_STRING* s = g->d.dNSName;
      snprintf(text, sizeof text, "%.*s", ASN1_STRING_length(s), ASN1_STRING_get0_data(s));
    } else if (g->type == GEN_IPADD) {
      int length = ASN1_STRING_length(g->d.iPAddress);
      // The length tells the family: 4 bytes are IPv4, 16 are IPv6. Another length is skipped.
      int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
      if (!family || !inet_ntop(family, ASN1_STRING_get0_data(g->d.iPAddress), text, sizeof text)) continue;
      kind = "IP:";
    } else {
      continue;
    }
    // The first stored name gets the bare prefix and later ones a prefix with a leading space, so
    // a DNS name and then an address pass "DNS:" and " IP:". Only names that were accepted count
    // in stored.
    if (cert_set_value(kSlotAltName, text, -1, stored, stored ? (*kind == 'I' ? " IP:" : " DNS:") : kind)) ++stored;
  }
}

void read_date(const ASN1_TIME* time, int first_slot) {
  struct tm t;
  // A time that does not parse leaves the three slots as they were.
  if (ASN1_TIME_to_tm(time, &t) != 1) return;
  // struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is stored as
  // 2024 and 1.
  cert_set_number(first_slot, t.tm_year + 1900);
  cert_set_number(first_slot + 1, t.tm_mon + 1);
  cert_set_number(first_slot + 2, t.tm_mday);
}

void read_octets(int slot, const ASN1_OCTET_STRING* s) {
  // s is null when the certificate lacks the extension; the slot is then left alone.
  if (s) cert_set_hex(slot, ASN1_STRING_get0_data(s), ASN1_STRING_length(s), 0);
}

void read_serial(const X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  unsigned char bytes[64];
  // A serial of more than 64 bytes is left out. BN_bn2bin fills bytes and returns their number
  // before cert_set_hex runs.
  if (bn && BN_num_bytes(bn) <= static_cast<int>(sizeof bytes)) cert_set_hex(kSlotSerial, bytes, BN_bn2bin(bn, bytes), 0);
  BN_free(bn);
}

void read_fingerprint(const X509* cert, const EVP_MD* digest, int slot) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (X509_digest(cert, digest, md, &n) != 1 || n == 0) return;
  // Three characters for each digest byte and a terminator: SHA-1 with 20 bytes uses 60
  // characters, SHA-256 with 32 uses 96.
  char text[EVP_MAX_MD_SIZE * 3 + 1];
  char* p = text;
  for (unsigned i = 0; i < n; ++i) p = cert_hex_byte(md[i], p);
  // The terminator replaces the last character written; n is at least 1 here, so p lies beyond the
  // start of text.
  p[-1] = '\0';
  cert_set_value(slot, text, -1);
}

// A file that parses but holds no usable key reports 8 bits, which callers can tell from the -1 of
// an unreadable file.
int key_bits(EVP_PKEY* key) { return key ? EVP_PKEY_get_bits(key) : kNoKeyBits; }

int read_request(const char* path) {
  FILE* file = fopen(PlatformPath(path), "r");
  X509_REQ* request = file ? PEM_read_X509_REQ(file, nullptr, nullptr, nullptr) : nullptr;
  if (file) fclose(file);
  if (!request) return -1;
  cert_data->key_bits = key_bits(X509_REQ_get0_pubkey(request));
  read_name(X509_REQ_get_subject_name(request), 0);
  STACK_OF(X509_EXTENSION)* list = X509_REQ_get_extensions(request);
  // names is null when the request has no extensions or no alternative name among them.
  auto* names = static_cast<GENERAL_NAMES*>(X509V3_get_d2i(list, NID_subject_alt_name, nullptr, nullptr));
  if (names) read_alt_names(names);
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  X509_REQ_free(request);
  return cert_data->key_bits;
}

int read_certificate(const char* path) {
  X509* cert = cert_load(path);
  if (!cert) return -1;
  cert_data->key_bits = key_bits(X509_get0_pubkey(cert));
  read_name(X509_get_subject_name(cert), 0);
  read_name(X509_get_issuer_name(cert), kSlotIssuer);
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names) read_alt_names(names);
  GENERAL_NAMES_free(names);
  read_serial(cert);
  read_date(X509_get0_notBefore(cert), kSlotStartYear);
  read_date(X509_get0_notAfter(cert), kSlotEndYear);
  // The get0 calls return pointers into cert, so everything is copied into slots before cert is
  // freed.
  read_octets(kSlotKeyId, X509_get0_subject_key_id(cert));
  read_octets(kSlotIssuerKeyId, X509_get0_authority_key_id(cert));
  read_fingerprint(cert, EVP_sha1(), kSlotSha1);
  read_fingerprint(cert, EVP_sha256(), kSlotSha256);
  // The same hash names the CA files in the certificate directory, so issuer_hash can lead to the
  // issuer's file.
  cert_data->subject_hash = X509_subject_name_hash(cert);
  cert_data->issuer_hash = X509_issuer_name_hash(cert);
  X509_free(cert);
  return cert_data->key_bits;
}

}  // namespace

int cert_read(int request, int root, const char* path) {
  if (cert_state == kCertValidated || cert_state == kCertGenerating) return -1;  // the slots are in use
  // An explicit path wins over the flags, but request still decides which parser reads it.
  const char* source = path                ? path
                       : request           ? cert_files[kCertRequest].path
                       : root              ? cert_files[kCertRoot].path
                                           : cert_files[kCertServer].path;
  // Checked before the work object is touched, so a missing file leaves its contents as they are.
  if (access(PlatformPath(source), R_OK) != 0) return -1;
  // If create() makes no new object, the one in cert_data is initialised again before reading.
  if (!CertData::create()) cert_data->init();
  int bits = request ? read_request(source) : read_certificate(source);
  ERR_clear_error();
  return bits;
}
