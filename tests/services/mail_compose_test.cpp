// Outgoing mail text and the SMTP reply reader.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services/http/base64.h"
#include "services/mail/mail_compose.h"
#include "services/mail/smtp_reply.h"

namespace {

// Builds one mail through `mail_compose` and returns just the bytes it counted. A refusal records
// a test failure and gives "", so the caller's own checks then fail instead of reading stale
// memory.
std::string compose(const char* body, const char* attachment = nullptr, const char* subject = "Hi",
                    const char* signature = "") {
  // The members are filled by position. The second and third form the sender (lp at device.test),
  // and what follows the attachment, the reply address and the Message-ID, is left out here and so
  // takes its default.
  MailText m = {"ops@example.test", "lp", "device.test", subject, signature, body, attachment};
  // The size is asked for with the body length and an attachment flag alone, so subject and
  // signature have to fit in whatever `mail_compose_size` adds to the body.
  std::vector<char> out(mail_compose_size(strlen(body), attachment != nullptr));
  long n = mail_compose(m, out.data(), out.size());
  EXPECT_GT(n, 0);
  return n > 0 ? std::string(out.data(), static_cast<size_t>(n)) : "";
}

// Gives what follows the header when the charset line is its last one: 13 characters of
// "charset=utf-8" and two CR LF make the 17 skipped. With a transfer encoding line in between
// nothing matches and the result is "".
std::string text_after_header(const std::string& mail) {
  size_t start = mail.find("charset=utf-8\r\n\r\n");
  return start == std::string::npos ? "" : mail.substr(start + 17);
}

TEST(MailCompose, BodyLinesAreTransparentAndEndInCrLf) {
  struct Case {
    const char* body;
    const char* sent;
  } cases[] = {
      {"a\nb", "a\r\nb\r\n"},           // bare LF
      {"a\rb\r\n", "a\r\nb\r\n"},       // bare CR, CR LF kept once
      {".\n", "..\r\n"},                // a lone period would end the mail
      {"x\n.hidden\n", "x\r\n..hidden\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string mail = compose(c.body);
    // Each expected text is followed by CR LF, period, CR LF. As "a\nb" already ends in its own CR
    // LF, an empty line stands before the closing period; the empty body gets just the ending.
    EXPECT_EQ(text_after_header(mail), std::string(c.sent) + "\r\n.\r\n") << c.body;
  }
}

// Quoted-printable text read back: soft breaks joined, =XX decoded.
std::string unquote(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A soft break is tested before the general '=' case, since "=\r\n" would otherwise be read as
    // an escape. Both branches add 2 and the loop adds 1, which passes all three characters.
    if (text.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else if (text[i] == '=') {
      // Two hex digits make one byte, "=C3" giving 0xC3. `std::stoi` throws when no digit follows,
      // so a broken escape ends the test as a failure.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Text beyond ASCII, or with a line longer than SMTP carries, goes
// quoted-printable (any server takes it, with or without 8BITMIME): every
// line ASCII within 76 characters, none beginning with a period, and read
// back it is the text with CR LF line ends. 7-bit text goes as it is.
TEST(MailCompose, TextBeyondSevenBitGoesQuotedPrintable) {
  // Pure ASCII, so its length alone has to bring about the quoted-printable form.
  const std::string long_line(1200, 'a');
  struct Case {
    std::string body;
    const char* signature;
    const char* sent;  // null: only read back
    // Null when the text read back is simply the body with CR LF added, as for the two long rows.
    // The 300 bytes of 0xE9 are not valid UTF-8 and must still come back byte for byte.
    const char* read;
  } cases[] = {
      {"Papier \xc3\xa9puis\xc3\xa9\n", "", "Papier =C3=A9puis=C3=A9\r\n", "Papier \xc3\xa9puis\xc3\xa9\r\n"},
      {"a = \xc3\xa9 \nb\t", "", "a =3D =C3=A9=20\r\nb=09\r\n", "a = \xc3\xa9 \r\nb\t\r\n"},
      {"\xc3\xa9\n.\n..x", "", "=C3=A9\r\n=2E\r\n=2E.x\r\n", "\xc3\xa9\r\n.\r\n..x\r\n"},
      {"plain", "Gr\xc3\xbc\xc3\x9f" "e", "plain\r\n--\r\nGr=C3=BC=C3=9Fe\r\n", "plain\r\n--\r\nGr\xc3\xbc\xc3\x9f" "e\r\n"},
      {long_line, "", nullptr, nullptr},
      {std::string(300, '\xe9'), "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string mail = compose(c.body.c_str(), nullptr, "Hi", c.signature);
    // Searching for both header lines and the blank line as one string also fixes their order and
    // shows that no other field stands between them and the text.
    const std::string head = "charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    size_t start = mail.find(head);
    ASSERT_NE(start, std::string::npos) << c.body;
    // The 5 taken off are the closing "\r\n.\r\n", checked on the next line. The text keeps the CR
    // LF of its own last line, which the line loop below needs to find each end.
    std::string text = mail.substr(start + head.size(), mail.size() - start - head.size() - 5);
    EXPECT_EQ(mail.substr(mail.size() - 5), "\r\n.\r\n");
    if (c.sent) {
      EXPECT_EQ(text, c.sent) << c.body;
    }
    std::string expected = c.read ? c.read : c.body + "\r\n";
    EXPECT_EQ(unquote(text), expected) << c.body;
    // `stop` is the CR of the line's end, so the length measured leaves out CR LF but counts the
    // '=' of a soft break.
    for (size_t line = 0, stop; line < text.size(); line = stop + 2) {
      stop = text.find("\r\n", line);
      EXPECT_LE(stop - line, 76u) << c.body;
      // A leading period is written =2E, so no period has to be doubled: "..x" becomes "=2E.x",
      // with only the first one escaped.
      EXPECT_NE(text[line], '.') << c.body;
    }
    // Runs over the whole mail, header included, not just the encoded text.
    for (char ch : mail) EXPECT_EQ(static_cast<unsigned char>(ch) & 0x80, 0) << c.body;
  }
  // An equals sign alone is no reason to encode: plain 7-bit text keeps it unescaped and gets no
  // encoding line.
  EXPECT_EQ(compose("ascii = fine\n", nullptr, "Hi", "Sig").find("Content-Transfer-Encoding"), std::string::npos);
}

// The Message-ID goes in the header when given, cleaned like any field.
TEST(MailCompose, MessageIdOnlyWhenGiven) {
  // Null and the empty string both mean that no id was given. The third value carries a CR LF to
  // show that the field is cleaned before it is written.
  for (const char* id : {static_cast<const char*>(nullptr), "", "<1.2@device.test>\r\nBcc: v@example.test"}) {
    MailText m = {"a@b", "lp", "d", "s", "", "x", nullptr, nullptr, id};
    std::vector<char> out(mail_compose_size(1, false));
    ASSERT_GT(mail_compose(m, out.data(), out.size()), 0);
    // Built up to the first null byte, so this also relies on `mail_compose` ending its output
    // with one; `compose` above goes by the returned length instead.
    std::string mail(out.data());
    bool given = id && *id;
    EXPECT_EQ(mail.find("\r\nMessage-ID: <1.2@device.test>Bcc: v@example.test\r\nMIME-Version: 1.0\r\n") !=
                  std::string::npos,
              given);
    // The shorter search catches a field name written with an empty value, which the full line
    // above would miss.
    EXPECT_EQ(mail.find("Message-ID") != std::string::npos, given);
  }
}

// The line break inside the subject is dropped, which leaves "hello" and "Bcc:" joined in the
// subject line. The second check looks for Bcc at the start of a line, the only place where it
// would be a field.
TEST(MailCompose, HeaderFieldsCannotInjectLines) {
  std::string mail = compose("x", nullptr, "Re: hello\r\nBcc: victim@example.test");
  EXPECT_NE(mail.find("Subject: Re: helloBcc: victim@example.test\r\n"), std::string::npos);
  EXPECT_EQ(mail.find("\r\nBcc:"), std::string::npos);
}

// A subject beyond ASCII (a localized status, a job name) goes as UTF-8
// encoded words of whole characters, each line within 78 characters.
TEST(MailCompose, SubjectsBeyondAsciiGoAsEncodedWords) {
  EXPECT_NE(compose("x", nullptr, "Port imprimante: OK").find("\r\nSubject: Port imprimante: OK\r\n"),
            std::string::npos);
  std::string mail = compose("x", nullptr, "Port imprimante: Papier \xc3\xa9puis\xc3\xa9");
  EXPECT_NE(mail.find("\r\nSubject: =?utf-8?B?UG9ydCBpbXByaW1hbnRlOiBQYXBpZXIgw6lwdWlzw6k=?=\r\n"), std::string::npos);
  // The single leading byte puts the character limits at 1, 4, 7 and so on. A cut after whole
  // three-byte Base64 groups would then fall inside a character. The 61 bytes need 84 Base64
  // characters, too many for one line.
  std::string subject = "x";
  for (int i = 0; i < 20; ++i) subject += "\xe3\x83\x97";  // three bytes a character
  mail = compose("x", nullptr, subject.c_str());
  size_t at = mail.find("\r\nSubject: ") + 10;  // the blank before the first word
  std::string decoded;
  int words = 0;
  // The first word follows the blank after "Subject:", and each later one stands on a folded line
  // that begins with a blank. The next header field does not, which ends the loop.
  for (size_t line = at; line < mail.size() && mail[line] == ' '; ++words) {
    size_t stop = mail.find("\r\n", line);
    std::string word = mail.substr(line + 1, stop - line - 1);
    // The 1 counts the leading blank, which `word` leaves out.
    EXPECT_LE(word.size() + 1, 78u);
    ASSERT_EQ(word.compare(0, 10, "=?utf-8?B?"), 0) << word;
    ASSERT_EQ(word.compare(word.size() - 2, 2, "?="), 0) << word;
    // The opening "=?utf-8?B?" takes 10 characters and the closing "?=" 2, hence the 12. The two
    // asserts above make sure that both are there before they are cut off.
    std::string coded = word.substr(10, word.size() - 12);
    unsigned char bytes[64];
    int n = base64_decode(coded.c_str(), bytes, sizeof bytes);
    ASSERT_GT(n, 0);
    // A UTF-8 continuation byte has 10 as its top bits: 0x83 & 0xC0 is 0x80, while the lead byte
    // 0xE3 gives 0xC0. A word that starts with the former was cut inside a character.
    EXPECT_NE(bytes[0] & 0xC0, 0x80) << "a character cut between words";
    decoded.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
    line = stop + 2;
  }
  EXPECT_GT(words, 1);
  EXPECT_EQ(decoded, subject);
}

// A subject beyond the field's length (a reply's "Re: " and a long one) is
// cut before a character, never inside one.
TEST(MailCompose, LongSubjectsAreCutAtCharacters) {
  // Prefixes of 0, 1 and 2 bytes shift the three-byte characters, so that the length limit falls
  // at each possible place within one.
  for (const char* prefix : {"", "R", "Re"}) {
    std::string subject = prefix;
    for (int i = 0; i < 100; ++i) subject += "\xe3\x83\x97";
    std::string mail = compose("x", nullptr, subject.c_str());
    size_t at = mail.find("\r\nSubject: ") + 10;
    std::string decoded;
    for (size_t line = at; line < mail.size() && mail[line] == ' ';) {
      size_t stop = mail.find("\r\n", line);
      // Skips the blank and the 10 characters of the word's opening; 13 is these 11 and the
      // closing "?=".
      std::string coded = mail.substr(line + 11, stop - line - 13);
      unsigned char bytes[64];
      int n = base64_decode(coded.c_str(), bytes, sizeof bytes);
      ASSERT_GT(n, 0);
      decoded.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
      line = stop + 2;
    }
    EXPECT_EQ(decoded, subject.substr(0, decoded.size())) << prefix;
    // Without the prefix, the rest must be a multiple of 3 bytes, that is, whole characters.
    EXPECT_EQ((decoded.size() - strlen(prefix)) % 3, 0u) << prefix;
    // Guards against cutting too much: a dropped character may leave at most two bytes of the
    // limit unused.
    EXPECT_GT(decoded.size(), kMailFieldMax - 3) << prefix;
  }
}

// A subscriber's reply address comes from the network: it gets a line of
// its own only when given, and cannot add lines either.
TEST(MailCompose, ReplyToOnlyWhenGivenAndOnOneLine) {
  // As with the Message-ID, null and empty mean no field at all, and the CR LF in the third
  // address must vanish without starting a Bcc line.
  for (const char* reply_to : {static_cast<const char*>(nullptr), "", "desk@example.test\r\nBcc: v@example.test"}) {
    MailText m = {"a@b", "lp", "d", "s", "", "x", nullptr, reply_to};
    std::vector<char> out(mail_compose_size(1, false));
    ASSERT_GT(mail_compose(m, out.data(), out.size()), 0);
    std::string mail(out.data());
    EXPECT_EQ(mail.find("\r\nBcc:"), std::string::npos);
    bool given = reply_to && *reply_to;
    EXPECT_EQ(mail.find("Reply-to: desk@example.testBcc: v@example.test\r\n") != std::string::npos, given);
    EXPECT_EQ(mail.find("Reply-to:") != std::string::npos, given);
  }
}

TEST(MailCompose, AddressesRefuseBracketsBlanksControlsAndEightBit) {
  EXPECT_TRUE(mail_address_ok("a.b@example.test"));
  // A '>' would end an address written in angle brackets too early, and a blank or line break
  // would split the line it stands on. Bytes above 0x7F are refused both as UTF-8 (0xC3 0xA4) and
  // singly (0xFC).
  for (const char* bad : {"", "a b@x", "a>@x", "<a@x", "a\r\n@x", "a\t@x", "j\xc3\xa4ms@x", "a@b\xfc.test"}) {
    EXPECT_FALSE(mail_address_ok(bad)) << bad;
  }
  EXPECT_FALSE(mail_address_ok(std::string(300, 'a').c_str()));
}

TEST(MailCompose, AttachmentCarriesTheBodyInBase64) {
  std::string body;
  // Each line after the first begins with a period, so doubling periods inside the attachment
  // would show up when the decoded bytes are compared with the body.
  for (int i = 0; i < 200; ++i) body += "line " + std::to_string(i) + "\n.";
  std::string mail = compose(body.c_str(), "job\r\n\"history\".txt", "Jobs", "Sig");
  EXPECT_NE(mail.find("Content-Type: multipart/mixed;\r\n boundary=\"------------000706060801030302000901\""),
            std::string::npos);
  // In the file name CR LF is dropped and each double quote becomes an apostrophe, which keeps the
  // quoted parameter in one piece.
  EXPECT_NE(mail.find(" filename=\"job'history'.txt\"\r\n"), std::string::npos);
  EXPECT_NE(mail.find("--\r\nSig\r\n"), std::string::npos);
  size_t start = mail.find("Content-Disposition: inline;");
  start = mail.find("\r\n\r\n", start) + 4;
  // A delimiter line is two dashes and the boundary, which itself starts with 12, so 14 stand
  // here. The two dashes at the end mark the closing delimiter, and the CR LF in front belongs to
  // it, not to the data.
  size_t end = mail.find("\r\n--------------000706060801030302000901--", start);
  std::string encoded;
  for (char c : mail.substr(start, end - start)) {
    if (c != '\r' && c != '\n') encoded += c;
  }
  std::vector<unsigned char> decoded(body.size() + 4);
  int n = base64_decode(encoded.c_str(), decoded.data(), decoded.size());
  ASSERT_EQ(n, static_cast<int>(body.size()));
  EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + n), body);
  EXPECT_EQ(mail.substr(mail.size() - 5), "\r\n.\r\n");
}

// The sender's name stands before its address as one atom or a quoted
// string, so a mail reader finds one address with that name.
TEST(MailCompose, FromNameParsesAsOnePhrase) {
  // A period is not allowed in an atom, so first.last is quoted. Within quotes '"' and '\\' get a
  // backslash, while the address in angle brackets repeats the local part unchanged.
  struct Case {
    const char* local;
    const char* line;
  } cases[] = {
      {"lp", "From: lp <lp@d>\r\n"},
      {"first.last", "From: \"first.last\" <first.last@d>\r\n"},
      {"a\"b\\c", "From: \"a\\\"b\\\\c\" <a\"b\\c@d>\r\n"},
  };
  for (const Case& c : cases) {
    MailText m = {"a@b", c.local, "d", "s", "", "x", nullptr};
    std::vector<char> out(mail_compose_size(1, false));
    ASSERT_GT(mail_compose(m, out.data(), out.size()), 0);
    EXPECT_NE(std::string(out.data()).find(c.line), std::string::npos) << out.data();
  }
}

// The parameters of the header field that starts at `at`, read as a MIME
// reader does (RFC 2045 5.1): unfolded, each after a ';', a token or a
// quoted string. A field that breaks the grammar gives "malformed".
std::map<std::string, std::string> mime_params(const std::string& mail, size_t at) {
  std::string v;
  for (size_t i = mail.find(':', at) + 1; i < mail.size(); ++i) {
    // A CR LF ends the field unless a blank or tab follows. On a folded line the line break is
    // dropped and the blank kept.
    if (mail.compare(i, 2, "\r\n") == 0 && (mail[i + 2] != ' ' && mail[i + 2] != '\t')) break;
    if (mail[i] != '\r' && mail[i] != '\n') v += mail[i];
  }
  // Control characters, blanks and bytes beyond ASCII fail the range check whether `char` is
  // signed or not; the null byte does too, which `strchr` would otherwise find at the end of its
  // list.
  auto token = [](char c) { return c > ' ' && c < 0x7f && !strchr("()<>@,;:\\\"/[]?=", c); };
  std::map<std::string, std::string> params;
  size_t i = v.find_first_not_of(' ');
  while (i < v.size() && (token(v[i]) || v[i] == '/')) ++i;
  while (i < v.size()) {
    while (i < v.size() && v[i] == ' ') ++i;
    if (i == v.size()) break;
    // This catches values that needed quotes: in name=Laser 1 the value ends at the blank, and the
    // 1 stands where a ';' is due.
    if (v[i++] != ';') return {{"malformed", v}};
    while (i < v.size() && v[i] == ' ') ++i;
    std::string name;
    while (i < v.size() && token(v[i])) name += static_cast<char>(tolower(v[i++]));
    if (name.empty() || i == v.size() || v[i++] != '=') return {{"malformed", v}};
    std::string value;
    if (i < v.size() && v[i] == '"') {
      // A backslash takes the next character as it is, so an escaped quote does not end the value.
      for (++i; i < v.size() && v[i] != '"'; ++i) value += v[i] == '\\' ? v[++i] : v[i];
      // Reaching the end means that the closing quote is missing; otherwise the increment steps
      // over it.
      if (i++ == v.size()) return {{"malformed", v}};
    } else {
      while (i < v.size() && token(v[i])) value += v[i++];
    }
    params[name] = value;
  }
  return params;
}

// The attachment's part names its charset and its file as one value each,
// blanks and quotes in the name included.
TEST(MailCompose, AttachmentHeaderParametersReadBack) {
  std::string mail = compose("caf\xc3\xa9", "jobhistory_Laser 1_\\\"a;b\".txt");
  // The last delimiter followed by Content-Type opens the attachment's part, since the closing one
  // goes on with two dashes. It is 14 dashes, 24 digits and CR LF long, hence the 40 added below
  // to reach the field name.
  size_t part = mail.rfind("--------------000706060801030302000901\r\nContent-Type:");
  ASSERT_NE(part, std::string::npos);
  auto type = mime_params(mail, part + 40);
  EXPECT_EQ(type["charset"], "utf-8") << type["malformed"];
  // The backslash and the quote after it each become an apostrophe, while the blank and the ';'
  // stay, as both are allowed inside quotes.
  EXPECT_EQ(type["name"], "jobhistory_Laser 1_''a;b'.txt") << type["malformed"];
  auto disposition = mime_params(mail, mail.find("Content-Disposition:", part));
  EXPECT_EQ(disposition["filename"], "jobhistory_Laser 1_''a;b'.txt") << disposition["malformed"];
}

TEST(MailCompose, TooSmallABufferIsRefusedNotCut) {
  MailText m = {"a@b", "lp", "d", "s", "", "", "some body text", nullptr};
  char out[64];
  EXPECT_EQ(mail_compose(m, out, sizeof out), -1);
  // `out` is not initialised here, so a length below 64 shows that a refusal too leaves a
  // terminated string in the buffer.
  EXPECT_LT(strlen(out), sizeof out);
}

// Feeds the chunks to one `SmtpReply`, which has to carry a half-read line from one call to the
// next, as when a reply comes in several network reads.
SmtpReply read_reply(const std::vector<std::string>& chunks) {
  SmtpReply r;
  for (const std::string& c : chunks) r.feed(reinterpret_cast<const uint8_t*>(c.data()), c.size());
  return r;
}

// A '-' after the code announces more lines and a blank the last one. Flags gather over all lines,
// while `text` is that of the latest. The second row splits a reply inside its code and between CR
// and LF. A line without a three-digit code ends the reply with -1, and STARTTLSX must not count
// as STARTTLS.
TEST(SmtpReply, ReadsCodesAcrossLinesAndReads) {
  struct Case {
    std::vector<std::string> chunks;
    bool done;
    int code;
    bool starttls;
    bool auth_login;
    bool auth_plain;
    const char* text;
  } cases[] = {
      {{"220 mail ready\r\n"}, true, 220, false, false, false, "mail ready"},
      {{"25", "0-host\r\n250-STARTTLS\r", "\n250 AUTH PLAIN LOGIN\r\n"}, true, 250, true, true, true,
       "AUTH PLAIN LOGIN"},
      {{"250-AUTH=LOGIN\r\n250 8BITMIME\r\n"}, true, 250, false, true, false, "8BITMIME"},
      {{"250-AUTH PLAIN\r\n250 SIZE 1000\r\n"}, true, 250, false, false, true, "SIZE 1000"},
      {{"250-host\r\n"}, false, 250, false, false, false, "host"},
      {{"334 VXNlcm5hbWU6\n"}, true, 334, false, false, false, "VXNlcm5hbWU6"},
      {{"354\r\n"}, true, 354, false, false, false, ""},
      {{"hello\r\n"}, true, -1, false, false, false, ""},
      {{"25x ok\r\n"}, true, -1, false, false, false, ""},
      {{"250-STARTTLSX\r\n250 ok\r\n"}, true, 250, false, false, false, "ok"},
  };
  for (const Case& c : cases) {
    SmtpReply r = read_reply(c.chunks);
    EXPECT_EQ(r.done, c.done) << c.chunks[0];
    EXPECT_EQ(r.code, c.code) << c.chunks[0];
    EXPECT_EQ(r.starttls, c.starttls) << c.chunks[0];
    EXPECT_EQ(r.auth_login, c.auth_login) << c.chunks[0];
    EXPECT_EQ(r.auth_plain, c.auth_plain) << c.chunks[0];
    EXPECT_STREQ(r.text, c.text) << c.chunks[0];
  }
}

TEST(SmtpReply, LongLinesAreCutAndBytesAfterTheReplyAreLeft) {
  std::string data = "250-" + std::string(2000, 'x') + "\r\n250 ok\r\n221 bye\r\n";
  SmtpReply r;
  // `feed` stops behind the reply's last line and returns the bytes used: 2006 for the long line
  // and 8 for "250 ok", so 2014. The caller has to keep the rest for the next reply.
  size_t used = r.feed(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.code, 250);
  EXPECT_EQ(data.substr(used), "221 bye\r\n");
}

}  // namespace
