// The CA certificate pages: the list of the CA files in the certificate
// directory (at most eight), the choice of the one 802.1X uses, one CA's
// details, its deletion and the upload of another. A file is only ever
// reached by its exact listed name: no path from a form reaches the file
// system.
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/ui_text_ids.h"
#include "net/if.h"
#include "net/security/cert.h"
#include "platform/paths.h"
#include "services/http/keywords.h"
#include "web/cert_pages.h"
#include "web/cert_upload.h"
#include "web/form_decode.h"
#include "web/form_rows.h"
#include "web/form_token.h"
#include "web/pages.h"
#include "web/support.h"

namespace {

// Lists the installed CA files, carries out what a form asks for and draws the list again.
// get_config_root_cert loads the list, and on the protected page hands a POST to apply_upload and
// a query to apply_query. It then reloads the list, since either may have changed the directory,
// and draws the page with the refusal, if there was one. ca_show is the exception: it writes a
// whole page of its own. cert_read fills certificate data shared by the whole program, which the
// rows read from and which is freed once they are written.
constexpr int kMaxCaFiles = 8;
// The sample path has 21 characters, 22 with the NUL, so it fits with room to spare.
constexpr size_t kCaPathSize = 32;  // "/etc/certs/xxxxxxxx.0"
constexpr int kPageRootCertProtect = 34;

struct CaList {
  char path[kMaxCaFiles][kCaPathSize];  // device paths
  int count = 0;
};

// Appends at list.count, so the caller must pass an empty list. The pattern takes names of exactly
// eight characters before the .0, and glob returns them sorted, which gives the rows a stable
// order. Files beyond the eighth are left out.
void ca_list_load(CaList& list) {
  char pattern[sizeof(PlatformPath) + 16];
  snprintf(pattern, sizeof pattern, "%s/????????.0", PlatformPath(kCertDir).c_str());
  glob_t found;
  if (glob(pattern, 0, glob_err, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc && list.count < kMaxCaFiles; ++i) {
      const char* slash = strrchr(found.gl_pathv[i], '/');
      // The directory glob searched is swapped for kCertDir: the list holds device paths, which
      // forms send back and which need PlatformPath again before a system call.
      snprintf(list.path[list.count++], kCaPathSize, "%s/%s", kCertDir, slash ? slash + 1 : found.gl_pathv[i]);
    }
  }
  globfree(&found);
}

// The listed path that equals name, or null.
const char* ca_listed(const CaList& list, const char* name) {
  // Returns the list's own string, not the caller's, so the result is valid only while the list
  // stays unchanged.
  for (int i = 0; i < list.count; ++i)
    if (strcmp(list.path[i], name) == 0) return list.path[i];
  return nullptr;
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool is_eap_ca(const char* path) {
  return is_same_file_link(PlatformPath(cert_files[kCertRoot].path), PlatformPath(path)) != 0;
}

// cert_root.pem becomes a link to the chosen CA; a regular file there (the
// last self-signed CA) is left alone. False when the link could not be
// made.
bool choose_eap_ca(const char* path) {
  if (is_eap_ca(path)) return true;
  PlatformPath root(cert_files[kCertRoot].path);
  char target[PATH_MAX];
  // readlink succeeds only on a symbolic link, so this removes an earlier choice and never a
  // regular file. The target it reads is not used.
  if (readlink(root, target, sizeof target) >= 0) unlink(root);
  if (access(root, F_OK) == 0) return true;
  // The link holds the bare file name, such as 1a2b3c4d.0, which is resolved in the directory of
  // the link itself. cert_root.pem and the CA files therefore have to share one directory.
  if (symlink(base_name(path), root) == 0) return true;
  fprintf(stderr, "symlink(%s,%s): %m\n", base_name(path), root.c_str());
  return false;
}

// False when the file could not be removed.
bool delete_ca(const char* path) {
  // The CA in use loses its cert_root.pem first; a link left behind would point at a deleted file.
  if (is_eap_ca(path)) unlink(PlatformPath(cert_files[kCertRoot].path));
  return cert_remove(0, path) == 1;
}

const char* title_text() { return ui_text(net_wlan_mode() == 1 ? 57 : 69); }

void page_start(WebSession& s, PageWriter& out, const char* status = "200 OK") {
  PageContext ctx = s.page_context();
  ctx.status = status;
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextConfiguration), title_text(), ctx.local_address, ui_text(kTextCaCertificates));
}

void ca_row(PageWriter& out, int number, const char* path) {
  out.printf("<tr><th>%d&nbsp;</th>", number);
  // A negative result means the file could not be read. Its row then has no radio button, so it
  // cannot be chosen, but keeps its name and the show button, through which it can still be
  // deleted.
  int bits = cert_read(0, 0, path);
  const char* cn = bits >= 0 ? cert_value(kSlotCommonName) : "";
  out.puts("<td title=\"").html(cn ? cn : "").puts("\">").html(cn ? cn : "").puts("</td>");
  out.puts("<td>").html(base_name(path)).puts("</td>");
  if (bits < 0) {
    fprintf(stderr, "Can't read certificate %s\n", path);
    out.puts("<td></td><td></td>");
  } else {
    // Padded to eight hex digits: a hash of 0x1a2b3c shows as 001a2b3c.
    out.printf("<td>%08lx</td>", cert_data ? cert_data->subject_hash : 0UL);
    out.puts("<td align=\"center\"><input type=\"radio\" name=\"EAP\" value=\"").html(path);
    out.printf("\"%s></td>\n", is_eap_ca(path) ? " checked" : "");
  }
  // The button's name is the listed path and its value the caption; apply_query matches both.
  out.puts("<td><input type=submit name=\"").html(path).printf("\" value=\"%s\"></td></tr>\n", ui_text(kTextShow));
}

void ca_list_form(WebSession& s, PageWriter& out, const CaList& list) {
  char url[kPageUrlSize];
  page_url(url, sizeof url, kPageRootCertProtect, s.language);
  out.printf("<FORM ACTION=\"%s\" METHOD=GET>\n", url);
  form_token_field(out);
  out.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\" WIDTH=\"95%\"><tbody valign=\"top\">\n");
  out.printf("<tr><th></th><th align=left>%s</th><th></th><th align=left>%s</th><th>%s</th></tr>\n", ui_text(220),
             ui_text(221), ui_text(222));
  out.printf("<tr><th></th><th align=left>%s</th><th align=left>%s</th></tr>\n", ui_text(223), ui_text(224));
  for (int i = 0; i < list.count; ++i) ca_row(out, i + 1, list.path[i]);
  // Fills the table up to eight numbered rows: with three CAs, rows 4 to 8 show only their number.
  for (int i = list.count; i < kMaxCaFiles; ++i) out.printf("<tr><th>%d&nbsp;</th></tr>\n", i + 1);
  out.printf("%s<br/>\n", kFormTableEnd);
  out.printf("<input type=submit name=\"submit_wpa_ca_cert\" value=\"%s\">\n</form>\n", ui_text(226));
  cert_data_free();
}

void ca_show(WebSession& s, PageWriter& out, const char* path) {
  page_start(s, out);
  out.printf("%s ", ui_text(228));
  out.html(base_name(path)).puts("<br/>\n").puts(kFormTableStart);
  int bits = cert_read(0, 0, path);
  // An unreadable file gets no detail rows, but the delete button below is offered all the same.
  if (bits >= 0)
    cert_detail_rows(out, kCertPartValidity | kCertPartFingerprints, bits);
  out.puts(kFormTableEnd).puts("<hr/>\n");
  cert_data_free();
  char url[kPageUrlSize];
  page_url(url, sizeof url, kPageRootCertProtect, s.language);
  out.printf("<FORM ACTION=\"%s\" METHOD=GET>\n", url);
  form_token_field(out);
  out.puts("<input type=submit name=\"");
  out.html(path).printf("\" value=\"%s\">\n", ui_text(kTextDelete));
  // back is no listed path, so apply_query passes over it and the list is drawn again.
  out.printf("<input type=submit name=\"back\" value=\"%s\">\n</FORM>\n", ui_text(kTextBack));
  page_footer(out);
}

// The pairs of the protected page: 1 when the page was answered (a CA
// shown). A choice or a deletion the device could not carry out sets why.
bool apply_query(WebSession& s, PageWriter& out, const CaList& list, CertRefusal* why) {
  char *name, *value;
  for (char* q = s.query; size_t n = form_next_pair(q, &name, &value); q += n) {
    // Tested first because here the value holds the path; in the other pairs that matter it is the
    // name.
    if (strcmp(name, "EAP") == 0) {
      const char* path = ca_listed(list, value);
      // A failure stays set even if a later pair succeeds.
      if (path && !choose_eap_ca(path)) *why = CertRefusal::kFailed;
      continue;
    }
    const char* path = ca_listed(list, name);
    if (!path) continue;
    // The caption is the command, so it matches only if ui_text now gives the text the form was
    // drawn with. Any other value does nothing.
    if (strcmp(value, ui_text(kTextShow)) == 0) {
      ca_show(s, out, path);
      return true;
    }
    if (strcmp(value, ui_text(kTextDelete)) == 0 && !delete_ca(path)) *why = CertRefusal::kFailed;
  }
  return false;
}

// A CA upload: refused once eight are installed.
CertRefusal apply_upload(WebSession& s, const CaList& list) {
  size_t length = 0;
  CertRefusal why;
  char* body = cert_upload_body(s, &length, &why);
  // On this path cert_upload_body has set the reason and there is nothing to free.
  if (!body) return why;
  why = CertRefusal::kNone;
  // A full list is refused before the upload is parsed; the body is freed below in every case.
  if (list.count >= kMaxCaFiles) why = CertRefusal::kFull;
  else if (!cert_upload_pem(body, length, s.boundary, "cert_file")) why = CertRefusal::kInvalid;
  else why = cert_refusal_of(cert_save_pem(kCertRoot));
  free(body);
  cert_data_free();
  return why;
}

}  // namespace

void get_config_root_cert(WebSession& s, PageWriter& out) {
  CaList list;
  ca_list_load(list);
  CertRefusal refused = CertRefusal::kNone;
  if (s.page_id == kPageRootCertProtect) {
    if (s.method == kHttpPost) {
      refused = apply_upload(s, list);
    } else if (s.query[0] && apply_query(s, out, list, &refused)) {
      return;
    }
    // Emptied first because ca_list_load appends: three listed files would otherwise appear twice,
    // as six rows.
    list = CaList();
    ca_list_load(list);
  }
  // The status goes out with the header, so the actions have to be finished before this call.
  page_start(s, out, cert_refusal_status(refused));
  cert_refusal_line(out, refused);
  ca_list_form(s, out, list);
  if (list.count < kMaxCaFiles) {
    cert_upload_form(out, s.page_context(), kPageRootCertProtect, 230, "submit_cert_load", 231);
  } else {
    out.printf("<hr/>%s\n", ui_text(232));
  }
  page_footer(out);
}
