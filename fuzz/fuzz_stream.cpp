// Fuzz target: the POSIX host's own reading, over real descriptors: the
// request body through CBL_OPEN_FILE, CBL_READ_FILE and CBL_CLOSE_FILE on
// ":CI:" from a pipe that a second thread fills in pieces (blocking or
// non-blocking, so that a read finds the pipe empty and must wait), and the
// template through EXTFH from a file of the same bytes.
//
// Input: two bytes of settings, then the data.
//   byte 0 bit 0x01   standard input is non-blocking
//   byte 0 >> 1       the feeding thread writes pieces of this many bytes
//                     plus 1 (at least a 64th of the data), and yields
//                     between them
//   byte 1            the read asks for the data's length and this many
//                     bytes more (a body shorter than announced), or with
//                     bit 0x80 that many fewer
//
// Checked: the read gives the data's first bytes, as many as asked or as the
// data holds, with status 0 when all that was asked arrived and 10 (end of
// input) when the data ran out; the count says how many came; what was not
// asked for stays in the pipe. The template's records, one at a time from
// its views, are those a line-sequential read gives (reference.h), then end
// of file.
//
// Linked with the POSIX host alone, not the test host: the checks of this
// file report by themselves.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../tests/escaped.h"
#include "../tests/template_file.h"
#include "bytes.h"
#include "host/host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

[[noreturn]] void STREAM_FAIL(const std::string &what, const std::string &got,
                              const std::string &want) {
  std::fprintf(stderr, "fuzz_stream: %s\n  got:  \"%s\"\n  want: \"%s\"\n",
               what.c_str(), ESCAPED_BYTES(got.substr(0, 400)).c_str(),
               ESCAPED_BYTES(want.substr(0, 400)).c_str());
  std::abort();
}

void STREAM_CHECK(const std::string &what, const std::string &got,
                  const std::string &want) {
  if (got != want) STREAM_FAIL(what, got, want);
}

// The harness's own reads and writes, again for as long as a signal cuts
// them short: the fuzzing engine's timer interrupts them.
ssize_t READ_SOME(int fd, char *buffer, size_t n) {
  ssize_t got;
  do got = read(fd, buffer, n);
  while (got < 0 && errno == EINTR);
  return got;
}

ssize_t WRITE_SOME(int fd, const char *data, size_t n) {
  ssize_t put;
  do put = write(fd, data, n);
  while (put < 0 && errno == EINTR);
  return put;
}

// Standard input replaced by the read end of a pipe for one run; the
// original descriptor 0 comes back at the end.
class PipeAsStandardInput {
 public:
  explicit PipeAsStandardInput(bool nonblocking) {
    saved_ = dup(0);
    if (saved_ < 0 || pipe2(ends_, O_CLOEXEC) != 0) std::abort();
    if (dup2(ends_[0], 0) != 0) std::abort();
    if (nonblocking) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  }
  ~PipeAsStandardInput() {
    dup2(saved_, 0);
    close(saved_);
    close(ends_[0]);
    if (ends_[1] >= 0) close(ends_[1]);
  }
  int WRITE_END() const { return ends_[1]; }
  void CLOSE_WRITE_END() {
    close(ends_[1]);
    ends_[1] = -1;
  }
  // What is still in the pipe (the feeder is done and its end closed).
  std::string REST() {
    fcntl(ends_[0], F_SETFL, fcntl(ends_[0], F_GETFL) & ~O_NONBLOCK);
    std::string rest;
    char buffer[4096];
    ssize_t got;
    while ((got = READ_SOME(ends_[0], buffer, sizeof buffer)) > 0)
      rest.append(buffer, static_cast<size_t>(got));
    return rest;
  }

 private:
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

// Writes DATA in pieces of PIECE bytes, yielding between them, then closes
// the write end; a write the reader does not drain blocks until it does.
void FEED(PipeAsStandardInput &in, const std::string &data, size_t piece) {
  for (size_t at = 0; at < data.size();) {
    const size_t n = data.size() - at < piece ? data.size() - at : piece;
    const ssize_t put = WRITE_SOME(in.WRITE_END(), data.data() + at, n);
    if (put < 0) std::abort();
    at += static_cast<size_t>(put);
    sched_yield();
  }
  in.CLOSE_WRITE_END();
}

void CHECK_STANDARD_INPUT(const std::string &data, bool nonblocking,
                          size_t piece, size_t want) {
  PipeAsStandardInput in(nonblocking);
  // The pipe holds 64 KiB: what is not asked for waits there, read after
  // the close.
  std::thread feeder(FEED, std::ref(in), std::cref(data), piece);
  std::string name(FILE_NAME_SIZE, ' ');
  name.replace(0, 4, ":CI:");
  const uint8_t access = 1, deny = 3, device = 2, flags = 0;
  uint32_t handle = 0;
  const int32_t opened =
      CBL_OPEN_FILE(name.data(), &access, &deny, &device, &handle);
  std::vector<char> buffer(want > 0 ? want : 1);
  uint8_t offset[8] = {};
  uint8_t count[4];
  STORE_BE32(count, static_cast<uint32_t>(want));
  const int32_t status =
      CBL_READ_FILE(&handle, offset, count, &flags, buffer.data());
  const int32_t closed = CBL_CLOSE_FILE(&handle);
  // Draining the pipe to its end also lets a feeder that a full pipe holds
  // finish.
  const std::string rest = in.REST();
  feeder.join();

  const size_t arrived = want < data.size() ? want : data.size();
  STREAM_CHECK("open status", std::to_string(opened), "0");
  STREAM_CHECK("read status", std::to_string(status),
               arrived == want ? "0" : "10");
  STREAM_CHECK("close status", std::to_string(closed), "0");
  STREAM_CHECK("count", std::to_string(LOAD_BE32(count)),
               std::to_string(arrived));
  STREAM_CHECK("bytes read", std::string(buffer.data(), arrived),
               data.substr(0, arrived));
  STREAM_CHECK("left in the pipe", rest, data.substr(arrived));
}

// The template: a file of DATA opened by name, read record by record.
void CHECK_TEMPLATE(const std::string &data) {
  const int fd = memfd_create("fuzz_stream", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t at = 0; at < data.size();) {
    const ssize_t put = WRITE_SOME(fd, data.data() + at, data.size() - at);
    if (put <= 0) std::abort();
    at += static_cast<size_t>(put);
  }
  std::string name(FILE_NAME_SIZE, ' ');
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  name.replace(0, path.size(), path);
  std::vector<char> record(RECORD_SIZE);
  TemplateFile file = TEMPLATE_FILE_OVER(name.data(), record.data());
  auto status = [&file] { return std::string(file.FILE_STATUS, 2); };

  EXTFH(EXTFH_OPEN_INPUT, &file);
  STREAM_CHECK("template open", status(), "00");
  const std::vector<std::string> want = RECORDS(data);
  uint32_t taken = 0;
  for (size_t n = 0; n <= want.size(); ++n) {
    TemplateView view{};
    EXTFH_VIEW(&file, taken, &view);
    if (n == want.size()) {
      STREAM_CHECK("template end", status(), "10");
      break;
    }
    STREAM_CHECK("template read " + std::to_string(n), status(), "00");
    STREAM_CHECK("record " + std::to_string(n), FIRST_RECORD(view, &taken),
                 want[n]);
  }
  EXTFH(EXTFH_CLOSE, &file);
  STREAM_CHECK("template close", status(), "00");
  close(fd);
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind::fuzz;
  if (size < 2) return 0;
  const bool nonblocking = (data[0] & 0x01) != 0;
  const std::string body(reinterpret_cast<const char *>(data) + 2, size - 2);
  const size_t piece = std::max<size_t>((data[0] >> 1) + 1u, body.size() / 64);
  const size_t change = data[1] & 0x7F;
  const size_t want = (data[1] & 0x80) != 0
                          ? (change < body.size() ? body.size() - change : 0)
                          : body.size() + change;
  CHECK_STANDARD_INPUT(body, nonblocking, piece, want);
  CHECK_TEMPLATE(body);
  return 0;
}
