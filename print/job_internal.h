// What the job table's units share among themselves.
#pragma once
#include "print/job.h"

// The list head (newest first) and a record by its slot (for the file).
Node* job_list_head();
PrintJob* job_slot(int index);
int job_slot_index(const PrintJob* job);
void job_counters_reset();
// A table loaded afresh takes jobs again (after job_wind_down).
void job_intake_open();
void job_count_unaccounted(const PrintJob* job);
void job_set_next_id(int32_t id);
// The id that follows id, wrapping to 1 after the largest.
int32_t job_id_after(int32_t id);
void job_unaccounted_taken(int recipient);
// The port a job prints on.
int job_port_of(const PrintJob* job);
// A pending job starts processing, a stopped one goes on.
void job_process(PrintJob* job);
// Final state and completion time, reported (a final job stays as it is).
void job_finish(PrintJob* job, int32_t state);
// A finished job counts for the accounting mails.
void job_count_finished();

// The wait for the printer's end (job_printer_end.cpp).
// At the receiver's end: true when the job now waits for its printer.
bool job_await_printer(PrintJob* job);
// The job ends as its printer said (completed unless it said canceled),
// counted and on file; the wait is over.
void job_printer_settle(PrintJob* job);
// A table loaded afresh waits for no printer.
void job_printer_waits_reset();
// A job loaded from the file that waited for its printer's end waits on.
void job_printer_wait_on(PrintJob* job);
