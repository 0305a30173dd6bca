// paramtool: read and change the parameters of a simulated device root
// without starting the daemon, through the daemon's own parameter code.
//
//   paramtool [-r root] get NAME
//   paramtool [-r root] set [-f] NAME VALUE
//   paramtool [-r root] export [SET]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/params.h"
#include "core/product.h"
#include "platform/paths.h"

namespace {

// Runs one get, set or export command against a device root. main handles -r first, since the root
// must be settled before params_init, then passes the remaining words to the matching command with
// its name as argv[0]. A command returns its exit status, or -1 for wrong arguments, which main
// turns into the usage text and status 2.
constexpr size_t kParamValueTextSize = 1024;  // more than any one value's text
char export_buffer[kParamsExportSize];

void usage(const char* program) {
  fprintf(stderr,
          "usage: %s [-r root] get NAME\n"
          "       %s [-r root] set [-f] NAME VALUE\n"
          "       %s [-r root] export [0|1]\n"
          "The device root defaults to $PLATFORM_ROOT; the device should not be running.\n",
          program, program, program);
}

int cmd_get(int argc, char** argv) {
  if (argc != 2) return -1;
  char value[kParamValueTextSize];
  if (params_get_text(argv[1], value, sizeof value) < 0) {
    fprintf(stderr, "%s: no such parameter\n", argv[1]);
    return 1;
  }
  printf("%s\n", value);
  return 0;
}

int cmd_set(int argc, char** argv) {
  // force doubles as an index shift: with -f the name is argv[2] and the value argv[3], otherwise
  // they are argv[1] and argv[2].
  int force = argc == 4 && strcmp(argv[1], "-f") == 0;
  if (argc != 3 + force) return -1;
  const char* name = argv[1 + force];
  int rc = params_set(name, argv[2 + force], force);
  if (rc == 0) return 0;
  // params_set also gives -3 for a value that is already stored, so params_holds tells that
  // harmless case from a real refusal.
  if (rc == -3 && params_holds(name, argv[2 + force], force)) {
    printf("%s: unchanged\n", name);
    return 0;
  }
  if (rc == -3) {
    fprintf(stderr, "%s: unknown name or invalid value\n", name);
  } else {
    fprintf(stderr, "%s: the parameter partition is busy, full or not writable\n", name);
  }
  return 1;
}

int cmd_export(int argc, char** argv) {
  if (argc > 2) return -1;
  int set = argc == 2 ? atoi(argv[1]) : 0;
  if (set != 0 && set != 1) return -1;
  int n = params_export(export_buffer, sizeof export_buffer, set, 0, nullptr);
  fwrite(export_buffer, 1, static_cast<size_t>(n), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int opt;
  // The leading "+" stops option parsing at the command word, which leaves the -f of "set -f" to
  // cmd_set.
  while ((opt = getopt(argc, argv, "+r:h")) != -1) {
    if (opt != 'r') {
      usage(argv[0]);
      return 2;
    }
    setenv("PLATFORM_ROOT", optarg, 1);
    platform_root_reload();
    product_params_read(&product_params);
  }
  argc -= optind;
  argv += optind;
  // argv has been moved forward by optind, so argv[-optind] is the program name again.
  if (argc < 1) {
    usage(argv[-optind]);
    return 2;
  }
  params_init();
  // Stays -1 when no command name matches, so an unknown command ends in the usage text.
  int rc = -1;
  if (strcmp(argv[0], "get") == 0) rc = cmd_get(argc, argv);
  if (strcmp(argv[0], "set") == 0) rc = cmd_set(argc, argv);
  if (strcmp(argv[0], "export") == 0) rc = cmd_export(argc, argv);
  if (rc < 0) {
    usage(argv[-optind]);
    return 2;
  }
  return rc;
}
