// One HTTP request on a connection stream: the request line and the headers
// the system uses, the body (plain, chunked or multipart) and the writers of
// the response's status and header lines. The web server's and the IPP
// server's sessions derive from it.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"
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

class HttpSession {
public:
  explicit HttpSession(ConnectionStream& stream);
  virtual ~HttpSession() = default;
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
  // Big-endian numbers of the body: a short read gives 0 and sets body_error.
  uint32_t read_u8();
  uint32_t read_u16();
  uint32_t read_u32();

  // The response, into the stream's spool.
  void status_line(int index);
  void header_line(int id, int value);
  void end_headers();
  void put_u8(uint32_t v);
  void put_u16(uint32_t v);
  void put_u32(uint32_t v);

  // 1 when the URL's host names this device: its address, the address the
  // request arrived on (arrival, may be null) or its name
  // (alone, in its DNS domain or under .local). The port is not compared.
  // A Referer or Origin of this device's own pages; the Host header has no
  // say, so a name that another site's DNS points here is not one.
  int names_device(const char* url, const char* arrival) const;

  ConnectionStream& stream;
  int content_length = -1;
  int64_t header_bytes = 0;  // the stream's consumed count where the body starts
  int chunk_left = 0;
  int64_t body_read = 0;
  int content_type = kValueNone;
  int transfer_coding = kValueNone;
  char boundary[kHttpBoundarySize] = {};
  int status = kStatusOk;
  uint8_t authorised = 0;
  // Credentials were sent but could not be read (too long): never authorised.
  uint8_t credentials_refused = 0;
  int method = -1;  // HEAD reads as GET, with head_request set
  uint8_t head_request = 0;
  int upgrade = kValueNone;
  int expect_continue = 0;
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
  int parse_target(const char* default_target);
  void read_header_line(int id);
  void read_authorization();
  uint8_t check_credentials(const char* credentials);
  void read_url_header(char* destination);
  void read_text_header(char* destination);
  long read_number_header();
  int read_value_header();
  void read_content_type();
  void skip_trailer();
  int start_multipart();
  int chunk_view(IoBuffer* view);
  int body_due() const;
  void upgrade_to_tls();
  uint32_t read_be(int n);
  void put_be(uint32_t v, int n);
  uint8_t multipart_started_ = 0;
  uint8_t upgraded_ = 0;
};
