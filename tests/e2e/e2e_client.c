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
 *
 * The raw requests are what curl will not send: a body shorter than its
 * Content-Length, exact bytes on the wire. A guard of 60 s without any
 * byte from the server ends "send" with status 3, so that a server that
 * never answers fails the test instead of hanging it.
 */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "freeport") == 0) return free_port();
  if (argc == 4 && strcmp(argv[1], "wait") == 0)
    return wait_for(parse_port(argv[2]), atol(argv[3]));
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "send") == 0)
    return send_request(parse_port(argv[2]),
                        argc == 4 && strcmp(argv[3], "-h") == 0);
  fprintf(stderr,
          "usage: e2e_client freeport | wait PORT TRIES | send PORT [-h]\n");
  return 2;
}
