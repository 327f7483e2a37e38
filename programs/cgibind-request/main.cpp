// cgibind-request: runs a CGI program with a request built from curl-like
// options (or sends it to a FastCGI worker), prints the response and
// checks it. See --help and docs/cobol.md.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "request_tool.h"

extern char **environ;

namespace cgibind::request_tool {
namespace {

void SAY(const std::string &text) {
  std::fprintf(stderr, "cgibind-request: %s\n", text.c_str());
}

void PRINT(const std::string &bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// The variables and the body, as -v shows them before a request.
void SHOW_REQUEST(const REQUEST &request, bool fastcgi) {
  if (!fastcgi && request.has_path) {
    bool own = false;
    for (const VARIABLE &v : request.env) own = own || v.first == "PATH";
    if (!own) std::fprintf(stderr, "> PATH=%s\n", request.path.c_str());
  }
  for (const VARIABLE &v : request.env)
    std::fprintf(stderr, "> %s=%s\n", v.first.c_str(), v.second.c_str());
  std::fprintf(stderr, "> (%zu bytes of body)\n", request.body.size());
}

// What one request came to: the part of the output asked for printed, any
// problem said, and the exit status.
int OUTCOME(const OPTIONS &options, const SERVED &served) {
  if (!served.served) {
    PRINT(served.output);
    SAY(served.problem);
    return served.exit_status;
  }
  if (served.signal != 0) {
    PRINT(served.output);
    SAY(std::string("the program was killed by signal ") +
        std::to_string(served.signal) + " (" + strsignal(served.signal) + ")");
    return served.exit_status;
  }
  if (!options.check) {
    PRINT(served.output);
    return served.exit_status;
  }
  const RESPONSE_CHECK check = CHECK_RESPONSE(served.output);
  switch (options.output) {
    case OUTPUT_PART::WHOLE:
      PRINT(served.output);
      break;
    case OUTPUT_PART::HEAD:
      PRINT(served.output.substr(0, check.head_length));
      break;
    case OUTPUT_PART::BODY:
      PRINT(served.output.substr(check.head_length));
      break;
  }
  if (!check.well_formed) {
    SAY("not a well-formed CGI response: " + check.problem);
    return EXIT_MALFORMED;
  }
  if (options.verbose)
    std::fprintf(stderr, "< status %d, exit status %d\n", check.status,
                 served.exit_status);
  if (options.expect_status != 0 && check.status != options.expect_status) {
    SAY("status " + std::to_string(check.status) + ", expected " +
        std::to_string(options.expect_status));
    return EXIT_WRONG_STATUS;
  }
  return served.exit_status;
}

// The request, OPTIONS.repeat times: the program run, or the worker asked
// (one connection a request, or one for all with --keep-conn). Returns
// the first exit status that is not 0, or 0.
int SERVE_ALL(const OPTIONS &options, const REQUEST &request) {
  const bool fastcgi = !options.fastcgi.empty();
  int first_failure = 0, fd = -1;
  for (unsigned n = 0; n < options.repeat; ++n) {
    if (options.verbose) SHOW_REQUEST(request, fastcgi);
    SERVED served;
    std::string error_text;
    if (!fastcgi) {
      served = RUN_PROGRAM(request, options.max_time_ms);
    } else if (fd < 0 && (fd = FCGI_CONNECT(options.fastcgi, error_text)) < 0) {
      served.exit_status = EXIT_FAILED;
      served.problem = error_text;
    } else {
      served = FCGI_SERVE(fd, request, options.keep_conn, options.max_time_ms);
      if (!options.keep_conn || !served.served) {
        close(fd);
        fd = -1;
      }
    }
    int status = OUTCOME(options, served);
    std::fflush(stdout);
    if (first_failure == 0) first_failure = status;
  }
  if (fd >= 0) close(fd);
  return first_failure;
}

int MAIN(int argc, char **argv) {
  OPTIONS options;
  std::string error_text;
  switch (PARSE_OPTIONS(argc, argv, options, error_text)) {
    case PARSED::HELP:
      std::fputs(USAGE, stdout);
      return 0;
    case PARSED::VERSION:
      std::fputs(VERSION_TEXT, stdout);
      return 0;
    case PARSED::ERROR:
      SAY(error_text);
      std::fputs("Try 'cgibind-request --help'.\n", stderr);
      return EXIT_FAILED;
    case PARSED::RUN:
      break;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    SAY(std::string("cannot find the working directory: ") +
        std::strerror(errno));
    return EXIT_FAILED;
  }
  REQUEST request;
  if (!BUILD_REQUEST(options, cwd, environ, request, error_text)) {
    SAY(error_text);
    return EXIT_FAILED;
  }
  // A program or worker that stops reading: the write fails instead.
  signal(SIGPIPE, SIG_IGN);
  return SERVE_ALL(options, request);
}

}  // namespace
}  // namespace cgibind::request_tool

int main(int argc, char **argv) {
  return cgibind::request_tool::MAIN(argc, argv);
}
