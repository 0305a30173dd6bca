// The command grammar of a mail's subject line: "cmd:" then the command's
// words, with "ack" and a port word (lp1..lp5) anywhere before the command
// is complete; what follows a complete command is a comment.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "services/mail/mail_parse.h"

namespace {

// Turns a subject line into a command number, an acknowledge flag and a port index. next_token
// cuts the line into words by the keyword table, and mail_parse_subject feeds them one by one to a
// state machine whose accepted moves are the rows of kSteps. Options are taken out before the
// table is asked, so the rows hold command words only. The parser keeps no state between calls.
// The password line of a mail body is recognised here too, apart from the grammar.
enum Token {
  kTokCmd, kTokRe, kTokAck, kTokGet, kTokSet, kTokPrint, kTokPrinta, kTokStatusPage, kTokServicePage,
  kTokAttachment, kTokParameters, kTokHidden, kTokClean, kTokMailQueue, kTokPageCounter, kTokJobHistory,
  kTokLp1, kTokLp2, kTokLp3, kTokLp4, kTokLp5, kTokPs, kTokUpdate, kTokVelm, kTokStream, kTokStreama,
  kTokWord,  // a word not in the table
  kTokEnd,
};

struct SubjectWord {
  const char* text;
  Token token;
};

// Entries must be in lower case, because matches() compares each letter with the entry and its
// upper case. Their order is free, as only whole words match.
constexpr SubjectWord kWords[] = {
    {"cmd:", kTokCmd}, {"re:", kTokRe}, {"ack", kTokAck}, {"get", kTokGet}, {"set", kTokSet},
    {"print", kTokPrint}, {"printa", kTokPrinta}, {"statuspage", kTokStatusPage},
    {"servicepage", kTokServicePage}, {"attachment", kTokAttachment}, {"parameters", kTokParameters},
    {"hidden", kTokHidden}, {"clean", kTokClean}, {"mailqueue", kTokMailQueue},
    {"pagecounter", kTokPageCounter}, {"jobhistory", kTokJobHistory}, {"lp1", kTokLp1}, {"lp2", kTokLp2},
    {"lp3", kTokLp3}, {"lp4", kTokLp4}, {"lp5", kTokLp5}, {"ps", kTokPs}, {"update", kTokUpdate},
    {"velm", kTokVelm}, {"stream", kTokStream}, {"streama", kTokStreama},
};

// A slash ends a word but is not skipped as a blank, so it becomes the first character of the next
// word.
bool ends_word(const char* p, const char* end) {
  return p == end || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '/';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A keyword matches letter by letter in its own or upper case.
bool matches(const char* p, const char* end, const char* word) {
  for (; *word; ++word, ++p) {
    // Case is judged letter by letter, so "PrInT" matches as well. The end is tested first because
    // the text need not be terminated.
    if (p == end || (*p != *word && *p != toupper(static_cast<unsigned char>(*word)))) return false;
  }
  // Without this "printa" would match "print". It also means "cmd:" needs a blank or another word
  // end after it: "cmd:print" is an unknown word.
  return ends_word(p, end);
}

Token next_token(const char** cursor, const char* end) {
  const char* p = *cursor;
  while (p != end && is_space(*p)) ++p;
  if (p == end) {
    *cursor = p;
    return kTokEnd;
  }
  for (const SubjectWord& w : kWords) {
    if (matches(p, end, w.text)) {
      *cursor = p + strlen(w.text);
      return w.token;
    }
  }
  // The first character is taken unconditionally: it may be a slash, at which a plain while loop
  // would stop without moving the cursor.
  do ++p;
  while (!ends_word(p, end));
  *cursor = p;
  return kTokWord;
}

// In kComplete the command is settled, but options are still being collected.
enum class State { kStart, kGet, kSet, kPrint, kClean, kUpdate, kVelm, kComplete, kError };

struct Step {
  State from;
  Token token;
  State to;
  int command;  // with kComplete: the command, ended at the next other word
};

// Every accepted step of the grammar; anything else is a syntax error.
// A step with a command and no kComplete ends the parsing at once.
constexpr Step kSteps[] = {
    {State::kStart, kTokGet, State::kGet, 0},
    {State::kStart, kTokSet, State::kSet, 0},
    {State::kStart, kTokPrint, State::kPrint, 0},
    {State::kStart, kTokPrinta, State::kComplete, kMailCmdPrintAttachment},
    {State::kStart, kTokClean, State::kClean, 0},
    {State::kStart, kTokUpdate, State::kUpdate, 0},
    {State::kStart, kTokVelm, State::kVelm, 0},
    {State::kGet, kTokStatusPage, State::kStart, kMailCmdStatusPage},
    {State::kGet, kTokServicePage, State::kStart, kMailCmdServicePage},
    {State::kGet, kTokParameters, State::kStart, kMailCmdGetParameters},
    {State::kGet, kTokHidden, State::kStart, kMailCmdGetHidden},
    {State::kGet, kTokJobHistory, State::kStart, kMailCmdJobHistory},
    {State::kGet, kTokPageCounter, State::kComplete, kMailCmdPageCounter},
    {State::kSet, kTokParameters, State::kStart, kMailCmdSetParameters},
    {State::kPrint, kTokEnd, State::kStart, kMailCmdPrint},
    {State::kPrint, kTokAttachment, State::kComplete, kMailCmdPrintAttachment},
    {State::kClean, kTokMailQueue, State::kStart, kMailCmdCleanQueue},
    {State::kUpdate, kTokPs, State::kStart, kMailCmdUpdate},
    {State::kVelm, kTokStream, State::kComplete, kMailCmdStream},
    {State::kVelm, kTokStreama, State::kComplete, kMailCmdStreamAttachment},
};

const Step* find_step(State from, Token token) {
  for (const Step& s : kSteps) {
    if (s.from == from && s.token == token) return &s;
  }
  return nullptr;
}

}  // namespace

// The first word decides: "re:" gives kMailCmdReply, and anything else but "cmd:" leaves the
// default kMailCmdHelp. For "cmd: print lp2 ack foo", print leads to kPrint, lp2 sets port 1 and
// completes the command, ack sets the flag, and foo ends the parsing with kMailCmdPrint.
MailSubject mail_parse_subject(const char* subject, size_t length) {
  MailSubject out;
  const char* p = subject;
  const char* end = subject + length;
  Token first = next_token(&p, end);
  if (first == kTokRe) out.command = kMailCmdReply;
  if (first != kTokCmd) return out;
  State state = State::kStart;
  int pending = kMailCmdHelp;
  for (;;) {
    Token t = next_token(&p, end);
    // Relies on kTokLp1 to kTokLp5 standing together and in order in Token: lp3 gives port 2. The
    // last port word read wins.
    if (t == kTokAck || (t >= kTokLp1 && t <= kTokLp5)) {
      if (t == kTokAck) out.ack = true;
      else out.port = t - kTokLp1;
      // "print" followed by an option is complete: further words are a comment.
      if (state == State::kPrint) state = State::kComplete, pending = kMailCmdPrint;
      continue;
    }
    // The end of the line also arrives here as kTokEnd, which is what stops the loop when no
    // comment follows.
    if (state == State::kComplete) {
      out.command = pending;
      return out;
    }
    const Step* step = t == kTokCmd ? nullptr : find_step(state, t);
    // A line ending in the middle of a command lands here too, as does "help", which is no
    // keyword. Options read before the error stay set, so "cmd: ack foo" returns kMailCmdHelp with
    // ack true.
    if (!step) {
      out.command = kMailCmdHelp;
      return out;
    }
    if (step->to == State::kComplete) {
      state = State::kComplete;
      pending = step->command;
    } else if (step->command) {
      // Returning here leaves later options unread: "cmd: ack get statuspage" sets ack, "cmd: get
      // statuspage ack" does not.
      out.command = step->command;
      return out;
    } else {
      state = step->to;
    }
  }
}

// The result points into line and is not terminated, so callers must use *length. "Password: abc "
// gives "abc" and 3; a key with nothing after it gives a non-null pointer and length 0.
const char* mail_password_value(const char* line, size_t line_length, size_t* length) {
  static constexpr char kKey[] = "password:";
  constexpr size_t kKeyLength = sizeof kKey - 1;
  size_t at = 0;
  while (at < line_length && (line[at] == ' ' || line[at] == '\t')) ++at;
  // at never passes line_length, so the subtraction cannot wrap, and the length test keeps the
  // comparison inside the line.
  if (line_length - at < kKeyLength || strncasecmp(line + at, kKey, kKeyLength) != 0) return nullptr;
  at += kKeyLength;
  while (at < line_length && (line[at] == ' ' || line[at] == '\t')) ++at;
  size_t end = line_length;
  while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  *length = end - at;
  return line + at;
}
