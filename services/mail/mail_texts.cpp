// Reply texts of the mail command processor.
#include "services/mail/mail_texts.h"

#include "core/textbuf.h"

// Holds the wording of the mail replies: fixed strings for the plain answers, and two functions
// that format a result into the caller's buffer through a TextBuf. The firmware reply looks up its
// explanation by result code, with a general message for codes that have no entry. The strings
// bring their own CR LF line ends. The command words in the help repeat the keywords of the
// subject parser, so a change of that grammar has to be made here as well.
const char kMailHelpText[] =
    "\r\n"
    " The command in the subject line seems to contain a syntax error.\r\n"
    " Please check the syntax\r\n"
    "\r\n"
    "\r\n"
    " Syntax   : cmd: <command> [<port>] [ack] <comment>\r\n"
    "\r\n"
    " <port>   : interface port of the print server (lp1 - lp8) (optional)\r\n"
    "\r\n"
    " \"ack\"    : sends an acknowledge email response to the sender.\r\n"
    "\r\n"
    " <command>:\r\n"
    "            \"help\"              sends this help page\r\n"
    "            \"get statuspage\"    sends status page of the print server\r\n"
    "            \"get servicepage\"   sends service page of the print server\r\n"
    "            \"get parameters\"    sends parameters list of the print server\r\n"
    "            \"get jobhistory\"    sends jobhistory list of the print server\r\n"
    "            \"get pagecounter\"   sends page counter of the print server\r\n"
    "\r\n"
    "            \"set parameters\"    sets parameters on the print server\r\n"
    "                                Syntax is equal to FTP\r\n"
    "\r\n"
    "            \"print\"             prints the email\r\n"
    "            \"printa\"            same as \"print attachment\r\n"
    "            \"print attachment\"  prints the attachment of an email\r\n"
    "\r\n"
    "            \"update ps\"         will update the print server software\r\n"
    "            \"clean mailqueue\"   clean mail queue, delete all entries\r\n"
    "\r\n"
    "            \"velm stream\"       pass email body to VELM stream channel\r\n"
    "            \"velm streama\"      pass email attachment to VELM stream channel\r\n"
    "\r\n"
    "\r\n"
    "           There should be at least one space between every item\r\n"
    "\r\n"
    "\r\n"
    " Notice:\r\n"
    "         - It is not recommended to use your personal email account,\r\n"
    "           since the print server will delete your emails on the\r\n"
    "           server without any comment!\r\n"
    "         - Base64 encoding is highly recommended for attachments\r\n"
    "           and update files.\r\n"
    "         - Changes to the print server parameters and the print server\r\n"
    "           software are automatically acknowledged.\r\n"
    "         - If the print server is password protected, the syntax in\r\n"
    "           the first line of the body of the email must be as follows: \r\n"
    "\r\n"
    "                            password: <password>\r\n"
    "\r\n"
    "           Please take care to send pure ASCII mails to the print server.\r\n"
    "\r\n";

// Quotes the form that mail_password_value() looks for; the key there and the wording here must
// stay in step. These constants are visible to other files only because the included header
// declares them extern: a const array at namespace scope is otherwise local to its file.
const char kMailPasswordReply[] =
    "Sorry, your mail doesn't contain the required password string\r\n"
    "        \"password: <password>\" in the first line of the text body\r\n"
    "        or is not recognized as pure ascii mail.\r\n";
const char kMailNoPasswordReply[] =
    "Sorry, settings and software are changed by mail only on a print\r\n"
    "        server protected by a password.\r\n";
const char kMailDoneReply[] = "Your mail has been successfully processed.\r\n";
const char kMailFailedReply[] = "Your mail could not be successfully processed.\r\n";
// Ends in a blank and without a line end, since the names go on in the same line.
const char kMailRefusedSettings[] = "None of its settings was changed; these refused their values: ";

namespace {

// Pairs a FirmwareResult value with the words shown for it.
struct FirmwareMessage {
  int code;
  const char* text;
};

// kFirmwareDone has no entry because mail_firmware_reply() returns before the lookup on success. A
// new failure code without an entry here still gets a reply, but only with the general message.
constexpr FirmwareMessage kFirmwareMessages[] = {
    {kFirmwareSaveFailed, "save download failed"},
    {kFirmwareOpenFailed, "opening flash memory failed"},
    {kFirmwareNoPart, "no firmware file found within your mail. Probably wrong MIME type."},
    {kFirmwareWrongId, "incompatible/wrong firmware id"},
};

// Returns a string literal and never null, so the result can go straight into a %s: 13 gives "save
// download failed", an unlisted 7 gives the general text.
const char* firmware_message(int code) {
  for (const FirmwareMessage& m : kFirmwareMessages) {
    if (m.code == code) return m.text;
  }
  return "download failed, please update again without restarting the printserver!";
}

}  // namespace

// The first sentence serves both outcomes, and the details follow only on failure. The longest
// reply, with the general message, stays below 500 characters and so fits a buffer of
// kFirmwareReplySize.
void mail_firmware_reply(char* out, size_t size, int code) {
  TextBuf text(out, size);
  text.printf("\r\n  Your firmware update %s.\r\n", code == kFirmwareDone ? "is successfully done" : "failed");
  if (code == kFirmwareDone) return;
  // The code is printed in hexadecimal with at least four digits: kFirmwareOpenFailed, 100,
  // appears as 0x0064 and kFirmwareWrongId, 255, as 0x00ff.
  text.printf("  Error code   :0x%04x\r\n  Error message:\"%s\"\r\n", code, firmware_message(code));
  text.puts("\r\n   Please verify that you have attached the correct firmware file.\r\n"
            "\r\n   If the update fails again, please send this information to your\r\n"
            "   dealer's support and try the update once more without restarting\r\n"
            "   the print server, by mail or by the upload page of the web interface.\r\n");
}

// The temporary TextBuf writes into out and is gone after the statement; the text stays in the
// caller's buffer. The wording states that the mail has been deleted, but nothing is deleted here,
// so the caller has to see to that.
void mail_size_reply(char* out, size_t size, long mail_size, long limit) {
  TextBuf(out, size).printf("\r\nMail size of %ldbytes exceeded your limit of %ldbytes!\r\nMail has been deleted.\r\n",
                            mail_size, limit);
}
