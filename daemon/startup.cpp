// Start-up of the daemon, in its fixed order.
#include "daemon/startup.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/boards.h"
#include "core/flash.h"
#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "core/signals.h"
#include "daemon/button.h"
#include "daemon/hook_check.h"
#include "daemon/shutdown.h"
#include "net/address.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/security/cert.h"
#include "net/wlan.h"
#include "platform/board.h"
#include "platform/paths.h"
#include "print/accounting.h"
#include "print/lp.h"
#include "services/address/dhcp.h"
#include "services/address/dns.h"
#include "services/address/sntp.h"
#include "services/discovery/discovery.h"
#include "services/mail/smtp.h"
#include "services/status/text_status.h"
#include "services/update/update.h"
#include "snmp/agent.h"
#include "web/web_session.h"

namespace {

// Takes the process from its command line to running services. startup_run is the fixed sequence,
// and most helpers above it are single steps of it. The command line ends up in start_options,
// which usage and the -I step read back. The button probe runs early and leaves its result in
// button_found, which later decides whether the button task starts. Failures in the helpers are
// reported and start-up carries on; only a bad command line ends the process here.
constexpr const char* kOptString = "d:i:w:I:ho:p:P:x:y:sSW";
// exit passes on just the low eight bits, so -1 reaches the parent as status 255.
constexpr int kBadCommandLine = -1;
constexpr mode_t kDirMode = 0744;
// False until probe_button has run, so button_present answers 0 before that.
bool button_found;

// A readable alive file means the last run did not end cleanly. With life 7, crash 2 and alive 1
// on file, this start writes 8, 3 and 2; with no alive file the crash count is left untouched.
void count_start() {
  int life = 0, crash = 0, alive = 0;
  read_counter(kLifeFile, &life);
  read_counter(kCrashFile, &crash);
  if (!write_counter(kLifeFile, life + 1)) fprintf(stderr, "*** ERROR can't write %s ***\n", kLifeFile);
  // The alive file survives only an unclean end.
  if (read_counter(kAliveFile, &alive) && !write_counter(kCrashFile, crash + 1)) {
    fprintf(stderr, "*** ERROR can't write %s ***\n", kCrashFile);
  }
  // Has to follow the read above: written first, the file would be found at each start and count a
  // crash every time.
  if (!write_counter(kAliveFile, alive + 1)) fprintf(stderr, "*** ERROR can't write %s ***\n", kAliveFile);
}

void probe_button() {
  int h = button_open(0);
  button_found = h >= 0;
  if (button_found) button_close(h);
}

// A board that does not open is not fatal: the ticks start anyway, and requests are made only
// while board_is_open holds.
void open_board() {
  if (!board_open()) perror("open(\"/dev/gpio\")");
  ticks_start();
  int mode = board_facts().board_mode;
  if (board_is_open()) board_request(kBoardSetMode, &mode);
}

// Prints the values as they stand when the bad option is met, so after "-p 8080" the text gives
// 8080 as the default port.
[[noreturn]] void usage(const char* program) {
  fprintf(stderr,
          "usage: %s \n\t\t [-d debug_flags]\n\t\t [-i interface] default:%s\n\t\t [-w wlan_interface] "
          "default:%s\n\t\t [-W force wlan interfaces as primary\n\t\t [-o logfile]\n\t\t [-I <ip-addr>]\n\t\t "
          "[-p <http-port, default:%d>]\n\t\t [-P <https-port, default:%d>]\n\t\t [-x i386 free global "
          "paramater]\n\t\t [-y i386 free global paramater]\n\t\t [-s i386 print SPage]\n\t\t [-S i386 print "
          "long SPage]\n",
          program, start_options.wired_interface, start_options.wlan_interface, start_options.http_port,
          start_options.https_port);
  exit(kBadCommandLine);
}

void make_dir(const char* path) {
  // A directory left by an earlier start is fine and keeps its mode. The parent must exist
  // already, since mkdir makes one level only.
  if (mkdir(PlatformPath(path), kDirMode) != 0 && errno != EEXIST) perror(path);
}

// An old release word with empty major or minor bytes gets 10.4.
void fix_release_word() {
  // The top byte is the major number and the next one the minor. Each is tested by itself and the
  // low 16 bits stay: 0x00000005 becomes 0x0A040005, and 0x00030005 becomes 0x0A030005.
  uint32_t& r = software_params.software_release;
  if ((r >> 24) == 0) {
    r |= 10u << 24;
    fprintf(stderr, "%s fix software_params.software_release %d\n", "main", 10);
  }
  if (((r >> 16) & 0xFF) == 0) {
    r |= 4u << 16;
    fprintf(stderr, "%s fix software_params.software_release %d\n", "main", 4);
  }
}

// -I: an address given as four numbers becomes the device's, stored.
void apply_initial_address() {
  in_addr address;
  // inet_pton returns 1 only for a complete dotted address, so a malformed one is handled like a
  // missing option.
  if (!start_options.initial_address || inet_pton(AF_INET, start_options.initial_address, &address) != 1) {
    // Cleared so that a pointer still set after this step means a valid address.
    start_options.initial_address = nullptr;
    return;
  }
  ip_setaddr(address.s_addr, 1, kSetByPanel);
}

}  // namespace

void startup_parse_options(int argc, char** argv) {
  // getopt keeps its position in a global; resetting it lets this function parse from the first
  // argument again when called twice in one process.
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, kOptString)) != -1) {
    switch (c) {
      case 'd': break;
      // The string options point into argv and are not copied, so argv must outlive start_options.
      case 'i': start_options.wired_interface = optarg; break;
      case 'w': start_options.wlan_interface = optarg; break;
      case 'I': start_options.initial_address = optarg; break;
      case 'p': start_options.http_port = atoi(optarg); break;
      case 'P': start_options.https_port = atoi(optarg); break;
      case 'o':
        // Mode "w" empties an existing log. If the file cannot be opened, the log goes to stdout.
        start_options.log = fopen(optarg, "w");
        if (!start_options.log) start_options.log = stdout;
        break;
      // getopt also returns '?' for an unknown letter or a missing argument, and both end here.
      default: usage(argv[0]);
    }
  }
}

int button_present() { return button_found ? 1 : 0; }

void startup_run(int argc, char** argv) {
  // A line at a time, so a log file or a pipe follows the run as it goes
  // and not only at its stop.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printf("\n#################### S T A R T ###################\n");
  // Counted before the options are read, so a start that ends in the usage text counts as well.
  count_start();
  signals_install();
  probe_button();
  open_board();
  startup_parse_options(argc, argv);
  task_init();
  // Wired before the parameters, SNMP, web and network steps below, which may then reach higher
  // layers through the hooks.
  startup_link_hooks();
  params_init();
  params_set_write_interval(kParamWriteInterval);
  snmp_start();
  make_dir("/etc/certs");
  make_dir("/var/tmp");
  cert_generator_start();
  httpd_init();
  net_stats_init();
  apply_initial_address();
  fix_release_word();
  dns_init();
  // The network bring-up goes first, as the port set-up's first step.
  net_bringup_start();
  dyn_update_start();
  ports_init();
  lang_init();
  // The button task needs both a device found by the probe and an edition without the panel flag.
  if (button_found && !edition_flags[kEditionPanel]) buttond_start();
  // A board with no start LEDs gives 0 and gets no request.
  uint32_t lit = board_facts().start_leds;
  if (lit) {
    int32_t words[kBoardWords] = {static_cast<int32_t>(lit), 1, 1, 0, 0};
    if (board_is_open()) board_request(kBoardWriteGpio, words);
  }
  hook_check_start();
}
