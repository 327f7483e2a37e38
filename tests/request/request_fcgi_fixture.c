/* request_fixture.c's page as a FastCGI program (through libfcgi), for
 * the FastCGI tests of cgibind-request: for each request, a text/plain
 * page of every parameter in sorted order and the body. Run as a CGI
 * program it shows its environment and standard input the same way, so
 * that the two pages of one request can be compared (FCGI_ROLE, which
 * libfcgi adds to the parameters, left out). The parameter
 * FIXTURE changes what it does:
 *
 *   respond  writes FIXTURE_OUTPUT as it is (no page)
 *   sleep    sleeps for a minute before it answers
 */
#include <fcgiapp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

static int by_name(const void *a, const void *b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static const char *find(char **env, const char *name) {
  size_t n = strlen(name);
  for (char **e = env; *e != NULL; ++e)
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return NULL;
}

/* The page of ENV and the body READ gives, through WRITE. */
typedef void (*WRITE)(void *to, const char *bytes, size_t length);
typedef size_t (*READ)(void *from, char *bytes, size_t room);

static void page(char **env, WRITE write, void *to, READ read, void *from) {
  const char *what = find(env, "FIXTURE");
  size_t n = 0;
  char **names;
  char buffer[65536];
  size_t got;
  if (what != NULL && strcmp(what, "sleep") == 0) sleep(60);
  if (what != NULL && strcmp(what, "respond") == 0) {
    const char *text = find(env, "FIXTURE_OUTPUT");
    if (text != NULL) write(to, text, strlen(text));
    return;
  }
  write(to, "Content-type: text/plain\n\n", 26);
  while (env[n] != NULL) ++n;
  names = malloc((n + 1) * sizeof *names);
  if (names == NULL) exit(1);
  memcpy(names, env, n * sizeof *names);
  qsort(names, n, sizeof *names, by_name);
  for (size_t i = 0; i < n; ++i) {
    if (strncmp(names[i], "FCGI_ROLE=", 10) == 0) continue;
    write(to, names[i], strlen(names[i]));
    write(to, "\n", 1);
  }
  free(names);
  write(to, "stdin=", 6);
  while ((got = read(from, buffer, sizeof buffer)) > 0) write(to, buffer, got);
}

static void write_stdio(void *to, const char *bytes, size_t length) {
  fwrite(bytes, 1, length, to);
}
static size_t read_stdio(void *from, char *bytes, size_t room) {
  return fread(bytes, 1, room, from);
}
static void write_fcgi(void *to, const char *bytes, size_t length) {
  FCGX_PutStr(bytes, (int)length, to);
}
static size_t read_fcgi(void *from, char *bytes, size_t room) {
  int got = FCGX_GetStr(bytes, (int)room, from);
  return got > 0 ? (size_t)got : 0;
}

int main(void) {
  FCGX_Stream *in, *out, *err;
  FCGX_ParamArray env;
  if (FCGX_IsCGI()) {
    page(environ, write_stdio, stdout, read_stdio, stdin);
    return 0;
  }
  while (FCGX_Accept(&in, &out, &err, &env) >= 0)
    page(env, write_fcgi, out, read_fcgi, in);
  return 0;
}
