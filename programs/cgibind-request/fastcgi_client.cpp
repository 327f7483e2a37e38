// A FastCGI 1.0 client for one responder request at a time: the request's
// records written while the worker's records are read (a worker may write
// its response before it has read its body), on a connection that may be
// kept for the next request.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "request_tool.h"

namespace cgibind::request_tool {

namespace {

constexpr uint8_t FCGI_VERSION_1 = 1;
constexpr uint16_t FCGI_RESPONDER = 1;
constexpr uint8_t FCGI_KEEP_CONN = 1;
constexpr size_t HEADER_BYTES = 8;

// One record: the 8-byte header, CONTENT, padding to a multiple of 8.
void APPEND_RECORD(std::string &out, uint8_t type, const char *content,
                   size_t length) {
  const size_t padding = (8 - length % 8) % 8;
  const char header[HEADER_BYTES] = {static_cast<char>(FCGI_VERSION_1),
                                     static_cast<char>(type),
                                     static_cast<char>(FCGI_REQUEST_ID >> 8),
                                     static_cast<char>(FCGI_REQUEST_ID & 0xFF),
                                     static_cast<char>(length >> 8),
                                     static_cast<char>(length & 0xFF),
                                     static_cast<char>(padding),
                                     0};
  out.append(header, HEADER_BYTES);
  out.append(content, length);
  out.append(padding, '\0');
}

// A stream's bytes in records of at most FCGI_RECORD_MAX, then the empty
// record that ends the stream.
void APPEND_STREAM(std::string &out, uint8_t type, const std::string &bytes) {
  for (size_t at = 0; at < bytes.size(); at += FCGI_RECORD_MAX)
    APPEND_RECORD(out, type, bytes.data() + at,
                  std::min(FCGI_RECORD_MAX, bytes.size() - at));
  APPEND_RECORD(out, type, "", 0);
}

void APPEND_LENGTH(std::string &out, size_t n) {
  if (n < 128) {
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(((n >> 24) & 0x7F) | 0x80);
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }
}

uint32_t BIG_ENDIAN_32(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1]) << 16 |
         static_cast<uint32_t>(u[2]) << 8 | u[3];
}

// The STDERR bytes that have come, onto this process's standard error.
void PASS_ERROR_STREAM(FCGI_READER &reader) {
  size_t at = 0;
  while (at < reader.error_stream.size()) {
    ssize_t put = write(2, reader.error_stream.data() + at,
                        reader.error_stream.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    at += static_cast<size_t>(put);
  }
  reader.error_stream.clear();
}

const char *PROTOCOL_STATUS_TEXT(uint8_t status) {
  switch (status) {
    case 1:
      return "it cannot take several requests on one connection";
    case 2:
      return "it is overloaded";
    case 3:
      return "it does not take the responder role";
    default:
      return "an unknown protocol status";
  }
}

}  // namespace

std::string FCGI_PAIR(const std::string &name, const std::string &value) {
  std::string out;
  APPEND_LENGTH(out, name.size());
  APPEND_LENGTH(out, value.size());
  return out + name + value;
}

std::string FCGI_REQUEST_RECORDS(const std::vector<VARIABLE> &params,
                                 const std::string &body, bool keep_conn) {
  std::string out;
  const char begin[8] = {0,
                         static_cast<char>(FCGI_RESPONDER),
                         static_cast<char>(keep_conn ? FCGI_KEEP_CONN : 0),
                         0,
                         0,
                         0,
                         0,
                         0};
  APPEND_RECORD(out, FCGI_BEGIN_REQUEST, begin, sizeof begin);
  std::string pairs;
  for (const VARIABLE &v : params) pairs += FCGI_PAIR(v.first, v.second);
  APPEND_STREAM(out, FCGI_PARAMS, pairs);
  APPEND_STREAM(out, FCGI_STDIN, body);
  return out;
}

FCGI_READER::STATE FCGI_READER::FEED(const char *bytes, size_t length) {
  pending_.append(bytes, length);
  size_t at = 0;
  STATE state = MORE;
  while (state == MORE && pending_.size() - at >= HEADER_BYTES) {
    const unsigned char *h =
        reinterpret_cast<const unsigned char *>(pending_.data() + at);
    if (h[0] != FCGI_VERSION_1) {
      problem = "the worker sent a record of version " + std::to_string(h[0]) +
                " (not a FastCGI worker?)";
      return BROKEN;
    }
    const size_t content = static_cast<size_t>(h[4]) << 8 | h[5];
    const size_t total = HEADER_BYTES + content + h[6];
    if (pending_.size() - at < total) break;
    const char *c = pending_.data() + at + HEADER_BYTES;
    const uint16_t id = static_cast<uint16_t>(h[2] << 8 | h[3]);
    // Records of another request, and management records, are not ours.
    if (id == FCGI_REQUEST_ID) {
      switch (h[1]) {
        case FCGI_STDOUT:
          output.append(c, content);
          break;
        case FCGI_STDERR:
          error_stream.append(c, content);
          break;
        case FCGI_END_REQUEST:
          if (content < 8) {
            problem = "the worker sent a short END_REQUEST record";
            return BROKEN;
          }
          app_status = BIG_ENDIAN_32(c);
          protocol_status = static_cast<uint8_t>(c[4]);
          state = ENDED;
          break;
        default:
          break;
      }
    }
    at += total;
  }
  pending_.erase(0, at);
  if (state == ENDED) {
    rest = pending_;
    pending_.clear();
  }
  return state;
}

namespace {

int CONNECT_UNIX(const std::string &path, std::string &error_text) {
  sockaddr_un un;
  std::memset(&un, 0, sizeof un);
  un.sun_family = AF_UNIX;
  if (path.size() >= sizeof un.sun_path) {
    error_text = "the socket's path is too long: " + path;
    return -1;
  }
  std::memcpy(un.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
    error_text = "cannot connect to " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// HOST (a name, an address, an IPv6 address in brackets) and PORT: the
// first of its addresses that takes the connection.
int CONNECT_TCP(const std::string &address, std::string host,
                const std::string &port, std::string &error_text) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (e != 0) {
    error_text = "cannot find " + address + ": " + gai_strerror(e);
    return -1;
  }
  int fd = -1, last_errno = 0;
  for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      last_errno = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0)
    error_text =
        "cannot connect to " + address + ": " + std::strerror(last_errno);
  return fd;
}

}  // namespace

int FCGI_CONNECT(const std::string &address, std::string &error_text) {
  // HOST:PORT when it ends in ':' and digits and holds no '/'.
  size_t colon = address.rfind(':');
  bool tcp =
      address.find('/') == std::string::npos && colon != std::string::npos &&
      colon + 1 < address.size() &&
      address.find_first_not_of("0123456789", colon + 1) == std::string::npos;
  if (!tcp) return CONNECT_UNIX(address, error_text);
  return CONNECT_TCP(address, address.substr(0, colon),
                     address.substr(colon + 1), error_text);
}

namespace {

// Sends what is left of RECORDS, from WRITTEN on, as far as the socket
// takes it; false once there is no more to send: all of it, or a worker
// that takes no more (it may still have answered).
bool SEND_SOME(int fd, const std::string &records, size_t &written) {
  ssize_t put = send(fd, records.data() + written, records.size() - written,
                     MSG_NOSIGNAL);
  if (put > 0) written += static_cast<size_t>(put);
  return !((put < 0 && errno != EAGAIN && errno != EINTR) ||
           written == records.size());
}

// Reads what the worker has sent into READER, its error stream passed on;
// ENDED once END_REQUEST has come. False with PROBLEM when the connection
// ended or broke before.
bool READ_SOME(int fd, FCGI_READER &reader, bool &ended, std::string &problem) {
  char buffer[65536];
  ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // A worker that closes with bytes of ours unread resets the connection:
  // it closed it all the same.
  if (got == 0 || (got < 0 && errno == ECONNRESET)) {
    problem = "the worker closed the connection before the end of its response";
    return false;
  }
  if (got < 0) {
    problem =
        std::string("cannot read from the worker: ") + std::strerror(errno);
    return false;
  }
  FCGI_READER::STATE state = reader.FEED(buffer, static_cast<size_t>(got));
  PASS_ERROR_STREAM(reader);
  if (state == FCGI_READER::BROKEN) {
    problem = reader.problem;
    return false;
  }
  ended = state == FCGI_READER::ENDED;
  return true;
}

// What the END_REQUEST that came says.
void ENDED_REQUEST(const FCGI_READER &reader, SERVED &served) {
  if (reader.protocol_status != 0) {
    served.problem = "the worker refused the request: " +
                     std::string(PROTOCOL_STATUS_TEXT(reader.protocol_status)) +
                     " (protocol status " +
                     std::to_string(reader.protocol_status) + ")";
    return;
  }
  served.served = true;
  served.exit_status = static_cast<int>(reader.app_status & 0xFF);
}

}  // namespace

SERVED FCGI_SERVE(int fd, const REQUEST &request, bool keep_conn,
                  unsigned max_time_ms) {
  SERVED served;
  served.exit_status = EXIT_FAILED;
  const std::string records =
      FCGI_REQUEST_RECORDS(request.env, request.body, keep_conn);
  const uint64_t deadline = max_time_ms == 0 ? 0 : NOW_MS() + max_time_ms;
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  FCGI_READER reader;
  size_t written = 0;
  bool writing = true, ended = false, broken = false;
  // Until END_REQUEST has come and, on a kept connection, every record of
  // the request has gone (the worker takes the rest of a body it did not
  // read before its next request).
  while (!broken && (!ended || (keep_conn && writing))) {
    pollfd p = {
        fd, static_cast<short>((ended ? 0 : POLLIN) | (writing ? POLLOUT : 0)),
        0};
    int ready = poll(&p, 1, MS_LEFT(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      served.exit_status = EXIT_TIMED_OUT;
      served.problem = "no end of the response within --max-time";
      broken = true;
    }
    if (!broken && writing && (p.revents & (POLLOUT | POLLERR | POLLHUP)))
      writing = SEND_SOME(fd, records, written);
    if (!broken && !ended && (p.revents & (POLLIN | POLLERR | POLLHUP)))
      broken = !READ_SOME(fd, reader, ended, served.problem);
  }
  fcntl(fd, F_SETFL, flags);
  served.output = reader.output;
  if (!broken) ENDED_REQUEST(reader, served);
  return served;
}

}  // namespace cgibind::request_tool
