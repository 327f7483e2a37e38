/*
 * Builds FastCGI records as byte strings and parses them back, and runs a worker process together
 * with the sockets that talk to it. A test opens a listener, starts a worker that gets the
 * listening socket as descriptor 0, connects a Peer and sends it built records; what the peer
 * receives is cut into records and reduced to a stream's content or a short text for comparison.
 * The listener must exist before the worker starts, and the worker's output files are read only
 * after it has ended. Socket and process failures are mostly reported as test failures, while the
 * code carries on with an invalid descriptor or pid.
 */
#include "fastcgi_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "process_support.h"

namespace cgibind::process_testing {

// Version 1, then type, id and length, the last two as two bytes with the high one first, no
// padding and a reserved byte. A content of 300 bytes has the length bytes 1 and 44. Content must
// not pass 65535 bytes, the most two bytes can hold, so callers with more split it.
std::string RECORD(uint8_t type, uint16_t id, const std::string &content) {
  const size_t n = content.size();
  std::string r = {1,
                   static_cast<char>(type),
                   static_cast<char>(id >> 8),
                   static_cast<char>(id & 0xFF),
                   static_cast<char>(n >> 8),
                   static_cast<char>(n & 0xFF),
                   0,
                   0};
  return r + content;
}

// The body is always 8 bytes: two of role, one of flags whose lowest bit is the keep flag, five
// reserved. Role 1 with keep gives 0 1 1 0 0 0 0 0.
std::string BEGIN_RECORD(uint16_t id, bool keep, uint16_t role) {
  const std::string body = {static_cast<char>(role >> 8),
                            static_cast<char>(role & 0xFF),
                            static_cast<char>(keep ? 1 : 0),
                            0,
                            0,
                            0,
                            0,
                            0};
  return RECORD(FCGI_BEGIN_REQUEST, id, body);
}

namespace {
// The top bit of the first byte marks the long form, so 127 is the single byte 7F, while 300
// becomes 80 00 01 2C. Lengths must stay below 2^31, since that bit is taken.
std::string LENGTH_BYTES(size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  return {static_cast<char>(0x80 | (n >> 24)), static_cast<char>(n >> 16),
          static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
}
}  // namespace

std::string NAME_VALUE(const std::string &name, const std::string &value) {
  return LENGTH_BYTES(name.size()) + LENGTH_BYTES(value.size()) + name + value;
}

std::string REQUEST_RECORDS(uint16_t id, bool keep,
                            const std::vector<std::string> &env,
                            const std::string &body) {
  std::string params;
  for (const std::string &e : env) {
    // Only the first '=' separates, so "QUERY_STRING=name=Ann" has the value "name=Ann".
    const size_t eq = e.find('=');
    params += NAME_VALUE(e.substr(0, eq), e.substr(eq + 1));
  }
  std::string r = BEGIN_RECORD(id, keep);
  // The pieces are cut by size alone, so a pair may run across two records: 200,000 bytes of
  // parameters make three full records and a fourth with the rest. Empty parameters skip the loop,
  // which matters because an empty record is what ends the stream.
  for (size_t at = 0; at < params.size(); at += 65535)
    r += RECORD(FCGI_PARAMS, id, params.substr(at, 65535));
  r += RECORD(FCGI_PARAMS, id, "");
  for (size_t at = 0; at < body.size(); at += 65535)
    r += RECORD(FCGI_STDIN, id, body.substr(at, 65535));
  return r + RECORD(FCGI_STDIN, id, "");
}

// Walks the bytes header by header, skipping padding. The version byte is not looked at. Types and
// ids are passed on unchecked, so that a test can see whatever was sent.
std::vector<Record> RECORDS(const std::string &bytes) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < bytes.size()) {
    const auto b = [&](size_t i) {
      // Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
      // signed, which would spoil the shifts below.
      return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i]));
    };
    if (bytes.size() - at < 8) {
      records.push_back({0, 0, bytes.substr(at)});
      break;
    }
    const size_t length = b(4) << 8 | b(5);
    const size_t padding = b(6);
    // A header announcing 10 bytes with only 4 behind it ends here: the header and those 4 bytes
    // together become the content of the type 0 record.
    if (bytes.size() - at < 8 + length + padding) {
      records.push_back({0, 0, bytes.substr(at)});
      break;
    }
    records.push_back({static_cast<uint8_t>(b(1)),
                       static_cast<uint16_t>(b(2) << 8 | b(3)),
                       bytes.substr(at + 8, length)});
    at += 8 + length + padding;
  }
  return records;
}

// Ids are not compared, so streams of different requests would be joined in the order they came.
std::string STREAM(const std::vector<Record> &records, uint8_t type) {
  std::string s;
  for (const Record &r : records)
    if (r.type == type) s += r.content;
  return s;
}

std::string SHAPE(const std::vector<Record> &records) {
  // Indexed by record type; entry 0 is the type RECORDS gives a cut record. Types from 12 up are
  // printed as numbers.
  static const char *const NAMES[] = {
      "CUT",    "BEGIN",  "ABORT", "END",    "PARAMS",        "STDIN",
      "STDOUT", "STDERR", "DATA",  "VALUES", "VALUES_RESULT", "UNKNOWN"};
  std::string s;
  for (const Record &r : records) {
    s += r.type < 12 ? NAMES[r.type] : std::to_string(r.type);
    s += " " + std::to_string(r.id);
    // Byte 4 of the end record's body is the protocol status; the four before it, the application
    // status, are not shown. An end record of another size gets only its name and id, which no
    // well-formed one can match.
    if (r.type == FCGI_END_REQUEST && r.content.size() == 8)
      s += " " + std::to_string(static_cast<unsigned char>(r.content[4]));
    else if (r.type != FCGI_END_REQUEST)
      s += " " + std::to_string(r.content.size());
    s += "\n";
  }
  return s;
}

Listener LISTEN_UNIX(const std::string &path) {
  Listener l;
  l.path = path;
  // A socket file left at this path would make bind fail with "address in use".
  unlink(path.c_str());
  l.fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (l.fd < 0 || bind(l.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(l.fd, 64) != 0)
    ADD_FAILURE() << "cannot listen on " << path << ": " << strerror(errno);
  return l;
}

// The port in the zeroed address stays 0, so bind lets the system pick a free one, and getsockname
// then reads it back into the same storage for peers to connect to.
Listener LISTEN_TCP(const std::string &address, bool *ok) {
  Listener l;
  l.address = address;
  sockaddr_storage a{};
  socklen_t length = 0;
  const bool v6 = address.find(':') != std::string::npos;
  if (v6) {
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(a);
    in6.sin6_family = AF_INET6;
    *ok = inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1;
    length = sizeof in6;
  } else {
    auto &in = reinterpret_cast<sockaddr_in &>(a);
    in.sin_family = AF_INET;
    *ok = inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1;
    length = sizeof in;
  }
  l.fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  const int yes = 1, no = 0;
  setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // With this off, a socket on "::" takes IPv4 peers as well, which arrive as mapped addresses
  // such as ::ffff:127.0.0.1.
  if (v6) setsockopt(l.fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  *ok = *ok && l.fd >= 0 &&
        bind(l.fd, reinterpret_cast<sockaddr *>(&a), length) == 0 &&
        listen(l.fd, 64) == 0 &&
        getsockname(l.fd, reinterpret_cast<sockaddr *>(&a), &length) == 0;
  if (*ok)
    l.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(a).sin6_port
                      : reinterpret_cast<sockaddr_in &>(a).sin_port);
  return l;
}

Worker START_WORKER(const Listener &l, const std::vector<std::string> &steps,
                    const std::vector<std::string> &env,
                    const std::string &directory) {
  // Numbers the workers of this test process, so a second one in the same directory does not
  // overwrite the first one's files.
  static int serial = 0;
  Worker w;
  const std::string stem = directory + "/worker-" + std::to_string(++serial);
  w.out_path = stem + ".out";
  w.err_path = stem + ".err";
  std::vector<std::string> argv = {DRIVER()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  std::vector<std::string> envs = env;
  // The worker's environment is replaced, not inherited, so sanitizer settings have to be copied
  // over by hand.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *value = getenv(name))
      envs.push_back(std::string(name) + "=" + value);
  // These pointers refer into the strings of argv and envs, so both vectors must be complete by
  // now: growing them later could move the strings. Building the arrays before the fork also
  // leaves the child nothing to allocate.
  std::vector<char *> a, e;
  for (std::string &s : argv) a.push_back(&s[0]);
  a.push_back(nullptr);
  for (std::string &s : envs) e.push_back(&s[0]);
  e.push_back(nullptr);
  const int out = open(w.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(w.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  w.pid = fork();
  if (w.pid == 0) {
    dup2(l.fd, 0);
    dup2(out, 1);
    dup2(err, 2);
    // An ignored signal stays ignored across execve, so the default is restored in case the test
    // process ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    execve(a[0], a.data(), e.data());
    // Reached only when execve fails. Leaving by _exit keeps the child from running the test
    // process's exit handlers or flushing its copied buffers; STOP_WORKER then reports 127.
    _exit(127);
  }
  close(out);
  close(err);
  if (w.pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
  return w;
}

namespace {
std::string CONTENTS(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

// Polls every 100 ms instead of blocking, so the time limit can be kept. With 60 seconds, SIGKILL
// goes out at round 600; the loop then goes on, because the killed process must still be
// collected.
WorkerEnd STOP_WORKER(Worker &w, unsigned seconds) {
  WorkerEnd end{-1, "", ""};
  if (w.pid <= 0) return end;
  kill(w.pid, SIGTERM);
  int status = 0;
  for (unsigned tenth = 0;; ++tenth) {
    const pid_t done = waitpid(w.pid, &status, WNOHANG);
    if (done == w.pid) break;
    if (done < 0 && errno != EINTR) break;
    if (tenth == seconds * 10) {
      ADD_FAILURE() << "the worker did not end after SIGTERM";
      kill(w.pid, SIGKILL);
    }
    const timespec pause{0, 100 * 1000000};
    nanosleep(&pause, nullptr);
  }
  // Marks the worker as collected: a second call returns at once and cannot signal a process that
  // has since been given the same pid.
  w.pid = -1;
  // An exit code is passed on as it is; a death by SIGKILL, signal 9, gives 137.
  end.status = WIFEXITED(status)     ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                     : -1;
  end.out = CONTENTS(w.out_path);
  end.err = CONTENTS(w.err_path);
  return end;
}

// Fills one storage with the address of whichever kind the listener has, a path taking precedence,
// and then connects. After a failure fd_ is -1, so CONNECTED is false and the receiving methods
// return nothing.
Peer::Peer(const Listener &l, const std::string &from) {
  sockaddr_storage a{};
  socklen_t length = 0;
  if (!l.path.empty()) {
    auto &un = reinterpret_cast<sockaddr_un &>(a);
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, l.path.c_str(), sizeof un.sun_path - 1);
    length = sizeof un;
  } else if (l.address.find(':') != std::string::npos) {
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(a);
    in6.sin6_family = AF_INET6;
    // "::" is an address to listen on, not one to connect to, so the loopback address stands in
    // for it.
    inet_pton(AF_INET6, l.address == "::" ? "::1" : l.address.c_str(),
              &in6.sin6_addr);
    in6.sin6_port = htons(static_cast<uint16_t>(l.port));
    length = sizeof in6;
  } else {
    auto &in = reinterpret_cast<sockaddr_in &>(a);
    in.sin_family = AF_INET;
    inet_pton(AF_INET, l.address.c_str(), &in.sin_addr);
    in.sin_port = htons(static_cast<uint16_t>(l.port));
    length = sizeof in;
  }
  // Close-on-exec keeps a worker started while this peer lives from inheriting the connection,
  // which would hold it open after the peer closes it.
  fd_ = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && !from.empty()) {  // a TCP peer from another address
    // Only IPv4 sources are handled. The source port stays 0, so the system picks it.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0)
      ADD_FAILURE() << "cannot bind to " << from << ": " << strerror(errno);
  }
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&a), length) != 0) {
    ADD_FAILURE() << "cannot connect: " << strerror(errno);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
}

Peer::~Peer() {
  if (fd_ >= 0) close(fd_);
}

// One send may take only part of the bytes, so it repeats from where the last stopped.
// MSG_NOSIGNAL turns a connection closed by the worker into a false result instead of a SIGPIPE
// that would end the tests.
bool Peer::SEND(const std::string &bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n =
        send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// The limit applies to each wait, so a worker that keeps sending can hold this longer than ms in
// all. A read error, such as a reset, counts as closed just like a regular end, and later calls
// then return at once.
std::string Peer::RECEIVE(int ms) {
  std::string got;
  while (!closed_ && fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      break;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string Peer::RECEIVE_UNTIL_END(uint16_t id, int ms) {
  std::string got;
  for (;;) {
    // Everything received is parsed again after each read, since a record may arrive in pieces; a
    // cut one has type 0 and cannot be taken for the end. Bytes read along with the end record are
    // returned too.
    for (const Record &r : RECORDS(got))
      if (r.type == FCGI_END_REQUEST && r.id == id) return got;
    if (closed_ || fd_ < 0) return got;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return got;
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return got;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
}

// Needs a request that lets the worker close, so one without the keep flag: a connection still
// open after ms of silence is reported as a failure.
std::string CONVERSATION(const Listener &l, const std::string &bytes, int ms) {
  Peer p(l);
  if (!p.SEND(bytes)) ADD_FAILURE() << "the worker did not take the bytes";
  const std::string got = p.RECEIVE(ms);
  if (!p.CLOSED()) ADD_FAILURE() << "the worker kept the connection open";
  return got;
}

}  // namespace cgibind::process_testing
