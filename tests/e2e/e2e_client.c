/* Loopback helper for the end-to-end tests.
 *
 *   e2e_client freeport            prints a TCP port on 127.0.0.1 that was
 *                                  free a moment ago
 *   e2e_client wait PORT TRIES     succeeds once PORT accepts a connection;
 *                                  tries TRIES times, 50 ms apart
 *   e2e_client send PORT [-h]      sends standard input as it is, then
 *                                  (with -h) shuts down the sending side,
 *                                  and copies everything the server sends
 *                                  until it closes to standard output
 *   e2e_client body                reads one HTTP response (as send wrote
 *                                  it) on standard input and writes its
 *                                  body to standard output, chunks
 *                                  joined; fails (status 1) when the
 *                                  response is incomplete: no blank line
 *                                  after the head, fewer or more bytes
 *                                  than Content-Length, no last chunk
 *
 * The raw requests are what curl will not send: a body shorter than its
 * Content-Length, exact bytes on the wire. A guard of 60 s without any
 * byte from the server ends "send" with status 3, so that a server that
 * never answers fails the test instead of hanging it.
 */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int parse_port(const char *text) {
  char *end = NULL;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 65535) {
    fprintf(stderr, "e2e_client: bad port '%s'\n", text);
    exit(2);
  }
  return (int)v;
}

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

static int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a = loopback(port);
  if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static int free_port(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 1;
  struct sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 ||
      getsockname(fd, (struct sockaddr *)&a, &len) != 0) {
    perror("e2e_client: bind");
    close(fd);
    return 1;
  }
  printf("%d\n", ntohs(a.sin_port));
  close(fd);
  return 0;
}

static int wait_for(int port, long tries) {
  const struct timespec pause = {0, 50 * 1000 * 1000};
  for (long i = 0; i < tries; i++) {
    int fd = connect_to(port);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    nanosleep(&pause, NULL);
  }
  fprintf(stderr, "e2e_client: nothing listens on 127.0.0.1:%d\n", port);
  return 1;
}

static int write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int send_request(int port, int half_close) {
  int fd = connect_to(port);
  if (fd < 0) {
    perror("e2e_client: connect");
    return 1;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      perror("e2e_client: read stdin");
      return 1;
    }
    /* A server may answer and close before it has read everything (a
     * refused body); what it sent still counts. */
    if (write_all(fd, buf, (size_t)n) != 0) break;
  }
  if (half_close) shutdown(fd, SHUT_WR);
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 60 * 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      fprintf(stderr, "e2e_client: no byte from the server for 60 s\n");
      return 3;
    }
    n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) break;
      perror("e2e_client: read");
      return 1;
    }
    if (n == 0) break;
    if (write_all(1, buf, (size_t)n) != 0) return 1;
  }
  close(fd);
  return 0;
}

/* The whole of standard input, NUL-terminated (*len bytes before it). */
static char *read_all(size_t *len) {
  size_t cap = 65536, n = 0;
  char *buf = malloc(cap + 1);
  ssize_t r;
  while (buf != NULL && (r = read(0, buf + n, cap - n)) != 0) {
    if (r < 0) {
      if (errno == EINTR) continue;
      free(buf);
      return NULL;
    }
    n += (size_t)r;
    if (n == cap) {
      char *bigger = realloc(buf, 2 * cap + 1);
      if (bigger == NULL) free(buf);
      buf = bigger;
      cap *= 2;
    }
  }
  if (buf != NULL) buf[n] = '\0';
  *len = n;
  return buf;
}

/* The value of header NAME (case-insensitive) in HEAD, or NULL. */
static const char *header_value(const char *head, const char *name) {
  size_t name_len = strlen(name);
  for (const char *line = strstr(head, "\r\n"); line != NULL;
       line = strstr(line + 2, "\r\n")) {
    const char *at = line + 2;
    if (strncasecmp(at, name, name_len) == 0 && at[name_len] == ':') {
      at += name_len + 1;
      while (*at == ' ') at++;
      return at;
    }
  }
  return NULL;
}

static int complain(const char *what) {
  fprintf(stderr, "e2e_client body: %s\n", what);
  return 1;
}

static int print_body(void) {
  size_t len = 0;
  char *response = read_all(&len);
  if (response == NULL) return complain("cannot read the response");
  char *end_of_head = strstr(response, "\r\n\r\n");
  if (end_of_head == NULL) {
    free(response);
    return complain("no blank line after the head");
  }
  end_of_head[2] = '\0';
  const char *body = end_of_head + 4;
  size_t body_len = len - (size_t)(body - response);
  const char *te = header_value(response, "Transfer-Encoding");
  const char *cl = header_value(response, "Content-Length");
  int rc = 0;
  if (te != NULL && strncasecmp(te, "chunked", 7) == 0) {
    for (;;) {
      char *after = NULL;
      unsigned long size = strtoul(body, &after, 16);
      if (after == body || !isxdigit((unsigned char)*body)) {
        rc = complain("bad chunk size line");
        break;
      }
      const char *data = strstr(after, "\r\n");
      if (data == NULL) {
        rc = complain("chunk size line without its end");
        break;
      }
      data += 2;
      size_t left = len - (size_t)(data - response);
      if (size == 0) break;
      if (left < size + 2 || memcmp(data + size, "\r\n", 2) != 0) {
        rc = complain("a chunk shorter than its size");
        break;
      }
      if (write_all(1, data, size) != 0) rc = 1;
      body = data + size + 2;
    }
  } else if (cl != NULL) {
    if (strtoul(cl, NULL, 10) != body_len)
      rc = complain("body and Content-Length differ");
    if (write_all(1, body, body_len) != 0) rc = 1;
  } else if (write_all(1, body, body_len) != 0) {
    rc = 1;
  }
  free(response);
  return rc;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "freeport") == 0) return free_port();
  if (argc == 4 && strcmp(argv[1], "wait") == 0)
    return wait_for(parse_port(argv[2]), atol(argv[3]));
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "send") == 0)
    return send_request(parse_port(argv[2]),
                        argc == 4 && strcmp(argv[3], "-h") == 0);
  if (argc == 2 && strcmp(argv[1], "body") == 0) return print_body();
  fprintf(stderr,
          "usage: e2e_client freeport | wait PORT TRIES | send PORT [-h] | "
          "body\n");
  return 2;
}
