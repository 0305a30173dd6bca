// One HTTP request on a connection stream: the request line and the headers
// the system uses, the body (plain, chunked or multipart) and the writers of
// the response's status and header lines. The web server's and the IPP
// server's sessions derive from it.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"
#include "services/http/base64.h"
#include "services/http/keywords.h"

class ConnectionStream;

constexpr int kHttpTokenSize = 64;       // keywords: 63 characters
constexpr int kHttpTargetSize = 127;     // the request target: 126 characters
constexpr int kHttpBoundarySize = 80;    // "--" and 77 characters
constexpr int kHttpQvnSize = 64;         // the QVN-* texts: 63 characters
constexpr int kHttpUrlHeaderSize = 128;  // Referer, Origin, Host: 127 characters
// The time a client has for a request's whole head, however slowly its
// bytes come: a trickling client cannot keep a connection slot.
constexpr Ticks kHttpHeadDeadline = 15 * kTicksPerSecond;
// What body_length says of a chunked body (its length is not known).
constexpr int kHttpChunkedLength = 1000000;
// The methods the web and IPP servers take, as Allow names them.
constexpr const char kHttpServerMethods[] = "GET, HEAD, POST, OPTIONS";
// Base64 of the largest credentials accepted, and one more to see a longer one.
constexpr int kCredentialsTextSize = (kBasicCredentialsSize / 3 + 1) * 4 + 2;

// "Date: Sun, 06 Nov 1994 08:49:37 GMT" and CR LF.
constexpr size_t kHttpDateLineSize = 40;

// The Date header line of a reply, in out: its length, or 0 with out empty
// while the device's clock is unknown (no time server has set it yet; a
// server without a clock sends no Date, RFC 9110 6.6.1).
size_t http_date_line(char* out, size_t size);

// What a request's Basic credentials say once judged.
enum CredentialsVerdict {
  kCredentialsNone,   // none were sent (or in another scheme)
  kCredentialsRight,
  kCredentialsWrong,  // also credentials too long to be read
  kCredentialsWait,   // the sender must wait after wrong passwords: not looked at
};

class HttpSession {
public:
  explicit HttpSession(ConnectionStream& stream);
  virtual ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // The derived session's say on the target: 0 stops the parse.
  virtual int resolve_target(int method, const char* path);

  void reset();
  // A header or method id, kHttpHeaderEnd or kHttpHeaderUnknown.
  int read_keyword();
  // Reads the request line and the header; the body stays in the stream.
  // Without a path the default target is used when given.
  void parse_request(const char* default_target);

  // The body. Every reader stops at its end; a malformed length or chunk
  // size ends it with body_error set.
  int read_chunk_head();
  int peek_body(IoBuffer* view);
  int take_body(IoBuffer* out);
  int read_body(void* destination, int n);
  int skip_body(int n);
  int body_length();
  // The bytes of a Content-Length body not yet taken from the stream.
  int64_t body_left() const;
  // A Content-Length body whole, raw (a multipart body with its first
  // part's headers), in a buffer the caller frees: nullptr when it ends
  // early, or when no memory is left (*no_memory set; the rest is then read
  // and dropped, so the close does not reset the connection under the answer).
  char* take_whole_body(bool* no_memory);
  // A body follows the head: a length above 0, chunks, or an HTTP/1.0 POST
  // without a length, whose body runs to the client's close.
  bool has_body() const;
  // Big-endian numbers of the body: a short read gives 0 and sets body_error.
  uint32_t read_u8();
  uint32_t read_u16();
  uint32_t read_u32();

  // The response, into the stream's spool.
  void status_line(int index);
  void header_line(int id, int value);
  void end_headers();
  // A whole reply without a body: its status line, Allow with the methods
  // the target takes when allow is given, and the close.
  void reply_empty(int status_index, const char* allow);
  void put_u8(uint32_t v);
  void put_u16(uint32_t v);
  void put_u32(uint32_t v);

  // The credentials are judged only by a request that needs them, once
  // (the verdict is kept for the request): credentials on a request that
  // needs none count for nothing. A wrong password slows its sender's later
  // tries; while it must wait, credentials_wait holds how long.
  int judge_credentials();

  ConnectionStream& stream;
  int content_length = -1;
  int64_t header_bytes = 0;  // the stream's consumed count where the body starts
  int chunk_left = 0;
  int64_t body_read = 0;
  int content_type = kValueNone;
  int transfer_coding = kValueNone;  // kValueChunked, kValueUnknownCoding or none
  bool length_beside_coding = false;  // a Content-Length came with a transfer coding
  char boundary[kHttpBoundarySize] = {};
  int status = kStatusOk;
  Ticks credentials_wait = 0;
  int method = -1;  // HEAD reads as GET, with head_request set
  uint8_t head_request = 0;
  int upgrade = kValueNone;
  int expect_continue = 0;
  uint8_t http11 = 0;  // the request is HTTP/1.1 or later
  uint8_t asterisk = 0;  // the target is "*": the server itself (OPTIONS *)
  char user[kHttpQvnSize] = {};
  char job_name[kHttpQvnSize] = {};
  char machine[kHttpQvnSize] = {};
  int pages = 0;
  char referer[kHttpUrlHeaderSize] = {};
  char origin[kHttpUrlHeaderSize] = {};
  char host[kHttpUrlHeaderSize] = {};
  char allow_origin[kHttpUrlHeaderSize] = {};
  uint8_t first_chunk = 1;
  uint8_t body_done = 0;   // the last chunk (or the multipart close) was read
  uint8_t body_error = 0;  // the body was malformed or ended short

private:
  bool read_head(int64_t start, const char* default_target);
  int parse_target(const char* default_target);
  int read_version();
  void read_header_line(int id);
  void line_ended(int ended);
  char* read_header_value(char* line, size_t size);
  void read_authorization();
  int check_credentials();
  void forget_credentials();
  void read_url_header(char* destination);
  void read_host();
  void read_text_header(char* destination);
  long read_number_header();
  int read_value_header();
  void read_transfer_codings();
  void refuse_coding(int status_index);
  void read_content_type();
  bool end_chunk_line();
  void skip_trailer();
  int start_multipart();
  int chunk_view(IoBuffer* view);
  int body_due() const;
  void upgrade_to_tls(const char* default_target);
  uint32_t read_be(int n);
  void put_be(uint32_t v, int n);
  uint8_t multipart_started_ = 0;
  uint8_t upgraded_ = 0;
  int host_lines_ = 0;  // Host header lines of the request
  // The credentials as sent (Base64), kept unjudged until a request needs
  // them.
  char credentials_[kCredentialsTextSize] = {};
  uint8_t credentials_sent_ = 0;  // 1 sent, 2 sent but too long to be read
  int verdict_ = -1;  // -1 not judged yet
};
