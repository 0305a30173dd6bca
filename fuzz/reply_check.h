// The device's answers read back as a peer reads them: the service targets
// pass every reply through these, so a malformed answer fails the run like
// a crash. Each check returns "" for a sound answer, else what is wrong;
// reply_require prints the fault with the answer and aborts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

void reply_require(const std::string& fault, const char* service, const std::string& reply);

// The HTTP responses of one connection, in order: status line, header lines,
// framing by Content-Length, chunks or the connection's end. head_request:
// the request was HEAD, so no body follows (the head may give its length).
// ipp: a 200 response with Content-Type application/ipp carries an IPP
// response to request_id (-1: any id).
struct HttpReply {
  int status = 0;
  std::string head;  // the header lines as sent, without the status line
  std::string body;  // de-chunked
};
std::string check_http_replies(const std::string& reply, bool head_request, bool ipp, int64_t request_id,
                               HttpReply* first = nullptr);

// One IPP response: version, status, request id, groups with their
// attributes and values, the end tag and nothing after it.
std::string check_ipp_response(const std::string& body, int64_t request_id);

// FTP control replies: "ddd text" lines, multi-line ones opened by "ddd-"
// and closed by "ddd ", every line ended by CR LF.
std::string check_ftp_replies(const std::string& reply);

// LPD: the answers of a connection's commands: acknowledgement bytes (0 or
// 255) and queue state lines, each ended by a newline.
std::string check_lpd_reply(const std::string& reply);

// ThinPrint: the greeting, then the answer the connection's first command
// record (request, at least its 36 bytes) asks for: the version or the
// bandwidth answer as the wire gives them, a printer list behind its
// "proceed" byte, one refusal byte for an unknown command, and for a job
// only status bytes (data error, proceed, waiting, refused).
std::string check_thinprint_answer(const std::string& request, const std::string& answer);

// A DNS message the mDNS responder sends: its sections read whole, every
// record of class IN with the device's TTLs (A, SRV and NSEC 120, others
// 4500, 0 in a goodbye), the cache-flush bit on every multicast answer but
// a PTR; a reply to a legacy querier carries TTLs of at most 10 s, no
// cache-flush bit, the querier's id, its RD flag and no other query flag.
struct MdnsQuery {
  uint16_t id = 0;
  uint16_t flags = 0;
};
std::string check_mdns_message(const uint8_t* m, size_t n, const MdnsQuery* legacy);

// The request id of an IPP request (bytes 4..7), -1 when it has none.
inline int64_t ipp_request_id(const uint8_t* data, size_t size) {
  return size < 8 ? -1 : static_cast<int64_t>(uint32_t{data[4]} << 24 | uint32_t{data[5]} << 16 | uint32_t{data[6]} << 8 | data[7]);
}
