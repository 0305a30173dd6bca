// A retrieved mail: header fields, the subject's command, the MIME parts
// and their decoding, fed in lines and pieces as the POP3 client hands
// them over.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "services/mail/mail_parse.h"

namespace {

// Lines end at LF; the first input byte picks how long a piece may be, so
// over-long lines are cut anywhere.
class FuzzSource : public MailSource {
public:
  FuzzSource(const uint8_t* data, size_t size, size_t piece)
      : data_(reinterpret_cast<const char*>(data)), size_(size), piece_(piece) {}
  int next(MailLine* line) override {
    if (at_ >= size_) return 0;
    const void* nl = memchr(data_ + at_, '\n', size_ - at_);
    size_t stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data_) : size_;
    size_t n = stop - at_;
    line->text = data_ + at_;
    line->ends = n <= piece_;
    line->length = line->ends ? n : piece_;
    at_ += line->ends ? n + 1 : piece_;
    return 1;
  }

private:
  const char* data_;
  size_t size_;
  size_t piece_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = (data[0] % 8 == 0) ? kMailLineMax : data[0] % 64 + 1;
  FuzzSource source(data + 1, size - 1, piece);
  MailParser parser(source);
  if (!parser.read_header()) return 0;
  mail_parse_subject(parser.subject_text, strlen(parser.subject_text));
  size_t n = 0;
  mail_password_value(parser.subject, strlen(parser.subject), &n);
  uint8_t out[97];
  bool crlf = data[0] & 1;
  while (parser.next_part()) {
    while (parser.read(out, sizeof out, crlf) > 0) {
    }
  }
  return 0;
}
