// The POSIX host's line-sequential file handler (EXTFH and its record
// views) on real files, and the record reader under it; records are read
// one at a time from the views.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../escaped.h"
#include "../template_file.h"
#include "host/host.h"
#include "host/line_reader.h"

namespace cgibind {
namespace {

// Bytes as C-escaped text, for failure messages; past LIMIT bytes only
// the length is shown.
std::string ESCAPED(const std::string &s, size_t limit = 200) {
  std::string out = "\"" + ESCAPED_BYTES(s.substr(0, limit)) + "\"";
  if (s.size() > limit) out += "...(" + std::to_string(s.size()) + " bytes)";
  return out;
}

// A file status as text: "00", "35", or "9/21" for '9' and an error number.
std::string STATUS_TEXT(const char status[2]) {
  if (status[0] == '9')
    return "9/" + std::to_string(static_cast<uint8_t>(status[1]));
  return std::string(status, 2);
}

// A file description set up as the library sets up its template's, on
// buffers of exactly the size the handler may use.
class HandlerFile {
 public:
  explicit HandlerFile(const std::string &path)
      : name_(FILE_NAME_SIZE, ' '), record_(RECORD_SIZE) {
    name_.replace(0, path.size(), path);
    file_ = TEMPLATE_FILE_OVER(name_.data(), record_.data());
  }
  ~HandlerFile() {
    if (file_.OPEN_STATE < OPEN_STATE_CLOSED) EXTFH(EXTFH_CLOSE, &file_);
  }

  // An open reads from the first record on; a refused one changes nothing.
  std::string Open() {
    const std::string status = Run(EXTFH_OPEN_INPUT);
    if (status == "00") taken_ = 0;
    return status;
  }
  std::string Close() { return Run(EXTFH_CLOSE); }
  // Reads the next record into *RECORD when the status is "00": the view
  // after the record read before, and the record it starts with.
  std::string Read(std::string *record) {
    file_.FILE_STATUS[0] = file_.FILE_STATUS[1] = '?';
    TemplateView view{};
    EXTFH_VIEW(&file_, taken_, &view);
    taken_ = 0;
    const std::string status = STATUS_TEXT(file_.FILE_STATUS);
    if (status == "00") {
      *record = FIRST_RECORD(view, &taken_);
      EXPECT_LE(record->size(), RECORD_SIZE);
    }
    return status;
  }
  bool IsOpen() const { return file_.OPEN_STATE < OPEN_STATE_CLOSED; }

 private:
  std::string Run(const uint8_t *code) {
    file_.FILE_STATUS[0] = file_.FILE_STATUS[1] = '?';
    EXTFH(code, &file_);
    return STATUS_TEXT(file_.FILE_STATUS);
  }

  std::string name_;
  std::vector<char> record_;
  TemplateFile file_{};
  uint32_t taken_ = 0;  // bytes of the last view that the last read took
};

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/cgibind-host-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    path_ = made != nullptr ? made : "/nonexistent";
    chmod(path_.c_str(), 0755);  // a child without privileges may look in
  }
  ~TempDir() {
    const std::string command =
        "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
      // Best effort: a leftover directory under /tmp is harmless.
    }
  }
  std::string Write(const std::string &name, const std::string &bytes) const {
    const std::string path = path_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path << ": " << strerror(errno);
    if (f != nullptr) {
      EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      fclose(f);
    }
    return path;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

struct ReadOutcome {
  std::vector<std::string> records;
  std::string open_status, end_status;
};

// Opens PATH, reads until a status other than "00", closes.
ReadOutcome READ_ALL(const std::string &path) {
  ReadOutcome out;
  HandlerFile file(path);
  out.open_status = file.Open();
  if (out.open_status != "00") return out;
  std::string record;
  for (;;) {
    const std::string status = file.Read(&record);
    if (status != "00") {
      out.end_status = status;
      break;
    }
    out.records.push_back(record);
    if (out.records.size() > (1u << 20)) {
      out.end_status = "no end";
      break;
    }
  }
  EXPECT_EQ(file.Close(), "00");
  return out;
}

// The records as line-sequential reading defines them: split at LF, a CR
// right before the LF dropped, a last line without LF kept, every line cut
// into pieces of at most 4096 bytes.
std::vector<std::string> EXPECTED_RECORDS(const std::string &bytes) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t lf = bytes.find('\n', at);
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    size_t content = end;
    if (lf != std::string::npos && end > at && bytes[end - 1] == '\r')
      --content;
    std::string line = bytes.substr(at, content - at);
    do {
      records.push_back(line.substr(0, RECORD_SIZE));
      line.erase(0, RECORD_SIZE);
    } while (!line.empty());
    at = lf == std::string::npos ? bytes.size() : lf + 1;
  }
  return records;
}

// Compares record lists and names the first difference, escaped.
::testing::AssertionResult SAME_RECORDS(const std::vector<std::string> &got,
                                        const std::vector<std::string> &want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i])
      return ::testing::AssertionFailure()
             << "record " << i << ": got " << ESCAPED(got[i]) << ", want "
             << ESCAPED(want[i]);
  }
  if (got.size() != want.size())
    return ::testing::AssertionFailure()
           << "got " << got.size() << " records, want " << want.size()
           << (got.size() > want.size()
                   ? "; first extra " + ESCAPED(got[want.size()])
                   : "; first missing " + ESCAPED(want[got.size()]));
  return ::testing::AssertionSuccess();
}

// N bytes of a pattern that shows a dropped or moved byte; never LF or CR.
std::string PATTERN(size_t n, unsigned seed = 0) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

TEST(FileHandlerRead, LineSequentialRecords) {
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> want;
  };
  const std::string l4095 = PATTERN(4095), l4096 = PATTERN(4096),
                    l4097 = PATTERN(4097), l8192 = PATTERN(8192);
  const std::string binary("\0\x01\x7F\x80\xFE\xFF\t\x1A\x0B\x0C", 10);
  const std::vector<Case> cases = {
      {"LF", "a\nbc\n", {"a", "bc"}},
      {"CRLF", "a\r\nbc\r\n", {"a", "bc"}},
      {"mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"lone CR kept", "a\rb\n", {"a\rb"}},
      {"CR only right before LF dropped", "a\r\r\n", {"a\r"}},
      {"CR at end of file kept", "a\r", {"a\r"}},
      {"CR then text at end", "a\n\rb", {"a", "\rb"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"last line without LF", "a\nbc", {"a", "bc"}},
      {"one line without LF", "abc", {"abc"}},
      {"empty file", "", {}},
      {"trailing spaces kept", "ab  \n  \n", {"ab  ", "  "}},
      {"NUL and binary bytes", binary + "\n" + binary, {binary, binary}},
      {"4095", l4095 + "\n", {l4095}},
      {"4096", l4096 + "\n", {l4096}},
      {"4097", l4097 + "\n" + "z\n", {l4096, l4097.substr(4096), "z"}},
      {"4095 CRLF", l4095 + "\r\n", {l4095}},
      {"4096 CRLF", l4096 + "\r\nz\n", {l4096, "z"}},
      {"4097 CRLF", l4097 + "\r\n", {l4096, l4097.substr(4096)}},
      {"4096 then CR not before LF", l4096 + "\rx\n", {l4096, "\rx"}},
      {"4096 then CR at end of file", l4096 + "\r", {l4096, "\r"}},
      {"8192 makes two records",
       l8192 + "\nz",
       {l8192.substr(0, 4096), l8192.substr(4096), "z"}},
      {"4096 without LF", l4096, {l4096}},
      {"4097 without LF", l4097, {l4096, l4097.substr(4096)}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", file " + ESCAPED(c.bytes, 40));
    const ReadOutcome got = READ_ALL(dir.Write("t.htm", c.bytes));
    ASSERT_EQ(got.open_status, "00");
    EXPECT_TRUE(SAME_RECORDS(got.records, c.want));
    EXPECT_EQ(got.end_status, "10");
  }
}

TEST(FileHandlerRead, EndOfFileStaysEndOfFile) {
  TempDir dir;
  HandlerFile file(dir.Write("t.htm", "only\n"));
  ASSERT_EQ(file.Open(), "00");
  std::string record;
  EXPECT_EQ(file.Read(&record), "00");
  EXPECT_EQ(record, "only");
  EXPECT_EQ(file.Read(&record), "10");
  EXPECT_EQ(file.Read(&record), "10");
  EXPECT_EQ(file.Close(), "00");
}

TEST(FileHandlerRead, ReopenStartsAtTheFirstLine) {
  TempDir dir;
  const std::string path = dir.Write("t.htm", "one\ntwo\n");
  HandlerFile file(path);
  std::string record;
  ASSERT_EQ(file.Open(), "00");
  ASSERT_EQ(file.Read(&record), "00");
  ASSERT_EQ(file.Close(), "00");
  ASSERT_EQ(file.Open(), "00");
  ASSERT_EQ(file.Read(&record), "00");
  EXPECT_EQ(record, "one");
}

// A megabyte without a line feed comes as records of 4096, nothing dropped.
TEST(FileHandlerRead, VeryLongLine) {
  struct Case {
    const char *what;
    size_t length;
    const char *terminator;
  };
  const Case cases[] = {{"1 MiB, LF", 1u << 20, "\n"},
                        {"1 MiB + 7, CRLF", (1u << 20) + 7, "\r\n"},
                        {"1 MiB + 1, no terminator", (1u << 20) + 1, ""}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string line(c.length, ' ');
    for (size_t i = 0; i < line.size(); ++i) {
      const char b = static_cast<char>(i * 131 % 251);  // every byte value
      line[i] = b == '\n' ? 'N' : b;
    }
    const ReadOutcome got =
        READ_ALL(dir.Write("long.htm", line + c.terminator));
    ASSERT_EQ(got.open_status, "00");
    EXPECT_EQ(got.end_status, "10");
    ASSERT_EQ(got.records.size(), (c.length + RECORD_SIZE - 1) / RECORD_SIZE);
    std::string joined;
    for (size_t i = 0; i < got.records.size(); ++i) {
      if (i + 1 < got.records.size()) {
        EXPECT_EQ(got.records[i].size(), RECORD_SIZE) << "record " << i;
      }
      joined += got.records[i];
    }
    EXPECT_TRUE(joined == line)
        << "got " << joined.size() << " bytes, want " << line.size()
        << "; first difference at byte "
        << std::mismatch(joined.begin(), joined.end(), line.begin(), line.end())
                   .first -
               joined.begin();
  }
}

// Lines of every length up to beyond 4096, with CRLF and LF endings, over
// several fills of the handler's buffer; one CRLF straddles the end of the
// first buffer fill (64 KiB).
std::string MANY_LINES() {
  std::string bytes = PATTERN(65535 - (3 * RECORD_SIZE + 2), 1);
  bytes += "\n" + PATTERN(RECORD_SIZE) + "\n" + PATTERN(RECORD_SIZE, 2) + "\n" +
           PATTERN(RECORD_SIZE - 1, 3) + "\r\n";  // CR at 65535
  uint32_t random = 12345;
  while (bytes.size() < 600000) {
    random = random * 1103515245u + 12345u;
    const size_t length = (random >> 8) % 5000;
    std::string line = PATTERN(length, random >> 20);
    if (length > 0 && random % 5 == 0) line[length / 2] = '\r';
    if (length > 0 && random % 7 == 0) line[0] = '\0';
    bytes += line + (random % 3 == 0 ? "\r\n" : "\n");
  }
  return bytes + "last";
}

TEST(FileHandlerRead, ManyLinesAcrossBufferFills) {
  const std::string bytes = MANY_LINES();
  ASSERT_EQ(bytes.substr(65535, 2), "\r\n");
  TempDir dir;
  const ReadOutcome got = READ_ALL(dir.Write("many.htm", bytes));
  ASSERT_EQ(got.open_status, "00");
  EXPECT_EQ(got.end_status, "10");
  EXPECT_TRUE(SAME_RECORDS(got.records, EXPECTED_RECORDS(bytes)));
}

// The record reader under a source that delivers its bytes in pieces of a
// given size, as a pipe or a slow device does, and may then fail.
struct ScriptedSource {
  const std::string *bytes;
  size_t at;
  size_t piece;
  int fail_with;  // errno once the bytes are out, or 0 for end of file
  int reads_after_end;
};

long READ_SCRIPTED(void *p, char *buffer, size_t n, int *error) {
  ScriptedSource &s = *static_cast<ScriptedSource *>(p);
  if (s.at == s.bytes->size()) {
    ++s.reads_after_end;
    if (s.fail_with == 0) return 0;
    *error = s.fail_with;
    return -1;
  }
  size_t take = std::min({n, s.piece, s.bytes->size() - s.at});
  std::memcpy(buffer, s.bytes->data() + s.at, take);
  s.at += take;
  return static_cast<long>(take);
}

// The records, then the status that ends them ("10", or "9" and the error
// number) and that error number.
struct ReaderOutcome {
  std::vector<std::string> records;
  std::string end;
  int error;
};

ReaderOutcome READ_ALL_FROM(ScriptedSource &source) {
  auto reader = std::make_unique<LineReader>();
  RESET_READER(*reader);
  ReaderOutcome out{{}, "", 0};
  uint32_t taken = 0;
  for (;;) {
    TemplateView view{};
    char status[2] = {'?', '?'};
    VIEW_RECORDS(*reader, READ_SCRIPTED, &source, taken, &view, status);
    if (status[0] != '0' || status[1] != '0') {
      out.end = std::string(status, 2);
      out.error = status[0] == '9' ? static_cast<uint8_t>(status[1]) : 0;
      return out;
    }
    out.records.push_back(FIRST_RECORD(view, &taken));
    EXPECT_LE(out.records.back().size(), RECORD_SIZE);
    if (out.records.size() > (1u << 20)) return out;
  }
}

TEST(LineReader, ShortReadsGiveTheSameRecords) {
  const std::string bytes = MANY_LINES().substr(0, 200000);
  const std::vector<std::string> want = EXPECTED_RECORDS(bytes);
  for (size_t piece : {size_t{1}, size_t{2}, size_t{4097}, size_t{65535}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    ScriptedSource source{&bytes, 0, piece, 0, 0};
    const ReaderOutcome got = READ_ALL_FROM(source);
    EXPECT_EQ(got.end, "10");
    EXPECT_TRUE(SAME_RECORDS(got.records, want));
  }
}

// The records that were read whole before a failing read come out first;
// then the failure, with its error number. A line cut short by the failure
// is not passed off as a record.
TEST(LineReader, FailureAfterData) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  const std::string l5000 = PATTERN(5000);
  const std::vector<Case> cases = {
      {"", {}},
      {"ab\n", {"ab"}},
      {"ab\ncd", {"ab"}},
      {"ab\r\ncd\r", {"ab"}},
      {l5000, {l5000.substr(0, RECORD_SIZE)}},
      {l5000 + "\n", {l5000.substr(0, RECORD_SIZE), l5000.substr(RECORD_SIZE)}},
  };
  for (const Case &c : cases) {
    for (size_t piece : {size_t{1}, size_t{65536}}) {
      SCOPED_TRACE("source " + ESCAPED(c.bytes, 40) + " in pieces of " +
                   std::to_string(piece) + ", then EIO");
      ScriptedSource source{&c.bytes, 0, piece, EIO, 0};
      const ReaderOutcome got = READ_ALL_FROM(source);
      EXPECT_TRUE(SAME_RECORDS(got.records, c.want));
      EXPECT_EQ(got.end[0], '9');
      EXPECT_EQ(got.error, EIO);
    }
  }
}

// --- File statuses -----------------------------------------------------------

TEST(FileHandlerStatus, Open) {
  TempDir dir;
  const std::string file = dir.Write("t.htm", "x\n");
  dir.Write("empty.htm", "");
  struct Case {
    const char *what;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"existing file", file, "00"},
      {"empty file", dir.path() + "/empty.htm", "00"},
      {"empty name", "", "35"},
      {"missing file", dir.path() + "/none.htm", "35"},
      {"missing directory", dir.path() + "/none/t.htm", "35"},
      {"path through a regular file (ENOTDIR)", file + "/t.htm", "35"},
      {"name too long for the system (ENAMETOOLONG)",
       "/" + std::string(256, 'n'), "9/" + std::to_string(ENAMETOOLONG)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.path);
    HandlerFile f(c.path);
    EXPECT_EQ(f.Open(), c.want);
    EXPECT_EQ(f.IsOpen(), c.want == "00");
  }
}

TEST(FileHandlerStatus, OpenWithoutPermission) {
  TempDir dir;
  const std::string locked_file = dir.Write("locked.htm", "x\n");
  ASSERT_EQ(chmod(locked_file.c_str(), 0), 0);
  ASSERT_EQ(mkdir((dir.path() + "/shut").c_str(), 0755), 0);
  const std::string behind = dir.Write("shut/t.htm", "x\n");
  ASSERT_EQ(chmod((dir.path() + "/shut").c_str(), 0), 0);

  // Root passes every permission check; the opens then run in a child that
  // has given up its privileges.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                           setuid(65534) != 0)) {
      (void)!write(report[1], "cannot drop privileges", 22);
      _exit(0);
    }
    std::string got = HandlerFile(locked_file).Open() + " ";
    got += HandlerFile(behind).Open();
    (void)!write(report[1], got.data(), got.size());
    _exit(0);
  }
  close(report[1]);
  char buffer[64];
  const ssize_t n = read(report[0], buffer, sizeof buffer);
  close(report[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  const std::string got(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  if (got == "cannot drop privileges") GTEST_SKIP() << got;
  EXPECT_EQ(got, "37 37") << "unreadable file, then a file in a directory "
                             "that cannot be searched";
}

TEST(FileHandlerStatus, OpenCloseSequence) {
  TempDir dir;
  HandlerFile file(dir.Write("t.htm", "one\ntwo\n"));
  std::string record;
  EXPECT_EQ(file.Close(), "42") << "close before any open";
  EXPECT_EQ(file.Read(&record), "47") << "read before any open";
  ASSERT_EQ(file.Open(), "00");
  ASSERT_EQ(file.Read(&record), "00");
  EXPECT_EQ(file.Open(), "41") << "second open";
  // The second open changed nothing: the file reads on where it stood.
  ASSERT_EQ(file.Read(&record), "00");
  EXPECT_EQ(record, "two");
  EXPECT_EQ(file.Close(), "00");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Close(), "42") << "second close";
  EXPECT_EQ(file.Read(&record), "47") << "read after close";
}

// A regular file whose reads fail: /proc/self/mem has nothing mapped at
// offset 0, so its first read fails with EIO; the file stays open.
TEST(FileHandlerStatus, ReadErrorKeepsTheFileOpen) {
  HandlerFile file("/proc/self/mem");
  ASSERT_EQ(file.Open(), "00");
  std::string record;
  EXPECT_EQ(file.Read(&record), "9/" + std::to_string(EIO));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Close(), "00");
}

// Only regular files are opened: a FIFO would hold the open until a writer
// came, a device could be read without end, a directory has no lines. They
// get status 30 and nothing stays open.
TEST(FileHandlerStatus, OnlyRegularFilesAreOpened) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo.htm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << strerror(errno);
  const std::string zero = dir.path() + "/zero.htm";
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0) << strerror(errno);
  for (const std::string &path :
       {fifo, zero, std::string("/dev/null"), dir.path()}) {
    SCOPED_TRACE(path);
    HandlerFile file(path);
    EXPECT_EQ(file.Open(), "30");
    EXPECT_FALSE(file.IsOpen());
  }
}

// Closing gives the descriptor back.
TEST(FileHandlerStatus, CloseReleasesTheDescriptor) {
  TempDir dir;
  const std::string path = dir.Write("t.htm", "x\n");
  const int before = open("/dev/null", O_RDONLY);
  ASSERT_GE(before, 0);
  close(before);
  for (int i = 0; i < 3; ++i) {
    HandlerFile file(path);
    ASSERT_EQ(file.Open(), "00");
    ASSERT_EQ(file.Close(), "00");
  }
  const int after = open("/dev/null", O_RDONLY);
  EXPECT_EQ(after, before);
  close(after);
}

}  // namespace
}  // namespace cgibind
