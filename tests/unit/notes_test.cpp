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
  const std::string good = ENTRY(1, "a", 8, 0, 1, 8, storage);
  struct Case {
    const char *name;
    std::string bytes;
    std::string want;
  };
  const std::string size = std::to_string(2 * good.size() + 1);
  const std::vector<Case> cases = {
      {"two entries", good + good + '\0',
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
    std::string bytes = good + ENTRY(1, "b", 8, 0, 1, 8, storage) + '\0';
    bytes[good.size()] = static_cast<char>(1 + more);
    GuardedBytes table(bytes);
    const std::string got = CHECKED(table.data());
    EXPECT_NE(got.find("does the length byte (" + std::to_string(1 + more) +
                       ") fit the name? The check stops here\n"),
              std::string::npos)
        << ESCAPED(got);
  }
}

// Bytes without an end byte: the check reads the first TABLE_CHECK_BOUND
// of them, not one more, and says so.
TEST_F(NotesTest, CheckStopsAtTheBound) {
  GuardedBytes table(std::string(TABLE_CHECK_BOUND, '\xff'));
  // Entries of 255-byte names whose counts read 0xFFFFFFFF: nothing to
  // note but the missing end byte.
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
