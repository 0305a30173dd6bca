// Reading one retrieved mail: its header fields, the MIME part structure
// (up to two nested multiparts) and the Base64 and quoted-printable
// transfer encodings. Lines come from a MailSource, so the POP3 client, the
// tests and the fuzz target drive the same parser. Every copy is bounded by
// the buffer it goes to; over-long lines come in pieces and are decoded as
// they come.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kMailLineMax = 1000;         // longer lines arrive in pieces
constexpr size_t kMailTextMax = 127;          // From, Date, Subject, file name
constexpr size_t kMailBoundaryMax = 127;
constexpr size_t kMailBoundaryMin = 1;
constexpr int kMailBoundaryDepth = 2;
constexpr size_t kMailHeaderFieldMax = 1024;        // one unfolded header field
constexpr size_t kMailDecodedMax = kMailLineMax + 8;

// One line of the mail without its line end, or a piece of a longer one
// (ends false: the line goes on in the next piece).
struct MailLine {
  const char* text;
  size_t length;
  bool ends;
};

class MailSource {
public:
  // 1 with the next line or piece, 0 at the end of the mail, -1 when the
  // peer failed.
  virtual int next(MailLine* line) = 0;

protected:
  ~MailSource() = default;
};

enum MailContent : uint8_t {
  kContentNone,
  kContentText,
  kContentApplication,
  kContentMultipart,
  kContentImage,
  kContentOther,
};

enum MailEncoding : uint8_t {
  kEncodingPlain,  // none, 7bit, 8bit, binary
  kEncodingBase64,
  kEncodingQuotedPrintable,
  kEncodingUnknown,  // decoded as plain, never printed
};

struct MailPart {
  MailContent content = kContentNone;
  MailEncoding encoding = kEncodingPlain;
  char name[kMailTextMax + 1] = {};  // attachment name, "" when none
  // Within a multipart/alternative but not its first choice: the same
  // content once more in another form.
  bool later_alternative = false;
};

class MailParser {
public:
  explicit MailParser(MailSource& source) : source_(source) {}

  // The main header: 1, or 0 when the mail ended or the source failed
  // before its end.
  int read_header();
  // Move to the next part of the body (a plain mail is one part): 1 with
  // part() describing it, 0 when none follows.
  int next_part();
  // Decoded bytes of the current part into out: their count, 0 at the
  // part's end, -1 when the source failed. Line ends become CR LF with
  // keep_crlf, else LF; the line end before a boundary belongs to it.
  long read(uint8_t* out, size_t size, bool keep_crlf);

  const MailPart& part() const { return part_; }
  bool failed() const { return failed_; }

  char from[kMailTextMax + 1] = {};     // the address alone
  char date[kMailTextMax + 1] = {};
  char subject[kMailTextMax + 1] = {};
  char subject_text[kMailTextMax + 1] = {};  // its encoded words decoded

private:
  enum class At { kHeader, kSingle, kPart, kBetween, kPartHeader, kDone };
  struct Boundary {
    char text[kMailBoundaryMax + 1];
    size_t length;
    bool alternative;  // of a multipart/alternative
    int parts;         // the parts begun so far
  };

  int fetch(MailLine* line);
  int read_fields(bool main);
  void take_field(bool main);
  void take_content_type(const char* value, MailPart* part);
  void push_boundary(const char* value, bool alternative);
  int boundary_level(const MailLine& line, bool* closing) const;
  void after_boundary(int level, bool closing);
  int skip_to_boundary();
  bool start_part();
  void reset_decoder();
  void decode(const MailLine& line, bool start, bool keep_crlf);
  void decode_base64(const MailLine& line);
  void flush_base64();
  void decode_qp(const MailLine& line);
  void finish_part(bool at_end, bool keep_crlf);
  void put(uint8_t byte);
  void put_line_end(bool keep_crlf);

  MailSource& source_;
  At at_ = At::kHeader;
  bool failed_ = false;
  bool line_start_ = true;  // the next line from the source begins a line
  MailPart main_;
  MailPart part_;
  Boundary boundaries_[kMailBoundaryDepth] = {};
  int depth_ = -1;
  bool pushed_ = false;  // the last multipart header's boundary went on the stack
  char field_[kMailHeaderFieldMax + 1] = {};
  size_t field_len_ = 0;
  // Decoding: the current line's bytes wait here for read().
  uint8_t out_[kMailDecodedMax] = {};
  size_t out_len_ = 0;
  size_t out_pos_ = 0;
  bool line_end_due_ = false;  // the last line's end goes out before the next line
  uint32_t b64_bits_ = 0;
  int b64_count_ = 0;
  char qp_carry_[3] = {};     // an escape cut by a piece boundary
  size_t qp_carry_len_ = 0;
};

// Mail commands, from the subject line.
enum MailCommand : int {
  kMailCmdHelp = 0,
  kMailCmdStatusPage = 7,
  kMailCmdServicePage = 8,
  kMailCmdPrint = 9,
  kMailCmdPrintAttachment = 10,
  kMailCmdStream = 11,
  kMailCmdStreamAttachment = 12,
  kMailCmdGetHidden = 13,
  kMailCmdGetParameters = 14,
  kMailCmdJobHistory = 15,
  kMailCmdPageCounter = 16,
  kMailCmdSetParameters = 17,
  kMailCmdUpdate = 18,
  kMailCmdReply = 19,
  kMailCmdCleanQueue = 20,
};

struct MailSubject {
  int command = kMailCmdHelp;
  bool ack = false;
  int port = 0;  // logical printer: lp1..lp5 are 0..4
};

// The command of a subject line ("cmd: ..."); a syntax error gives
// kMailCmdHelp.
MailSubject mail_parse_subject(const char* subject, size_t length);

// A header value with its encoded words ("=?charset?B|Q?text?=")
// decoded into out; their bytes stay in their charset. Blanks between two
// encoded words go. The length written.
size_t mail_decode_words(const char* text, char* out, size_t size);

// The value of a "password:" line (blanks around it dropped), or null when
// the line is not one. *length gets the value's length.
const char* mail_password_value(const char* line, size_t line_length, size_t* length);
