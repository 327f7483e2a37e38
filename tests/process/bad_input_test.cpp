// Hostile requests against libcgibind.so, each run as its own process
// through cgi_driver: bodies ending in "%", every byte value, hostile
// CONTENT_LENGTH texts, allocations the system refuses, cookie headers
// past 4096 bytes, template files that are unreadable, binary or have very
// long lines, standard output closed, full or a broken pipe, and the
// instruction counts of requests of growing size. docs/bad-input.md lists
// which test backs which input.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace cgibind::process_testing {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// valgrind, for the counts of instructions and the check for leaks.
std::string VALGRIND() {
  for (const char *dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/valgrind";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Building cases (the driver's steps: see cgi_driver.c).

std::vector<std::string> POST(size_t length) {
  return {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(length)};
}

// ---------------------------------------------------------------------------
// Request bodies.

// A "%" in the last two bytes of a body that is exactly CONTENT_LENGTH
// long: the request buffer ends there (a sanitizer or memory-check run
// reports any read past it), and missing digits count 0.
TEST(BadInputBody, PercentInTheLastTwoBytes) {
  const std::vector<std::string> steps = {"table:q=3", "accept", "dump"};
  auto exact = [](const std::string &body) { return POST(body.size()); };
  const std::string NUL(1, '\0');
  const std::string x14(14, 'x'), x15(15, 'x');
  RUN_ACCEPT_CASES({
      {"value \"%\"", exact("q=%"), "q=%", steps,
       RC_ACCEPT + DUMP("q", 3, 1, {NUL})},
      {"value \"%2\": the missing digit counts 0", exact("q=%2"), "q=%2", steps,
       RC_ACCEPT + DUMP("q", 3, 1, {"\x20"})},
      {"value \"%%\"", exact("q=%%"), "q=%%", steps,
       RC_ACCEPT + DUMP("q", 3, 1, {NUL})},
      {"value \"%\xff\"", exact("q=%\xff"), "q=%\xff", steps,
       RC_ACCEPT + DUMP("q", 3, 1, {NUL})},
      {"name \"%\" after a pair", exact("q=1&%"), "q=1&%", steps,
       RC_ACCEPT + DUMP("q", 3, 1, {"1"})},
      {"name \"%0\" alone", exact("%0"), "%0", steps,
       RC_ACCEPT + DUMP("q", 3, 0, {""})},
      // 18 bytes: where the build decodes 16 bytes at a time, the value is
      // one block whose last two bytes hold the escape.
      {"18 bytes ending in \"%4\"",
       exact("q=" + x14 + "%4"),
       "q=" + x14 + "%4",
       {"table:q=16", "accept", "dump"},
       RC_ACCEPT + DUMP("q", 16, 1, {x14 + "\x40"})},
      {"18 bytes ending in \"%\"",
       exact("q=" + x15 + "%"),
       "q=" + x15 + "%",
       {"table:q=16", "accept", "dump"},
       RC_ACCEPT + DUMP("q", 16, 1, {x15 + NUL})},
  });
}

// Bytes of memory the system can still give, from /proc/meminfo.
uint64_t MEMORY_AVAILABLE() {
  std::ifstream f("/proc/meminfo");
  std::string key, unit;
  uint64_t kib = 0;
  while (f >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return 0;
}

// A body of 4,294,967,295 bytes whose last or second-to-last byte is "%",
// from a sparse file: a 32-bit position that wrapped at its end parsed the
// form again from its start, forever. The request buffer takes the whole
// body (4 GiB of memory); the long first name costs some seconds.
class BadInput4GiBBody : public TempDirTest {};

TEST_F(BadInput4GiBBody, PercentInTheLastTwoBytesEndsTheWalk) {
  if (sizeof(void *) == 4) GTEST_SKIP() << "4 GiB do not fit in 32 bits";
  if (SANITIZED) GTEST_SKIP() << "the sanitizer needs more address space";
  if (DRIVER_REPLACED()) GTEST_SKIP() << "too slow under valgrind";
  if (MEMORY_AVAILABLE() < (uint64_t{6} << 30))
    GTEST_SKIP() << "needs 6 GiB of free memory";
  struct Case {
    std::string tail;
    std::string value;
  };
  // One case only: each costs seconds (the unit test has both positions).
  const std::vector<Case> cases = {{"&a=%4", "\x40"}};
  for (const Case &c : cases) {
    SCOPED_TRACE("body ending in " + c.tail);
    const std::string body = PATH("body");
    {
      std::ofstream f(body, std::ios::binary | std::ios::trunc);
      f.seekp(static_cast<std::streamoff>(UINT32_MAX - c.tail.size()));
      f.write(c.tail.data(), static_cast<std::streamsize>(c.tail.size()));
      ASSERT_TRUE(f.good());
    }
    ASSERT_EQ(fs::file_size(body), UINT32_MAX);
    Invocation r = DRIVER_RUN({"table:a=3", "accept", "dump"},
                              {"REQUEST_METHOD=POST",
                               "CONTENT_LENGTH=" + std::to_string(UINT32_MAX)});
    r.stdin_file = body;
    r.alarm_s = 300;
    VERIFY_OUTCOME(r, "", RC_ACCEPT + DUMP("a", 3, 1, {c.value}));
    fs::remove(body);
  }
}

// Every byte value but the four that the form text gives a meaning (& %
// + =) goes into a value unchanged, NUL and 0x80-0xFF included.
TEST(BadInputBody, EveryByteValueInAValue) {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '&' && b != '%' && b != '+' && b != '=')
      bytes += static_cast<char>(b);
  const std::string body = "v=" + bytes + "&w=1";
  RUN_ACCEPT_CASES({
      {"252 byte values",
       POST(body.size()),
       body,
       {"table:v=252,w=1", "accept", "dump"},
       RC_ACCEPT + DUMP("v", 252, 1, {bytes}) + DUMP("w", 1, 1, {"1"})},
  });
}

// CONTENT_LENGTH texts that a parser may misread. Only decimal digits up
// to the first space count; anything else means 4096 bytes; digits beyond
// 32 bits are refused, also when a wrap at 32 or 64 bits would give a small
// number; only the first 4096 characters are read.
TEST(BadInputContentLength, HostileNumbers) {
  const std::string body = "a=1&b=22&c=333&d=4";
  const std::string TABLE = "table:a=5,b=5,c=5,d=5";
  auto fields = [](const char *a, const char *b, const char *c, const char *d) {
    auto one = [](const char *name, const char *v) {
      return DUMP(name, 5, v != nullptr ? 1 : 0, {v != nullptr ? v : ""});
    };
    return one("a", a) + one("b", b) + one("c", c) + one("d", d);
  };
  const std::string all =
      RC_ACCEPT + fields("1", "22", "333", "4") + "stdin \"\"\n";
  const std::string refused = "alloc mem failed\n" + RC_ACCEPT +
                              fields(nullptr, nullptr, nullptr, nullptr) +
                              "stdin \"" + body + "\"\n";
  struct Case {
    std::string label;
    std::string content_length;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"spaces only", "   ", all},
      {"a tab before the digits", "\t12", all},
      {"hexadecimal", "0x10", all},
      {"full-width digits", "\xef\xbc\x91\xef\xbc\x92", all},
      {"2^32 + 12", "4294967308", refused},
      {"2^64 + 12", "18446744073709551628", refused},
      {"4096 characters: 4094 zeros and 12", std::string(4094, '0') + "12",
       RC_ACCEPT + fields("1", "22", "3", nullptr) + "stdin \"33&d=4\"\n"},
      {"4097 characters: the 2 is not read", std::string(4095, '0') + "12",
       RC_ACCEPT + fields("", nullptr, nullptr, nullptr) +
           "stdin \"=1&b=22&c=333&d=4\"\n"},
      {"5002 characters: zeros only are read", std::string(5000, '0') + "12",
       RC_ACCEPT + fields(nullptr, nullptr, nullptr, nullptr) + "stdin \"" +
           body + "\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    VERIFY_OUTCOME(DRIVER_RUN({TABLE, "accept", "dump", "readstdin"},
                              {"REQUEST_METHOD=POST",
                               "CONTENT_LENGTH=" + c.content_length},
                              body),
                   "", c.want_err);
  }
}

// The largest length that fits, refused by the system (the address space
// is limited to 1 GiB): both blocks fail, standard input stays unread, no
// field is filled, cookies neither (they need the value block), and the
// second accept tries the whole acquisition again.
TEST(BadInputContentLength, AllocationsTheSystemRefuses) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizer needs more address space";
  if (DRIVER_REPLACED()) GTEST_SKIP() << "valgrind needs more address space";
  Invocation r = DRIVER_RUN(
      {"table:a=3,c=3", "accept", "accept", "readstdin", "dump"},
      {"REQUEST_METHOD=POST", "CONTENT_LENGTH=4294967295", "HTTP_COOKIE=c=9"},
      "a=1");
  r.address_space = rlim_t{1} << 30;
  VERIFY_OUTCOME(
      r, "",
      REPEAT(
          "alloc mem failed\nalloc mem failed for option-value\n" + RC_ACCEPT,
          2) +
          "stdin \"a=1\"\n" + DUMP("a", 3, 0, {""}) + DUMP("c", 3, 0, {""}));
}

// A length beyond 32 bits makes every accept try the acquisition again;
// each retry allocates a new value block and drops the one before, which
// nothing frees. Run under memcheck, which fails on a block lost. Enable
// once a retry keeps the value block it already has.
TEST(BadInputContentLength, RefusedLengthLosesNoValueBlockOnRetry) {
  if (SANITIZED) GTEST_SKIP() << "valgrind cannot run a sanitized driver";
  if (sizeof(void *) == 4)
    GTEST_SKIP() << "32-bit memcheck needs the 32-bit C library's symbols";
  if (DRIVER_REPLACED()) GTEST_SKIP() << "run under memcheck here already";
  ASSERT_NE(VALGRIND(), "") << "valgrind is needed: apt-get install valgrind";
  Invocation r;
  r.argv = {VALGRIND(),
            "--quiet",
            "--leak-check=full",
            "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite",
            "--error-exitcode=99",
            CGI_DRIVER_PATH,
            "table:a=3",
            "accept",
            "accept",
            "accept"};
  r.env = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=99999999999"};
  r.input = "a=1";
  VERIFY_OUTCOME(r, "", REPEAT("alloc mem failed\n" + RC_ACCEPT, 3));
}

// ---------------------------------------------------------------------------
// Cookie headers past 4096 bytes: the rest is not seen; a pair that the
// cut ends in "%" or ";" reads nothing past the cut.

TEST(BadInputCookie, HeadersLongerThan4096Bytes) {
  const std::vector<std::string> steps = {"table:a=3,b=5000,c=3", "accept",
                                          "dump"};
  auto cookie = [](const std::string &header) {
    return std::vector<std::string>{"REQUEST_METHOD=GET",
                                    "HTTP_COOKIE=" + header};
  };
  const std::string b10000 = "a=1; b=" + std::string(9000, 'x') + "; c=3; " +
                             REPEAT("d=4; ", 197) + "e";
  const std::string xs(4089, 'x');
  EXPECT_EQ(b10000.size(), 10000u);
  RUN_ACCEPT_CASES({
      {"10,000 bytes: b cut at byte 4096, c and the rest not seen",
       cookie(b10000), "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + DUMP("b", 5000, 1, {xs}) +
           DUMP("c", 3, 0, {""})},
      {"4097 bytes, the cut right after ';'",
       cookie("a=1; b=" + std::string(4088, 'x') + ";c"), "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) +
           DUMP("b", 5000, 1, {std::string(4088, 'x')}) +
           DUMP("c", 3, 0, {""})},
      {"4098 bytes, the cut right after '%'",
       cookie("a=1; b=" + std::string(4088, 'x') + "%41"), "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) +
           DUMP("b", 5000, 1, {std::string(4088, 'x') + std::string(1, '\0')}) +
           DUMP("c", 3, 0, {""})},
      {"4097 bytes, the cut right after '%4'",
       cookie("a=1; b=" + std::string(4087, 'x') + "%41"), "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) +
           DUMP("b", 5000, 1, {std::string(4087, 'x') + "\x40"}) +
           DUMP("c", 3, 0, {""})},
      {"10,000 bytes of ';'", cookie(std::string(10000, ';')), "", steps,
       RC_ACCEPT + DUMP("a", 3, 0, {""}) + DUMP("b", 5000, 0, {""}) +
           DUMP("c", 3, 0, {""})},
      {"10,000 bytes of '%'", cookie("b=" + std::string(9998, '%')), "", steps,
       RC_ACCEPT + DUMP("a", 3, 0, {""}) +
           DUMP("b", 5000, 1, {std::string(1365, '\0')}) +
           DUMP("c", 3, 0, {""})},
  });
}

// ---------------------------------------------------------------------------
// Template files.

class BadInputTemplate : public TempDirTest {};

// Without read permission the open fails with status 3 7. Started as
// root, the driver runs as nobody, for whom the permission counts. The
// build tree may lie where nobody may enter (a private checkout), so the
// driver and the library run from copies in the test's directory, which
// anyone may enter.
TEST_F(BadInputTemplate, UnreadableAlsoWhenStartedAsRoot) {
  namespace fs = std::filesystem;
  const std::string driver = PATH(fs::path(DRIVER()).filename());
  fs::copy_file(DRIVER(), driver);
  fs::copy_file(CGI_LIBRARY_PATH, PATH(CGI_LIBRARY_SONAME));
  WRITE_FILE("secret.htm", "x\n");
  ASSERT_EQ(chmod(PATH("secret.htm").c_str(), 0), 0);
  Invocation r =
      DRIVER_RUN({"display:" + PATH("secret")}, {"LD_LIBRARY_PATH=" + dir_});
  r.argv[0] = driver;
  r.unprivileged = true;
  VERIFY_OUTCOME(
      r, HEADER + OPEN_ERROR_LINE("3     7", PATH("secret.htm")),
      TEMPLATE_FAILURE(true, PATH("secret.htm"), "Permission denied") +
          RC_DISPLAY);
}

// LINE as the file handler reads it: records of at most 4096 bytes, each
// ended by a line feed.
std::string IN_RECORDS(const std::string &line) {
  std::string lines;
  for (size_t at = 0; at < line.size(); at += 4096)
    lines += line.substr(at, 4096) + "\n";
  return lines;
}

// What a display writes for a template without markers: each line (at most
// 4096 bytes) without the CR before its LF and without trailing spaces,
// then a LF.
std::string PLAIN_OUTPUT(const std::string &file) {
  std::string out;
  size_t at = 0;
  while (at < file.size()) {
    size_t lf = file.find('\n', at);
    const bool has_lf = lf != std::string::npos;
    if (!has_lf) lf = file.size();
    std::string line = file.substr(at, lf - at);
    if (has_lf && !line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
    at = lf + 1;
  }
  return out;
}

// Only regular files are read as templates: a FIFO held the open forever,
// a device could feed the display without end, a directory has no lines.
// Anything else gets the open error line with status 30 and is not left
// open (the next display reads its page).
TEST_F(BadInputTemplate, OnlyRegularFilesAreTemplates) {
  ASSERT_EQ(mkfifo(PATH("fifo.htm").c_str(), 0644), 0) << strerror(errno);
  ASSERT_EQ(symlink("/dev/null", PATH("null.htm").c_str()), 0);
  fs::create_directories(PATH("dir.htm"));
  WRITE_FILE("page.htm", "page\n");
  for (const char *name : {"fifo", "null", "dir"}) {
    SCOPED_TRACE(name);
    Invocation r = DRIVER_RUN(
        {"display:" + PATH(name), "display:" + PATH("page"), "cancel"});
    r.alarm_s = 30;
    VERIFY_OUTCOME(
        r,
        HEADER + OPEN_ERROR_LINE("3     0", PATH(std::string(name) + ".htm")) +
            "page\n",
        TEMPLATE_FAILURE(true, PATH(std::string(name) + ".htm"),
                         "not a regular file") +
            RC_DISPLAY + RC_DISPLAY + RC("cgibind_cancel", 0));
  }
}

// Binary templates: every byte value, NULs and lone CRs included, in lines
// of every length up to 4096. Single "%" signs are text; no "%%" occurs.
TEST_F(BadInputTemplate, BinaryBytes) {
  std::string file;
  uint32_t random = 2024;
  while (file.size() < 300000) {
    random = random * 1103515245u + 12345u;
    const size_t length = (random >> 8) % 4090;
    std::string line;
    for (size_t i = 0; i < length; ++i) {
      random = random * 1103515245u + 12345u;
      char b = static_cast<char>(random >> 24);
      if (b == '\n' || (b == '%' && !line.empty() && line.back() == '%'))
        b = 'n';
      line += b;
    }
    if (random % 4 == 0) line += "   ";
    if (random % 3 == 0) line += '\r';
    file += line + "\n";
  }
  // Then every byte value in one line, a line of NULs, and no final LF.
  std::string every;
  for (int b = 0; b < 256; ++b)
    if (b != '\n' && b != '%') every += static_cast<char>(b);
  file += every + "\n" + std::string(100, '\0') + "\n" + every;
  WRITE_FILE("bin.htm", file);
  VERIFY_OUTCOME(DRIVER_RUN({"display:" + PATH("bin")}),
                 HEADER + PLAIN_OUTPUT(file), RC_DISPLAY);
}

// A line longer than 4096 bytes comes out as lines of 4096, each trimmed;
// a marker that byte 4096 cuts is not one marker: its two pieces are read
// as parts of two lines.
TEST_F(BadInputTemplate, LongLines) {
  // 1 MiB of a pattern whose spaces fall at the ends of some pieces.
  std::string mib;
  for (size_t i = 0; mib.size() < (1u << 20); ++i) {
    std::string piece(4096, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) piece.replace(4090, 6, "      ");
    mib += piece;
  }
  struct Case {
    std::string label;
    std::string file;
    std::string want;
  };
  const std::string x4094(4094, 'x');
  const std::vector<Case> cases = {
      {"1 MiB in one line, then a marker line", mib + "\n[%%!s v%%]\n",
       PLAIN_OUTPUT(IN_RECORDS(mib)) + "[Ann]\n"},
      {"1 MiB + 1 without a line feed", mib + "z",
       PLAIN_OUTPUT(IN_RECORDS(mib)) + "z\n"},
      {"4096 bytes then CRLF: no empty line",
       std::string(4096, 'x') + "\r\nb\n", std::string(4096, 'x') + "\nb\n"},
      {"4096 bytes then a lone CR: the CR starts the next line",
       std::string(4096, 'x') + "\rb\n", std::string(4096, 'x') + "\n\rb\n"},
      {"a marker that ends at byte 4096",
       std::string(4091, 'x') + "%%v%%tail\n",
       std::string(4091, 'x') + "Ann\ntail\n"},
      {"a marker cut after its name: the name ends the first line",
       std::string(4093, 'x') + "%%v%%tail\n",
       std::string(4093, 'x') + "Ann\n\n"},
      {"a marker cut after its opening: an empty name", x4094 + "%%v%%tail\n",
       x4094 + "\nv\n"},
      {"a marker cut inside its opening",
       std::string(4095, 'x') + "%%v%%tail\n",
       std::string(4095, 'x') + "%\n%v\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    WRITE_FILE("long.htm", c.file);
    VERIFY_OUTCOME(
        DRIVER_RUN({"table:v=3/0", "set:v:0:Ann", "display:" + PATH("long")}),
        HEADER + c.want, RC_DISPLAY);
  }
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: closed, a pipe nobody reads, a
// full device. The library does not detect or report it: with SIGPIPE's
// default action the process ends by that signal at the first write (as
// any CGI program does); otherwise every call returns as usual.

class BadInputStdout : public TempDirTest {};

TEST_F(BadInputStdout, ClosedBrokenOrFull) {
  WRITE_FILE("page.htm",
             "Hello %%!s name%%\n" + std::string(10000, 'p') + "\n");
  const std::vector<std::string> steps = {"table:name=5/0",
                                          "set:name:0:Ann",
                                          "printf:Set-Cookie: s=1\n",
                                          "write:0:abc",
                                          "display:" + PATH("page"),
                                          "write:2:<>",
                                          "reset",
                                          "accept",
                                          "dump"};
  const std::string calls = RC_WRITE + RC_DISPLAY + RC_WRITE + RC_ACCEPT +
                            DUMP("name", 5, 1, {"Bob"});
  struct Case {
    std::string label;
    Stdout out;
    bool ignore_sigpipe;
    std::string want_err;
    int want_status;
  };
  const std::vector<Case> cases = {
      {"closed", Stdout::CLOSED, false, calls, 0},
      {"full", Stdout::FULL, false, calls, 0},
      {"broken pipe, SIGPIPE ignored", Stdout::BROKEN_PIPE, true, calls, 0},
      // Ended by the signal at its first write: the program's own header
      // line, flushed before the library writes.
      {"broken pipe, SIGPIPE default", Stdout::BROKEN_PIPE, false, "",
       128 + SIGPIPE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    if (DRIVER_REPLACED() && c.want_status != 0)
      continue;  // valgrind reports the signal
    Invocation r =
        DRIVER_RUN(steps, {"REQUEST_METHOD=GET", "QUERY_STRING=name=Bob"});
    r.out = c.out;
    r.ignore_sigpipe = c.ignore_sigpipe;
    VERIFY_OUTCOME(r, "", c.want_err, c.want_status);
  }
}

// Non-blocking standard input and output: a pipe that has no data yet, or
// no room, is waited for (EAGAIN is neither the end of the body nor a
// failed write), and calls that a signal interrupts (EINTR) are repeated.
// The parent feeds and drains nothing for a while after the start.
TEST_F(BadInputStdout, NonBlockingStandardStreams) {
  const std::string body = "a=" + std::string(70000, 'x') + "&b=2";
  const std::string big(200025, 'w');
  WRITE_FILE("big", big);
  struct Case {
    std::string label;
    std::vector<std::string> steps;
    std::string input;
    std::string want_out;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"a body that arrives later",
       {"table:a=70000,b=1", "accept", "dump"},
       body,
       "",
       RC_ACCEPT + DUMP("a", 70000, 1, {std::string(70000, 'x')}) +
           DUMP("b", 1, 1, {"2"})},
      {"a write larger than the pipe",
       {"writefile:0:" + PATH("big")},
       "",
       HEADER + big,
       RC_WRITE},
  };
  for (const bool interrupted : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.label + (interrupted ? ", interrupted" : ""));
      std::vector<std::string> steps = c.steps;
      if (interrupted) {
        steps.insert(steps.begin(), "interrupt:997");
        // Stopped before the driver's dump: stdio does not repeat a write
        // that a signal interrupts.
        if (steps.back() == "dump")
          steps.insert(steps.end() - 1, "interrupt:0");
      }
      Invocation r = DRIVER_RUN(steps, POST(c.input.size()), c.input);
      r.nonblocking = true;
      r.pause_ms = 300;
      r.alarm_s = 60;
      VERIFY_OUTCOME(r, c.want_out, c.want_err);
    }
  }
}

// With descriptor 1 closed, the template is opened on it: the library's
// writes then go to a descriptor open for reading only, fail, and leave
// the file as it was.
TEST_F(BadInputStdout, ClosedStdoutLeavesATemplateOnItUnchanged) {
  const std::string page = REPEAT("line %%!s name%% of a long page\n", 8000);
  WRITE_FILE("page.htm", page);
  Invocation r =
      DRIVER_RUN({"table:name=5/0", "set:name:0:Ann", "display:" + PATH("page"),
                  "display:" + PATH("page")});
  r.out = Stdout::CLOSED;
  VERIFY_OUTCOME(r, "", RC_DISPLAY + RC_DISPLAY);
  EXPECT_TRUE(READ_FILE("page.htm") == page) << "the template changed";
}

// ---------------------------------------------------------------------------
// The cost of an accept, as valgrind's count of the instructions executed
// inside CBL_ACCEPT_EXTERNAL, for requests of scale 1, 2 and 4 in one
// dimension. With cost a + b*k the step from 2 to 4 is twice the step from
// 1 to 2; a term in k*k (per-pair work that grows with the body, the
// header or the table) makes it four times.

struct Request {
  std::vector<std::string> env;
  std::string input;
  std::vector<std::string> steps;
  std::string counted = "CBL_ACCEPT_EXTERNAL";  // the entry whose cost counts
};

struct CostFamily {
  std::string name;
  std::function<Request(size_t k)> request;
};

// Shown by its name in test names and messages.
void PrintTo(const CostFamily &family, std::ostream *os) {
  *os << family.name;
}

std::string FIELD_LIST(const std::string &prefix, size_t n,
                       const std::string &entry) {
  std::string t = "table:";
  for (size_t i = 0; i < n; ++i)
    t += (i ? "," : "") + prefix + std::to_string(i) + "=" + entry;
  return t;
}

Request BODY(const std::string &body, const std::string &table,
             const std::string &cookie = "") {
  Request r{POST(body.size()), body, {table, "accept"}};
  if (!cookie.empty()) r.env.push_back("HTTP_COOKIE=" + cookie);
  return r;
}

// 2^STAGES names of 4 bytes a stage that a 32-bit FNV-1a hash maps to one
// value: at each stage two blocks (found by a search) that take its state
// to the same value, either of them in each name. A hash the request can
// foresee lets a body of such names pile every name into one chain of a
// table.
std::vector<std::string> COLLIDING_NAMES(uint32_t stages) {
  static const char *const BLOCKS[][2] = {
      {"S3cC", "wBAD"}, {"s0gC", "WAAD"}, {"v0gC", "RAAD"}};
  std::vector<std::string> names;
  for (uint64_t i = 0; i < uint64_t{1} << stages; ++i) {
    std::string name;
    for (uint32_t stage = 0; stage < stages; ++stage)
      name += BLOCKS[stage < 2 ? stage : 2][i >> stage & 1];
    names.push_back(name);
  }
  const auto fnv = [](const std::string &name) {
    uint32_t h = 2166136261u;
    for (const char c : name)
      h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  };
  for (const std::string &name : names)
    EXPECT_EQ(fnv(name), fnv(names[0])) << name;
  return names;
}

const std::vector<CostFamily> &COST_FAMILIES() {
  static const std::vector<CostFamily> families = {
      {"FormPairs",  // k x 5000 pairs into 20 repeating fields
       [](size_t k) {
         std::string body;
         for (size_t i = 0; i < 5000 * k; ++i)
           body += "f" + std::to_string(i % 20) + "=" + std::to_string(i) + "&";
         return BODY(body, FIELD_LIST("f", 20, "8*10"));
       }},
      {"EmptyPairs",  // k x 20,000 "&", each an empty name
       [](size_t k) {
         return BODY(std::string(20000 * k, '&'), "table: =2*3,a=1");
       }},
      {"LongNames",  // k x 10 names of 20,000 bytes
       [](size_t k) {
         return BODY(REPEAT(std::string(20000, 'n') + "=1&", 10 * k),
                     "table:n=3,a=1");
       }},
      {"LongValues",  // k x 4 values of 64 KiB into a field of 10
       [](size_t k) {
         return BODY(REPEAT("v=" + std::string(65536, 'v') + "&", 4 * k),
                     "table:v=10*100");
       }},
      {"Escapes",  // k x 20,000 escapes
       [](size_t k) {
         return BODY("v=" + REPEAT("%41", 20000 * k), "table:v=10");
       }},
      {"CookiePairsWithALargeBody",  // k x 1000 one-byte cookie pairs, k x 64
                                     // KiB
       [](size_t k) {
         return BODY("v=" + std::string(65536 * k, 'v'), "table:v=10, =1*10",
                     std::string(1000 * k, '&'));
       }},
      {"CookiePairsNamingAField",  // k x 256 cookies c=1, a field of 1024
       [](size_t k) {
         return BODY("a=1", "table:c=5*1024,a=1", REPEAT("c=1 ", 256 * k));
       }},
      {"TableEntries",  // k x 200 entries, each named by a pair
       [](size_t k) {
         std::string body;
         for (size_t i = 0; i < 200 * k; ++i)
           body += "e" + std::to_string(i) + "=1&";
         return BODY(body, FIELD_LIST("e", 200 * k, "3"));
       }},
      {"UnknownNamesAgainstLargeTables",  // k x 2000 entries, k x 2000 pairs
                                          // naming none of them
       [](size_t k) {
         std::string body;
         for (size_t i = 0; i < 2000 * k; ++i)
           body += "u" + std::to_string(i) + "=1&";
         return BODY(body, FIELD_LIST("e", 2000 * k, "3"));
       }},
      // The value index of cgibind_value_length hashes names the request
      // chooses.
      {"NamesThatShareAHash",  // k x 4096 names, one hash under FNV-1a
       [](size_t k) {
         const std::vector<std::string> names =
             COLLIDING_NAMES(12 + (k == 1   ? 0
                                   : k == 2 ? 1
                                            : 2));
         std::string body;
         for (const std::string &name : names) body += name + "=1&";
         Request r{POST(body.size()), body, {"valuelengths:" + names[0]}};
         r.counted = "cgibind_value_length";
         return r;
       }},
      // What the request announces, not what it sends, sets the cost: the
      // missing bytes are read as spaces.
      {"AnnouncedLength",  // CONTENT_LENGTH k x 1 MiB, 3 bytes sent
       [](size_t k) {
         Request r = BODY("a=1", "table:a=3");
         r.env[1] = "CONTENT_LENGTH=" + std::to_string(k * 1048576);
         return r;
       }},
  };
  return families;
}

class BadInputCost : public TempDirTest,
                     public ::testing::WithParamInterface<CostFamily> {
 protected:
  // Instructions executed inside CBL_ACCEPT_EXTERNAL for REQUEST.
  uint64_t INSTRUCTIONS(const Request &request, size_t k) {
    const std::string counts = PATH("callgrind." + std::to_string(k));
    Invocation r;
    r.argv = {VALGRIND(),
              "--tool=callgrind",
              "--toggle-collect=" + request.counted,
              "--callgrind-out-file=" + counts,
              "--log-file=" + PATH("log"),
              CGI_DRIVER_PATH};
    r.argv.insert(r.argv.end(), request.steps.begin(), request.steps.end());
    r.env = request.env;
    r.input = request.input;
    const Outcome got = RUN(r);
    EXPECT_EQ(got.status, 0)
        << "stderr: \"" << ESC(got.err.substr(0, 400)) << "\"\n"
        << READ_FILE("log");
    std::istringstream lines(READ_FILE("callgrind." + std::to_string(k)));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("summary: ", 0) == 0) return std::stoull(line.substr(9));
    ADD_FAILURE() << "no summary in " << counts;
    return 0;
  }
};

TEST_P(BadInputCost, InstructionsGrowLinearly) {
  if (SANITIZED) GTEST_SKIP() << "valgrind cannot run a sanitized driver";
  if (DRIVER_REPLACED()) GTEST_SKIP() << "counted with the plain driver only";
  ASSERT_NE(VALGRIND(), "") << "valgrind is needed: apt-get install valgrind";
  const CostFamily &family = GetParam();
  const uint64_t i1 = INSTRUCTIONS(family.request(1), 1);
  const uint64_t i2 = INSTRUCTIONS(family.request(2), 2);
  // With a + b*k the first step, b, is at most i1: a square term shows
  // here already, and scale 4 would only take long.
  ASSERT_LE(static_cast<double>(i2 - i1), 1.25 * static_cast<double>(i1))
      << family.name << ": instructions at scale 1, 2: " << i1 << ", " << i2
      << "; the step from 1 to 2 is larger than the cost at 1";
  const uint64_t i4 = INSTRUCTIONS(family.request(4), 4);
  ASSERT_TRUE(i1 > 0 && i2 > i1 && i4 > i2)
      << "instructions at scale 1, 2, 4: " << i1 << ", " << i2 << ", " << i4;
  const double ratio =
      static_cast<double>(i4 - i2) / static_cast<double>(i2 - i1);
  RecordProperty("instructions", std::to_string(i1) + " " + std::to_string(i2) +
                                     " " + std::to_string(i4));
  EXPECT_TRUE(ratio > 1.75 && ratio < 2.25)
      << family.name << ": instructions at scale 1, 2, 4: " << i1 << ", " << i2
      << ", " << i4 << "; (i4 - i2) / (i2 - i1) = " << ratio
      << ", want 2 (linear), not 4";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BadInputCost, ::testing::ValuesIn(COST_FAMILIES()),
    [](const ::testing::TestParamInfo<CostFamily> &family) {
      return family.param.name;
    });

}  // namespace
}  // namespace cgibind::process_testing
