/* The CGI program the process tests of cgibind-request run. The variable
 * FIXTURE (given with --env) says what it does:
 *
 *   (unset)  a text/plain page of argv[0], the working directory, every
 *            variable of its environment in sorted order and what came
 *            on standard input
 *   respond  writes FIXTURE_OUTPUT (\n, \r, \\ and \xHH decoded), and
 *            FIXTURE_ERROR to standard error, and exits with FIXTURE_EXIT
 *   early    writes FIXTURE_SIZE bytes of page before it reads standard
 *            input, then the number of bytes that came there
 *   no-read  answers at once, reading nothing
 *   sleep    sleeps for a minute
 *   signal   ends itself with SIGTERM
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

static int by_name(const void *a, const void *b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static size_t read_all(char **bytes) {
  size_t size = 0, room = 65536;
  char *b = malloc(room);
  size_t got;
  while (b != NULL && (got = fread(b + size, 1, room - size, stdin)) > 0) {
    size += got;
    if (size == room) b = realloc(b, room *= 2);
  }
  *bytes = b;
  return size;
}

static void dump(const char *argv0) {
  char cwd[4096];
  size_t n = 0;
  char **names;
  char *input;
  size_t length;
  printf("Content-type: text/plain\n\nargv[0]=%s\ncwd=%s\n", argv0,
         getcwd(cwd, sizeof cwd) ? cwd : "?");
  while (environ[n] != NULL) ++n;
  names = malloc((n + 1) * sizeof *names);
  if (names == NULL) exit(1);
  memcpy(names, environ, n * sizeof *names);
  qsort(names, n, sizeof *names, by_name);
  for (size_t i = 0; i < n; ++i) printf("%s\n", names[i]);
  free(names);
  length = read_all(&input);
  printf("stdin=");
  fwrite(input, 1, length, stdout);
  free(input);
}

static int hex(char c) {
  return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0';
}

static void respond(const char *text) {
  for (const char *p = text; *p != 0; ++p) {
    int c = (unsigned char)*p;
    if (c == '\\' && p[1] != 0) {
      ++p;
      if (*p == 'n')
        c = '\n';
      else if (*p == 'r')
        c = '\r';
      else if (*p == 'x' && p[1] != 0 && p[2] != 0) {
        c = hex(p[1]) * 16 + hex(p[2]);
        p += 2;
      } else
        c = (unsigned char)*p;
    }
    putchar(c);
  }
}

int main(int argc, char **argv) {
  const char *what = getenv("FIXTURE");
  (void)argc;
  if (what == NULL) {
    dump(argv[0]);
  } else if (strcmp(what, "respond") == 0) {
    const char *status = getenv("FIXTURE_EXIT");
    if (getenv("FIXTURE_ERROR")) fputs(getenv("FIXTURE_ERROR"), stderr);
    respond(getenv("FIXTURE_OUTPUT") ? getenv("FIXTURE_OUTPUT") : "");
    return status ? atoi(status) : 0;
  } else if (strcmp(what, "early") == 0) {
    long size = atol(getenv("FIXTURE_SIZE") ? getenv("FIXTURE_SIZE") : "0");
    char *input;
    printf("Content-type: text/plain\n\n");
    for (long i = 0; i < size; ++i) putchar('p');
    fflush(stdout);
    size_t length = read_all(&input);
    printf("\nstdin held %zu bytes\n", length);
    free(input);
  } else if (strcmp(what, "no-read") == 0) {
    printf("Content-type: text/plain\n\nunread\n");
  } else if (strcmp(what, "sleep") == 0) {
    sleep(60);
  } else if (strcmp(what, "signal") == 0) {
    fflush(stdout);
    raise(SIGTERM);
  }
  return 0;
}
