/* The floor a hook invocation is measured against: a minimal static program
 * that makes the same child runs the command under test must make and
 * writes a reply of the same length, then exits.
 *
 *   floor LEN [-- PROG ARG...]...
 *
 * Each group after "--" is run to completion in turn (stdin from /dev/null,
 * stdout collected through a pipe, stderr discarded), then LEN bytes are
 * written to standard output in one write. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static void run(char **argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) _exit(3);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0) _exit(4);
  close(out[1]);
  char buf[4096];
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  size_t len = strtoul(argv[1], NULL, 10);
  /* Each "--" starts a group that runs up to the next "--" or the end. */
  int i = 2;
  while (i < argc && strcmp(argv[i], "--") == 0) {
    int end = i + 1;
    while (end < argc && strcmp(argv[end], "--") != 0) ++end;
    int more = end < argc;
    argv[end] = NULL;
    if (end > i + 1) run(argv + i + 1);
    if (!more) break;
    argv[end] = "--";
    i = end;
  }
  static char reply[1 << 16];
  if (len > sizeof reply) len = sizeof reply;
  memset(reply, 'x', len);
  return write(1, reply, len) == (ssize_t)len ? 0 : 1;
}
