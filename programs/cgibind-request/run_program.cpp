// Running the program as a web server runs a CGI program: a process of
// its own, the request's variables its whole environment, the body on a
// pipe that ends after it, standard output read while the body is written
// (a program may answer before it has read everything).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "request_tool.h"

namespace cgibind::request_tool {

uint64_t NOW_MS() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 +
         static_cast<uint64_t>(t.tv_nsec / 1000000);
}

int MS_LEFT(uint64_t deadline_ms) {
  if (deadline_ms == 0) return -1;
  uint64_t now = NOW_MS();
  return now >= deadline_ms ? 0 : static_cast<int>(deadline_ms - now);
}

namespace {

void CLOSE(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The child's side: standard input and output onto the pipes, default
// signal handling (an ignored SIGPIPE would outlive the exec), the
// program's directory, then the program. A failure's errno goes back on
// REPORT; the exec closes it.
[[noreturn]] void START_CHILD(const REQUEST &request, char *const *argv,
                              char *const *envp, int body_read,
                              int output_write, int report) {
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (dup2(body_read, 0) < 0 || dup2(output_write, 1) < 0) error = errno;
  if (error == 0 && chdir(request.directory.c_str()) != 0) error = errno;
  if (error == 0) {
    execve(request.program_path.c_str(), argv, envp);
    error = errno;
  }
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(EXIT_CANNOT_RUN);
}

// Writes BODY to TO_CHILD and reads FROM_CHILD into OUTPUT until its end
// of file; false when DEADLINE_MS passes first.
bool EXCHANGE(const std::string &body, int &to_child, int &from_child,
              std::string &output, uint64_t deadline_ms) {
  size_t written = 0;
  if (body.empty()) CLOSE(to_child);
  while (from_child >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = {from_child, POLLIN, 0};
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    int ready = poll(fds, n, MS_LEFT(deadline_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (n == 2 && fds[1].revents != 0) {
      ssize_t put =
          write(to_child, body.data() + written, body.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // A program that ends without reading its whole body: the rest is
      // not sent.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) ||
          written == body.size())
        CLOSE(to_child);
    }
    if (fds[0].revents != 0) {
      char buffer[65536];
      ssize_t got = read(from_child, buffer, sizeof buffer);
      if (got > 0)
        output.append(buffer, static_cast<size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR))
        CLOSE(from_child);
    }
  }
  CLOSE(to_child);
  return true;
}

// Waits for PID; false when DEADLINE_MS passes first.
bool WAIT_FOR(pid_t pid, int &status, uint64_t deadline_ms) {
  for (;;) {
    pid_t done = waitpid(pid, &status, deadline_ms == 0 ? 0 : WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;
    if (done == 0) {
      if (MS_LEFT(deadline_ms) == 0) return false;
      timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
}

// NAME=VALUE for each of the request's variables, PATH first unless the
// request sets its own.
std::vector<std::string> ENVIRONMENT_STRINGS(const REQUEST &request) {
  std::vector<std::string> strings;
  bool own_path = false;
  for (const VARIABLE &v : request.env) {
    strings.push_back(v.first + "=" + v.second);
    if (v.first == "PATH") own_path = true;
  }
  if (request.has_path && !own_path)
    strings.insert(strings.begin(), "PATH=" + request.path);
  return strings;
}

// Starts the program: its pid, the write end of its standard input and
// the read end of its standard output; or -1 with SERVED saying why (the
// exec's errno comes back on a pipe that the exec closes).
pid_t START_PROGRAM(const REQUEST &request, int &to_child, int &from_child,
                    SERVED &served) {
  std::vector<std::string> strings = ENVIRONMENT_STRINGS(request);
  std::vector<char *> envp;
  for (std::string &s : strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string path = request.program_path;
  char *argv[] = {&path[0], nullptr};
  int body[2], output[2], report[2];
  if (pipe2(body, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    served.exit_status = EXIT_FAILED;
    served.problem = std::string("cannot make a pipe: ") + std::strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  const int fork_errno = errno;
  if (pid == 0)
    START_CHILD(request, argv, envp.data(), body[0], output[1], report[1]);
  close(body[0]);
  close(output[1]);
  close(report[1]);
  to_child = body[1];
  from_child = output[0];
  int error = pid < 0 ? fork_errno : 0;
  ssize_t got = 0;
  if (pid > 0) {
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
  }
  close(report[0]);
  if (pid > 0 && got != static_cast<ssize_t>(sizeof error)) return pid;
  CLOSE(to_child);
  CLOSE(from_child);
  if (pid > 0) {
    int status;
    WAIT_FOR(pid, status, 0);
    served.exit_status = error == ENOENT ? EXIT_NOT_FOUND : EXIT_CANNOT_RUN;
    served.problem =
        "cannot run " + request.program_path + ": " + std::strerror(error);
  } else {
    served.exit_status = EXIT_FAILED;
    served.problem =
        std::string("cannot start a process: ") + std::strerror(error);
  }
  return -1;
}

}  // namespace

SERVED RUN_PROGRAM(const REQUEST &request, unsigned max_time_ms) {
  SERVED served;
  const uint64_t deadline = max_time_ms == 0 ? 0 : NOW_MS() + max_time_ms;
  int to_child = -1, from_child = -1;
  pid_t pid = START_PROGRAM(request, to_child, from_child, served);
  if (pid < 0) return served;
  fcntl(to_child, F_SETFL, fcntl(to_child, F_GETFL) | O_NONBLOCK);
  int status = 0;
  if (!EXCHANGE(request.body, to_child, from_child, served.output, deadline) ||
      !WAIT_FOR(pid, status, deadline)) {
    kill(pid, SIGKILL);
    WAIT_FOR(pid, status, 0);
    CLOSE(to_child);
    CLOSE(from_child);
    served.exit_status = EXIT_TIMED_OUT;
    served.problem = "the program ran longer than --max-time; it was killed";
    return served;
  }
  served.served = true;
  if (WIFSIGNALED(status)) {
    served.signal = WTERMSIG(status);
    served.exit_status = 128 + served.signal;
  } else {
    served.exit_status = WEXITSTATUS(status);
  }
  return served;
}

}  // namespace cgibind::request_tool
