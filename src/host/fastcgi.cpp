// Request turns of the POSIX host. A process that a FastCGI server started
// (standard input a listening socket) serves one request after another
// through libfcgi; any other process is a CGI process with its one request.
//
// libfcgi is loaded only then, when the first request is asked for: a CGI
// process loads nothing but this library and the C library. A FastCGI
// process that cannot load it says so once on standard error and serves
// as a CGI process.
//
// While a FastCGI request is served, the request is what a CGI process's
// surroundings would be: environ is the request's parameters, so getenv
// (and a COBOL program's ACCEPT ... FROM ENVIRONMENT) sees them and
// nothing else; C stdio's stdout and stderr are streams onto the
// request's output and error streams, so the program's own DISPLAY output
// joins the library's in order and DISPLAY UPON SYSERR reaches the
// server's error log. Between requests the process's own environment is
// back, and what is written to these streams is dropped.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // fopencookie
#endif

#include "host/fastcgi.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcgiapp.h>  // the types and prototypes; the functions come from
                      // the loaded library
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "host/host.h"

extern char **environ;

namespace cgibind {
namespace {

enum class Mode : uint8_t {
  UNDECIDED,  // no request asked for yet
  CGI,        // a CGI process, its own request not yet handed out
  FASTCGI,    // started by a FastCGI server
  ENDED,      // no more requests
};

struct Requests {
  Mode MODE;
  bool SERVING;  // a request has been handed out and not yet ended
  FCGX_Request REQUEST;
  char **PROCESS_ENVIRONMENT;  // environ as the process had it
  FILE *PROCESS_STDOUT;
  FILE *PROCESS_STDERR;
  FILE *REQUEST_STDOUT;  // onto the request's output stream
  FILE *REQUEST_STDERR;  // onto the request's error stream
};

Requests R{};

// The few functions of libfcgi, taken from the loaded library.
struct Fcgi {
  decltype(&FCGX_IsCGI) IS_CGI;
  decltype(&FCGX_InitRequest) INIT_REQUEST;
  decltype(&FCGX_Accept_r) ACCEPT;
  decltype(&FCGX_Finish_r) FINISH;
  decltype(&FCGX_PutStr) PUT_STR;
  decltype(&FCGX_GetStr) GET_STR;
};

Fcgi F{};

constexpr char FCGI_LIBRARY[] = "libfcgi.so.0";

template <typename Function>
bool TAKE(void *library, const char *name, Function &function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Loads libfcgi and takes its functions; false, with the reason on
// standard error, when it cannot.
bool LOAD_FCGI() {
  void *library = dlopen(FCGI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  const bool loaded = library != nullptr &&
                      TAKE(library, "FCGX_IsCGI", F.IS_CGI) &&
                      TAKE(library, "FCGX_InitRequest", F.INIT_REQUEST) &&
                      TAKE(library, "FCGX_Accept_r", F.ACCEPT) &&
                      TAKE(library, "FCGX_Finish_r", F.FINISH) &&
                      TAKE(library, "FCGX_PutStr", F.PUT_STR) &&
                      TAKE(library, "FCGX_GetStr", F.GET_STR);
  if (loaded) return true;
  const char *reason = dlerror();
  char line[512];
  const int length =
      snprintf(line, sizeof line,
               "cgibind: cannot load libfcgi for FastCGI (%s); serving one "
               "request as a CGI program",
               reason != nullptr ? reason : FCGI_LIBRARY);
  if (length <= 0) return false;
  const auto shown = static_cast<uint32_t>(length);
  HOST_ERROR_MESSAGE(line, shown < sizeof line ? shown : sizeof line - 1);
  return false;
}

// A FastCGI server starts its processes with a listening socket as
// standard input, which has no peer (the test libfcgi's FCGX_IsCGI makes).
bool LISTENING_ON_STDIN() {
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  return getpeername(0, reinterpret_cast<sockaddr *>(&peer), &length) != 0 &&
         errno == ENOTCONN;
}

// Set by SIGTERM: the request being served is finished, then no other.
volatile sig_atomic_t END_ASKED = 0;

// SIGTERM comes through only while the process waits for a request. The
// listener is closed as well: had the signal come just before the wait
// began, the wait ends at once (no descriptor to accept on) instead of at
// the next request. Other processes on the same socket keep it.
void ASK_TO_END(int) {
  END_ASKED = 1;
  close(0);
}

// libfcgi counts in int: longer texts go in pieces.
constexpr size_t PIECE = 1u << 30;

void PUT(const char *data, size_t length, FCGX_Stream *stream) {
  while (length > 0) {
    const size_t n = length < PIECE ? length : PIECE;
    // A client that has gone away fails the write; the rest of the
    // request's output is dropped, and the request still ends normally.
    if (F.PUT_STR(data, static_cast<int>(n), stream) < 0) return;
    data += n;
    length -= n;
  }
}

ssize_t WRITE_STDOUT(void *, const char *data, size_t length) {
  if (FASTCGI_SERVING()) FASTCGI_PUT_OUTPUT(data, length);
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

// SIGTERM is held back while a request is served, so that no read or
// write of the request is cut short by it; it is let through only while
// the process waits for the next request.
void LET_TERMINATION_THROUGH(bool through) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(through ? SIG_UNBLOCK : SIG_BLOCK, &term, nullptr);
}

void BEGIN_FASTCGI() {
  // The character set and the settings are the process's, taken before
  // any request's environment stands in for the process's own.
  SETTLE_PROCESS_SETTINGS();
  F.INIT_REQUEST(&R.REQUEST, 0, FCGI_FAIL_ACCEPT_ON_INTR);
  // A client gone away fails the write instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction term {};
  term.sa_handler = ASK_TO_END;
  sigemptyset(&term.sa_mask);
  term.sa_flags = 0;  // no SA_RESTART: the wait for a request ends at once
  sigaction(SIGTERM, &term, nullptr);
  LET_TERMINATION_THROUGH(false);
  // Blocks from 128 KiB on are mapped for their request and unmapped at its
  // end, so that a large body leaves no large heap behind it. (Setting the
  // threshold also keeps malloc from raising it after such a block.)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  R.PROCESS_ENVIRONMENT = environ;
  fflush(stdout);
  fflush(stderr);
  R.PROCESS_STDOUT = stdout;
  R.PROCESS_STDERR = stderr;
  R.REQUEST_STDOUT = REQUEST_STREAM(WRITE_STDOUT, _IOFBF, stdout);
  R.REQUEST_STDERR = REQUEST_STREAM(WRITE_STDERR, _IOLBF, stderr);
  stdout = R.REQUEST_STDOUT;
  stderr = R.REQUEST_STDERR;
  R.MODE = Mode::FASTCGI;
}

// After the last request: the process's own streams, environment and
// SIGTERM back, for the program's end.
void LEAVE_FASTCGI() {
  stdout = R.PROCESS_STDOUT;
  stderr = R.PROCESS_STDERR;
  environ = R.PROCESS_ENVIRONMENT;
  signal(SIGTERM, SIG_DFL);
  LET_TERMINATION_THROUGH(true);
  R.MODE = Mode::ENDED;
}

// Waits for the next FastCGI request; false when there is none to wait
// for: SIGTERM came, or the listener failed.
bool ACCEPT_NEXT() {
  int accepted = -1;
  LET_TERMINATION_THROUGH(true);
  do {
    if (END_ASKED) break;
    accepted = F.ACCEPT(&R.REQUEST);
  } while (accepted < 0 && errno == EINTR && !END_ASKED);
  LET_TERMINATION_THROUGH(false);
  return accepted >= 0;
}

void END_FASTCGI_REQUEST() {
  fflush(stdout);
  fflush(stderr);
  environ = R.PROCESS_ENVIRONMENT;
  F.FINISH(&R.REQUEST);
}

}  // namespace

void FASTCGI_PUT_OUTPUT(const char *data, size_t length) {
  PUT(data, length, R.REQUEST.out);
}

void FASTCGI_PUT_ERROR(const char *data, size_t length) {
  PUT(data, length, R.REQUEST.err);
}

size_t FASTCGI_GET_INPUT(char *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const size_t want = length - done < PIECE ? length - done : PIECE;
    const int got =
        F.GET_STR(buffer + done, static_cast<int>(want), R.REQUEST.in);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < want) break;  // the end of the body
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

bool HOST_NEXT_REQUEST() {
  if (R.MODE == Mode::UNDECIDED) {
    // libfcgi (which also sets itself up in FCGX_IsCGI) has the last word.
    if (LISTENING_ON_STDIN() && LOAD_FCGI() && !F.IS_CGI())
      BEGIN_FASTCGI();
    else
      R.MODE = Mode::CGI;
  }
  switch (R.MODE) {
    case Mode::CGI:  // the process's own request, once
      R.MODE = Mode::ENDED;
      R.SERVING = true;
      return true;
    case Mode::FASTCGI:
      if (!ACCEPT_NEXT()) {
        LEAVE_FASTCGI();
        return false;
      }
      environ = R.REQUEST.envp;
      R.SERVING = true;
      SET_FASTCGI_SERVING(true);
      return true;
    case Mode::UNDECIDED:
    case Mode::ENDED:
      break;
  }
  return false;
}

}  // namespace cgibind
