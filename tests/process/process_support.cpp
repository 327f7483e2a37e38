/*
 * Runs a program as a child process with chosen standard streams, collects what it writes and how
 * it ends, and compares that with what a test expects. DRIVER_RUN makes an Invocation from the
 * driver's steps, RUN forks and executes it, and PUMP moves the bytes until both outputs end,
 * after which RUN waits for the child. VERIFY_OUTCOME and RUN_ACCEPT_CASES build on these, with
 * DESCRIBE and DIFFERENCE writing the failure messages. RUN ignores SIGPIPE in the whole test
 * process while it pumps and restores the earlier action afterwards.
 */
#include "process_support.h"

#include "../escaped.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cgibind::process_testing {

std::string DRIVER() {
  // The check comes first because getenv may return null, from which no std::string can be made.
  return DRIVER_REPLACED() ? getenv("CGI_DRIVER") : CGI_DRIVER_PATH;
}

bool DRIVER_REPLACED() {
  // A variable that is set but empty counts as not set.
  const char *path = getenv("CGI_DRIVER");
  return path != nullptr && *path != 0;
}

// ---------------------------------------------------------------------------
// Running a process.

namespace {

bool MAKE_PIPE(int fds[2]) {
  // Without close-on-exec the child would keep its own copy of the write end of its input pipe and
  // would never see end of file there.
  return pipe2(fds, O_CLOEXEC) == 0;
}

// Setting the descriptor to -1 makes a second call harmless, so cleanup code can pass every
// descriptor, opened or not.
void CLOSE(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writes what is left of INPUT to TO_CHILD and reads OUT and ERR into
// GOT, each as it becomes ready, until both reach end of file. A
// descriptor of -1 takes no part; each one is closed when done.
void PUMP(const std::string &input, int to_child, int out, int err,
          Outcome &got) {
  // The descriptors are copies of the caller's. They are closed here, so the caller must not use
  // or close its own afterwards.
  size_t written = 0;
  // With nothing to write, the child gets its end of file at once.
  if (to_child >= 0 && input.empty()) CLOSE(to_child);
  // A blocking write of a long input would wait until the child had read it all, while the child
  // might itself be waiting for its full output pipe to be drained. The flag affects only this end
  // of the pipe, not the child's.
  if (to_child >= 0)
    fcntl(to_child, F_SETFL, fcntl(to_child, F_GETFL) | O_NONBLOCK);
  int from_child[2] = {out, err};
  std::string *sink[2] = {&got.out, &got.err};
  // Only the outputs keep the loop going. Input still unwritten when both have ended is given up.
  while (from_child[0] >= 0 || from_child[1] >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    // FDS holds only the open descriptors, so positions shift as they close. WHICH maps each back:
    // -1 is the input, 0 and 1 index FROM_CHILD and SINK.
    int which[3];
    if (to_child >= 0) {
      fds[n] = {to_child, POLLOUT, 0};
      which[n++] = -1;
    }
    for (int i = 0; i < 2; ++i)
      if (from_child[i] >= 0) {
        fds[n] = {from_child[i], POLLIN, 0};
        which[n++] = i;
      }
    // Waits without a time limit; a child that hangs is ended only by its own alarm, when the
    // Invocation sets one.
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << strerror(errno);
      break;
    }
    for (nfds_t j = 0; j < n; ++j) {
      // Any event leads to the read or write, including a hang-up or error that was not asked for;
      // the call's result then tells what happened.
      if (fds[j].revents == 0) continue;
      if (which[j] < 0) {
        // A write may take only part: if 65536 of 100000 bytes go through, the next round goes on
        // at byte 65536.
        const ssize_t put =
            write(to_child, input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        // The child may stop reading early: a closed pipe ends the input.
        if ((put < 0 && errno != EAGAIN && errno != EINTR) ||
            written == input.size())
          CLOSE(to_child);
        continue;
      }
      char buffer[65536];
      // One read for each ready descriptor, so it does not block although these pipes are in
      // blocking mode.
      const ssize_t got_bytes = read(fds[j].fd, buffer, sizeof buffer);
      if (got_bytes > 0) {
        sink[which[j]]->append(buffer, static_cast<size_t>(got_bytes));
      } else if (got_bytes == 0 || (errno != EINTR && errno != EAGAIN)) {
        CLOSE(from_child[which[j]]);
      }
    }
  }
  // Closes what is left after a failed poll, or the input when the child ended early.
  CLOSE(to_child);
  CLOSE(from_child[0]);
  CLOSE(from_child[1]);
}

}  // namespace

// fork and exec with pipes, fed and drained with poll.
Outcome RUN(const Invocation &r) {
  if (r.argv.empty()) {
    ADD_FAILURE() << "no argv[0]";
    return {"", "", -1};
  }
  std::vector<std::string> env = r.env;
  // The child's environment is otherwise exactly R's.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *value = getenv(name))
      env.push_back(std::string(name) + "=" + value);
  // These arrays point into R.argv and ENV, so neither may change until execve has used them.
  std::vector<char *> argv, envp;
  for (const std::string &a : r.argv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  const std::string &program = r.program.empty() ? r.argv[0] : r.program;

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, full = -1;
  // With standard input closed, both ends of IN stay -1, and PUMP leaves the input out.
  bool ready = (r.stdin_closed || MAKE_PIPE(in)) && MAKE_PIPE(err);
  if (ready && !r.stdin_file.empty()) {
    // The file takes the place of the pipe. Its write end becomes -1, so R.input is not fed.
    CLOSE(in[1]);
    CLOSE(in[0]);
    in[0] = open(r.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    ready = in[0] >= 0;
  }
  if (ready && (r.out == Stdout::CAPTURED || r.out == Stdout::BROKEN_PIPE))
    ready = MAKE_PIPE(out);
  if (ready && r.out == Stdout::FULL) {
    full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ready = full >= 0;
  }
  // Nobody holds the read end: every write to the pipe fails.
  if (r.out == Stdout::BROKEN_PIPE) CLOSE(out[0]);
  // Set on the child's ends only; the copies made by dup2 share the flag.
  if (ready && r.nonblocking)
    for (int fd : {in[0], out[1]})
      if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // When the setup failed there is no fork, and errno still tells why for the message below.
  const pid_t pid = ready ? fork() : -1;
  if (pid < 0) {
    ADD_FAILURE() << (ready ? "fork: " : "cannot set up the standard streams: ")
                  << strerror(errno);
    for (int *fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &full})
      CLOSE(*fd);
    return {"", "", -1};
  }
  // The child leaves by _exit, so it does not flush buffers or run exit handlers inherited from
  // the test process. Codes 124 to 127 tell which step before or at execve failed.
  if (pid == 0) {
    // The pipes' own descriptors close on exec; the copies stay.
    if (r.stdin_closed)
      close(0);
    else
      dup2(in[0], 0);
    switch (r.out) {
      case Stdout::CAPTURED:
      case Stdout::BROKEN_PIPE:
        dup2(out[1], 1);
        break;
      case Stdout::CLOSED:
        close(1);
        break;
      case Stdout::FULL:
        dup2(full, 1);
        break;
    }
    dup2(err[1], 2);
    // Done before execve, so a relative program path is looked up from the new directory.
    if (!r.cwd.empty() && chdir(r.cwd.c_str()) != 0) _exit(126);
    if (r.alarm_s != 0) alarm(r.alarm_s);  // kept across exec
    // An ignored signal stays ignored across exec, so the default action has to be set explicitly
    // too.
    signal(SIGPIPE, r.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (r.address_space != 0) {
      const rlimit limit{r.address_space, r.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    // Groups and group id go first: after setuid the process no longer has the right to change
    // them.
    if (r.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
         setuid(65534) != 0))
      _exit(124);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up the child's ends. While it held the write ends of the outputs, PUMP
  // would never see end of file.
  CLOSE(in[0]);
  CLOSE(out[1]);
  CLOSE(err[1]);
  CLOSE(full);

  // A child that ends before reading all its input must not end this
  // process by SIGPIPE: the write fails with EPIPE instead.
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);
  Outcome got{"", "", -1};
  if (r.pause_ms != 0) {
    // Split because the nanoseconds must stay below one second: 1500 ms is 1 s and 500000000 ns.
    const timespec pause{static_cast<time_t>(r.pause_ms / 1000),
                         static_cast<long>(r.pause_ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
  }
  PUMP(r.input, in[1], out[0], err[0], got);
  sigaction(SIGPIPE, &saved, nullptr);

  int status = 0;
  // Waiting only after PUMP has drained the pipes keeps the child from blocking on a full one. An
  // interrupted wait is tried again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGALRM (14) gives 142.
  got.status = WIFEXITED(status)     ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                     : -1;
  return got;
}

Invocation DRIVER_RUN(const std::vector<std::string> &steps,
                      const std::vector<std::string> &env,
                      const std::string &input) {
  // PROGRAM stays empty, so RUN executes argv[0], the driver.
  Invocation r;
  r.argv.push_back(DRIVER());
  r.argv.insert(r.argv.end(), steps.begin(), steps.end());
  r.env = env;
  r.input = input;
  return r;
}

// ---------------------------------------------------------------------------
// Showing and comparing bytes.

std::string ESC(const std::string &bytes) {
  return ESCAPED_BYTES(bytes);
}

std::string DIFFERENCE(const std::string &what, const std::string &got,
                       const std::string &want) {
  std::string m = what + ": got " + std::to_string(got.size()) +
                  " bytes, want " + std::to_string(want.size()) + "\n";
  if (got.size() + want.size() <= 1200)
    return m + "  got:  \"" + ESC(got) + "\"\n  want: \"" + ESC(want) + "\"";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // Shows 40 bytes before the difference: one at byte 1000 gives bytes 960 to 1079. When one text
  // is the beginning of the other, AT is the shorter length, so both substr calls start within
  // their strings.
  const size_t from = at > 40 ? at - 40 : 0;
  return m + "  first difference at byte " + std::to_string(at) +
         "; from byte " + std::to_string(from) + ":\n  got:  \"" +
         ESC(got.substr(from, 120)) + "\"\n  want: \"" +
         ESC(want.substr(from, 120)) + "\"";
}

std::string DESCRIBE(const Invocation &r) {
  std::string d = "command:";
  // Arguments and variables are cut to 200 bytes and the input to 300, though its full size is
  // given.
  for (const std::string &a : r.argv) d += " \"" + ESC(a.substr(0, 200)) + "\"";
  if (!r.program.empty() && (r.argv.empty() || r.program != r.argv[0]))
    d += "\nprogram: " + r.program;
  d += "\nenvironment:";
  for (const std::string &e : r.env) d += " \"" + ESC(e.substr(0, 200)) + "\"";
  if (!r.cwd.empty()) d += "\ncwd: " + r.cwd;
  if (r.stdin_closed)
    d += "\nstdin: closed";
  else
    d += "\nstdin (" + std::to_string(r.input.size()) + " bytes): \"" +
         ESC(r.input.substr(0, 300)) + "\"";
  switch (r.out) {
    case Stdout::CAPTURED:
      break;
    case Stdout::CLOSED:
      d += "\nstdout: closed";
      break;
    case Stdout::BROKEN_PIPE:
      d += "\nstdout: a pipe nobody reads";
      break;
    case Stdout::FULL:
      d += "\nstdout: /dev/full";
      break;
  }
  if (r.ignore_sigpipe) d += "\nSIGPIPE ignored";
  if (r.address_space != 0)
    d += "\naddress space: " + std::to_string(r.address_space) + " bytes";
  if (r.unprivileged) d += "\nrun as nobody when started as root";
  return d;
}

void VERIFY_OUTCOME(const Invocation &r, const std::string &want_out,
                    const std::string &want_err, int want_status) {
  // Adds the description of the run to each failure below.
  SCOPED_TRACE(DESCRIBE(r));
  const Outcome got = RUN(r);
  EXPECT_EQ(got.status, want_status) << "stderr: \"" << ESC(got.err) << "\"";
  EXPECT_TRUE(got.out == want_out) << DIFFERENCE("stdout", got.out, want_out);
  EXPECT_TRUE(got.err == want_err) << DIFFERENCE("stderr", got.err, want_err);
}

std::string RC(const std::string &entry, int value) {
  return "rc " + entry + " " + std::to_string(value) + "\n";
}

std::string DUMP(const std::string &name, uint32_t length, uint32_t counter,
                 const std::vector<std::string> &occurrences) {
  std::string d = "counter " + name + "=" + std::to_string(counter) + "\n";
  // With no occurrences only the counter line is left.
  for (size_t k = 0; k < occurrences.size(); ++k)
    d += "field " + name + "[" + std::to_string(k) + "]=\"" +
         ESC(PADDED(occurrences[k], length)) + "\"\n";
  return d;
}

void RUN_ACCEPT_CASES(const std::vector<AcceptCase> &cases) {
  for (const AcceptCase &c : cases) {
    SCOPED_TRACE(c.label);
    // Leaves the expected status at its default of 0.
    VERIFY_OUTCOME(DRIVER_RUN(c.steps, c.env, c.input), "", c.want_err);
  }
}

}  // namespace cgibind::process_testing
