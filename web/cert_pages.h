// Pieces the device and CA certificate pages share: the detail rows of a
// certificate read into the work object and the upload form.
#pragma once
#include "web/page_frame.h"

// Parts of the detail table beyond the "Issued to" rows.
constexpr unsigned kCertPartIssuer = 0x1;
constexpr unsigned kCertPartKey = 0x2;
constexpr unsigned kCertPartValidity = 0x4;
constexpr unsigned kCertPartFingerprints = 0x8;

// The rows of the certificate in the work object (no table around them).
void cert_detail_rows(PageWriter& out, unsigned parts, int bits);
// A multipart POST form to page with a file input "cert_file" labelled by
// text label and a submit named submit_name.
void cert_upload_form(PageWriter& out, const PageContext& ctx, int page, int label, const char* submit_name,
                      int submit_text);
