/* Runs a command COUNT times in each of two environments, alternating one
 * run of each (which goes first swaps every time), each run with standard
 * input opened afresh from INPUT and standard output and error on /dev/null,
 * and prints the median wall time of each and the median of the pairs'
 * ratios B / A. Side by side run by run, a slow spell of a busy machine
 * falls on both alike.
 *
 *   interleave COUNT INPUT NAME=A NAME=B PROG ARG...
 *
 * NAME=A and NAME=B are set in the environment of the runs of A and B.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double median(double *v, long n) {
  qsort(v, (size_t)n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* The environment with one variable set to the assignment given. */
static char **with_var(const char *assignment) {
  size_t name_len = strcspn(assignment, "=") + 1, n = 0;
  while (environ[n]) ++n;
  char **env = calloc(n + 2, sizeof *env);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i)
    if (strncmp(environ[i], assignment, name_len) != 0) env[k++] = environ[i];
  env[k++] = (char *)assignment;
  return env;
}

static double run(char **argv, char **env, posix_spawn_file_actions_t *fa) {
  pid_t pid;
  int status;
  double start = now_us();
  if (posix_spawn(&pid, argv[0], fa, NULL, argv, env) != 0) exit(127);
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "interleave: %s failed\n", argv[0]);
    exit(1);
  }
  return now_us() - start;
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fputs("usage: interleave COUNT INPUT NAME=A NAME=B PROG ARG...\n", stderr);
    return 2;
  }
  long count = strtol(argv[1], NULL, 10);
  char **env_a = with_var(argv[3]), **env_b = with_var(argv[4]), **prog = argv + 5;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, argv[2], O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  double *a = calloc((size_t)count, sizeof *a), *b = calloc((size_t)count, sizeof *b);
  double *ratio = calloc((size_t)count, sizeof *ratio);
  run(prog, env_a, &fa); /* warm-up */
  run(prog, env_b, &fa);
  for (long i = 0; i < count; ++i) {
    if (i % 2) {
      b[i] = run(prog, env_b, &fa);
      a[i] = run(prog, env_a, &fa);
    } else {
      a[i] = run(prog, env_a, &fa);
      b[i] = run(prog, env_b, &fa);
    }
    ratio[i] = b[i] / a[i];
  }
  printf("A %s: median %.1f us\n", argv[3], median(a, count));
  printf("B %s: median %.1f us\n", argv[4], median(b, count));
  printf("B / A: %.3f (median of %ld pairs' ratios)\n", median(ratio, count), count);
  return 0;
}
