// Task "mail": one per change of a printer port's status word; tells each
// enabled recipient about the status bits it watches.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kStatusMailBufferSize = 2048;

// The subject and body of a status mail for port and the bits in mask.
void status_mail_subject(char* out, size_t size, int port, uint32_t mask, uint32_t status);
size_t status_mail_body(char* out, size_t size, int port, uint32_t status);

// Task entry: arguments port index and new status word.
void mail_status_task(intptr_t port, intptr_t status);
