// Outside programs, started clean.
#include "platform/spawn.h"

#include <signal.h>
#include <spawn.h>

// Builds the file actions and signal attributes a child starts with, hands them to posix_spawn
// with the caller's environment, and frees both whether or not the start worked.
extern char** environ;

int spawn_program(pid_t* pid, const char* path, char* const argv[], int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy to descriptor 1 comes first, because closing everything from 3 up could already have
  // taken stdout_fd away.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int r = posix_spawn(pid, path, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}
