// Mail header fields, MIME parts, transfer decoding and the subject grammar.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/mail/mail_parse.h"

namespace {

// A mail as the POP3 client hands it over: line by line, lines longer than
// piece bytes in pieces.
class StringSource : public MailSource {
public:
  // A small `piece` lets a test cut lines at places of its choice; the default is the parser's own
  // line limit.
  explicit StringSource(std::string text, size_t piece = kMailLineMax) : text_(std::move(text)), piece_(piece) {}
  // Returns 1 with a line or a piece of one, and 0 at the end. The text is not copied:
  // `line->text` points into `text_`, so it holds as long as this source does.
  int next(MailLine* line) override {
    // Tested with >= because a last line without LF moves `at_` to one past the size.
    if (at_ >= text_.size()) return 0;
    size_t nl = text_.find('\n', at_);
    size_t stop = nl == std::string::npos ? text_.size() : nl;
    // Drops the CR before the line end. The test `stop > at_` keeps an empty line from looking at
    // a character that belongs to the line before.
    size_t content_end = stop > at_ && text_[stop - 1] == '\r' ? stop - 1 : stop;
    size_t n = content_end - at_;
    line->text = text_.data() + at_;
    // With pieces of 4, "abcdef\r\n" comes as "abcd" with `ends` false and then "ef" with `ends`
    // true. A line of exactly `piece_` bytes goes out whole, so no empty piece follows it.
    if (n > piece_) {
      line->length = piece_;
      line->ends = false;
      at_ += piece_;
    } else {
      line->length = n;
      line->ends = true;
      // Steps over the LF, and thereby also over a CR that was left out of the length.
      at_ = stop + 1;
    }
    return 1;
  }

private:
  std::string text_;
  size_t piece_;
  size_t at_ = 0;
};

// Holds its own copy of what the parser reports, since `parse` returns these after its parser and
// source are gone.
struct Part {
  MailContent content;
  std::string name;
  std::string data;
  bool later_alternative;
};

// Collects the parts still to come; `read_header` must have run on the parser before. The chunk of
// 7 bytes is small on purpose, so that decoding has to carry on correctly from one `read` to the
// next.
std::vector<Part> parts_of(MailParser& p, bool keep_crlf = true, size_t chunk = 7) {
  std::vector<Part> parts;
  while (p.next_part()) {
    Part part{p.part().content, p.part().name, "", p.part().later_alternative};
    std::vector<uint8_t> buf(chunk);
    // Zero ends a part's data. A negative result ends the loop in the same way, so an error shows
    // only as missing data.
    long n;
    while ((n = p.read(buf.data(), buf.size(), keep_crlf)) > 0) part.data.append(buf.begin(), buf.begin() + n);
    parts.push_back(part);
  }
  return parts;
}

// Runs a whole mail through a new parser. `source` is declared first because the parser reads from
// it until the last part is done.
std::vector<Part> parse(const std::string& mail, size_t piece = kMailLineMax, bool keep_crlf = true) {
  StringSource source(mail, piece);
  MailParser p(source);
  EXPECT_EQ(p.read_header(), 1);
  return parts_of(p, keep_crlf);
}

// The text before the first delimiter and after the closing one belongs to no part and must not
// turn up as one. The Base64 data covers two lines that decode to one run of bytes.
const char kMultipart[] =
    "From: Alice Example <alice@example.test>\r\n"
    "Subject: cmd: print attachment\r\n"
    "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"outer-b\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer-b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n"
    "--outer-b\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0x\r\n"
    "LjQKAP8=\r\n"
    "--outer-b--\r\n"
    "epilogue\r\n";

TEST(MailParse, HeaderFieldsAndPartsOfAMultipart) {
  StringSource source(kMultipart);
  MailParser p(source);
  ASSERT_EQ(p.read_header(), 1);
  // Only the address in the angle brackets is kept, without the display name.
  EXPECT_STREQ(p.from, "alice@example.test");
  EXPECT_STREQ(p.subject, "cmd: print attachment");
  EXPECT_STREQ(p.date, "Mon, 14 Dec 2026 10:00:00 +0000");
  auto parts = parts_of(p);
  ASSERT_EQ(parts.size(), 2u);  // the boundary stood on a continuation line
  EXPECT_EQ(parts[0].content, kContentText);
  EXPECT_EQ(parts[0].data, "hello");  // the line end before a boundary is the boundary's
  EXPECT_EQ(parts[1].content, kContentApplication);
  EXPECT_EQ(parts[1].name, "a.pdf");
  // The length 11 is given because the data holds a null byte: 8 characters of "%PDF-1.4", a line
  // feed, the null and 0xFF. Without it the string would end after 9.
  EXPECT_EQ(parts[1].data, std::string("%PDF-1.4\n\0\xff", 11));
}

TEST(MailParse, APartWithoutATypeIsPlainText) {
  const std::string plain = "From: alice@example.test\r\nSubject: cmd: print\r\n\r\nHello\r\n";
  // The child has no header at all: the empty line right after its delimiter ends an empty header.
  const std::string untyped_child =
      "Subject: cmd: print\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nHello\r\n--b--\r\n";
  for (const std::string& mail : {plain, untyped_child}) {
    auto parts = parse(mail);
    ASSERT_EQ(parts.size(), 1u) << mail;
    EXPECT_EQ(parts[0].content, kContentText) << mail;
    // Only five characters are compared, because the rest differs: the plain mail keeps its final
    // CR LF, while in the multipart that line end belongs to the delimiter.
    EXPECT_EQ(parts[0].data.substr(0, 5), "Hello") << mail;
  }
}

TEST(MailParse, OverlongLinesDecodeInPieces) {
  // Lines over the limit come in pieces cut anywhere (inside an escape, a
  // Base64 group, a folded header); they decode to the same bytes.
  auto whole = parse(kMultipart);
  // Even the smallest size holds "--outer-b--", 11 characters, in one piece, so the delimiters
  // stay whole while longer header lines, such as the one with the boundary, are cut at a
  // different place each time.
  for (size_t piece : {12u, 13u, 14u, 15u, 17u}) {
    auto parts = parse(kMultipart, piece);
    ASSERT_EQ(parts.size(), whole.size()) << piece;
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].data, whole[i].data) << piece;
  }
}

TEST(MailParse, TransferDecodingTable) {
  // With `keep_crlf` false a line end is delivered as a single LF. In the third row G is not a hex
  // digit and "=4" lacks its second one, so both stay as text. In the unpadded row "aGVs" gives
  // "hel" and the two characters left over still give the last "l".
  struct Case {
    const char* encoding;
    const char* body;
    bool keep_crlf;
    std::string want;
  } cases[] = {
      {"quoted-printable", "a=3Db=\r\nc\r\nd\r\n", true, "a=bc\r\nd\r\n"},       // soft break joins
      {"quoted-printable", "caf=C3=A9 \r\nx\r\n", false, "caf\xc3\xa9\nx\n"},  // trailing blank dropped
      {"quoted-printable", "bad=G1=4\r\n", true, "bad=G1=4\r\n"},               // not escapes: kept
      {"quoted-printable", "=\r\n", true, ""},
      {"base64", "aGVs\r\nbG8=\r\n", true, "hello"},
      {"base64", "aG Vs!b*G8\r\n", true, "hello"},   // foreign characters skipped
      {"base64", "aGVsbA\r\n", true, "hell"},        // unpadded end flushed
      {"7bit", "x\r\n.\r\n..y\r\n", true, "x\r\n.\r\n..y\r\n"},  // periods are content here
      {"8bit", "a\rb\r\n", false, "a\rb\n"},         // a lone CR stays
  };
  for (const Case& c : cases) {
    std::string mail = std::string("Subject: x\r\nContent-Transfer-Encoding: ") + c.encoding + "\r\n\r\n" + c.body;
    // With pieces of 1 and 2 bytes an escape such as =3D, a soft break or a Base64 group never
    // arrives in one call, so the decoder must keep its state between lines. The result has to be
    // the same as with whole lines.
    for (size_t piece : {kMailLineMax, size_t{1}, size_t{2}}) {
      auto parts = parse(mail, piece, c.keep_crlf);
      ASSERT_EQ(parts.size(), 1u);
      EXPECT_EQ(parts[0].data, c.want) << c.encoding << " " << c.body << " piece " << piece;
    }
  }
}

// A holds B and B holds C, which makes C the third level. It is reported as a single part of kind
// other, and its inner text does not appear as a part of its own. The parser must still find its
// way back to B and A afterwards.
TEST(MailParse, NestingBeyondTwoLevelsIsSkippedWhole) {
  const char mail[] =
      "Content-Type: multipart/mixed; boundary=A\r\n\r\n"
      "--A\r\nContent-Type: multipart/alternative; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: multipart/related; boundary=C\r\n\r\n"
      "--C\r\nContent-Type: text/plain\r\n\r\ndeep\r\n--C--\r\n"
      "--B\r\nContent-Type: text/plain\r\n\r\ninner\r\n--B--\r\n"
      "--A\r\nContent-Type: image/png; name=p.png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n--A--\r\n";
  auto parts = parse(mail);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].content, kContentOther);  // the third level, never decoded
  EXPECT_EQ(parts[1].data, "inner");
  EXPECT_EQ(parts[2].content, kContentImage);
  EXPECT_EQ(parts[2].name, "p.png");
  // The hex escape ends before P, which is no hex digit, so the literal is the three bytes 0x89, P
  // and N.
  EXPECT_EQ(parts[2].data, "\x89PN");
}

TEST(MailParse, LaterAlternativesAreMarked) {
  // Text with an HTML form and an attachment; and an attachment within the
  // HTML form (as some mail programs place it).
  const char mixed[] =
      "Content-Type: multipart/mixed; boundary=A\r\n\r\n"
      "--A\r\nContent-Type: multipart/alternative; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--B\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--B--\r\n"
      "--A\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--A--\r\n";
  // Here the second alternative is itself a multipart, so the mark has to pass down to both of its
  // parts. The type is written with capitals to show that case does not matter.
  const char inside[] =
      "Content-Type: Multipart/Alternative;\r\n boundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--B\r\nContent-Type: multipart/mixed; boundary=A\r\n\r\n"
      "--A\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
      "--A\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--A--\r\n--B--\r\n";
  for (const char* mail : {mixed, inside}) {
    auto parts = parse(mail);
    ASSERT_EQ(parts.size(), 3u) << mail;
    EXPECT_EQ(parts[0].data, "plain");
    // The first form of an alternative is never marked, so a caller that leaves out marked parts
    // still gets the text once.
    EXPECT_FALSE(parts[0].later_alternative);
    EXPECT_EQ(parts[1].data, "<p>html</p>");
    EXPECT_TRUE(parts[1].later_alternative);
    EXPECT_EQ(parts[2].data, "%PDF");
    // The PDF stands beside the alternative in the first mail and inside its second form in the
    // other, so only there is it marked. The comparison is one of pointers, which works because
    // the loop runs over these same two arrays.
    EXPECT_EQ(parts[2].later_alternative, mail == inside);
  }
}

// The mails are cut or contradictory, and for each of them `read_header` must still return 1, even
// for the empty one, and the loop over the parts must come to an end. The checks after the loop
// pick rows by position, so new ones belong at the end.
TEST(MailParse, MalformedStructuresEndCleanly) {
  const char* mails[] = {
      "Content-Type: multipart/mixed\r\n\r\nno boundary given\r\n",           // no boundary
      "Content-Type: multipart/mixed; boundary=Z\r\n\r\nnever a boundary\r\n",  // no part at all
      "Content-Type: multipart/mixed; boundary=\"unclosed\r\n\r\nx\r\n",
      "Content-Type: multipart/mixed; boundary=Z\r\n\r\n--Z\r\nContent-Type: text/plain\r\n",  // cut in a header
      "Subject: no body",
      "",
  };
  for (const char* m : mails) {
    auto parts = parse(m);
    for (const Part& part : parts) EXPECT_NE(part.content, kContentApplication) << m;
  }
  EXPECT_EQ(parse(mails[0]).size(), 1u);
  EXPECT_EQ(parse(mails[0])[0].content, kContentOther);  // a multipart without boundary is not printable
  // A boundary that is named but never found leaves everything as preamble, so there is no part.
  // This differs from the row above, where no boundary is named and the body is reported once as
  // kind other.
  EXPECT_TRUE(parse(mails[1]).empty());
}

// The decoy boundary stands inside a quoted value and is no parameter. Blanks after a delimiter
// are allowed, blanks before it are not.
TEST(MailParse, BoundaryLookalikesAndAMissingEnd) {
  // Lines that begin like a boundary are content; an inner boundary that
  // has the outer one as its prefix is still the inner one; a part without
  // a type is text; the mail may end without its closing boundary.
  const char mail[] =
      "Content-Type: multipart/mixed; note=\"x; boundary=decoy\"; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n"
      "--b2\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b2--\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "--bx\r\n--b-\r\n --b\r\n--b2\r\nend\r\n"
      "--b \t\r\n\r\nuntyped\r\n"
      "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JV\r\nBERi0x\r\nLjQKA\r\nP8\r\n=\r\n";
  auto parts = parse(mail);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].data, "plain");
  // Five lines resemble a delimiter or follow one and still are data. "--b2" is among them because
  // the inner multipart was closed before this part began, so its boundary no longer counts.
  EXPECT_EQ(parts[1].data, "--bx\r\n--b-\r\n --b\r\n--b2\r\nend");
  EXPECT_EQ(parts[2].content, kContentText);
  EXPECT_EQ(parts[2].data, "untyped");
  // The line breaks fall inside the Base64 groups: the characters join up to JVBE, Ri0x, LjQK and
  // AP8=, which give 3 + 3 + 3 + 2 = 11 bytes. The mail ends without a delimiter, and the last
  // group must still come out.
  EXPECT_EQ(parts[3].data, std::string("%PDF-1.4\n\0\xff", 11));
}

// A file name may come from either header field. Numbered sections are joined, and only those
// marked with a trailing '*' have their %XX escapes decoded; charset and language before the text
// are dropped. When both forms are given, the extended name wins over the plain one.
TEST(MailParse, AttachmentNamesTable) {
  struct Case {
    const char* fields;
    const char* want;
  } cases[] = {
      {"Content-Type: application/pdf; name=\"a b.pdf\"", "a b.pdf"},
      {"Content-Type: application/pdf; name=\"a;b.pdf\"", "a;b.pdf"},
      // Extended parameters: charset and language, %XX escapes, sections.
      {"Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n"
       " filename*=UTF-8''r%C3%A9sum%C3%A9.pdf",
       "r\xc3\xa9sum\xc3\xa9.pdf"},
      {"Content-Type: application/pdf;\r\n name*0*=UTF-8'de'Bericht%20f%C3%BCr;\r\n name*1=\" M\";\r\n"
       " name*2*=%C3%BCller.pdf",
       "Bericht f\xc3\xbcr M\xc3\xbcller.pdf"},
      {"Content-Type: application/pdf; name=\"fallback.pdf\"; name*=utf-8''real.pdf", "real.pdf"},
      // Encoded words in a quoted name, as some mail programs write it.
      {"Content-Type: image/png; name=\"=?UTF-8?B?w7xiZXIucG5n?=\"", "\xc3\xbc" "ber.png"},
  };
  for (const Case& c : cases) {
    // Wraps the fields in a part of a multipart, so the names are read from a part's header, not
    // from that of the mail.
    std::string mail = std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n") + c.fields +
                       "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b--\r\n";
    auto parts = parse(mail);
    ASSERT_EQ(parts.size(), 1u) << c.fields;
    EXPECT_EQ(parts[0].name, c.want) << c.fields;
    // AAAA decodes to three zero bytes. Getting them shows that the encoding line after a folded
    // or long name field was still read.
    EXPECT_EQ(parts[0].data, std::string(3, '\0')) << c.fields;
  }
}

TEST(MailParse, LongHeaderTextsAreCutAndCleaned) {
  // The literal is split after \x01 because the b that follows is a hex digit and would become
  // part of the escape.
  std::string mail = "Subject: " + std::string(400, 's') + "\r\nFrom: <a\x01" "b@x.test>\r\n\r\n";
  // The subject line has 409 characters and so comes in 7 pieces of up to 64. The limit has to
  // hold for their sum, not for each piece.
  StringSource source(mail, 64);
  MailParser p(source);
  ASSERT_EQ(p.read_header(), 1);
  EXPECT_EQ(strlen(p.subject), kMailTextMax);
  // The control character is left out and the text around it closes up, so the address stays
  // usable as one word.
  EXPECT_STREQ(p.from, "ab@x.test");
}

TEST(MailParse, EncodedWordsInTheSubjectAreDecoded) {
  // In Q words '_' stands for a blank, which is how the third row keeps its blank before the last
  // word although the fold between the words goes. The bytes are not converted: the ISO 8859-1
  // word yields the single byte 0xFC. An unknown encoding, a blank inside a word or a missing end
  // leaves the text untouched.
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {
      // Whole subjects encoded, as mail programs write them when a word is not ASCII.
      {"=?UTF-8?Q?cmd:_print_f=c3=bcr_M=c3=bcller?=", "cmd: print f\xc3\xbcr M\xc3\xbcller"},
      {"=?UTF-8?B?Y21kOiBwcmludCBhdHRhY2htZW50IGbDvHI=?=", "cmd: print attachment f\xc3\xbcr"},
      {"=?iso-8859-1?q?cmd=3A_ack_printa_?=\r\n =?iso-8859-1?q?f=FCr?=", "cmd: ack printa f\xfcr"},
      // Only some words encoded; blanks between encoded words go, others stay.
      {"cmd: print Bericht =?utf-8?q?f=C3=BCr_M=C3=BCller?= end", "cmd: print Bericht f\xc3\xbcr M\xc3\xbcller end"},
      // Not encoded words: kept as they came.
      {"cmd: print =?x?y?z?= =?utf-8?q?a b?= =?utf-8?q?open", "cmd: print =?x?y?z?= =?utf-8?q?a b?= =?utf-8?q?open"},
  };
  for (const Case& c : cases) {
    std::string mail = std::string("Subject: ") + c.header + "\r\n\r\n";
    StringSource source(mail);
    MailParser p(source);
    ASSERT_EQ(p.read_header(), 1);
    EXPECT_STREQ(p.subject_text, c.want) << c.header;
  }
  // Takes an encoded subject all the way to a command. The grammar must be given `subject_text`,
  // the decoded form, as the command words stand inside the encoded word.
  StringSource source("Subject: =?UTF-8?Q?cmd:_ack_print_lp2_f=c3=bcr_M=c3=bcller?=\r\n\r\n");
  MailParser p(source);
  ASSERT_EQ(p.read_header(), 1);
  MailSubject s = mail_parse_subject(p.subject_text, strlen(p.subject_text));
  EXPECT_EQ(s.command, kMailCmdPrint);
  EXPECT_TRUE(s.ack);
  // Ports count from zero, so lp2 is 1.
  EXPECT_EQ(s.port, 1);
}

// The word ack may stand before or after the command, and case and extra blanks do not matter. lp5
// gives port 4, while lp6 turns the whole subject into a help request with port 0. Words must
// match in full, so "printing" is not print. What follows the port is free text, and a subject
// starting with "Re:" is a reply, not a command.
TEST(MailSubject, GrammarTable) {
  struct Case {
    const char* subject;
    int command;
    bool ack;
    int port;
  } cases[] = {
      {"cmd: ack print lp2 my comment", kMailCmdPrint, true, 1},
      {"cmd: print lp6", kMailCmdHelp, false, 0},
      {"cmd: print", kMailCmdPrint, false, 0},
      {"CMD: GET STATUSPAGE", kMailCmdStatusPage, false, 0},
      {"Cmd: get statuspage", kMailCmdStatusPage, false, 0},
      {"cmd: get statuspage ack", kMailCmdStatusPage, false, 0},
      {"cmd:\tget  servicepage", kMailCmdServicePage, false, 0},
      {"cmd: printa lp3 the report", kMailCmdPrintAttachment, false, 2},
      {"cmd: print attachment lp5", kMailCmdPrintAttachment, false, 4},
      {"cmd: lp4 ack set parameters", kMailCmdSetParameters, true, 3},
      {"cmd: get pagecounter lp2", kMailCmdPageCounter, false, 1},
      {"cmd: get parameters", kMailCmdGetParameters, false, 0},
      {"cmd: get hidden", kMailCmdGetHidden, false, 0},
      {"cmd: get jobhistory", kMailCmdJobHistory, false, 0},
      {"cmd: update ps", kMailCmdUpdate, false, 0},
      {"cmd: clean mailqueue", kMailCmdCleanQueue, false, 0},
      {"cmd: velm stream", kMailCmdStream, false, 0},
      {"cmd: velm streama", kMailCmdStreamAttachment, false, 0},
      {"Re: Laser 1, Printer Port: OK", kMailCmdReply, false, 0},
      {"cmd: get cmd: statuspage", kMailCmdHelp, false, 0},
      {"cmd: printing", kMailCmdHelp, false, 0},
      {"cmd:", kMailCmdHelp, false, 0},
      {"hello", kMailCmdHelp, false, 0},
      {"", kMailCmdHelp, false, 0},
  };
  for (const Case& c : cases) {
    // The length is passed along with the text, as the parser takes a pointer and a size.
    MailSubject s = mail_parse_subject(c.subject, strlen(c.subject));
    EXPECT_EQ(s.command, c.command) << c.subject;
    EXPECT_EQ(s.ack, c.ack) << c.subject;
    EXPECT_EQ(s.port, c.port) << c.subject;
  }
}

TEST(MailSubject, PasswordLine) {
  size_t n = 0;
  // 21 is the full length of the line: 2 blanks, 9 for "password:", 2 blanks, 6 for the value, and
  // a blank and a tab at the end.
  const char* v = mail_password_value("  password:  s3cret \t", 21, &n);
  ASSERT_NE(v, nullptr);
  // The value is taken by pointer and length, with the blanks on both sides left out of it.
  EXPECT_EQ(std::string(v, n), "s3cret");
  // Anything but the full keyword gives null, be it a similar word with a colon or a line that
  // ends partway through it.
  EXPECT_EQ(mail_password_value("passwd: x", 9, &n), nullptr);
  EXPECT_EQ(mail_password_value("pass", 4, &n), nullptr);
}

}  // namespace
