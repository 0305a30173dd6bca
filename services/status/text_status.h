// The plain-text status and service pages: printed on a printer, served as
// FTP virtual files and mailed in answer to a mail command. Every routine
// writes into the caller's buffer, never past `size`, and returns the length
// written. Lines end in "\r\n" inside the mail task, "\n" elsewhere.
#pragma once
#include <cstddef>
#include <cstdint>

#include "print/port.h"

// The service page has sections 0..18; callers append them in order.
constexpr int kServiceSections = 19;

size_t spage_status(char* out, size_t size, int printer_language);
size_t spage_contact_block(char* out, size_t size, int printer_language, int suppress, int localized);
// The returned length is capped at 1,024.
size_t spage_section(char* out, size_t size, int section);
size_t spage_general(char* out, size_t size);
size_t spage_wireless(char* out, size_t size, int with_details);
int detect_printer_language(int port);

// "%03d.%03d.%03d.%03d" when padded, "%d.%d.%d.%d" otherwise; `address` in
// network byte order. `out` holds at least 16 bytes.
size_t ipv4_ntop(uint32_t address, char* out, int padded);
// Four results in turn can be used at once; the fifth reuses the first.
const char* mac_ntop(const uint8_t* mac);

// The printing layer prints these pages through its hooks
// (print_hooks.status_page_text and service_page_text): the status page and
// the service page, their lengths.
size_t status_page_text(char* out, size_t size, int port, int printer_language);
size_t service_page_text(char* out, size_t size, int port, int printer_language);
