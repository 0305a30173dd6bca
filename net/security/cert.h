// The device certificate: one work object (CertData) that the certificate
// pages and task "certgenerator" fill slot by slot, validate and turn into
// a new key with a self-signed certificate or a request; uploads of PEM
// text and PKCS#12 files; CA certificates under their subject-hash names;
// reading any of the files back into the slots for display.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "net/security/cert_files.h"

constexpr int kCertSlots = 31;
constexpr int kCertFieldRows = 22;
constexpr int kCertBufferSize = 4096;
constexpr int kCertValueArea = 2362;
constexpr int kCertDefaultBits = 2048;

// Slots with a meaning outside the form rows.
constexpr int kSlotCommonName = 0;
constexpr int kSlotOrganisation = 1;
constexpr int kSlotUnit = 2;
constexpr int kSlotLocality = 3;
constexpr int kSlotState = 4;
constexpr int kSlotCountry = 5;
constexpr int kSlotDomain = 6;
constexpr int kSlotAltName = 7;
constexpr int kSlotSerial = 8;
constexpr int kSlotKeyId = 9;
constexpr int kSlotMail = 10;
constexpr int kSlotStartYear = 11;  // then month, day
constexpr int kSlotEndYear = 14;    // then month, day
constexpr int kSlotFileKind = 19;
constexpr int kSlotSha1 = 20;
constexpr int kSlotSha256 = 21;
constexpr int kSlotIssuer = 22;  // issuer's slots 0-6 at 22-28
constexpr int kSlotIssuerKeyId = 29;
constexpr int kSlotIssuerMail = 30;

// Field flags: bits 0-7 the longest input the form takes.
constexpr unsigned kFieldLengthMask = 0xff;
constexpr unsigned kFieldRequired = 0x100;
constexpr unsigned kFieldMarked = 0x200;

enum CertState : int { kCertIdle = 0, kCertValidated = 2, kCertGenerating = 3, kCertDone = 4 };

// What an upload or import came to: stored; refused, as the input is
// nothing the device takes; or failed, as the device could not write it
// (or ran short of memory), which the client cannot mend.
enum class CertResult { kStored, kRefused, kFailed };

struct CertData {
  // The one work object, made when none exists (else null).
  static CertData* create();
  void init();

  char work[kCertBufferSize];
  char pem[kCertBufferSize];  // text of an upload or of the last request
  int pem_length = 0;
  int key_bits = kCertDefaultBits;
  int64_t start_seconds = 0;
  char values[kCertValueArea];
  int cursor = 0;
  const char* slot[kCertSlots] = {};
  int request = 0;
  const char* form_name[kCertSlots] = {};
  const char* end_marker = "-----END CERTIFICATE-----";
  unsigned long subject_hash = 0;
  unsigned long issuer_hash = 0;
};

extern CertData* cert_data;
extern int cert_state;
extern int cert_removing;  // a removal is running (the certificate page shows it)

void cert_data_free();

// Store a value in a slot: 1, or 0 when the slot does not exist or the
// text does not fit the value area (the slot is left as it was). length -1
// takes the whole text; with join a further value of the slot is appended
// ("/" between domain parts, "," otherwise); prefix goes before the text.
int cert_set_value(int slot, const char* text, int length, int join = 0, const char* prefix = nullptr);
int cert_set_number(int slot, int value);
int cert_set_hex(int slot, const uint8_t* bytes, int n, int reverse);
const char* cert_value(int slot);
const char* cert_value_of(const CertData* data, int slot);
int cert_field_label(int row);
const char* cert_field_key(int row);
unsigned cert_field_flags(int row);
const char* cert_form_name(int slot);
char* cert_pem_buffer();
int cert_key_bits();
void cert_pem_clear();

// The form holds what a certificate needs (required fields, dates) and
// what the TLS library takes as its subject and extensions (a country of
// two letters, alternative names it can read).
int cert_validate(int request);
// Runs the validated generation; the caller is a task, which waits while a
// worker thread makes the key, so the main loop keeps turning.
void cert_generate();
// 1 once after a generation that made nothing (the device failed: the form
// was checked); a new validation clears it. The page that follows tells it.
int cert_generation_failed();
int cert_generating_kind(int certificate, int request);
int64_t cert_elapsed(int step);
int cert_generated();
// A valid calendar date of the certificate forms (year 2000 and later).
int cert_date_valid(int year, int month, int day);

int cert_file_read(int index, IoBuffer* buffer);
int cert_file_absent(int index, int value);
int cert_load_request();
int cert_issuer_differs(int index, const char* path);
CertResult cert_save_pem(int index);
int cert_remove(int index, const char* path);
CertResult cert_import_pkcs12(const char* path, const char* password);
int cert_read(int request, int root, const char* path);

char* cert_hex_byte(uint8_t byte, char* cursor);
int cert_dn_get(const char* key, const char* one_line_name, char* out, int length);
void cert_validity_text(int start, char* out, int size);

// Start task "certgenerator" when the device has no key and certificate
// and no request waits: 1 when started.
int cert_generator_start();
