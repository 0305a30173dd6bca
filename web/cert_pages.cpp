// The device certificate pages: the choice page, the certificate page that
// only shows (config/cert.html) and its protected twin that acts: create a
// self-signed certificate or a request from the field form, load a signed
// certificate or a PKCS#12 file, delete the certificate.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "core/lang.h"
#include "core/ui_text_ids.h"
#include "net/if.h"
#include "net/security/cert.h"
#include "web/cert_pages.h"
#include "web/cert_upload.h"
#include "web/form_decode.h"
#include "web/form_rows.h"
#include "web/form_token.h"
#include "web/html_helpers.h"
#include "web/pages.h"

namespace {

constexpr int kPageCert = 90;
constexpr int kPageCertProtect = 91;
constexpr int kNone = -1;
constexpr int kElapsedStep = 5;
constexpr int kValidYears = 2;
constexpr const char* kPkcs12NeedsCertificate =
    "create a self-signed certificate first, then load the PKCS#12 file over HTTPS";

// What a request asks of the page.
enum CertAction : int { kActionShow = 3, kActionCreate = 7, kActionRequest = 11, kActionPkcs12 = 12 };

// What the page shows (bits of a message's flags).
constexpr unsigned kShowMessage = 0x001;
constexpr unsigned kFieldForm = 0x002;
constexpr unsigned kDetails = 0x004;
constexpr unsigned kValidity = 0x008;
constexpr unsigned kRequestText = 0x010;
constexpr unsigned kLoadForm = 0x020;  // with the fingerprint rows
constexpr unsigned kRunning = 0x040;
constexpr unsigned kKeyAndDelete = 0x100;
constexpr unsigned kIssuer = 0x200;
constexpr unsigned kShowError = 0x400;
constexpr unsigned kErrorAboveLoad = 0x800;

struct CertMessage {
  const char* comment;
  int message;  // text ids; kNone for none
  int second;
  int error;
  unsigned flags;
  unsigned error_flags;
};
constexpr CertMessage kMessages[] = {
    {"00", kNone, kNone, 344, 0x002, 0x402}, {"10", 338, kNone, 345, 0x04D, 0x40D},
    {"11", 339, kNone, kNone, 0x18D, 0x18D}, {"20", 340, kNone, 346, 0x045, 0x405},
    {"21", 341, 343, 347, 0x135, 0x935},     {"22", 342, kNone, kNone, 0x38D, 0x38D},
};
// Bits: 1 no certificate, 2 no request, 4 certificate running, 8 request running.
constexpr int kStateMessage[16] = {5, 4, 2, 0, 1, 0, 1, 1, 3, 3, 0, 3, 0, 0, 0, 0};
constexpr int kStateNoFiles = 3;

// The form rows in the order they stand.
constexpr int kFormRows[] = {kSlotCommonName, kSlotMail, kSlotOrganisation, kSlotUnit, kSlotLocality,
                             kSlotState, kSlotCountry, kSlotAltName};
constexpr int kIssueRows[] = {kSlotCommonName, kSlotMail, kSlotOrganisation, kSlotUnit, kSlotLocality,
                              kSlotState, kSlotCountry, kSlotAltName, kSlotSerial, kSlotKeyId};
struct IssuerRow {
  int label;
  int slot;
};
constexpr IssuerRow kIssuerRows[] = {
    {kSlotCommonName, kSlotIssuer},          {kSlotMail, kSlotIssuerMail},         {kSlotOrganisation, kSlotIssuer + 1},
    {kSlotUnit, kSlotIssuer + 2},            {kSlotLocality, kSlotIssuer + 3},     {kSlotState, kSlotIssuer + 4},
    {kSlotCountry, kSlotIssuer + 5},
};
constexpr FormOption kKeyLengths[] = {{1024, nullptr}, {2048, nullptr}, {4096, nullptr}};
constexpr int kKeyLengthTexts[] = {349, 350, 351};

bool generation_busy() { return cert_state == kCertValidated || cert_state == kCertGenerating; }

int device_state() {
  int state = cert_file_absent(kCertServer, 1) | cert_file_absent(kCertRequest, 2) | cert_generating_kind(4, 8);
  if (state == 2 && cert_issuer_differs(kCertServer, nullptr) == 1) state = 0;
  return state;
}

// False when a file that is there could not be removed.
bool delete_device_certificate() {
  bool removed = true;
  for (int index : {kCertServer, kCertRequest, kCertKey}) {
    if (cert_file_absent(index, 1) == 0 && !cert_remove(index, nullptr)) removed = false;
  }
  return removed;
}

const char* slot_text(int slot) {
  const char* v = cert_value(slot);
  return v ? v : "";
}

struct CertRequest {
  int action = kActionShow;
  bool back = false;
  bool failed = false;  // a deletion the device could not carry out
};

void set_field(const char* name, const char* value) {
  for (int row = 0; row < kCertFieldRows; ++row) {
    if (strcmp(name, cert_field_key(row)) != 0) continue;
    unsigned max = cert_field_flags(row) & kFieldLengthMask;
    cert_set_value(row, value, max ? static_cast<int>(max) : -1);
    return;
  }
}

// The pairs of a query. While a generation runs its work object is left
// alone: the fields and a deletion wait until it is done.
void apply_query(WebSession& s, CertRequest& r) {
  if (!cert_data) CertData::create();
  char *name, *value;
  for (char* q = s.query; size_t n = form_next_pair(q, &name, &value); q += n) {
    if (strcmp(name, "sub_cert") == 0) r.action = kActionCreate;
    else if (strcmp(name, "sub_req") == 0) r.action = kActionRequest;
    else if (strcmp(name, "pkcs12_req") == 0) r.action = kActionPkcs12;
    else if (strcmp(name, "get_config_certs") == 0) r.back = true;
    else if (generation_busy()) continue;
    else if (strcmp(name, "delete_cert") == 0) {
      if (!delete_device_certificate()) r.failed = true;
    }
    else if (strcmp(name, "rsaKeyLen") == 0) {
      int bits = atoi(value);
      for (const FormOption& o : kKeyLengths)
        if (o.value == bits && cert_data) cert_data->key_bits = bits;
    } else {
      set_field(name, value);
    }
  }
}

enum class Upload { kTaken, kPemRefused, kPkcs12Refused, kKeyInClear };

// A PKCS#12 file holds the private key and comes with its password: over
// plain HTTP it is refused, not imported. The body is cleared before it is
// freed, as it may hold the password.
Upload apply_upload(WebSession& s, CertRefusal* why) {
  size_t length = 0;
  char* body = cert_upload_body(s, &length, why);
  if (!body) return Upload::kPemRefused;
  Upload result = Upload::kTaken;
  *why = CertRefusal::kNone;
  CertResult stored = CertResult::kStored;
  if (!s.tls && cert_upload_is_pkcs12(body, length, s.boundary)) {
    result = Upload::kKeyInClear;
  } else if (cert_upload_pkcs12(body, length, s.boundary, &stored)) {
    if (stored != CertResult::kStored) result = Upload::kPkcs12Refused;
  } else {
    // No certificate in the part, one the device does not take, or one it
    // could not store.
    stored = cert_upload_pem(body, length, s.boundary, "cert_file") ? cert_save_pem(kCertServer)
                                                                     : CertResult::kRefused;
    if (stored != CertResult::kStored) result = Upload::kPemRefused;
  }
  if (result != Upload::kKeyInClear) *why = cert_refusal_of(stored);
  explicit_bzero(body, length);
  free(body);
  return result;
}

void text_row(PageWriter& out, int row, const char* value) {
  unsigned flags = cert_field_flags(row);
  int max = static_cast<int>(flags & kFieldLengthMask);
  out.printf("      <tr>\n        <td>%s</td>\n        <td><input name=\"%s\" value=\"", ui_text(cert_field_label(row)),
             cert_field_key(row));
  out.html(value).printf("\" size=\"%d\" maxlength=\"%d\">%s</td>\n      </tr>\n", max && max < 3 ? 2 : 38,
                         max ? max : 256, (flags & kFieldRequired) ? "&nbsp;*" : "");
}

void date_row(PageWriter& out, int label_row, int first_row, const tm& day, int years) {
  out.printf("<tr>\n<td>%s</td><td><input name=\"%s\" value=\" %d \" size=\"4\">", ui_text(cert_field_label(label_row)),
             cert_field_key(first_row), day.tm_year + 1900 + years);
  out.printf("  - <input name=\"%s\" value=\" %d \" size=\"2\">", cert_field_key(first_row + 1), day.tm_mon + 1);
  out.printf("  - <input name=\"%s\" value=\" %d \" size=\"2\"> %s </tr>\n", cert_field_key(first_row + 2),
             day.tm_mday, ui_text(348));
}

void field_form(WebSession& s, const PageContext& ctx, PageWriter& out) {
  char url[kPageUrlSize];
  page_url(url, sizeof url, kPageCertProtect, s.language);
  out.printf("<FORM ACTION=\"%s\" METHOD=GET>\n", url);
  form_token_field(out);
  out.puts(kFormTableStart).puts("<tr><td width=\"30%\"></td><td></td></tr>");
  for (int row : kFormRows) {
    const char* value = slot_text(row);
    char alt[2 * kOwnAddressSize + 16];
    if (row == kSlotAltName && !value[0]) {
      snprintf(alt, sizeof alt, "DNS:%s,IP:%s", ctx.own_address, ctx.own_address);
      value = alt;
    }
    text_row(out, row, value);
  }
  time_t now = time(nullptr);
  // The certificate's dates are UTC midnights: today's local date east of
  // UTC may not have begun there yet, and the new certificate would not be
  // valid for hours.
  tm day = {};
  gmtime_r(&now, &day);
  date_row(out, 17, kSlotStartYear, day, 0);
  date_row(out, 18, kSlotEndYear, day, kValidYears);
  int bits = cert_data ? cert_data->key_bits : kCertDefaultBits;
  out.printf("<tr><td>%s</td><td><SELECT NAME=\"rsaKeyLen\" SIZE=1>\n", ui_text(217));
  for (size_t i = 0; i < 3; ++i)
    out.printf("<OPTION VALUE=%d %s>%d (%s)\n", kKeyLengths[i].value, kKeyLengths[i].value == bits ? "SELECTED" : "",
               kKeyLengths[i].value, ui_text(kKeyLengthTexts[i]));
  out.puts("</SELECT></td></tr>\n").puts(kFormTableEnd).puts("<HR>\n").puts(kFormTableStart);
  out.printf("<tr><td><input type=submit name=\"sub_cert\" value=\"%s\"></td>", ui_text(352));
  out.printf("<td><input type=submit name=\"sub_req\" value=\"%s\"></td>", ui_text(353));
  out.printf("<td><input type=submit name=\"pkcs12_req\" value=\"%s\"></td>", ui_text(354));
  out.printf("<td><input type=reset value=\"%s\"></td></tr>\n", ui_text(kTextCancel));
  out.puts(kFormTableEnd).puts("</form>\n");
}

void detail_rows(PageWriter& out, const int* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out.printf("<tr>\n<td>%s</td>\n<td>", ui_text(cert_field_label(rows[i])));
    out.html(slot_text(rows[i])).puts("</td>\n</tr>\n");
  }
}

void heading_row(PageWriter& out, int text) { out.printf("<tr><td colspan=2><b>%s</b></td></tr>\n", ui_text(text)); }

void key_length_row(PageWriter& out, int bits) {
  out.printf("<tr><td> </td></tr>\n<tr><td>%s</td><td>%d &nbsp; bit</td>\n</tr>\n", ui_text(217), bits);
}

void date_value_row(PageWriter& out, int label, int first) {
  out.printf("<tr>\n<td>%s</td>\n<td>", ui_text(label));
  out.html(slot_text(first)).puts("-").html(slot_text(first + 1)).puts("-").html(slot_text(first + 2));
  out.puts("</td>\n</tr>\n");
}

void fingerprint_rows(PageWriter& out) {
  heading_row(out, 218);
  for (int slot : {kSlotSha1, kSlotSha256}) {
    out.printf("<tr>\n<td>%s</td>\n<td><small>", ui_text(cert_field_label(slot)));
    out.html(slot_text(slot)).puts("</small></td>\n</tr>\n");
  }
}

}  // namespace

void cert_detail_rows(PageWriter& out, unsigned parts, int bits) {
  heading_row(out, 214);
  detail_rows(out, kIssueRows, sizeof kIssueRows / sizeof kIssueRows[0]);
  if (parts & kCertPartIssuer) {
    heading_row(out, 215);
    for (const IssuerRow& r : kIssuerRows) {
      out.printf("<tr>\n<td>%s</td>\n<td>", ui_text(cert_field_label(r.label)));
      out.html(slot_text(r.slot)).puts("</td>\n</tr>\n");
    }
  }
  if (parts & kCertPartKey) key_length_row(out, bits);
  if (parts & kCertPartValidity) {
    heading_row(out, 216);
    date_value_row(out, 11, kSlotStartYear);
    date_value_row(out, 12, kSlotEndYear);
  }
  if (parts & kCertPartFingerprints) {
    fingerprint_rows(out);
    key_length_row(out, bits);
  }
}

void cert_upload_form(PageWriter& out, const PageContext& ctx, int page, int label, const char* submit_name,
                      int submit_text) {
  char url[kPageUrlSize];
  page_url(url, sizeof url, page, ctx.language);
  form_open_upload(out, url);
  out.puts(kFormTableStart);
  out.printf("<tr><td>%s <td> <input type=\"file\" name=\"cert_file\" size=\"40\" >\n", ui_text(label));
  out.puts(kFormTableEnd).puts(kFormTableStart);
  out.printf("<tr><td><input type=submit name=\"%s\" value=\"%s\"><td><input type=reset value=\"%s\">\n", submit_name,
             ui_text(submit_text), ui_text(kTextCancel));
  out.puts(kFormTableEnd).puts("</form>\n");
}

namespace {

// The file and its password go over HTTPS, which needs a certificate of
// the device's own first.
void pkcs12_form(PageWriter& out, const PageContext& ctx) {
  if (!ctx.tls && cert_file_absent(kCertServer, 1)) {
    out.printf("<font color=red>%s: %s</font><BR>\n", kSecretNeedsTls, kPkcs12NeedsCertificate);
    return;
  }
  char url[kSecureUrlSize];
  secure_page_url(url, sizeof url, ctx, kPageCertProtect);
  form_open_upload(out, url);
  out.puts(kFormTableStart);
  out.printf("<tr><th width=130><th width=130></tr>\n<tr><td >%s <td> <input type=\"file\" name=\"%s\" size=\"40\" >\n",
             ui_text(cert_field_label(kSlotFileKind)), "pkcs12_req");
  out.printf("<tr><td>%s<td><input type=password name=\"PrivateKeyPWD\" size=\"40\" maxlength=\"64\">\n", ui_text(219));
  out.printf("<tr><td><input type=submit name=\"pkcs12_req\" value=\"%s\"><td><input type=reset value=\"%s\">\n",
             ui_text(357), ui_text(kTextCancel));
  out.puts(kFormTableEnd).puts("</form>\n");
}

// The flags of the page, the message index they belong to and why a
// creation was refused.
struct Choice {
  unsigned flags;
  int index;
  CertRefusal why;
};

Choice choose(int action, int state, bool pem_refused) {
  int index = kStateMessage[state & 15];
  if (action == kActionCreate || action == kActionRequest) {
    if (state != kStateNoFiles) return {kMessages[index].error_flags, index, CertRefusal::kConflict};
    int own = action == kActionCreate ? 1 : 3;
    if (cert_validate(action == kActionRequest)) return {kMessages[own].flags, own, CertRefusal::kNone};
    return {kMessages[0].error_flags, 0, CertRefusal::kInvalid};
  }
  if (action == kActionPkcs12) return {0, index, CertRefusal::kNone};
  return {pem_refused ? kMessages[index].error_flags : kMessages[index].flags, index, CertRefusal::kNone};
}

bool shows_error(Choice c) {
  return (c.flags & (kShowError | kErrorAboveLoad)) && kMessages[c.index].error != kNone;
}

// Beside a refusal the state's success message would read as the outcome
// of the request: it is left out.
void message(PageWriter& out, Choice c, bool refused) {
  const CertMessage& m = kMessages[c.index];
  if (c.flags & kRunning) {
    out.puts("<B>");
    char seconds[16];
    snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(cert_elapsed(kElapsedStep)));
    html_text_fill(out, ui_text(m.message), seconds);
    out.puts("</B><BR>\n");
  } else if ((c.flags & kShowError) && m.error != kNone) {
    out.printf("<font color=red>%s</font><BR>\n", ui_text(m.error));
  } else if ((c.flags & kShowMessage) && m.message != kNone && !refused) {
    out.printf("<B>%s</B><BR>\n", ui_text(m.message));
  }
  if ((c.flags & kShowMessage) && m.second != kNone) out.printf("%s<BR>\n", ui_text(m.second));
}

void request_text(PageWriter& out) {
  cert_load_request();
  out.puts(kFormTableStart).puts("<tr>\n<td colspan=2>\n<br>\n<pre style=\"background-color: #ade1f9;\">\n");
  out.html(cert_data ? cert_data->pem : "").puts("\n</pre>\n</td>\n</tr>\n").puts(kFormTableEnd);
}

// Beside the deletion, a PKCS#12 file can replace the certificate: the
// import goes over HTTPS, which needs a certificate in place.
void delete_form(WebSession& s, PageWriter& out) {
  char url[kPageUrlSize];
  page_url(url, sizeof url, kPageCertProtect, s.language);
  out.printf("<FORM ACTION=\"%s\" METHOD=GET>\n", url);
  form_token_field(out);
  out.printf("<input type=submit name=\"delete_cert\" value=\"%s\">\n",
             ui_text(355));
  out.printf("<input type=submit name=\"pkcs12_req\" value=\"%s\">\n", ui_text(354));
  out.printf("<input type=submit name=\"get_config_certs\" value=\"%s\">\n</FORM>\n", ui_text(kTextBack));
}

void details(WebSession& s, PageWriter& out, Choice c, int bits) {
  out.puts(kFormTableStart);
  unsigned parts = ((c.flags & kIssuer) ? kCertPartIssuer : 0) | ((c.flags & kKeyAndDelete) ? kCertPartKey : 0) |
                   ((c.flags & kValidity) ? kCertPartValidity : 0) | ((c.flags & kLoadForm) ? kCertPartFingerprints : 0);
  cert_detail_rows(out, parts, bits);
  out.puts(kFormTableEnd);
  if (!(c.flags & (kFieldForm | kLoadForm))) out.puts("<HR>\n");
  if (c.flags & kKeyAndDelete) delete_form(s, out);
}

void cert_page(WebSession& s, PageWriter& out, int action, Upload upload, CertRefusal refused) {
  int state = device_state();
  int bits = 0;
  if (state == 0 || state == 2) bits = cert_read(0, 0, nullptr);
  if (state == 1) bits = cert_read(1, 0, nullptr);
  // A certificate the device could not store is no mismatch of the key.
  Choice c = choose(action, state, upload == Upload::kPemRefused && refused != CertRefusal::kFailed);
  if (refused == CertRefusal::kNone) refused = c.why;
  // A generation that made nothing since the last page is told once.
  if (refused == CertRefusal::kNone && cert_generation_failed()) refused = CertRefusal::kFailed;
  PageContext ctx = s.page_context();
  ctx.status = cert_refusal_status(refused);
  page_header(out, ctx, (c.flags & kRunning) ? kPageCert : kPageUnknown, kMessages[c.index].comment, false);
  html_page_title(out, ui_text(kTextConfiguration), ui_text(69), ctx.local_address, nullptr);
  message(out, c, refused != CertRefusal::kNone);
  // Nothing was installed or made: said here unless the state's message
  // says it (a refused PKCS#12 file's form is offered again).
  if (refused == CertRefusal::kFailed || (refused != CertRefusal::kNone && !shows_error(c)))
    cert_refusal_line(out, refused);
  if (c.flags & kRequestText) request_text(out);
  if (c.flags & kFieldForm) field_form(s, ctx, out);
  if (c.flags & kDetails) details(s, out, c, bits);
  if (c.flags & kLoadForm) {
    if (c.flags & kErrorAboveLoad) out.printf("<br>\n<font color=red>%s</font><p>\n", ui_text(kMessages[c.index].error));
    cert_upload_form(out, ctx, kPageCertProtect, 13, "sub_load", 356);
  }
  if (action == kActionPkcs12) pkcs12_form(out, ctx);
  page_footer(out);
  cert_data_free();  // kept while a generation waits for it
}

}  // namespace

void get_config_certs(WebSession& s, PageWriter& out) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextConfiguration), ui_text(69), ctx.local_address, nullptr);
  out.puts(kFormTableStart).puts("<TR><TH WIDTH=200></TR>\n<TR><TD>");
  html_page_link(out, ctx, kPageCert, ui_text(kTextPrintServerCert), true, ctx.language);
  out.puts("<TR><TD>");
  html_page_link(out, ctx, kPageConfigRootCert, ui_text(kTextCaCertificates), true, ctx.language);
  out.printf("%s<hr>", kFormTableEnd);
  page_footer(out);
}

// Only the protected page acts; config/cert.html shows whatever it is asked.
void get_config_cert(WebSession& s, PageWriter& out) {
  CertRequest r;
  Upload upload = Upload::kTaken;
  CertRefusal refused = CertRefusal::kNone;
  if (s.page_id == kPageCertProtect) {
    if (s.method == kHttpPost) upload = apply_upload(s, &refused);
    else if (s.query[0]) apply_query(s, r);
  }
  if (r.failed) refused = CertRefusal::kFailed;
  if (upload == Upload::kKeyInClear) return error_403(out, kSecretNeedsTls);
  if (r.back) {
    cert_data_free();
    s.page_id = kPageConfigCerts;
    return get_config_certs(s, out);
  }
  cert_page(s, out, upload == Upload::kPkcs12Refused ? kActionPkcs12 : r.action, upload, refused);
}
