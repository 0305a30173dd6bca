// One web request on one connection: the HTTP session with the page it
// asked for, the language it asked in, the page buffer its generator writes
// the whole response into, and what the device does after the reply.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/http/http_session.h"
#include "web/page_frame.h"
#include "web/page_table.h"
#include "web/page_writer.h"

class TcpSocket;

// What the device does once the reply is sent (request_shutdown codes).
constexpr int kDispositionRestart = 2;
constexpr int kDispositionDefaults = 3;
constexpr int kDispositionNone = 4;

// Why a request over plain HTTP that sets a password or key is refused.
constexpr const char* kSecretNeedsTls = "Passwords and keys are accepted over HTTPS only";

constexpr int kPageNameSize = 64;
constexpr size_t kPageBufferSize = 50688;
constexpr size_t kQueryOffset = 49152;  // the query lives at the buffer's end
constexpr size_t kQuerySize = kPageBufferSize - kQueryOffset;
constexpr int kLanguageSize = 8;
constexpr int kOwnAddressSize = 16;
constexpr int kLocalAddressSize = 45;
// A link to one of the device's pages: scheme, address, port and path.
constexpr size_t kOwnPageUrlSize = 256;
// A relayed request's line as it goes to the printer (any method, a blank,
// and the whole target as it can be read), and the room for the rest of its
// head as the client sent it.
constexpr int kRelayLineSize = kHttpTokenSize + 1 + kHttpTargetSize;
constexpr int kRelayHeadSize = 8192;

class WebSession : public HttpSession {
public:
  WebSession(ConnectionStream& stream, TcpSocket& client);
  ~WebSession() override;

  int resolve_target(int method, const char* path) override;

  void reset_request();
  int handle_request();
  // The request was read to its end and the client sent nothing after it.
  bool request_read_whole() const;
  // 1 when a language suffix was found (the language is taken, the suffix
  // removed from target).
  int url_language(char* target);
  // Writes the page's response into the page buffer at the write position:
  // the bytes written (0: nothing to send, or sent already). The page
  // table's dispatcher (web/).
  int dispatch_page(int page_id);
  // The frameset with page main_page in its main frame (web/).
  int get_index(int main_page);
  // What the page writers read of this request.
  PageContext page_context();
  // A writer over the page area (up to the query), holding what is already
  // at the write position before it, that flushes to the client.
  PageWriter page_writer();
  // The bytes the caller advances the write position by once a generator
  // has written into out (what was flushed is already gone).
  int page_written(const PageWriter& out);
  // Print data sent by POST to printer/lpN.
  void post_printer();
  // Sends the page buffer up to end and starts it afresh (long pages).
  void flush(const char* end);

  // The free room at the write position, before the query area.
  size_t page_room() const;

  TcpSocket& client;
  int page_id = kPageUnknown;
  int disposition = kDispositionNone;
  char page_name[kPageNameSize] = {};
  char* write_pos = nullptr;
  char* page = nullptr;
  char* query = nullptr;
  char language[kLanguageSize] = {};
  char own_address[kOwnAddressSize] = {};
  char local_address[kLocalAddressSize] = {};
  uint8_t language_switched = 0;
  uint8_t tls = 0;
  // A request for the printer's own web server ("peripheralN" targets),
  // relayed once its header is read and access is granted: the request line
  // (empty: no relay) and the rest of the head, recorded while it is parsed.
  char relay_line[kRelayLineSize] = {};
  IoBuffer relay_head;

private:
  void read_query();
  void note_addresses();
  void relay_prepare(int method, const char* path);
  void relay_end();
  bool changes_state() const;
  bool access_granted();
  bool read_form_body();
  bool multipart_without_length() const;
  bool listed_print_origin() const;
  const char* foreign_site();
  bool token_missing() const;
  void answer_refused_change(const char* site);
  void own_page_url(const char* from, char* out, size_t size);
  bool secret_in_clear() const;
  // A reply without a body, after the request's body: its status line and
  // Allow with the methods the target takes when allow is given.
  void refuse(int status, const char* allow = nullptr);
  void answer_options();
  void answer_forbidden(const char* why);
  void answer_unauthorized();
  void answer_too_many_tries();
  void drain();
  void serve_page();
  // whole: the page buffer holds the whole reply, nothing went before it
  // and nothing follows.
  void send_page(bool whole);
  void send_info_file();
};

// Gives a reply held whole (head and body, length bytes at reply, room
// free after them) a Content-Length line when its head has no length or
// coding yet: the bytes added (0 when it has, or they do not fit).
size_t add_content_length(char* reply, size_t length, size_t room);

// Start-up of the web server: the page index and the CA link repair.
void httpd_init();
// Serves one connection of "httpd" (tls 0) or "httpsd" (tls 1).
void http_serve(ConnectionStream& stream, TcpSocket& client, int tls);

// Relays the request prepared in the session to the web server of the
// printer behind the port its target names ("peripheralN"): 1 when the
// printer answered the client, 0 when there is nothing to relay to or the
// head did not fit (the request then gets the unknown page).
bool peripheral_relay(WebSession& session);
