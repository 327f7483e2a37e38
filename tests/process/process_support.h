// What the process tests share: running a program (cgi_driver, or valgrind
// on it) as a child process with a clean environment, given standard input
// and a chosen standard output, a directory of its own for each test, and
// showing and comparing the bytes it wrote in failure messages.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../text.h"

namespace cgibind::process_testing {

// A directory of its own for each test, readable by everyone (a case may
// run the driver as nobody), removed at its end whatever a case left in it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/cgibind-process-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr) << strerror(errno);
    dir_ = name;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0) << strerror(errno);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string PATH(const std::string &relative) const {
    return dir_ + "/" + relative;
  }
  void WRITE_FILE(const std::string &relative, const std::string &bytes) {
    std::filesystem::create_directories(
        std::filesystem::path(PATH(relative)).parent_path());
    std::ofstream f(PATH(relative), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << "cannot write " << PATH(relative);
  }
  std::string READ_FILE(const std::string &relative) const {
    std::ifstream f(PATH(relative), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// The driver: CGI_DRIVER names another one when set (the memory-check run
// gives one that runs itself under valgrind), else the one built here.
std::string DRIVER();
bool DRIVER_REPLACED();

// The child's standard output. CAPTURED is a pipe drained while it runs;
// the others are for output that cannot be written.
enum class Stdout {
  CAPTURED,
  CLOSED,       // descriptor 1 not open at all
  BROKEN_PIPE,  // a pipe whose read end nobody holds
  FULL,         // /dev/full
};

struct Invocation {
  std::string program;            // the file executed; empty: argv[0]
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // NAME=VALUE; nothing else is set
  std::string input;              // standard input, then end of file
  std::string stdin_file;         // when set: standard input is this file
  bool stdin_closed = false;      // descriptor 0 not open at all
  bool nonblocking = false;       // standard input and output pipes are
                                  // non-blocking (O_NONBLOCK)
  unsigned pause_ms = 0;  // this long before the input is fed and the output
                          // drained: a non-blocking child finds them not ready
  unsigned alarm_s = 0;   // SIGALRM ends the child after this long: a hang
                          // fails the case instead of the whole test run
  Stdout out = Stdout::CAPTURED;
  std::string cwd;              // working directory, or the current one
  bool ignore_sigpipe = false;  // else SIGPIPE has its default action
  rlim_t address_space = 0;     // RLIMIT_AS when not 0
  bool unprivileged = false;    // run as nobody when started as root
};

struct Outcome {
  std::string out;  // empty unless standard output is CAPTURED
  std::string err;
  int status;  // exit code, or 128 + the signal that ended it
};

// Runs R to its end, feeding its standard input and draining its standard
// output and error through pipes. The sanitizer settings of this process
// (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) are added to R's environment:
// they are not part of the request.
Outcome RUN(const Invocation &r);

// The driver with STEPS as its arguments (see cgi_driver.c).
Invocation DRIVER_RUN(const std::vector<std::string> &steps,
                      const std::vector<std::string> &env = {},
                      const std::string &input = "");

// C escapes for all but printable ASCII; the driver's dump uses the same.
std::string ESC(const std::string &bytes);

// Got and want, whole when short, else around the first difference.
std::string DIFFERENCE(const std::string &what, const std::string &got,
                       const std::string &want);

// R as a failure message shows it.
std::string DESCRIBE(const Invocation &r);

// Runs R and checks its exit status and both outputs byte for byte.
void VERIFY_OUTCOME(const Invocation &r, const std::string &want_out,
                    const std::string &want_err, int want_status = 0);

// --- Building cases (the driver's steps: see cgi_driver.c) ---------------

inline const std::string HEADER = "Content-type: text/html\n\n";

// The driver's report of an entry's return code.
std::string RC(const std::string &entry, int value);
inline const std::string RC_ACCEPT = RC("CBL_ACCEPT_EXTERNAL", 0);
inline const std::string RC_DISPLAY = RC("CBL_DISPLAY_EXTERNAL", 0);
inline const std::string RC_WRITE = RC("CBL_WRITE_BROWSER", 0);

// The driver's dump of one field: its counter, then each occurrence.
std::string DUMP(const std::string &name, uint32_t length, uint32_t counter,
                 const std::vector<std::string> &occurrences);

// An accept run by the driver: nothing on standard output, WANT_ERR (the
// dump and the return codes) on standard error.
struct AcceptCase {
  std::string label;
  std::vector<std::string> env;
  std::string input;
  std::vector<std::string> steps;
  std::string want_err;
};

void RUN_ACCEPT_CASES(const std::vector<AcceptCase> &cases);

}  // namespace cgibind::process_testing
