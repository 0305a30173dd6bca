// Building the text of an outgoing mail: header fields cleaned of line
// breaks and control characters, addresses checked, the body made
// transparent for SMTP (CR LF line ends, a leading period doubled),
// quoted-printable when it is not 7-bit text, or carried as a Base64
// attachment.
#pragma once
#include <cstddef>

// Longest header text (recipient, subject, names) that goes into a mail.
constexpr size_t kMailFieldMax = 255;
// Room for everything but the body: header lines, MIME frame, signature
// (quoted-printable, up to three times its length).
constexpr size_t kMailFrameRoom = 4096;

// Copy text into out (size bytes, terminated) without CR, LF and other
// control characters; returns the length.
size_t mail_clean_field(const char* text, char* out, size_t size);

// Whether c may stand in an atom of an address or name (RFC 5322 3.2.3).
bool mail_atext(unsigned char c);

// 1 when an address can stand inside <...>: not empty, no blanks, angle
// brackets, control characters or bytes beyond ASCII (a server without
// SMTPUTF8 takes none), at most kMailFieldMax bytes.
int mail_address_ok(const char* address);

struct MailText {
  const char* to;             // checked with mail_address_ok
  const char* from_local;     // sender's local part
  const char* from_domain;    // sender's domain or address literal
  const char* subject;
  const char* signature;      // "" or " " for none
  const char* body;
  const char* attachment;     // null: the body is the mail's text
  const char* reply_to = nullptr;  // null or "": no Reply-to line
  const char* message_id = nullptr;  // "<left@right>"; null or "": no Message-ID line
};

// Bytes mail_compose needs for a body of that length.
size_t mail_compose_size(size_t body_length, bool attachment);

// The DATA section of the mail, ending in "\r\n.\r\n", into out: its
// length, or -1 when it does not fit.
long mail_compose(const MailText& mail, char* out, size_t size);
