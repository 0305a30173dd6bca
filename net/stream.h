// A buffered stream over one connected socket, with an optional TLS
// session: whole received buffers consumed piecewise by byte, line, token
// and field readers; writes straight to the peer or into the reply spool
// that is replayed when the response is complete.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"
#include "net/security/tls.h"  // the profiles and the session of start_tls

class Socket;

constexpr int kStreamFormatSize = 512;  // formatted text is cut to 511 characters
// A reply up to this size is collected in memory and goes out in one
// write; a longer one goes on into a temporary spool file.
constexpr int kReplyHold = 4096;
constexpr uint32_t kStreamWaitTimeout = 1;           // EV_TIMEOUT
constexpr uint32_t kStreamWaitIoError = 0x80000000;
constexpr long kStreamHexOverflow = -1;  // read_hex: the number does not fit a long

// Results of receive_firmware besides 0.
constexpr int kFirmwareBusy = 9;         // another image is being received
constexpr int kFirmwareOpenFailed = 12;  // the flash device is held
constexpr int kFirmwareNoWriter = 13;    // the writer could not start
constexpr int kFirmwareNotNewer = 14;    // not newer than newer_than
constexpr int kFirmwareRefused = 255;    // header, CRC or signature refused
constexpr int kFirmwareNoRestart = 4;    // the request_shutdown code that asks nothing

// HTTP token characters: above code 32 and not a separator.
int is_token_char(int c);

class ConnectionStream {
public:
  ConnectionStream() = default;
  ~ConnectionStream();
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  void attach(Socket* socket, IoBuffer* initial);
  // Start TLS on the attached socket, as client (1) or server (0): 1 when
  // the session stands; 0 also, without a handshake, while received bytes
  // are still unread or a session stands already. upgrade_ssl23 allows every suite; start_tls keeps
  // a client off DES and 3DES. A client checks the server against tls_host
  // when CA certificates are installed.
  int upgrade_ssl23(int client);
  int start_tls(int client);
  // End the session; the connection goes on in the clear.
  void drop_tls();
  // Ends the connection: our end goes first and the peer's is awaited
  // (briefly), so that bytes it still sends do not reset it under the reply.
  void close();
  // The close once a whole request was read and answered: our end at once
  // when nothing came after the request.
  void close_after_request();
  // An abortive close: what is unsent is dropped and the peer sees a reset.
  void reset();

  // Bound every wait of the readers from now on to `within` ticks in
  // total (a request's head, a command line), however the bytes trickle
  // in; the read timeout still bounds each single wait. Cleared when what
  // it covers has been read.
  void set_deadline(Ticks within);
  void clear_deadline() { deadline = 0; }

  // An interim reply (an HTTP 100 Continue) that goes out before the next
  // wait for input, unless a reply has gone out first: a client that waits
  // for leave to send its body gets it once the body is read, and one
  // answered without its body is never asked for it. Static text.
  void interim_before_wait(const char* text) { interim_ = text; }
  bool interim_pending() const { return interim_ != nullptr; }

  int refill();
  void skip(int n);
  // Read and drop n bytes (negative: up to the end of the stream); what was
  // dropped. Input left unread when a connection closes would reset it
  // under the reply.
  int64_t discard(int64_t n);
  int peek(IoBuffer* out, int take_ownership);
  // The next received buffer, whole: 0 at end of stream or when an extra
  // event ended the wait (wait_result tells which).
  int take_buffer(IoBuffer* out, int take_ownership);
  int read(void* destination, int n);
  // The peer has sent all it will: nothing comes after what the stream
  // holds (known without a wait once a read found the end with the data).
  bool input_ended() const;
  int peek_char();
  int get_char();

  char* read_line(char* destination, size_t size, int fold);
  int skip_line(int fold);
  int read_token(char* destination, size_t size, int header);
  int read_url(char* destination, size_t size, int header);
  int read_path(char* destination, size_t size, int header);
  int read_field(char* destination, size_t size);
  int skip_to_char(int c);
  int skip_past(const char* literal);
  int at_line_end();
  long read_hex(long value);

  // Stream a firmware image into the flash device: at most length bytes
  // (negative: until the stream ends). With newer_than (a release word,
  // major 31-24, minor 23-16, build 15-0) an image whose header is not newer
  // is given up. 0 when the image went to the flash writer, else a
  // kFirmware* code; *restart_code gets the shutdown code the caller asks
  // for afterwards (kFirmwareNoRestart: the writer stops the device itself).
  int receive_firmware(int* restart_code, int64_t length, uint32_t newer_than);

  // A reply to HEAD: from now on only the reply's head (up to its empty
  // line) goes out, after any interim 1xx replies (100 Continue); the body
  // is dropped as it is written, counted as sent, so every writer works as
  // for GET.
  void send_head_only(bool on);
  int write(const void* data, int length, int no_wait);
  // The reply's last bytes, the close following at once: a short tail
  // leaves together with our end of data.
  int write_final(const void* data, int length);
  __attribute__((format(printf, 2, 3))) int printf(const char* format, ...);
  // The reply spool: what is written here is sent by replay_spool (or on
  // close). Returns the bytes taken, or -1.
  int spool_write(const void* data, int length);
  __attribute__((format(printf, 2, 3))) int spool_printf(const char* format, ...);
  // Bytes in the spool.
  int64_t spool_size() const { return spooled_; }
  // Send the spool from offset on and keep what lies before it: 0, or -1.
  // A spool that could not take all that was written is not sent: the
  // connection is reset.
  int replay_spool(int64_t offset);
  // Send the spool from head on (header lines written after the body, once
  // its length was known), then what lies before it, and empty the spool.
  int replay_spool_head_first(int64_t head);

  IoBuffer buffer;
  // 64-bit: one connection may carry more than 2 GiB (a large print job).
  int64_t bytes_read = 0;
  int64_t bytes_written = 0;
  Socket* socket = nullptr;
  int read_timeout = 0;  // ticks; 0 = no limit
  Ticks deadline = 0;    // tick past which no read waits; 0 = none
  // The readers see no input past this count of bytes read (0: no cap): a
  // head too large is refused when it reaches it, not read to its end.
  int64_t read_cap = 0;
  uint8_t end_of_stream = 0;
  uint8_t send_failed = 0;  // a write did not go out whole: the peer did not get it all
  uint32_t wait_result = 0;
  uint32_t extra_wait_events = 0;
  // The last wait ended in a reset or in silence, not in an orderly close:
  // what came is not all the peer meant to send.
  bool broken_off() const { return wait_result == kStreamWaitIoError || wait_result == kStreamWaitTimeout; }
  TlsSession* tls = nullptr;
  const char* tls_host = nullptr;  // the name a TLS server must prove to this client
  // 1: lines end with CR LF and a bare LF is data; 0: LF, CR or CR LF.
  int strict = 0;
  // With strict: a bare LF met by the line readers is neither data nor a
  // line end but breaks the line, so they stop at it at once rather than
  // wait for a CR LF that may never come (an HTTP request head).
  bool bare_lf_breaks = false;
  // 1 only while the header lines of a request are read: a line end before
  // a blank or TAB continues the line (a folded header). Elsewhere a line
  // end is one whatever follows it.
  int fold_lines = 0;
  // While set, what the text readers consume is copied here too, up to its
  // capacity (a request passed on whole after its header was read);
  // record_short says that some did not fit.
  IoBuffer* record = nullptr;
  uint8_t record_short = 0;

private:
  int send_head(const uint8_t* data, int length, int no_wait, bool final);
  int send_raw(const void* data, int length, int no_wait, bool final);
  uint8_t head_only_ = 0;
  uint8_t head_sent_ = 0;
  uint8_t head_end_matched_ = 0;  // bytes of the CR LF CR LF that ends the head
  uint16_t head_at_ = 0;          // bytes of the current head seen (up to its status)
  uint8_t head_interim_ = 0;      // the current head is a 1xx reply: the real one follows
  const char* interim_ = nullptr;
  bool fill();
  Ticks wait_limit() const;
  void finish(bool linger);
  int send(const void* data, int length, int no_wait, bool final);
  void consume(int n);
  void keep_recorded(int n);
  bool is_line_end(const uint8_t* p, int available) const;
  int scan_line(char* destination, size_t size, int fold);
  int read_word(char* destination, size_t size, int header, bool url);
  int start_session(int profile, int client);
  bool spool_spill();
  int replay_file(int64_t offset);
  int drop_lost_spool();

  // The spool: in memory while it fits kReplyHold (the block is taken on
  // first use), else wholly in the spool file, which stays open for the
  // next reply on the connection. The block is then the replay's piece.
  uint8_t* hold_ = nullptr;
  int64_t spooled_ = 0;
  bool in_file_ = false;
  int spool_fd_ = -1;
  bool spool_lost_ = false;  // a write into the spool failed: the reply is not whole
};

// A temporary file in /var/tmp that lives only while it is open: its
// descriptor, or -1.
int spool_create();
