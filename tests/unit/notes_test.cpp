// The diagnostic lines against the test host: the switch, the template
// failure line and its reasons, and the table check's reads, which stay
// within the table's end byte and the bound also for a table at the end of
// a mapped page.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "binding/binding.h"
#include "fixture.h"

namespace cgibind::testing {
namespace {

class NotesTest : public HostTest {};

TEST_F(NotesTest, SwitchIsSetAndNotZero) {
  struct Case {
    const char *value;  // nullptr: unset
    bool on;
  };
  const std::vector<Case> cases = {
      {nullptr, false}, {"0", false}, {"1", true},
      {"", true},       {"00", true}, {"no", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    FRESH_PROCESS();
    if (c.value) test_host::SET_ENV("CGIBIND_DEBUG", c.value);
    TAVRIN();
    EXPECT_EQ(MODULE_STATE.NOTES_ON != 0, c.on);
    // Read once: a later change of the environment changes nothing.
    test_host::SET_ENV("CGIBIND_DEBUG", c.on ? "0" : "1");
    TAVRIN();
    EXPECT_EQ(MODULE_STATE.NOTES_ON != 0, c.on);
  }
}

// The line beside the error line, with and without the switch, for each
// kind of failure the file handler reports.
TEST_F(NotesTest, TemplateFailureLine) {
  const std::string path = "/srv/cgi-bin/reply.htm";
  struct Case {
    const char *name;
    test_host::Op op;
    std::string status;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"open: not found", test_host::Op::EXTFH_OPEN, "35",
       TEMPLATE_FAILURE(true, path, std::strerror(ENOENT))},
      {"open: error number", test_host::Op::EXTFH_OPEN, "9\x0d",
       TEMPLATE_FAILURE(true, path, std::strerror(EACCES))},
      {"open: a status without an error number", test_host::Op::EXTFH_OPEN,
       "39", TEMPLATE_FAILURE(true, path, "file status 39")},
      {"read: error number", test_host::Op::EXTFH_READ, "9\x05",
       TEMPLATE_FAILURE(false, path, std::strerror(EIO))},
      {"read: a status without an error number", test_host::Op::EXTFH_READ,
       "30", TEMPLATE_FAILURE(false, path, "file status 30")},
  };
  for (const char *debug : {"0", "1"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", CGIBIND_DEBUG=" + debug);
      FRESH_PROCESS();
      test_host::SET_ENV("CGIBIND_DEBUG", debug);
      test_host::ADD_FILE(path, "line\n");
      test_host::FAIL_FILE(c.op, 1, c.status);
      FieldTable t({{"a", 1}});
      CBL_DISPLAY_EXTERNAL(t.table(), "reply", 5);
      std::string failure_lines;
      for (size_t at = 0, end; at < test_host::STDERR().size(); at = end) {
        end = test_host::STDERR().find('\n', at) + 1;
        const std::string line = test_host::STDERR().substr(at, end - at);
        if (line.rfind("cgibind: cannot ", 0) == 0) failure_lines += line;
      }
      EXPECT_EQ(ESCAPED(failure_lines), ESCAPED(c.want));
      if (debug[0] == '0') {
        EXPECT_EQ(ESCAPED(test_host::STDERR()), ESCAPED(c.want));
      }
    }
  }
}

// A name the program's memory filled: every byte that is not printable
// ASCII is shown escaped, so the line stays one line of text.
TEST_F(NotesTest, TemplateNameShownEscaped) {
  const std::string name("/x/a\n\x01\"\\\xe9", 9);
  CBL_DISPLAY_EXTERNAL(nullptr, name.data(), static_cast<int32_t>(name.size()));
  EXPECT_EQ(ESCAPED(test_host::STDERR()),
            ESCAPED(TEMPLATE_FAILURE(true, "/x/a\\n\\x01\\\"\\\\\\xe9.htm",
                                     std::strerror(ENOENT))));
}

// One FIELD_ENTRY's bytes: the length byte as given, the name, the four
// counts big-endian, the address.
std::string ENTRY(uint8_t length_byte, const std::string &name,
                  uint32_t field_length, uint32_t counter, uint32_t maximum,
                  uint32_t stride, const void *base) {
  return FIELD_ENTRY(name, field_length, counter, maximum, stride, base,
                     length_byte);
}

// The check of TABLE as an accept runs it, with the notes on.
std::string CHECKED(const void *table) {
  test_host::RESET();
  MODULE_STATE.NOTES_ON = 1;
  MODULE_STATE.NOTES_WRITTEN = 0;
  MODULE_STATE.PROCESS_MODE = MODE_ACCEPTING;
  CALL_FRAME.FIRST_ARGUMENT = table;
  CHECK_FIELD_TABLE();
  return test_host::STDERR();
}

// Tables whose end byte is the last byte before an unreadable page: the
// check reads up to it and no further, whatever the entries hold, and
// writes none of the table's bytes.
TEST_F(NotesTest, CheckReadsNoFurtherThanTheEndByte) {
  char storage[8] = {};
  char other[8] = {};
  const std::string good = ENTRY(1, "a", 8, 0, 1, 8, storage);
  const std::string next = ENTRY(1, "b", 8, 0, 1, 8, other);
  struct Case {
    const char *name;
    std::string bytes;
    std::string want;
  };
  const std::string size = std::to_string(2 * good.size() + 1);
  const std::vector<Case> cases = {
      {"two entries", good + next + '\0',
       "cgibind: accept: table of 2 entries, " + size + " bytes\n"},
      {"an empty table", std::string(1, '\0'),
       "cgibind: accept: table of 0 entries, 1 bytes\n"},
      {"every count wrong in the last entry",
       good + ENTRY(1, "b", 0, 7, 2, 0, nullptr) + '\0',
       "cgibind: accept: table entry 2 \"b\" at byte " +
           std::to_string(good.size()) +
           ": counter 7 is above the maximum 2\n"
           "cgibind: accept: table entry 2 \"b\" at byte " +
           std::to_string(good.size()) +
           ": address is null with a maximum of 2\n"
           "cgibind: accept: table entry 2 \"b\" at byte " +
           std::to_string(good.size()) +
           ": field length is 0\n"
           "cgibind: accept: table entry 2 \"b\" at byte " +
           std::to_string(good.size()) +
           ": counter 7 is not 0 at the start of the accept\n"
           "cgibind: accept: table of 2 entries, " +
           size + " bytes\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBytes table(c.bytes);
    EXPECT_EQ(ESCAPED(CHECKED(table.data())), ESCAPED(c.want));
    EXPECT_EQ(std::string(table.data(), table.size()), c.bytes);
  }
  // A length byte that runs into the counts of the last entry: the check
  // reads its name and stops there, before counts that may lie past the
  // end byte.
  for (int more : {1, 2, 8, 20}) {
    SCOPED_TRACE("the last length byte " + std::to_string(more) + " too large");
    std::string bytes = good + next + '\0';
    bytes[good.size()] = static_cast<char>(1 + more);
    GuardedBytes table(bytes);
    const std::string got = CHECKED(table.data());
    EXPECT_NE(got.find("does the length byte (" + std::to_string(1 + more) +
                       ") fit the name? The check stops here\n"),
              std::string::npos)
        << ESCAPED(got);
  }
}

// The overlap note of two entries against every pair of their
// occurrences compared byte range by byte range: entries of small
// lengths, maxima and strides, placed at random in a small arena, in both
// orders. The note names the first occurrence of the first entry that
// overlaps, and the first occurrence of the second entry that overlaps it.
TEST_F(NotesTest, OverlapsAgainstEveryPairOfOccurrences) {
  struct Geometry {
    uint32_t at, length, maximum, stride;
  };
  // Occurrence ranges as a lookup reaches them: one for a field that does
  // not repeat or does not move.
  auto ranges = [](const Geometry &g) {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    const uint32_t count = g.maximum > 1 && g.stride > 0 ? g.maximum : 1;
    if (g.maximum == 0) return r;
    for (uint32_t k = 0; k < count; ++k)
      r.emplace_back(g.at + k * g.stride, g.at + k * g.stride + g.length);
    return r;
  };
  static char arena[512];
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  int overlapping = 0;
  for (int round = 0; round < 5000; ++round) {
    Geometry g[2];
    for (Geometry &x : g)
      x = {next(64), 1 + next(8), next(4) == 0 ? next(40) : next(7), next(13)};
    // Equal strides half of the time: the fields of one repeating group.
    if (next(2) == 0) g[1].stride = g[0].stride;
    const auto a = ranges(g[0]);
    const auto b = ranges(g[1]);
    std::string want;
    for (size_t i = 0; i < a.size() && want.empty(); ++i)
      for (size_t j = 0; j < b.size() && want.empty(); ++j)
        if (a[i].first < b[j].second && b[j].first < a[i].second)
          want = "occurrence " + std::to_string(i + 1) +
                 " of the first shares bytes with occurrence " +
                 std::to_string(j + 1) + " of the second";
    const std::string bytes = ENTRY(1, "a", g[0].length, 0, g[0].maximum,
                                    g[0].stride, arena + g[0].at) +
                              ENTRY(1, "b", g[1].length, 0, g[1].maximum,
                                    g[1].stride, arena + g[1].at) +
                              '\0';
    GuardedBytes table(bytes);
    const std::string got = CHECKED(table.data());
    const size_t at = got.find(" overlap: ");
    const std::string noted =
        at == std::string::npos
            ? ""
            : got.substr(at + 10, got.find('\n', at) - at - 10);
    SCOPED_TRACE("a at " + std::to_string(g[0].at) + " length " +
                 std::to_string(g[0].length) + " maximum " +
                 std::to_string(g[0].maximum) + " stride " +
                 std::to_string(g[0].stride) + "; b at " +
                 std::to_string(g[1].at) + " length " +
                 std::to_string(g[1].length) + " maximum " +
                 std::to_string(g[1].maximum) + " stride " +
                 std::to_string(g[1].stride));
    ASSERT_EQ(noted, want);
    overlapping += !want.empty();
  }
  // Both outcomes came up often.
  EXPECT_GT(overlapping, 1000);
  EXPECT_LT(overlapping, 4000);
}

// Bytes without an end byte: the check reads the first TABLE_CHECK_BOUND
// of them, not one more, and says so.
TEST_F(NotesTest, CheckStopsAtTheBound) {
  // Entries of 255-byte names that are never bound (maximum 0): nothing
  // to note but the missing end byte.
  const std::string one =
      ENTRY(255, std::string(255, '\xff'), 1, 0, 0, 0, nullptr);
  std::string bytes;
  while (bytes.size() < TABLE_CHECK_BOUND) bytes += one;
  GuardedBytes table(bytes.substr(0, TABLE_CHECK_BOUND));
  const size_t entry = ENTRY_FIXED_SIZE + 255;
  const size_t read = (TABLE_CHECK_BOUND - 1) / entry;
  EXPECT_EQ(ESCAPED(CHECKED(table.data())),
            ESCAPED("cgibind: accept: table without an end byte in its first "
                    "65536 bytes (" +
                    std::to_string(read) + " entries read)\n"));
}

// At most NOTE_LIMIT notes a call, then one line with the number of the
// others; the count starts again with the next call.
TEST_F(NotesTest, HundredNotesACall) {
  test_host::SET_ENV("CGIBIND_DEBUG", "1");
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  std::string query;
  for (int i = 0; i < 120; ++i) query += "&n" + std::to_string(i) + "=1";
  test_host::SET_ENV("QUERY_STRING", query.substr(1));
  FieldTable t({{"a", 1}});
  auto lines = [] {
    const std::string err = test_host::STDERR();
    return static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
  };
  CBL_ACCEPT_EXTERNAL(t.table());
  // The table line, the method line, 120 names: 122 notes.
  EXPECT_EQ(lines(), 101u);
  const std::string err = test_host::STDERR();
  EXPECT_EQ(err.substr(err.rfind("cgibind:", err.size() - 2)),
            "cgibind: 22 more lines not shown\n");
  CBL_ACCEPT_EXTERNAL(t.table());
  // The table line, "acquired by an earlier accept", then 98 of the names.
  EXPECT_EQ(lines(), 202u);
}

}  // namespace
}  // namespace cgibind::testing
