// Signal handlers and the crash dump.
#include "core/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/shutdown.h"
#include "core/wake.h"

namespace {

// Written by plain_handler and read by normal code, hence a type that a signal cannot catch half
// written.
volatile sig_atomic_t sigint_seen;
volatile sig_atomic_t sigpipe_count;

constexpr size_t kDumpStackBytes = 512;
constexpr size_t kMapsPiece = 255;
// Differs from kExitStop and kExitRestart.
constexpr int kCrashExitStatus = 0;

// The dump runs on its own stack, so a task stack overflow can still be
// reported.
alignas(16) char alt_stack[64 * 1024];

// Async-signal-safe line builder over a fixed buffer.
class DumpLine {
public:
  // Text beyond the 256 bytes of the buffer is dropped, so callers flush after each line.
  DumpLine& str(const char* s) {
    while (*s && len_ < sizeof buf_) buf_[len_++] = *s++;
    return *this;
  }
  // Prints the lowest digits with leading zeros: hex(0x1f, 4) gives "001f". digits may be at most
  // 16, the size of tmp.
  DumpLine& hex(uint64_t v, int digits) {
    char tmp[16];
    for (int i = digits - 1; i >= 0; --i, v >>= 4) tmp[i] = "0123456789abcdef"[v & 0xF];
    for (int i = 0; i < digits && len_ < sizeof buf_; ++i) buf_[len_++] = tmp[i];
    return *this;
  }
  DumpLine& dec(long v) {
    char tmp[24];
    int n = 0;
    bool neg = v < 0;
    // Negating as unsigned also gives the right magnitude for the smallest long, where -v would
    // overflow.
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    // Digits come out lowest first, so -42 fills tmp with "24" and is copied backwards. The do
    // loop makes 0 print one digit.
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) str("-");
    while (n > 0 && len_ < sizeof buf_) buf_[len_++] = tmp[--n];
    return *this;
  }
  // Uses write because stdio may not be called in a signal handler. The buffer is emptied even if
  // the write fails.
  void flush() {
    ssize_t r = write(STDOUT_FILENO, buf_, len_);
    (void)r;
    len_ = 0;
  }

private:
  char buf_[256];
  size_t len_ = 0;
};

struct RegName {
  const char* label;  // padded to ten characters like the other dump lines
  int index;
};

// Each register is flushed on its own, so the lines already printed survive if the dump breaks
// off. The stack pointer goes back through sp for dump_stack.
void dump_registers(DumpLine& out, const ucontext_t* uc, uint64_t* sp) {
#if defined(__x86_64__)
  static const RegName regs[] = {
      {"trapno    ", REG_TRAPNO}, {"err       ", REG_ERR}, {"rax       ", REG_RAX}, {"rbx       ", REG_RBX},
      {"rcx       ", REG_RCX},    {"rdx       ", REG_RDX}, {"rsi       ", REG_RSI}, {"rdi       ", REG_RDI},
      {"rbp       ", REG_RBP},    {"rsp       ", REG_RSP}, {"r8        ", REG_R8},  {"r9        ", REG_R9},
      {"r10       ", REG_R10},    {"r11       ", REG_R11}, {"r12       ", REG_R12}, {"r13       ", REG_R13},
      {"r14       ", REG_R14},    {"r15       ", REG_R15}, {"rip       ", REG_RIP}, {"eflags    ", REG_EFL},
      {"cr2       ", REG_CR2},
  };
  for (const RegName& r : regs) {
    out.str(r.label).str("=").hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index]), 16).str("\n").flush();
  }
  *sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  out.str("fault_addr=").hex(uc->uc_mcontext.fault_address, 16).str("\n").flush();
  for (int i = 0; i < 31; ++i) {
    // "x9" takes eight spaces and "x10" seven, which keeps the label ten characters wide.
    out.str("x").dec(i).str(i < 10 ? "        =" : "       =").hex(uc->uc_mcontext.regs[i], 16).str("\n").flush();
  }
  out.str("sp        =").hex(uc->uc_mcontext.sp, 16).str("\n").flush();
  out.str("pc        =").hex(uc->uc_mcontext.pc, 16).str("\n").flush();
  out.str("pstate    =").hex(uc->uc_mcontext.pstate, 16).str("\n").flush();
  *sp = uc->uc_mcontext.sp;
#else
  (void)out;
  (void)uc;
  *sp = 0;
#endif
}

// 512 bytes from the stack pointer, four 32-bit words a line. The bytes are
// copied through the kernel, so an unreadable stack cannot fault again.
void dump_stack(DumpLine& out, uint64_t sp) {
  uint32_t words[kDumpStackBytes / 4];
  struct iovec local = {words, sizeof words};
  struct iovec remote = {reinterpret_cast<void*>(sp), sizeof words};
  ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  // A failed read returns -1 and counts as no words, so only the heading is printed.
  size_t count = got > 0 ? static_cast<size_t>(got) / 4 : 0;
  out.str("\nStack: ");
  for (size_t i = 0; i < count; ++i) {
    // Every fourth word opens a row with its address: i = 4 prints sp + 16.
    if (i % 4 == 0) out.str("\n").hex(sp + i * 4, 2 * sizeof(void*)).str(": ");
    out.str("").hex(words[i], 8).str(" ");
    if (i % 4 == 3) out.flush();
  }
  out.str("\n").flush();
}

// Copies the map in small pieces with read and write only, since the handler may use neither stdio
// nor the heap.
void dump_maps() {
  int fd = open("/proc/self/maps", O_RDONLY);
  if (fd < 0) return;
  char piece[kMapsPiece];
  ssize_t n;
  while ((n = read(fd, piece, sizeof piece)) > 0) {
    ssize_t r = write(STDOUT_FILENO, piece, static_cast<size_t>(n));
    (void)r;
  }
  close(fd);
}

// Prints the signal, the registers, the stack and then the memory map, and does not return to the
// code that failed.
void fatal_handler(int sig, siginfo_t* info, void* context) {
  DumpLine out;
  out.str("Signal ").dec(sig).str(", errno ").dec(info->si_errno).str(", code ").dec(info->si_code);
  out.str(", addr ").hex(reinterpret_cast<uint64_t>(info->si_addr), 16).str("\n").flush();
  uint64_t sp = 0;
  dump_registers(out, static_cast<const ucontext_t*>(context), &sp);
  dump_stack(out, sp);
  dump_maps();
  // _exit skips atexit handlers and stdio flushing, which could hang or fault in a damaged
  // process.
  _exit(kCrashExitStatus);
}

// Only sets flags and wakes the loop; signals_poll does the real work. SIGTERM, SIGUSR1 and
// SIGUSR2 have no effect beyond the wake-up. Because SIGPIPE is caught, a write to a closed
// connection fails with EPIPE instead of ending the process.
void plain_handler(int sig) {
  if (sig == SIGINT) sigint_seen = 1;
  if (sig == SIGPIPE) sigpipe_count = sigpipe_count + 1;
  loop_wake();  // the loop may be asleep in its wait
}

struct FatalSignal {
  int sig;
  const char* failure;
};

// The install order of the fatal handlers (SIGSEGV and SIGABRT twice, as
// on the device) and the text printed when one fails.
const FatalSignal fatal_signals[] = {
    {SIGSEGV, "SIGSEGV fail to install"}, {SIGILL, "SIGILL fail to install"},
    {SIGABRT, "SIGABRT fail to install"}, {SIGFPE, "SIGFPE fail to install"},
    {SIGSEGV, "SIGSEGV fail to install"}, {SIGBUS, "SIGBUS fail to install"},
    {SIGSYS, "SIGSYS fail to install"},   {SIGXCPU, "SIGXCPU fail to install"},
    {SIGABRT, "SIGIOT fail to install"},  {SIGXFSZ, "SIGXFSZ fail to install"},
};

// Stops at the first failure and returns false; handlers installed before it stay in place.
bool install_fatal_handlers() {
  stack_t ss = {};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  // The alternate stack is registered before the handlers that ask for it with SA_ONSTACK.
  sigaltstack(&ss, nullptr);
  struct sigaction sa = {};
  sa.sa_sigaction = fatal_handler;
  // SA_SIGINFO selects the three-argument handler, which needs info and context for the dump.
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (const FatalSignal& f : fatal_signals) {
    if (sigaction(f.sig, &sa, nullptr) != 0) {
      perror(f.failure);
      return false;
    }
  }
  return true;
}

}  // namespace

void signals_install() {
  // SIGTERM gets its handler only when all fatal handlers went in; the signals below are set
  // either way.
  if (install_fatal_handlers()) {
    // SIGTERM is ignored: only SIGINT asks for a restart.
    struct sigaction sa = {};
    sa.sa_handler = plain_handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGTERM, &sa, nullptr) != 0) perror("SIGTERM fail to install");
  }
  for (int sig : {SIGINT, SIGUSR1, SIGUSR2, SIGPIPE}) signal(sig, plain_handler);
}

// Runs in normal context, because request_shutdown may create a task and the message uses stdio,
// neither of which belongs in a handler.
void signals_poll() {
  if (!sigint_seen) return;
  // Cleared before acting, so a SIGINT that arrives during the request is seen by the next poll.
  sigint_seen = 0;
  fprintf(stderr, "###### SIGINT ########\n");
  request_shutdown(SHUTDOWN_RESTART_2);
}

int signals_pipe_count() { return sigpipe_count; }
