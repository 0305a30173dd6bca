// What a PJL printer tells about itself: configuration, status code and
// status bits, panel display, toner, page counts per job, trays and media.
// The parser listens to the port's back channel, collects replies up to
// their form feed and parses each; its task "pjld" sends the requests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/buffer.h"
#include "print/peripheral.h"
#include "print/port.h"
#include "print/port_items.h"

struct PrintJob;

// A bounded text the parser keeps; longer input is cut.
template <size_t N>
struct PjlText {
  char text[N + 1] = {};
  size_t len = 0;
  void set(std::string_view s) {
    len = s.size() < N ? s.size() : N;
    for (size_t i = 0; i < len; ++i) text[i] = s[i];
    text[len] = '\0';
  }
  std::string_view view() const { return {text, len}; }
};

// The status code of a printer canceling its job.
constexpr int kPjlCancelingJob = 10007;

// PJL request codes.
enum PjlRequest : uint8_t {
  kPjlInfoConfig = 1, kPjlUstatusDevice, kPjlUstatusPage, kPjlInfoPagecount, kPjlUstatusJob,
  kPjlInfoStatus, kPjlInfoKconfig, kPjlDinquireKassetnum, kPjlDefaultKassetnum,
  kPjlInquireKtonercapacity, kPjlInfoKintraystatus, kPjlInfoVariables, kPjlInfoKvariables,
  kPjlUstatusOff,
};

class PJL_Parser : public PortListener {
public:
  static constexpr size_t kReplySize = 8192;
  static constexpr size_t kShortText = kPjlShortText;
  static constexpr size_t kCassetteSize = kAssetNumberMax;
  static constexpr size_t kPanelLine = 511;
  static constexpr size_t kTableSize = kPjlTableSize;
  static constexpr size_t kCopySize = 4096;
  static constexpr int kRequestRing = 64;
  static constexpr int kJobRecords = 16;
  static constexpr size_t kBatchLimit = 128;

  // start_task false: no "pjld" (tests drive the requests themselves).
  PJL_Parser(PeripheralIO* device, uint8_t pjl_status, bool start_task = true);
  ~PJL_Parser() override;
  PJL_Parser(const PJL_Parser&) = delete;
  PJL_Parser& operator=(const PJL_Parser&) = delete;
  static void* operator new(size_t size);
  static void operator delete(void* block);

  void input(IoBuffer* view) override;
  // 0 when the parser answers the item, -1 when the port class should.
  int control(int handle, int item, intptr_t argument);
  // Send the queued requests: 1 when all went out.
  int flush_requests();
  // Have the parser's own task send the queued requests; the caller goes on.
  void send_later();
  void queue_request(int code);
  int queued() const { return requests.count(); }
  // The printer was asked to report its jobs' starts and ends.
  bool reports_jobs() const { return job_status_on; }
  // One complete reply (without its form feed).
  void convert(std::string_view reply);

  // Page helpers: write into dst (NUL-terminated when size > 0); length.
  static size_t table_html(char* dst, size_t size, std::string_view table);
  static size_t table_text(char* dst, size_t size, std::string_view table, char separator);
  size_t media_type(int n, char* dst, size_t size) const;
  size_t media_weight(int n, char* dst, size_t size) const;
  // Table field (row, column) of a TABLE copy (enumerated: of a list).
  static size_t table_field(std::string_view table, bool enumerated, int row, int column, char* dst, size_t size);
  // Row r (1-based) of the in-tray status: its media type's index among the
  // MEDIATYPE= names, its paper's index in the paper list; 0 when unknown.
  int tray_media_index(int row) const;
  int tray_paper_index(int row) const;
  // Media type n's weight class: HEAVY 1, LIGHT 2, EXHEAVY 3, else 0.
  int media_weight_class(int n) const;

  struct JobRecord {
    int32_t id;  // the job id its START named
    uint32_t unused[2];
    PrintJob* job;
  };

  struct RequestRing {
    uint8_t codes[kRequestRing] = {};
    int head = 0;
    int tail = 0;
    int count() const { return (tail - head + kRequestRing) % kRequestRing; }
    bool push(uint8_t code);
    int pop();
  };

  // What the printer reported; read by the port's control and the pages.
  PeripheralIO* device;
  uint8_t pjl_status;
  int page_counter = 0;
  JobRecord* current_job = nullptr;
  int current_job_pages = 0;
  int other_pages = 0;
  int memory = 0;
  PjlText<kShortText> firmware_version;
  PjlText<kShortText> serial_number;
  PjlText<kCassetteSize> cassette;
  PjlText<kShortText> engine_version;
  int black_toner = -1;
  int waste_toner = 0;
  int toner_capacity = 0;
  int code = 0;
  int code2 = 0;
  uint16_t status = 0;
  uint8_t online = 1;
  int in_tray_count = 0;
  PjlText<kTableSize> in_trays;
  PjlText<kTableSize> in_tray_status;
  int out_tray_count = 0;
  PjlText<kTableSize> out_trays;
  int paper_count = 0;
  PjlText<kTableSize> papers;
  int media_type_count = 0;
  PjlText<kCopySize> variables;
  PjlText<kCopySize> kvariables;
  int display_char_size = 0;
  int display_lines = 0;
  PjlText<kPanelLine> display1[2];
  PjlText<kPanelLine> display2[2];
  uint8_t config_seen = 0;

  // The tick of the last in-tray status reply of any parser.
  static Ticks in_tray_status_tick;

private:
  friend void pjld_task(intptr_t, intptr_t);
  friend void pjl_send_task(intptr_t, intptr_t);
  void append_reply(const uint8_t* data, size_t n);
  void convert_config(std::string_view r);
  void convert_status(std::string_view r);
  void note_canceling(std::string_view r);
  void convert_page(std::string_view r);
  void convert_job(std::string_view r);
  void convert_kconfig(std::string_view r);
  void convert_display(std::string_view value, bool second);
  void job_started(std::string_view r);
  void job_ended(std::string_view r, bool canceled);
  PrintJob* printing_job() const;
  void end_named_job(int id, int pages, bool canceled);
  bool ring_holds(int id) const;
  // The printer goes: the jobs it started and did not end are lost to it,
  // and so are those framed for it that it had not yet said it started.
  void jobs_lost();
  void recompute_status();
  int control_text(int item, char* dst, size_t size);
  int control_tray(int item, intptr_t argument);
  int tray_empty(int row);
  bool tray_status_due() const;
  int set_cassette(intptr_t argument);
  size_t build_batch(char* out, size_t size);

  int reply_state = 0;
  char reply[kReplySize];
  size_t reply_len = 0;
  RequestRing requests;
  RequestRing requests_copy;
  JobRecord records[kJobRecords] = {};
  JobRecord* free_records[kJobRecords] = {};
  int free_count = 0;
  JobRecord* job_ring[kJobRecords + 1] = {};
  int job_head = 0;
  int job_count = 0;
  int task_slot = -1;
  bool own_task;
  bool job_status_on = false;
  bool canceling = false;  // the printer's status says it cancels its job
  // What the batch being sent asks of job reports: -1 nothing, 0 off, 1 on.
  int batch_job_status = -1;
  // When the in-tray status was last asked for (0: never).
  Ticks tray_status_asked = 0;
  char batch[kBatchLimit + 160];
};

// The task body of "pjld": the parser's start-up requests, then it ends.
void pjld_task(intptr_t slot, intptr_t generation);
// The task body of a later "pjld": the queued requests, then it ends.
void pjl_send_task(intptr_t slot, intptr_t generation);

// The PJL status code's PrinterStatus bits.
uint16_t pjl_code_status(int code);

// The parser of a port's raw device, or null.
PJL_Parser* pjl_parser_of_port(int port);

// pjl_media_value: print/port.h.

// Its control items and their argument shapes are in print/port_items.h.
