// Request turns of the POSIX host. A process that a FastCGI server started
// (standard input a listening socket, as spawn-fcgi, lighttpd's bin-path
// and Apache's mod_fcgid hand it over) serves one request after another
// through the library's own responder; any other process is a CGI process
// with its one request. The protocol is fastcgi_protocol.h's; here are the
// socket, the waits, the environment and the C stdio streams.
//
// While a FastCGI request is served, the request is what a CGI process's
// surroundings would be: environ is the request's parameters, so getenv
// (and a COBOL program's ACCEPT ... FROM ENVIRONMENT) sees them and
// nothing else; C stdio's stdout and stderr are streams onto the
// request's output and error streams, so the program's own DISPLAY output
// joins the library's in order and DISPLAY UPON SYSERR reaches the
// server's error log. Between requests the process's own environment is
// back, and what is written to these streams is dropped.
//
// Memory: one block, taken when FastCGI serving begins (the input buffer,
// the parameters' room and table, the connection's state), and the array
// that holds the process's own environment. A request allocates nothing.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // fopencookie, accept4, ppoll
#endif

#include "host/fastcgi.h"

#include <arpa/inet.h>
#include <errno.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "host/fastcgi_protocol.h"
#include "host/host.h"

extern char **environ;

namespace cgibind {
namespace {

namespace fcgi = fastcgi;

enum class Mode : uint8_t {
  UNDECIDED,  // no request asked for yet
  CGI,        // a CGI process, its own request not yet handed out
  FASTCGI,    // started by a FastCGI server
  ENDED,      // no more requests
};

// Settings from the process's own environment.
constexpr char TIMEOUT_VARIABLE[] = "CGIBIND_FASTCGI_TIMEOUT";
constexpr unsigned DEFAULT_TIMEOUT_S = 30;
constexpr unsigned MAX_TIMEOUT_S = 86400;
constexpr char ADDRESSES_VARIABLE[] = "FCGI_WEB_SERVER_ADDRS";
constexpr unsigned MAX_ADDRESSES = 64;

constexpr size_t INPUT_SIZE = 65536;
// Pieces of one gathered write: the records of up to 2 MiB of output.
constexpr size_t WRITE_PIECES = 64;

// An address a TCP peer must have (FCGI_WEB_SERVER_ADDRS).
struct ServerAddress {
  bool IPV6;
  uint8_t BYTES[16];  // 4 of them for IPv4
};

// The block taken when FastCGI serving begins.
struct Memory {
  uint8_t INPUT[INPUT_SIZE];  // bytes read from the connection
  char ROOM[fcgi::PARAMETER_ROOM];
  char *TABLE[fcgi::PARAMETER_LIMIT + 1];  // environ during a request
  fcgi::Connection CONNECTION;
  ServerAddress ADDRESSES[MAX_ADDRESSES];
};

struct Requests {
  Mode MODE;
  bool SERVING;  // a request has been handed out and not yet ended
  Memory *M;
  int FD;        // the connection, or -1
  int CLOSING;   // the connection served before it, half-closed and kept
                 // until the server closes it, or -1
  size_t IN_AT;  // the unread input: M->INPUT[IN_AT, IN_END)
  size_t IN_END;
  bool BROKEN;      // the connection failed or stalled: nothing more is
                    // read or written on it; it closes at the request's end
  bool ERROR_USED;  // the request wrote to its error stream
  int TIMEOUT_MS;
  unsigned ADDRESS_COUNT;      // in M->ADDRESSES
  bool ADDRESSES_GIVEN;        // FCGI_WEB_SERVER_ADDRS is set and not empty
  char **PROCESS_ENVIRONMENT;  // the process's own environment, in an array
                               // of the library's
  size_t PROCESS_CAPACITY;     // its entries, the null one included
  FILE *PROCESS_STDOUT;
  FILE *PROCESS_STDERR;
  FILE *REQUEST_STDOUT;  // onto the request's output stream
  FILE *REQUEST_STDERR;  // onto the request's error stream
};

Requests R{};

fcgi::Connection &CONNECTION() {
  return R.M->CONNECTION;
}

// A FastCGI server starts its processes with a listening socket as
// standard input, which has no peer.
bool LISTENING_ON_STDIN() {
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  return getpeername(0, reinterpret_cast<sockaddr *>(&peer), &length) != 0 &&
         errno == ENOTCONN;
}

// A line on the process's standard error.
void SAY(const char *line) {
  HOST_ERROR_MESSAGE(line, static_cast<uint32_t>(strlen(line)));
}

// ---------------------------------------------------------------------------
// Signals.

// Set by SIGTERM: the request being served is finished, then no other.
volatile sig_atomic_t END_ASKED = 0;

// SIGTERM comes through only while the process waits for a request. The
// listener is closed as well: had the signal come just before the wait for
// a connection began, that wait ends at once (no descriptor to accept on)
// instead of at the next request. Other processes on the same socket keep
// it.
void ASK_TO_END(int) {
  END_ASKED = 1;
  close(0);
}

// SIGTERM is held back while a request is served, so that no read or
// write of the request is cut short by it; it is let through only while
// the process waits for the next request.
void LET_TERMINATION_THROUGH(bool through) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(through ? SIG_UNBLOCK : SIG_BLOCK, &term, nullptr);
}

// ---------------------------------------------------------------------------
// Settings.

// CGIBIND_FASTCGI_TIMEOUT: whole seconds from 1 to 86400; else the default,
// and a line that says so.
int READ_TIMEOUT_MS() {
  const char *text = getenv(TIMEOUT_VARIABLE);
  if (text == nullptr) return DEFAULT_TIMEOUT_S * 1000;
  unsigned long seconds = 0;
  bool ok = *text != 0;
  for (const char *p = text; ok && *p != 0; ++p) {
    ok = *p >= '0' && *p <= '9';
    seconds = seconds * 10 + static_cast<unsigned>(*p - '0');
    if (seconds > MAX_TIMEOUT_S) ok = false;
  }
  if (ok && seconds > 0) return static_cast<int>(seconds * 1000);
  SAY("cgibind: CGIBIND_FASTCGI_TIMEOUT is not a number of seconds from 1 to "
      "86400; 30 is used");
  return DEFAULT_TIMEOUT_S * 1000;
}

// One entry of FCGI_WEB_SERVER_ADDRS, without the blanks around it.
void ADD_ADDRESS(const char *entry, size_t length) {
  while (length > 0 && (*entry == ' ' || *entry == '\t')) {
    ++entry;
    --length;
  }
  while (length > 0 && (entry[length - 1] == ' ' || entry[length - 1] == '\t'))
    --length;
  if (length == 0) return;
  char text[INET6_ADDRSTRLEN + 1];
  char line[160];
  ServerAddress a{};
  const bool fits = length < sizeof text;
  if (fits) {
    std::memcpy(text, entry, length);
    text[length] = 0;
  }
  if (fits && inet_pton(AF_INET, text, a.BYTES) == 1) {
    a.IPV6 = false;
  } else if (fits && inet_pton(AF_INET6, text, a.BYTES) == 1) {
    a.IPV6 = true;
  } else {
    snprintf(line, sizeof line,
             "cgibind: FCGI_WEB_SERVER_ADDRS: \"%.*s\" is no IPv4 or IPv6 "
             "address; left out",
             static_cast<int>(length < 60 ? length : 60), entry);
    SAY(line);
    return;
  }
  if (R.ADDRESS_COUNT == MAX_ADDRESSES) {
    SAY("cgibind: FCGI_WEB_SERVER_ADDRS: more than 64 addresses; the rest "
        "are left out");
    return;
  }
  R.M->ADDRESSES[R.ADDRESS_COUNT++] = a;
}

// FCGI_WEB_SERVER_ADDRS, as libfcgi programs read it: the addresses a TCP
// peer may have, separated by commas. Unset or empty: any peer.
void READ_SERVER_ADDRESSES() {
  const char *list = getenv(ADDRESSES_VARIABLE);
  R.ADDRESS_COUNT = 0;
  R.ADDRESSES_GIVEN = list != nullptr && *list != 0;
  if (!R.ADDRESSES_GIVEN) return;
  const char *p = list;
  for (;;) {
    const char *comma = strchr(p, ',');
    const size_t n =
        comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
    ADD_ADDRESS(p, n);
    if (comma == nullptr) break;
    p = comma + 1;
  }
}

bool ADDRESS_LISTED(bool ipv6, const uint8_t *bytes) {
  for (unsigned i = 0; i < R.ADDRESS_COUNT; ++i) {
    const ServerAddress &a = R.M->ADDRESSES[i];
    if (a.IPV6 == ipv6 && std::memcmp(a.BYTES, bytes, ipv6 ? 16 : 4) == 0)
      return true;
  }
  return false;
}

// A peer may be served: not a TCP peer, no list given, or its address
// listed (an IPv4 address seen through IPv6 as ::ffff:a.b.c.d is the IPv4
// address).
bool PEER_ALLOWED(const sockaddr_storage &peer) {
  if (!R.ADDRESSES_GIVEN) return true;
  if (peer.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(peer);
    return ADDRESS_LISTED(false,
                          reinterpret_cast<const uint8_t *>(&in.sin_addr));
  }
  if (peer.ss_family == AF_INET6) {
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(peer);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&in6.sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
      return ADDRESS_LISTED(false, bytes + 12);
    return ADDRESS_LISTED(true, bytes);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The environment. The process's own is kept in an array of the library's,
// PROCESS_ENVIRONMENT, and a request's is the table of its parameters; the
// C library never frees either (it frees only an array it allocated
// itself). So setenv, unsetenv and putenv by the program during a request
// change only the table, or copy it into an array of the C library's own;
// and between requests the program's changes go to PROCESS_ENVIRONMENT or to
// such an array, which the start of the next request copies back.

size_t ENTRIES(char *const *list) {
  size_t n = 0;
  if (list != nullptr)
    while (list[n] != nullptr) ++n;
  return n;
}

// environ as it stands into PROCESS_ENVIRONMENT; false when no memory can
// hold it.
bool KEEP_PROCESS_ENVIRONMENT() {
  if (environ == R.PROCESS_ENVIRONMENT) return true;
  const size_t n = ENTRIES(environ);
  if (n + 1 > R.PROCESS_CAPACITY) {
    const size_t capacity = 2 * n + 64;
    auto **grown = static_cast<char **>(malloc(capacity * sizeof(char *)));
    if (grown == nullptr) return false;
    // environ is not the old array, and the C library never holds it.
    free(R.PROCESS_ENVIRONMENT);
    R.PROCESS_ENVIRONMENT = grown;
    R.PROCESS_CAPACITY = capacity;
  }
  if (n > 0) std::memcpy(R.PROCESS_ENVIRONMENT, environ, n * sizeof(char *));
  R.PROCESS_ENVIRONMENT[n] = nullptr;
  environ = R.PROCESS_ENVIRONMENT;
  return true;
}

// ---------------------------------------------------------------------------
// The connection. Every wait on it ends after the timeout: a peer that
// stops sending (in a record, or before its request is complete) or stops
// reading is dropped.

// Waits for FD to be ready for EVENTS, at most MS milliseconds; SIGTERM
// comes through when TERM_THROUGH. False when the time passed, the wait
// failed or SIGTERM came.
bool WAIT_FOR(int fd, short events, int ms, bool term_through) {
  pollfd ready{fd, events, 0};
  const timespec timeout{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  if (term_through) sigdelset(&mask, SIGTERM);
  for (;;) {
    const int n = ppoll(&ready, 1, &timeout, &mask);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR || END_ASKED) return false;
  }
}

// The connection ready for EVENTS within the timeout.
bool WAIT_READY(short events, bool term_through) {
  return WAIT_FOR(R.FD, events, R.TIMEOUT_MS, term_through);
}

// More input into INPUT (all of it has been taken); false at the peer's
// end, on a failure or a stall, or when SIGTERM came.
bool READ_MORE(bool term_through) {
  for (;;) {
    const ssize_t got = read(R.FD, R.M->INPUT, INPUT_SIZE);
    if (got > 0) {
      R.IN_AT = 0;
      R.IN_END = static_cast<size_t>(got);
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WAIT_READY(POLLIN, term_through)) return false;
  }
}

// Writes the pieces whole; a failure or a stall breaks the connection.
void WRITE_ALL_PIECES(iovec *pieces, size_t count) {
  while (count > 0 && !R.BROKEN) {
    const ssize_t put = writev(R.FD, pieces, static_cast<int>(count));
    if (put < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          WAIT_READY(POLLOUT, false))
        continue;
      R.BROKEN = true;
      return;
    }
    auto done = static_cast<size_t>(put);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char *>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
}

void SEND_REPLIES() {
  fcgi::Connection &c = CONNECTION();
  if (c.REPLY_LENGTH == 0) return;
  iovec piece{c.REPLY, c.REPLY_LENGTH};
  WRITE_ALL_PIECES(&piece, 1);
  c.REPLY_LENGTH = 0;
}

// The records of LENGTH bytes of DATA on the request's stream TYPE, and
// then the TAIL_LENGTH bytes at TAIL, in as few writes as the pieces allow.
void WRITE_STREAM(uint8_t type, const char *data, size_t length,
                  const uint8_t *tail, size_t tail_length) {
  const uint16_t id = CONNECTION().REQUEST_ID;
  iovec pieces[WRITE_PIECES + 1];
  uint8_t headers[WRITE_PIECES / 2][8];
  do {
    size_t used = 0;
    const size_t framed = fcgi::FRAME_STREAM(type, id, data, length, pieces,
                                             WRITE_PIECES, headers, &used);
    data += framed;
    length -= framed;
    if (length == 0 && tail_length > 0) {
      pieces[used].iov_base = const_cast<uint8_t *>(tail);
      pieces[used++].iov_len = tail_length;
    }
    WRITE_ALL_PIECES(pieces, used);
  } while (length > 0 && !R.BROKEN);
}

// The next event of the connection, the replies it queued written.
fcgi::Event STEP(size_t body_room, const uint8_t **body_at,
                 size_t *body_length) {
  size_t taken = 0;
  const fcgi::Event event =
      fcgi::FEED(CONNECTION(), R.M->INPUT + R.IN_AT, R.IN_END - R.IN_AT, &taken,
                 body_room, body_at, body_length);
  R.IN_AT += taken;
  SEND_REPLIES();
  return event;
}

// Milliseconds of the monotonic clock.
int64_t NOW_MS() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// The longest wait for a server's close of a connection served to its end
// (less when the stall timeout is shorter): a server closes at once.
constexpr int CLOSE_WAIT_MS = 2000;

// The connection served before: what the server still sends read and
// dropped until it closes its side (within CLOSE_WAIT_MS in all, SIGTERM
// let through: the responses are out), then closed.
void FINISH_CLOSING() {
  if (R.CLOSING < 0) return;
  const int64_t end =
      NOW_MS() + (R.TIMEOUT_MS < CLOSE_WAIT_MS ? R.TIMEOUT_MS : CLOSE_WAIT_MS);
  char dropped[1024];
  for (;;) {
    const ssize_t got = read(R.CLOSING, dropped, sizeof dropped);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    const int64_t left = end - NOW_MS();
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0 ||
        !WAIT_FOR(R.CLOSING, POLLIN, static_cast<int>(left), true))
      break;
  }
  close(R.CLOSING);
  R.CLOSING = -1;
}

// The end of a connection. One that failed or stalled is closed at once.
// One served to its end is half-closed: the server reads all of the
// response, then the end of it, and closes; it is closed here when the
// next connection ends, after the server's close (FINISH_CLOSING). So the
// worker never closes a connection the server may still write to (which
// could reset it and lose the response), and it works at most one request
// ahead of the server's reading of its responses: a worker that ran
// further ahead of a busy single-threaded server (lighttpd) left its
// responses waiting among the server's other work, and the slowest
// hundredth of the requests took half as long again.
void CLOSE_CONNECTION() {
  FINISH_CLOSING();
  if (R.FD >= 0 && R.BROKEN) {
    close(R.FD);
  } else if (R.FD >= 0) {
    shutdown(R.FD, SHUT_WR);
    R.CLOSING = R.FD;
  }
  R.FD = -1;
  R.BROKEN = false;
  R.IN_AT = R.IN_END = 0;
}

// Transient failures of accept: the connection went before it was taken,
// or the network said no for it; and a shortage that passes.
bool ACCEPT_AGAIN(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ENETDOWN:
      return true;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: {
      const timespec pause{0, 100 * 1000000};
      nanosleep(&pause, nullptr);
      return true;
    }
    default:
      return false;
  }
}

// The next connection a peer may open, SIGTERM let through while waiting
// for it; false when the listener failed or SIGTERM came.
bool ACCEPT_CONNECTION() {
  LET_TERMINATION_THROUGH(true);
  while (!END_ASKED) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(0, reinterpret_cast<sockaddr *>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (PEER_ALLOWED(peer)) {
        R.FD = fd;
        break;
      }
      close(fd);  // a peer not listed: closed at once
      continue;
    }
    if (!ACCEPT_AGAIN(errno)) break;
  }
  LET_TERMINATION_THROUGH(false);
  if (R.FD < 0) return false;
  R.IN_AT = R.IN_END = 0;
  R.BROKEN = false;
  fcgi::BEGIN_CONNECTION(CONNECTION());
  return true;
}

// Reads the connection up to a request whose parameters are complete;
// false when the connection ended first (it is then closed). SIGTERM comes
// through while it waits.
bool READ_HEAD() {
  for (;;) {
    const uint8_t *at;
    size_t n;
    switch (STEP(0, &at, &n)) {
      case fcgi::Event::REQUEST:
        if (!R.BROKEN) return true;
        break;
      case fcgi::Event::NEED_INPUT:
        if (!READ_MORE(true)) R.BROKEN = true;
        break;
      case fcgi::Event::CLOSE:  // the replies written, if they could be
        CLOSE_CONNECTION();
        return false;
      default:  // replies written; nothing else comes before a request
        break;
    }
    if (R.BROKEN) {
      CLOSE_CONNECTION();
      return false;
    }
  }
}

// After the end record: the rest of a body the program did not read, read
// and dropped, so that the server's last writes find the connection open.
void DRAIN_BODY() {
  while (!R.BROKEN) {
    const uint8_t *at;
    size_t n;
    switch (STEP(INPUT_SIZE, &at, &n)) {
      case fcgi::Event::NEED_INPUT:
        if (!READ_MORE(false)) return;
        break;
      case fcgi::Event::REPLIES_FULL:
        break;
      default:  // the body's end, or the connection's
        return;
    }
  }
}

// Output may still go out: the connection holds, and the server has not
// aborted the request.
bool WRITABLE() {
  return R.FD >= 0 && !R.BROKEN && R.SERVING &&
         CONNECTION().PHASE != fcgi::Phase::ABORTED;
}

// ---------------------------------------------------------------------------
// C stdio onto the request's streams.

ssize_t WRITE_STDOUT(void *, const char *data, size_t length) {
  if (FASTCGI_SERVING()) CONSOLE_APPEND(data, length);
  return static_cast<ssize_t>(length);
}

ssize_t WRITE_STDERR(void *, const char *data, size_t length) {
  if (FASTCGI_SERVING()) FASTCGI_PUT_ERROR(data, length);
  return static_cast<ssize_t>(length);
}

// A C stdio stream whose writes go to WRITE; the process's own stream when
// none can be made.
FILE *REQUEST_STREAM(cookie_write_function_t *write, int buffering,
                     FILE *fallback) {
  cookie_io_functions_t io{nullptr, write, nullptr, nullptr};
  FILE *stream = fopencookie(nullptr, "w", io);
  if (stream == nullptr) return fallback;
  setvbuf(stream, nullptr, buffering, BUFSIZ);
  return stream;
}

// ---------------------------------------------------------------------------
// FastCGI serving.

// False, with the reason on standard error, when the memory cannot be had.
bool BEGIN_FASTCGI() {
  // The character set and the settings are the process's, taken before
  // any request's environment stands in for the process's own.
  SETTLE_PROCESS_SETTINGS();
  // Blocks from 128 KiB on are mapped for their request and unmapped at its
  // end, so that a large body leaves no large heap behind it. (Setting the
  // threshold also keeps malloc from raising it after such a block.)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  R.M = static_cast<Memory *>(malloc(sizeof(Memory)));
  if (R.M == nullptr || !KEEP_PROCESS_ENVIRONMENT()) {
    SAY("cgibind: no memory for FastCGI serving; no request is served");
    return false;
  }
  fcgi::SET_UP_CONNECTION(CONNECTION(), R.M->ROOM, fcgi::PARAMETER_ROOM,
                          R.M->TABLE, fcgi::PARAMETER_LIMIT + 1);
  R.FD = -1;
  R.CLOSING = -1;
  R.TIMEOUT_MS = READ_TIMEOUT_MS();
  READ_SERVER_ADDRESSES();

  // A client gone away fails the write instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction term {};
  term.sa_handler = ASK_TO_END;
  sigemptyset(&term.sa_mask);
  term.sa_flags = 0;  // no SA_RESTART: the wait for a request ends at once
  sigaction(SIGTERM, &term, nullptr);
  LET_TERMINATION_THROUGH(false);

  fflush(stdout);
  fflush(stderr);
  R.PROCESS_STDOUT = stdout;
  R.PROCESS_STDERR = stderr;
  R.REQUEST_STDOUT = REQUEST_STREAM(WRITE_STDOUT, _IOFBF, stdout);
  R.REQUEST_STDERR = REQUEST_STREAM(WRITE_STDERR, _IOLBF, stderr);
  stdout = R.REQUEST_STDOUT;
  stderr = R.REQUEST_STDERR;
  return true;
}

// After the last request: the process's own streams, environment and
// SIGTERM back, for the program's end.
void LEAVE_FASTCGI() {
  if (R.CLOSING >= 0) close(R.CLOSING);
  R.CLOSING = -1;
  CLOSE_CONNECTION();
  stdout = R.PROCESS_STDOUT;
  stderr = R.PROCESS_STDERR;
  environ = R.PROCESS_ENVIRONMENT;
  signal(SIGTERM, SIG_DFL);
  LET_TERMINATION_THROUGH(true);
  R.MODE = Mode::ENDED;
}

// A SIGTERM that came while the request before was served, before the
// next one is read from a kept connection.
void TAKE_PENDING_TERMINATION() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGTERM) != 1) return;
  LET_TERMINATION_THROUGH(true);
  LET_TERMINATION_THROUGH(false);
}

// The next request from a server: its parameters the environment.
bool NEXT_FASTCGI_REQUEST() {
  if (R.FD >= 0) TAKE_PENDING_TERMINATION();
  for (;;) {
    if (END_ASKED) return false;
    if (R.FD < 0 && !ACCEPT_CONNECTION()) return false;
    if (READ_HEAD()) break;
  }
  if (!KEEP_PROCESS_ENVIRONMENT()) {
    SAY("cgibind: no memory to keep the process's environment; no more "
        "requests are served");
    return false;
  }
  environ = R.M->TABLE;
  R.ERROR_USED = false;
  return true;
}

// The request's last output, its streams' ends and its end record, in one
// write; then the connection kept, drained or closed.
void END_FASTCGI_REQUEST() {
  fflush(stdout);
  fflush(stderr);
  const char *data;
  size_t length;
  TAKE_CONSOLE(&data, &length);
  const fcgi::Finish finish = fcgi::FINISH_REQUEST(CONNECTION());
  if (finish.SEND_END && R.FD >= 0 && !R.BROKEN) {
    const uint16_t id = CONNECTION().REQUEST_ID;
    uint8_t tail[2 * fcgi::HEADER_SIZE + 16];
    size_t n = 0;
    fcgi::PUT_HEADER(tail, fcgi::STDOUT, id, 0);
    n += fcgi::HEADER_SIZE;
    if (R.ERROR_USED) {
      fcgi::PUT_HEADER(tail + n, fcgi::STDERR, id, 0);
      n += fcgi::HEADER_SIZE;
    }
    fcgi::PUT_END_REQUEST(tail + n, id, fcgi::REQUEST_COMPLETE);
    n += 16;
    WRITE_STREAM(fcgi::STDOUT, data, length, tail, n);
  }
  environ = R.PROCESS_ENVIRONMENT;
  if (R.FD < 0) return;
  if (!R.BROKEN && finish.DRAIN) DRAIN_BODY();
  if (R.BROKEN || !finish.KEEP) CLOSE_CONNECTION();
}

}  // namespace

void FASTCGI_PUT_OUTPUT(const char *data, size_t length) {
  if (length > 0 && WRITABLE())
    WRITE_STREAM(fcgi::STDOUT, data, length, nullptr, 0);
}

void FASTCGI_PUT_ERROR(const char *data, size_t length) {
  if (length == 0 || !WRITABLE()) return;
  R.ERROR_USED = true;
  WRITE_STREAM(fcgi::STDERR, data, length, nullptr, 0);
}

size_t FASTCGI_GET_INPUT(char *buffer, size_t length) {
  size_t done = 0;
  while (done < length && R.FD >= 0 && !R.BROKEN &&
         CONNECTION().PHASE == fcgi::Phase::SERVING) {
    const uint8_t *at = nullptr;
    size_t n = 0;
    switch (STEP(length - done, &at, &n)) {
      case fcgi::Event::BODY:
        std::memcpy(buffer + done, at, n);
        done += n;
        break;
      case fcgi::Event::NEED_INPUT:
        if (!READ_MORE(false)) R.BROKEN = true;
        break;
      case fcgi::Event::CLOSE:
        R.BROKEN = true;
        break;
      default:  // the body's end, an abort, replies written
        break;
    }
  }
  return done;
}

bool HOST_END_REQUEST() {
  if (!R.SERVING) return false;
  if (R.MODE == Mode::FASTCGI) {
    END_FASTCGI_REQUEST();
    SET_FASTCGI_SERVING(false);
  }
  R.SERVING = false;
  return true;
}

RequestTurn HOST_NEXT_REQUEST() {
  if (R.MODE == Mode::UNDECIDED) {
    if (!LISTENING_ON_STDIN())
      R.MODE = Mode::CGI;
    else if (BEGIN_FASTCGI())
      R.MODE = Mode::FASTCGI;
    else
      R.MODE = Mode::ENDED;
  }
  switch (R.MODE) {
    case Mode::CGI:  // the process's own request, once
      R.MODE = Mode::ENDED;
      R.SERVING = true;
      return RequestTurn::OWN;
    case Mode::FASTCGI:
      if (!NEXT_FASTCGI_REQUEST()) {
        LEAVE_FASTCGI();
        return RequestTurn::NONE;
      }
      R.SERVING = true;
      SET_FASTCGI_SERVING(true);
      return RequestTurn::NEW;
    case Mode::UNDECIDED:
    case Mode::ENDED:
      break;
  }
  return RequestTurn::NONE;
}

}  // namespace cgibind
