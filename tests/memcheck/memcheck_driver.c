/* memcheck_driver: cgi_driver under valgrind memcheck, for the process
 * tests (CGI_DRIVER names it). It is cgi_driver itself, compiled with its
 * main renamed cgi_driver_main, behind this main:
 *
 *   started natively   execs valgrind on itself, with the same argv[0],
 *                      arguments, environment and working directory;
 *   under valgrind     runs cgi_driver_main.
 *
 * The library finds templates through argv[0] (read from
 * /proc/self/cmdline), and valgrind gives its client the path it was told
 * to run as argv[0]. So valgrind is told argv[0] itself: the process tests
 * run the driver through links and with relative argv[0] values, and each
 * of those names this same file from the working directory. An argv[0]
 * without a '/' is looked up on PATH by valgrind: it must then be this
 * file's own name, and its directory goes first on PATH for valgrind only
 * (the driver gets the environment it was given back, with only what
 * valgrind adds for itself, LD_PRELOAD and the like, which the library
 * does not read).
 *
 * memcheck_options.h, written by the build, defines VALGRIND (the program)
 * and VALGRIND_OPTIONS (its options, as string literals separated by
 * commas).
 */
#define _GNU_SOURCE /* memrchr */

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include "memcheck_options.h"

int cgi_driver_main(int argc, char **argv);

/* Set while PATH is borrowed: "-" when there was none, else "=" and the
 * value it had. */
static const char SAVED_PATH[] = "CGIBIND_MEMCHECK_SAVED_PATH";

static int give_up(const char *what, const char *detail) {
  fprintf(stderr, "memcheck_driver: %s%s%s\n", what, detail ? ": " : "",
          detail ? detail : "");
  return 125;
}

static int restore_path(void) {
  const char *saved = getenv(SAVED_PATH);
  if (saved == NULL) return 1;
  const int ok = saved[0] == '=' ? setenv("PATH", saved + 1, 1) == 0
                                 : unsetenv("PATH") == 0;
  return ok && unsetenv(SAVED_PATH) == 0;
}

/* Puts this program's directory first on PATH, so that valgrind finds
 * NAME there, after checking that it is this program's name. */
static int borrow_path(const char *name, char *self, size_t self_size) {
  const ssize_t n = readlink("/proc/self/exe", self, self_size - 1);
  if (n <= 0 || (size_t)n >= self_size - 1) return 0;
  self[n] = 0;
  char *slash = memrchr(self, '/', (size_t)n);
  if (slash == NULL || strcmp(slash + 1, name) != 0) return 0;
  *slash = 0;
  const char *old = getenv("PATH");
  char *saved = malloc((old ? strlen(old) : 0) + 2);
  char *path = malloc(strlen(self) + (old ? strlen(old) : 0) + 2);
  if (saved == NULL || path == NULL) return 0;
  if (old) {
    sprintf(saved, "=%s", old);
    sprintf(path, "%s:%s", self, old);
  } else {
    strcpy(saved, "-");
    strcpy(path, self);
  }
  return setenv(SAVED_PATH, saved, 1) == 0 && setenv("PATH", path, 1) == 0;
}

int main(int argc, char **argv) {
  if (RUNNING_ON_VALGRIND) {
    if (!restore_path()) return give_up("cannot restore PATH", NULL);
    return cgi_driver_main(argc, argv);
  }
  if (argc < 1 || argv[0][0] == 0)
    return give_up("no argv[0] to run valgrind on", NULL);

  static const char *const options[] = {VALGRIND_OPTIONS};
  const size_t count = sizeof options / sizeof options[0];
  char **args = calloc(count + (size_t)argc + 2, sizeof *args);
  if (args == NULL) return give_up("out of memory", NULL);
  size_t n = 0;
  args[n++] = (char *)VALGRIND;
  for (size_t i = 0; i < count; ++i) args[n++] = (char *)options[i];
  for (int i = 0; i < argc; ++i) args[n++] = argv[i];
  args[n] = NULL;

  char self[PATH_MAX];
  if (strchr(argv[0], '/') == NULL && !borrow_path(argv[0], self, sizeof self))
    return give_up("argv[0] has no '/' and is not this program's name",
                   argv[0]);
  execv(VALGRIND, args);
  return give_up("cannot run " VALGRIND
                 " (install it with: apt-get install valgrind)",
                 strerror(errno));
}
