// The POSIX host's services that reach the process: character set, memory,
// environment, command line, standard input and output, standard error.
//
// Most checks run in a forked child, so that they can give it their own
// standard streams, environment or limits. The host keeps the character
// set it found at its first use: this process itself never asks for it, so
// that every child finds it afresh.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../escaped.h"
#include "../text.h"
#include "host/host.h"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a refused allocation would end the process; the
// allocation tests need malloc's own answer, a null pointer.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace cgibind {
namespace {

// Bytes as C-escaped text, for failure messages.
std::string ESCAPED(const std::string &s) {
  return "\"" + ESCAPED_BYTES(s) + "\"";
}

// Everything a file holds, read from its start.
std::string CONTENTS(int fd) {
  std::string out;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

struct Child {
  bool exited_normally;  // ended by _exit(0), not by a signal
  std::string report;    // what the body returned
  std::string out, err;  // what reached descriptors 1 and 2
};

// Runs BODY in a child process whose standard input is a pipe fed with
// INPUT and whose standard output and error go to files.
Child RUN_CHILD(const std::function<std::string()> &body,
                const std::string &input = "") {
  FILE *out = tmpfile(), *err = tmpfile(), *report = tmpfile();
  int in[2];
  if (out == nullptr || err == nullptr || report == nullptr || pipe(in) != 0) {
    ADD_FAILURE() << "cannot set up the child: " << strerror(errno);
    return {};
  }
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(in[1]);
    dup2(in[0], 0);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    close(in[0]);
    const std::string r = body();
    const int fd = fileno(report);
    for (size_t at = 0; at < r.size();) {
      const ssize_t n = write(fd, r.data() + at, r.size() - at);
      if (n <= 0) _exit(3);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(in[0]);
  Child child{};
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
  } else {
    // The child may stop reading early; its input is then just not taken.
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    for (size_t at = 0; at < input.size();) {
      const ssize_t n = write(in[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);
    int status = 0;
    waitpid(pid, &status, 0);
    child.exited_normally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    child.report = CONTENTS(fileno(report));
    child.out = CONTENTS(fileno(out));
    child.err = CONTENTS(fileno(err));
  }
  if (pid < 0) close(in[1]);
  fclose(out);
  fclose(err);
  fclose(report);
  return child;
}

// --- Character set: CBL_GET_OS_INFO and IS_DBCS_LEAD -------------------------

// The lead bytes of a character set as ranges, "81-9F,E0-FC", or "none".
std::string RANGES(const std::vector<bool> &lead) {
  std::string out;
  for (int c = 0; c < 256;) {
    if (!lead[static_cast<size_t>(c)]) {
      ++c;
      continue;
    }
    int last = c;
    while (last + 1 < 256 && lead[static_cast<size_t>(last + 1)]) ++last;
    char range[8];
    snprintf(range, sizeof range, "%02X-%02X", c, last);
    out += (out.empty() ? "" : ",") + std::string(range);
    c = last + 1;
  }
  return out.empty() ? "none" : out;
}

constexpr const char *SHIFT_JIS = "81-9F,E0-FC";
constexpr const char *WIDE = "81-FE";
constexpr const char *EUC = "A1-FE";
constexpr const char *SINGLE = "none";

struct LocaleCase {
  const char *lc_all, *lc_ctype, *lang;  // nullptr: unset
  const char *lead_bytes;
};

// LC_ALL, LC_CTYPE and LANG set to these values, or unset for nullptr.
void SET_LOCALE_VARIABLES(const char *lc_all, const char *lc_ctype,
                          const char *lang) {
  const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char *values[] = {lc_all, lc_ctype, lang};
  for (int i = 0; i < 3; ++i) {
    if (values[i] == nullptr)
      unsetenv(names[i]);
    else
      setenv(names[i], values[i], 1);
  }
}

// In the child: the locale variables as the case gives them, then what the
// host reports. "status=0 dbcs=1 caps=08 locale=C lead=81-9F,E0-FC".
std::string CHARACTER_SET_REPORT(const LocaleCase &c) {
  SET_LOCALE_VARIABLES(c.lc_all, c.lc_ctype, c.lang);
  uint8_t block[OS_INFO_SIZE] = {0, OS_INFO_SIZE};
  const int32_t status = CBL_GET_OS_INFO(block);
  std::vector<bool> lead(256);
  bool other_results = false;
  for (int ch = 0; ch < 256; ++ch) {
    const uint8_t character = static_cast<uint8_t>(ch);
    uint8_t result = DBCS_LEAD_FUNCTION;
    IS_DBCS_LEAD(&DBCS_LEAD_FUNCTION, &result, &character);
    lead[static_cast<size_t>(ch)] = result == DBCS_LEAD_RESULT;
    other_results |= result != DBCS_LEAD_RESULT && result != 0;
  }
  char head[96];
  snprintf(head, sizeof head, "status=%d dbcs=%d caps=%02X locale=%s ",
           static_cast<int>(status), block[7] & 1, block[17] & 0x08,
           setlocale(LC_CTYPE, nullptr));
  return head + std::string(other_results ? "odd results " : "") +
         "lead=" + RANGES(lead);
}

TEST(CharacterSet, LocaleDecidesTheLeadBytes) {
  const LocaleCase cases[] = {
      {nullptr, nullptr, nullptr, SINGLE},
      {"ja_JP.SJIS", nullptr, nullptr, SHIFT_JIS},
      {"ja_JP.Shift_JIS", nullptr, nullptr, SHIFT_JIS},
      {"x.shift-jis@euro", nullptr, nullptr, SHIFT_JIS},
      {"ja_JP.cp932", nullptr, nullptr, SHIFT_JIS},
      {"ja_JP.Windows-31J", nullptr, nullptr, SHIFT_JIS},
      {"ja_JP.ms932", nullptr, nullptr, SHIFT_JIS},
      {"ja_JP.S-J_I-S", nullptr, nullptr, SHIFT_JIS},
      {"zh_CN.GBK", nullptr, nullptr, WIDE},
      {"zh_CN.cp936", nullptr, nullptr, WIDE},
      {"zh_TW.Big5", nullptr, nullptr, WIDE},
      {"zh_TW.Big5-HKSCS", nullptr, nullptr, WIDE},
      {"zh_TW.CP950", nullptr, nullptr, WIDE},
      {"ko_KR.CP949", nullptr, nullptr, WIDE},
      {"ko_KR.uhc", nullptr, nullptr, WIDE},
      {"ko_KR.EUC-KR", nullptr, nullptr, EUC},
      {"zh_CN.euc-cn", nullptr, nullptr, EUC},
      {"zh_CN.GB2312", nullptr, nullptr, EUC},
      {"zh_CN.gb_2312@x", nullptr, nullptr, EUC},
      {"C", nullptr, nullptr, SINGLE},
      {"POSIX", nullptr, nullptr, SINGLE},
      {"en_US.UTF-8", nullptr, nullptr, SINGLE},
      {"ja_JP.EUC-JP", nullptr, nullptr, SINGLE},
      {"zh_CN.GB18030", nullptr, nullptr, SINGLE},
      {"GB18030", nullptr, nullptr, SINGLE},
      // The codeset is what follows the first '.', up to '@'.
      {"SJIS", nullptr, nullptr, SINGLE},
      {"ja_JP.SJIS.x", nullptr, nullptr, SINGLE},
      {"a.b.SJIS", nullptr, nullptr, SINGLE},
      {"ja_JP.SJISX", nullptr, nullptr, SINGLE},
      {"ja_JP.", nullptr, nullptr, SINGLE},
      {"ja_JP.@SJIS", nullptr, nullptr, SINGLE},
      {"x.SJISSJISSJISSJISSJISSJISSJISSJISSJIS", nullptr, nullptr, SINGLE},
      // The first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
      {"ja_JP.SJIS", "en_US.UTF-8", "en_US.UTF-8", SHIFT_JIS},
      {"C", "ja_JP.SJIS", "ja_JP.SJIS", SINGLE},
      {"", "zh_CN.GBK", "ja_JP.SJIS", WIDE},
      {nullptr, "zh_CN.GBK", "ja_JP.SJIS", WIDE},
      {nullptr, "en_US.UTF-8", "ja_JP.SJIS", SINGLE},
      {"", "", "ko_KR.EUC-KR", EUC},
      {nullptr, nullptr, "ko_KR.EUC-KR", EUC},
      {"", "", "", SINGLE},
  };
  for (const LocaleCase &c : cases) {
    const auto shown = [](const char *v) {
      return v == nullptr ? std::string("unset") : ESCAPED(v);
    };
    SCOPED_TRACE("LC_ALL " + shown(c.lc_all) + ", LC_CTYPE " +
                 shown(c.lc_ctype) + ", LANG " + shown(c.lang));
    const Child child = RUN_CHILD([&] { return CHARACTER_SET_REPORT(c); });
    ASSERT_TRUE(child.exited_normally);
    const bool dbcs = std::strcmp(c.lead_bytes, SINGLE) != 0;
    // The name decides, whether or not such a locale is installed; the
    // process's own locale is left as it was.
    EXPECT_EQ(child.report, std::string("status=0 dbcs=") + (dbcs ? "1" : "0") +
                                " caps=08 locale=C lead=" + c.lead_bytes);
    EXPECT_EQ(child.out + child.err, "");
  }
}

// UTF-8 is found as the double-byte sets are: the codeset of the first
// locale variable set and not empty, ignoring case, '-' and '_'.
TEST(CharacterSet, Utf8LocaleByItsCodeset) {
  const struct {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  } cases[] = {
      {"en_US.UTF-8", nullptr, nullptr, true},
      {"C.utf8", nullptr, nullptr, true},
      {"de_DE.Utf-8@euro", nullptr, nullptr, true},
      {nullptr, "en_US.UTF-8", nullptr, true},
      {"", "", "en_US.UTF-8", true},
      {"C", nullptr, "en_US.UTF-8", false},
      {"ja_JP.SJIS", nullptr, "en_US.UTF-8", false},
      {"en_US.UTF-16", nullptr, nullptr, false},
      {"UTF-8", nullptr, nullptr, false},
      {"en_US.ISO-8859-1", nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const auto &c : cases) {
    const auto shown = [](const char *v) {
      return v == nullptr ? std::string("unset") : ESCAPED(v);
    };
    SCOPED_TRACE("LC_ALL " + shown(c.lc_all) + ", LC_CTYPE " +
                 shown(c.lc_ctype) + ", LANG " + shown(c.lang));
    const Child child = RUN_CHILD([&] {
      SET_LOCALE_VARIABLES(c.lc_all, c.lc_ctype, c.lang);
      return std::string(HOST_UTF8_LOCALE() ? "utf8" : "other");
    });
    ASSERT_TRUE(child.exited_normally);
    EXPECT_EQ(child.report, c.utf8 ? "utf8" : "other");
  }
}

// The merge's 32-byte code is chosen where the compiler's own test of the
// processor finds AVX2 too (the host reads the processor's report itself).
TEST(Processor, WideVectorsWhereTheCompilerFindsAvx2) {
#if defined(CGIBIND_WIDE_MERGE)
  EXPECT_EQ(HOST_WIDE_VECTORS(), __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(HOST_WIDE_VECTORS());
#endif
}

// --- Memory ------------------------------------------------------------------

TEST(AllocMem, ZeroBytesGiveABlock) {
  void *address = nullptr;
  EXPECT_EQ(CBL_ALLOC_MEM(&address, 0, 0), 0);
  EXPECT_NE(address, nullptr);
  free(address);  // the host allocates with malloc
  address = nullptr;
  ASSERT_EQ(CBL_ALLOC_MEM(&address, 65536, 0), 0);
  ASSERT_NE(address, nullptr);
  std::memset(address, 'x', 65536);  // every byte is usable
  free(address);
}

// An allocation that the system refuses is a status; the address is kept.
// The child's address space is limited so that 4 GiB cannot be had.
TEST(AllocMem, RefusedAllocationLeavesTheAddress) {
  const Child child = RUN_CHILD([] {
    long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1)
      return std::string("no statm");
    fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) *
                             static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         (rlim_t{256} << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) return std::string("no limit");
    int sentinel = 0;
    void *address = &sentinel;
    const uint16_t status = CBL_ALLOC_MEM(&address, 0xFFFFFFFFu, 0);
    return std::string(status != 0 ? "refused" : "granted") +
           (address == &sentinel ? ", address kept" : ", address changed");
  });
  ASSERT_TRUE(child.exited_normally) << child.err;
  EXPECT_EQ(child.report, "refused, address kept");
}

// Without a limit the huge request may succeed on a 64-bit system; either
// way it must be an answer, not a crash.
TEST(AllocMem, HugeAllocationAnswers) {
  int sentinel = 0;
  void *address = &sentinel;
  const uint16_t status = CBL_ALLOC_MEM(&address, 0xFFFFFFFFu, 0);
  if (status == 0) {
    EXPECT_NE(address, &sentinel);
    EXPECT_NE(address, nullptr);
    free(address);
  } else {
    EXPECT_EQ(address, &sentinel);
  }
  if (sizeof(void *) == 4) {
    EXPECT_NE(status, 0) << "4 GiB cannot fit a 32-bit address space";
  }
}

// --- Environment -------------------------------------------------------------

TEST(Environment, Fetch) {
  struct Case {
    const char *what;
    const char *value;  // nullptr: unset
    uint32_t length;
    std::string want;
  };
  const Case cases[] = {
      {"unset leaves the target", nullptr, 5, "#####"},
      {"empty fills with spaces", "", 5, "     "},
      {"shorter is space-filled", "ab", 5, "ab   "},
      {"exact", "abcde", 5, "abcde"},
      {"longer is cut", "abcdefgh", 5, "abcde"},
      {"spaces are kept", " a b ", 7, " a b   "},
      {"bytes pass unchanged", "\x01\xFF=%", 5, "\x01\xFF=% "},
      {"no target", "abc", 0, ""},
  };
  const char *name = "CGIBIND_HOST_TEST_VARIABLE";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", value " +
                 (c.value != nullptr ? ESCAPED(c.value) : "unset") +
                 ", target " + std::to_string(c.length));
    if (c.value == nullptr)
      unsetenv(name);
    else
      setenv(name, c.value, 1);
    std::string target(c.length + 4, '#');  // the last 4 must stay
    HOST_GET_ENV(name, target.data(), c.length);
    EXPECT_EQ(target, c.want + "####");
  }
  unsetenv(name);
}

// --- Command line ------------------------------------------------------------

// The test binary started again with a command line of the test's choosing
// reports the arguments the host fetches for it, before any test runs.
const char *const ARGUMENT_PROBE = "CGIBIND_HOST_TEST_ARGUMENT_PROBE";
const char *const PROBED[] = {"0000", "0001", "0002", "0003", "0099", "x001"};

[[maybe_unused]] const bool PROBE_RAN = [] {
  if (getenv(ARGUMENT_PROBE) == nullptr) return false;
  std::string out;
  for (const char *number : PROBED) {
    std::string target(FILE_NAME_SIZE, '#');
    HOST_GET_ARGUMENT(number, target.data(), FILE_NAME_SIZE);
    out += target;
  }
  (void)!write(1, out.data(), out.size());
  _exit(0);
}();

TEST(Arguments, FetchedFromTheCommandLine) {
  struct Case {
    const char *what;
    std::vector<std::string> argv;
  };
  const std::string long_argument(5000, 'L');
  const std::vector<Case> cases = {
      {"plain", {"./prog", "first", "second", "third"}},
      {"argument 0 as given, not the file run", {"some dir/my prog"}},
      {"empty argument", {"prog", "", "after empty"}},
      {"argument longer than the target, and beyond a 4 KiB read",
       {"prog", long_argument, "after long", long_argument + "M"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Child child = RUN_CHILD([&] {
      std::vector<char *> argv;
      for (const std::string &a : c.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      setenv(ARGUMENT_PROBE, "1", 1);
      execv("/proc/self/exe", argv.data());
      return std::string("execv: ") + strerror(errno);
    });
    ASSERT_TRUE(child.exited_normally) << child.report;
    ASSERT_EQ(child.out.size(), FILE_NAME_SIZE * std::size(PROBED))
        << child.report;
    for (size_t i = 0; i < std::size(PROBED); ++i) {
      // An argument that the command line lacks leaves the target as it was.
      const size_t n = std::strtoul(PROBED[i], nullptr, 10);
      const bool fetched = PROBED[i][0] != 'x' && n < c.argv.size();
      const std::string want =
          fetched ? PADDED(c.argv[n].substr(0, FILE_NAME_SIZE), FILE_NAME_SIZE)
                  : std::string(FILE_NAME_SIZE, '#');
      EXPECT_EQ(child.out.substr(i * FILE_NAME_SIZE, FILE_NAME_SIZE), want)
          << "argument " << PROBED[i];
    }
  }
}

// The arguments of this very process, as it was started.
TEST(Arguments, OfThisProcess) {
  FILE *cmdline = fopen("/proc/self/cmdline", "rb");
  ASSERT_NE(cmdline, nullptr);
  std::vector<std::string> argv(1);
  for (int ch; (ch = fgetc(cmdline)) != EOF;) {
    if (ch == 0)
      argv.emplace_back();
    else
      argv.back() += static_cast<char>(ch);
  }
  fclose(cmdline);
  argv.pop_back();
  ASSERT_FALSE(argv.empty());
  for (size_t n = 0; n < 2; ++n) {
    const std::string number = "000" + std::to_string(n);
    SCOPED_TRACE("argument " + number);
    std::string target(FILE_NAME_SIZE, '#');
    HOST_GET_ARGUMENT(number.c_str(), target.data(), FILE_NAME_SIZE);
    EXPECT_EQ(target,
              n < argv.size()
                  ? PADDED(argv[n].substr(0, FILE_NAME_SIZE), FILE_NAME_SIZE)
                  : std::string(FILE_NAME_SIZE, '#'));
  }
}

// --- Byte streams ------------------------------------------------------------

const uint8_t ACCESS_READ = 1, DENY = 3, DEVICE = 2, NO_FLAGS = 0;

std::string STREAM_NAME(const std::string &name) {
  return PADDED(name, FILE_NAME_SIZE);
}

void BE32(uint32_t v, uint8_t *out) {
  for (int i = 3; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

void BE64(uint64_t v, uint8_t *out) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

// Reads COUNT bytes at OFFSET into a buffer of '#'; "status: bytes".
std::string READ_STREAM(uint32_t handle, uint64_t offset, uint32_t count) {
  uint8_t offset_be[8], count_be[4];
  BE64(offset, offset_be);
  BE32(count, count_be);
  std::string buffer(count, '#');
  const int32_t status =
      CBL_READ_FILE(&handle, offset_be, count_be, &NO_FLAGS, buffer.data());
  return std::to_string(status) + ": " + buffer;
}

// Standard input, read in two pieces, the second asking for more than is
// left; then the descriptor numbers after the close.
TEST(ByteStream, ConsoleInputIsStandardInput) {
  const Child child = RUN_CHILD(
      [] {
        const std::string name = STREAM_NAME(":CI:");
        uint32_t handle = 0;
        std::string r =
            "open " + std::to_string(CBL_OPEN_FILE(name.data(), &ACCESS_READ,
                                                   &DENY, &DEVICE, &handle));
        r += ", read " + READ_STREAM(handle, 0, 3);
        r += ", read " + READ_STREAM(handle, 0, 10);
        r += ", close " + std::to_string(CBL_CLOSE_FILE(&handle));
        r += ", fd 0 " +
             std::string(fcntl(0, F_GETFD) != -1 ? "open" : "closed");
        const int fd = open("/dev/null", O_RDONLY);
        r += ", new open " + std::string(fd == 0 ? "got 0" : "not 0");
        return r;
      },
      std::string("he\0lo", 5));
  ASSERT_TRUE(child.exited_normally);
  // Standard input reads on where it stands: the second read gets the rest.
  EXPECT_EQ(child.report,
            std::string("open 0, read 0: he") + '\0' +
                ", read 10: lo########, close 0, fd 0 open, new open not 0");
}

TEST(ByteStream, ConsoleInputMayBeEmpty) {
  const Child child = RUN_CHILD([] {
    const std::string name = STREAM_NAME(":CI:");
    uint32_t handle = 0;
    std::string r = std::to_string(
        CBL_OPEN_FILE(name.data(), &ACCESS_READ, &DENY, &DEVICE, &handle));
    r += ", " + READ_STREAM(handle, 0, 4);
    r += ", " + std::to_string(CBL_CLOSE_FILE(&handle));
    return r;
  });
  ASSERT_TRUE(child.exited_normally);
  EXPECT_EQ(child.report, "0, 10: ####, 0");
}

// A file opened by name is read at the big-endian offset, from wherever the
// reads before left it.
TEST(ByteStream, FileReadAtOffset) {
  char path[] = "/tmp/cgibind-stream-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string bytes(600, ' ');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + 3);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 600);
  close(fd);

  const std::string name = STREAM_NAME(path);
  uint32_t handle = 0;
  ASSERT_EQ(CBL_OPEN_FILE(name.data(), &ACCESS_READ, &DENY, &DEVICE, &handle),
            0);
  struct Case {
    uint64_t offset;
    uint32_t count;
    int status;
    std::string want;
  };
  const Case cases[] = {
      {5, 4, 0, bytes.substr(5, 4)},
      {0x102, 3, 0, bytes.substr(0x102, 3)},
      {0, 2, 0, bytes.substr(0, 2)},
      {300, 0x100, 0, bytes.substr(300, 0x100)},
      {595, 10, 10, bytes.substr(595) + "#####"},
      {600, 1, 10, "#"},
      {uint64_t{1} << 32, 1, 10, "#"},
      {4, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", count " +
                 std::to_string(c.count));
    EXPECT_EQ(READ_STREAM(handle, c.offset, c.count),
              std::to_string(c.status) + ": " + c.want);
  }
  EXPECT_EQ(CBL_CLOSE_FILE(&handle), 0);
  unlink(path);
}

TEST(ByteStream, OpenFailures) {
  char path[] = "/tmp/cgibind-stream-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string name;
    int want;
  };
  const Case cases[] = {
      {"/tmp/cgibind-no-such-dir/none", 35},
      {std::string(path) + "/inside", 35},  // ENOTDIR
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = STREAM_NAME(c.name);
    uint32_t handle = 77;
    EXPECT_EQ(CBL_OPEN_FILE(name.data(), &ACCESS_READ, &DENY, &DEVICE, &handle),
              c.want);
    // The handle a failed open leaves is refused by the read and the close.
    uint8_t offset[8] = {};
    uint8_t count[4] = {0, 0, 0, 4};
    uint8_t flags = 0;
    char buffer[4];
    EXPECT_EQ(CBL_READ_FILE(&handle, offset, count, &flags, buffer), 30);
    EXPECT_EQ(count[3], 0);
    EXPECT_EQ(CBL_CLOSE_FILE(&handle), 30);
  }
  unlink(path);
}

// The standard descriptors are never stream handles: a read or close of
// 0, 1 or 2 is refused and leaves them open.
TEST(ByteStream, StandardDescriptorsAreNotHandles) {
  for (uint32_t handle : {0u, 1u, 2u}) {
    SCOPED_TRACE(handle);
    uint8_t offset[8] = {};
    uint8_t count[4] = {0, 0, 0, 1};
    uint8_t flags = 0;
    char buffer[1];
    EXPECT_EQ(CBL_READ_FILE(&handle, offset, count, &flags, buffer), 30);
    EXPECT_EQ(CBL_CLOSE_FILE(&handle), 30);
    EXPECT_NE(fcntl(static_cast<int>(handle), F_GETFD), -1);
  }
}

// --- Console write and error messages ----------------------------------------

TEST(ConsoleWrite, InOrderWithStdio) {
  const Child child = RUN_CHILD([] {
    printf("X");
    HOST_CONSOLE_WRITE("Y", 1);
    HOST_DEREGISTER_CALL();  // the end of the entry call
    printf("Z");
    fflush(stdout);
    return std::string();
  });
  ASSERT_TRUE(child.exited_normally);
  EXPECT_EQ(child.out, "XYZ");
  EXPECT_EQ(child.err, "");
}

TEST(ConsoleWrite, BytesUnchanged) {
  std::string big(1 << 20, ' ');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 131 % 256);
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "Content-type: text/html\n\n"},
      {"NUL, CR and binary", std::string("a\0\r\n\xFF\x80 ", 7)},
      {"1 MiB", big},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Child child = RUN_CHILD([&] {
      HOST_CONSOLE_WRITE(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
      HOST_DEREGISTER_CALL();
      return std::string("returned");
    });
    ASSERT_TRUE(child.exited_normally);
    EXPECT_EQ(child.report, "returned");
    EXPECT_EQ(child.out.size(), c.bytes.size());
    EXPECT_TRUE(child.out == c.bytes)
        << "got " << ESCAPED(child.out.substr(0, 40)) << ", want "
        << ESCAPED(c.bytes.substr(0, 40));
  }
}

// Nobody reads standard output any more: with SIGPIPE ignored, as a web
// server's child may have it, the write fails quietly and the call returns.
TEST(ConsoleWrite, ClosedPipeReturns) {
  const Child child = RUN_CHILD([] {
    signal(SIGPIPE, SIG_IGN);
    int p[2];
    if (pipe(p) != 0) return std::string("no pipe");
    close(p[0]);
    dup2(p[1], 1);
    close(p[1]);
    printf("pending");
    HOST_CONSOLE_WRITE("lost", 4);
    HOST_CONSOLE_WRITE(std::string(100000, 'x').data(), 100000);
    HOST_DEREGISTER_CALL();
    return std::string("returned");
  });
  EXPECT_TRUE(child.exited_normally);
  EXPECT_EQ(child.report, "returned");
}

TEST(ErrorMessage, TextAndLineFeedOnStandardError) {
  const std::string long_text(1000, 'e');
  struct Case {
    std::string text;
  };
  const Case cases[] = {{"Memory allocation failed"},
                        {""},
                        {std::string("a\0b", 3)},
                        {long_text}};
  for (const Case &c : cases) {
    SCOPED_TRACE(ESCAPED(c.text.substr(0, 40)));
    const Child child = RUN_CHILD([&] {
      printf("own output ");  // still in the stdio buffer
      HOST_ERROR_MESSAGE(c.text.data(), static_cast<uint32_t>(c.text.size()));
      HOST_CONSOLE_WRITE("after", 5);
      HOST_DEREGISTER_CALL();
      return std::string("returned");
    });
    ASSERT_TRUE(child.exited_normally);
    EXPECT_EQ(child.report, "returned");
    EXPECT_EQ(child.err, c.text + "\n");
    EXPECT_EQ(child.out, "own output after");
  }
}

}  // namespace
}  // namespace cgibind
