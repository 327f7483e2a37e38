// A FastCGI worker as a separate process, and a peer of it speaking raw
// records, for the process tests of the library's responder: the worker is
// the driver (cgi_driver, or under valgrind the memcheck driver) with a
// listening socket as its standard input, as FastCGI servers start their
// programs. The records are built and read here by code of the tests' own,
// not by the library's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cgibind::process_testing {

// --- Records ---------------------------------------------------------------

enum : uint8_t {
  FCGI_BEGIN_REQUEST = 1,
  FCGI_ABORT_REQUEST = 2,
  FCGI_END_REQUEST = 3,
  FCGI_PARAMS = 4,
  FCGI_STDIN = 5,
  FCGI_STDOUT = 6,
  FCGI_STDERR = 7,
  FCGI_GET_VALUES = 9,
  FCGI_GET_VALUES_RESULT = 10,
  FCGI_UNKNOWN_TYPE = 11,
};

std::string RECORD(uint8_t type, uint16_t id, const std::string &content);
std::string BEGIN_RECORD(uint16_t id, bool keep, uint16_t role = 1);
// A name-value pair, each length in 1 byte below 128, else in 4.
std::string NAME_VALUE(const std::string &name, const std::string &value);
// A request: begin, NAME=VALUE parameters, body, each stream ended.
std::string REQUEST_RECORDS(uint16_t id, bool keep,
                            const std::vector<std::string> &env,
                            const std::string &body = "");

struct Record {
  uint8_t type;
  uint16_t id;
  std::string content;
};

// The records of BYTES; a cut last record is one of type 0 holding the
// rest.
std::vector<Record> RECORDS(const std::string &bytes);
// The contents of every record of TYPE, joined.
std::string STREAM(const std::vector<Record> &records, uint8_t type);
// "STDOUT 1 12", "END 1 0" (the protocol status): one line a record, for
// comparing a conversation's shape.
std::string SHAPE(const std::vector<Record> &records);

// --- The worker and its peer -------------------------------------------------

// Where the worker listens: a Unix socket PATH, or a TCP port on ADDRESS
// ("127.0.0.1", "::1", "::" for both families) chosen by the system.
struct Listener {
  int fd = -1;
  std::string path;     // the Unix socket's, or empty
  std::string address;  // the TCP address, or empty
  int port = 0;
};
Listener LISTEN_UNIX(const std::string &path);
// False in *OK when the address cannot be had (no IPv6 here).
Listener LISTEN_TCP(const std::string &address, bool *ok);

struct Worker {
  pid_t pid = -1;
  std::string out_path;  // its own standard output and error, in files
  std::string err_path;
};

// The driver with STEPS and ENV (nothing else set but the sanitizers'), on
// the listener, its own output and error into files beside DIRECTORY's.
// The listener stays open here as well, so that peers may connect before
// the worker accepts.
Worker START_WORKER(const Listener &l, const std::vector<std::string> &steps,
                    const std::vector<std::string> &env,
                    const std::string &directory);

// SIGTERM, then the worker's end (within SECONDS, else SIGKILL): its exit
// status (128 + the signal that ended it), its own standard output and
// error.
struct WorkerEnd {
  int status;
  std::string out;
  std::string err;
};
WorkerEnd STOP_WORKER(Worker &w, unsigned seconds = 60);

class Peer {
 public:
  explicit Peer(const Listener &l, const std::string &from = "");
  ~Peer();
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  bool CONNECTED() const { return fd_ >= 0; }
  bool SEND(const std::string &bytes);
  // What comes until the worker closes the connection or MS milliseconds
  // pass without a byte; CLOSED says which.
  std::string RECEIVE(int ms);
  // What comes until BYTES holds the end record of ID (or the connection
  // closes, or MS pass without a byte).
  std::string RECEIVE_UNTIL_END(uint16_t id, int ms);
  bool CLOSED() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// One connection: BYTES sent, then everything until the worker closes it.
std::string CONVERSATION(const Listener &l, const std::string &bytes,
                         int ms = 60000);

}  // namespace cgibind::process_testing
