/* interleave: whole-process times of commands run in turn.
 *
 *   interleave RUNS COMMAND...
 *
 * Each COMMAND is one argument, "STDIN|ENVFILE|PROGRAM ARG...": the file
 * read as standard input, a file of NAME=VALUE lines that is the whole
 * environment, and the program with its arguments, separated by spaces.
 * The commands run one after the other, RUNS times each after five warm-up
 * rounds, so that a drift of the machine's speed reaches them all alike;
 * each run is timed from fork to the end of waitpid, its standard output
 * read through a pipe. Printed for each command: the median, the quartiles
 * and the median's ratio to the first command's.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_COMMANDS = 16, MAX_ARGS = 32, MAX_ENV = 512, WARM_UP = 5 };

struct command {
  char *input;
  char *argv[MAX_ARGS + 1];
  char *env[MAX_ENV + 1];
};

static void fail(const char *what, const char *detail) {
  fprintf(stderr, "interleave: %s%s%s\n", what, detail ? ": " : "",
          detail ? detail : "");
  exit(2);
}

static void parse(struct command *c, const char *text) {
  char *s = strdup(text);
  if (s == NULL) fail("out of memory", NULL);
  c->input = strsep(&s, "|");
  const char *env_file = strsep(&s, "|");
  if (s == NULL) fail("a command is STDIN|ENVFILE|PROGRAM ARG...", text);
  int n = 0;
  for (char *t; (t = strsep(&s, " ")) != NULL;)
    if (*t != 0) {
      if (n == MAX_ARGS) fail("too many arguments", text);
      c->argv[n++] = t;
    }
  if (n == 0) fail("no program", text);
  FILE *f = fopen(env_file, "r");
  if (f == NULL) fail("cannot open", env_file);
  char *line = NULL;
  size_t size = 0;
  ssize_t length;
  int e = 0;
  while ((length = getline(&line, &size, f)) > 0) {
    if (line[length - 1] == '\n') line[length - 1] = 0;
    if (e == MAX_ENV) fail("too many variables", env_file);
    c->env[e++] = strdup(line);
  }
  free(line);
  fclose(f);
}

/* One run of C: milliseconds from fork to the end of waitpid. */
static double run(const struct command *c) {
  static char sink[65536];
  int out[2];
  if (pipe(out) != 0) fail("pipe", NULL);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) fail("fork", NULL);
  if (pid == 0) {
    const int in = open(c->input, O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0) _exit(126);
    close(in);
    close(out[0]);
    close(out[1]);
    execve(c->argv[0], c->argv, c->env);
    _exit(127);
  }
  close(out[1]);
  while (read(out[0], sink, sizeof sink) > 0) {
  }
  close(out[0]);
  int status;
  if (waitpid(pid, &status, 0) != pid) fail("waitpid", NULL);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("a run failed", c->argv[0]);
  return (double)(end.tv_sec - start.tv_sec) * 1e3 +
         (double)(end.tv_nsec - start.tv_nsec) / 1e6;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 3) fail("usage: interleave RUNS COMMAND...", NULL);
  const int runs = atoi(argv[1]);
  const int count = argc - 2;
  if (runs < 1 || count > MAX_COMMANDS)
    fail("1 or more runs, 16 commands at most", NULL);
  static struct command commands[MAX_COMMANDS];
  for (int c = 0; c < count; ++c) parse(&commands[c], argv[2 + c]);
  double *times = calloc((size_t)runs * (size_t)count, sizeof *times);
  if (times == NULL) fail("out of memory", NULL);
  for (int i = -WARM_UP; i < runs; ++i)
    for (int c = 0; c < count; ++c) {
      const double t = run(&commands[c]);
      if (i >= 0) times[(size_t)c * (size_t)runs + (size_t)i] = t;
    }
  double first = 0;
  for (int c = 0; c < count; ++c) {
    double *t = times + (size_t)c * (size_t)runs;
    qsort(t, (size_t)runs, sizeof *t, by_value);
    const double median = t[runs / 2];
    if (c == 0) first = median;
    printf("%-60s median %.4f ms  quartiles %.4f %.4f  ratio %.4f\n",
           argv[2 + c], median, t[runs / 4], t[(3 * runs) / 4], median / first);
  }
  free(times);
  return 0;
}
