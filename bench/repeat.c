/* Runs a command COUNT times in a row, each run with standard input opened
 * afresh from INPUT and standard output and error on /dev/null, and fails if
 * any run fails. hyperfine (whose own runs get no standard input) times the
 * whole batch, so a batch of runs that each take well under a millisecond is
 * measured above its timer's resolution.
 *
 *   repeat COUNT INPUT PROG ARG...
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 4) {
    fputs("usage: repeat COUNT INPUT PROG ARG...\n", stderr);
    return 2;
  }
  long count = strtol(argv[1], NULL, 10);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, argv[2], O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (long i = 0; i < count; ++i) {
    pid_t pid;
    int status;
    if (posix_spawn(&pid, argv[3], &fa, NULL, argv + 3, environ) != 0) return 127;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "repeat: %s failed in run %ld\n", argv[3], i + 1);
      return 1;
    }
  }
  return 0;
}
