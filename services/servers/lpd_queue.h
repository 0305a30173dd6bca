// The LPD queue state answer: a logical printer's jobs that print now or
// wait for its port, whichever protocol brought them, in the layout lpq
// users know (short: a line a job; long: a block a job), narrowed to the
// user names and job numbers the request lists; and the remove jobs
// answer over the same jobs.
#pragma once
#include <cstdint>

#include "print/job.h"

class ConnectionStream;
class Socket;

// Operands of one kind kept from a request; those past it are dropped.
constexpr int kLpdQueueOperandsMax = 16;

// The request's list: with no operand every job shows, else those whose
// owner is a listed user or whose number is listed.
class LpdQueueFilter {
public:
  // A job number (all digits) or a user name.
  void add(const char* operand);
  bool matches(const PrintJob& job) const;
  bool given() const { return given_; }

private:
  char users_[kLpdQueueOperandsMax][kJobUserSize] = {};
  int32_t ids_[kLpdQueueOperandsMax] = {};
  int user_count_ = 0;
  int id_count_ = 0;
  bool given_ = false;
};

enum class LpdQueueForm { kShort, kLong };

// The size a job is listed with, beside the bytes it has received.
using LpdAnnouncedSize = uint64_t (*)(const PrintJob& job);

// The answer for queue (its logical printer lp, -1 for none of ours),
// headed by host, the device's name.
void lpd_queue_state(ConnectionStream& out, const char* host, const char* queue, int lp, LpdQueueForm form,
                     const LpdQueueFilter& filter, LpdAnnouncedSize announced);

// Remove jobs for agent, the user on whose behalf the client asks: of the
// queue's jobs the agent sent from the client's host, those the filter
// lists, or with no operand the one that prints. Each is told as removed
// (or as past removing); none, "no jobs removed".
void lpd_remove_jobs(ConnectionStream& out, const char* host, const char* queue, int lp, const char* agent,
                     const LpdQueueFilter& filter, const Socket& client);
