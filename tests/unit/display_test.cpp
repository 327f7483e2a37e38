// CBL_DISPLAY_EXTERNAL: the template name resolved, the file read line by
// line after the header, the open and read error lines byte for byte, and
// a template that a failed read left open until the cancel entry.
#include <cerrno>
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

const std::string HEADER = "Content-type: text/html\n\n";
const std::string OPEN_TEXT = "  - cannot open CGI Display template file ";

std::string RESOLVED_NAME() {
  const char *name = MODULE_STATE.TEMPLATE_NAME;
  return std::string(name, TRIMMED_LENGTH(name, FILE_NAME_SIZE));
}

class DisplayTest : public HostTest {
 protected:
  // Displays NAME with no fields.
  int32_t DISPLAY(const std::string &name) {
    return CBL_DISPLAY_EXTERNAL(table_.table(), name.data(),
                                static_cast<int32_t>(name.size()));
  }
  FieldTable table_{std::vector<FieldTable::Field>{}};
};

// The caller's name, cut at 265 characters and at its given length, takes
// the directory of argument 0 when it has none and the extension htm when
// it has none. Only the given characters can be read: a guard page follows
// them.
TEST_F(DisplayTest, TemplateNameResolution) {
  struct Case {
    const char *label;
    std::string argument0;
    std::string name;
    int32_t length;
    std::string path;
  };
  const std::string long_name = "/t/" + std::string(258, 'n') + ".htm";
  const std::vector<Case> cases = {
      {"base name only", "/srv/cgi-bin/prog", "reply", 5,
       "/srv/cgi-bin/reply.htm"},
      {"base name with extension", "/srv/cgi-bin/prog", "reply.html", 10,
       "/srv/cgi-bin/reply.html"},
      {"relative directory and extension", "/srv/cgi-bin/prog",
       "forms/reply.html", 16, "forms/reply.html"},
      {"directory without extension", "/srv/cgi-bin/prog", "forms/reply", 11,
       "forms/reply.htm"},
      {"absolute", "/srv/cgi-bin/prog", "/var/t/reply.txt", 16,
       "/var/t/reply.txt"},
      {"absolute without extension", "/srv/cgi-bin/prog", "/var/t/reply", 12,
       "/var/t/reply.htm"},
      {"length shorter than the text", "/srv/cgi-bin/prog", "reply.txt", 5,
       "/srv/cgi-bin/reply.htm"},
      {"trailing spaces", "/srv/cgi-bin/prog", "reply   ", 8,
       "/srv/cgi-bin/reply.htm"},
      {"program named without directory", "prog", "reply", 5, "reply.htm"},
      {"relative program directory", "bin/prog", "reply", 5, "bin/reply.htm"},
      {"above 265 characters", "/srv/cgi-bin/prog", long_name + "XYZ.html", 272,
       long_name},
      {"length 0", "/srv/cgi-bin/prog", "reply", 0, "/srv/cgi-bin/.htm"},
      {"negative length", "/srv/cgi-bin/prog", "reply", -1,
       "/srv/cgi-bin/.htm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": \"" + ESCAPED(c.name) +
                 "\", length " + std::to_string(c.length) + ", argument 0 " +
                 c.argument0);
    FRESH_PROCESS();
    test_host::SET_ARGUMENT0(c.argument0);
    test_host::ADD_FILE(c.path, "found\n");
    const size_t given = c.length > 0 ? static_cast<size_t>(c.length) : 0;
    GuardedBytes name(c.name.substr(0, given));
    CBL_DISPLAY_EXTERNAL(table_.table(), name.data(), c.length);
    EXPECT_EQ(RESOLVED_NAME(), c.path);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER + "found\n"));
  }
}

// A template that cannot be opened: after the header, one line of 321
// bytes with the status and all 265 characters of the resolved name.
TEST_F(DisplayTest, OpenErrorLine) {
  struct Case {
    std::string file_status;  // "" : the file is missing (35)
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", "3     5"},
      {"9\x0d", "9   013"},
      {std::string("9\0", 2), "9   000"},
      {"9\x80", "9   128"},
      {"9\xff", "9   255"},
      {"30", "3     0"},
      {"4A", "4     A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("status " + ESCAPED(c.file_status));
    FRESH_PROCESS();
    if (!c.file_status.empty()) {
      test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "never shown\n");
      test_host::FAIL_FILE(Op::EXTFH_OPEN, 1, c.file_status);
    }
    DISPLAY("reply");
    const std::string line = OPEN_ERROR_LINE(c.shown, "/srv/cgi-bin/reply.htm");
    ASSERT_EQ(line.size(), 321u);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER + line));
    EXPECT_EQ(::testing::PrintToString(test_host::WRITE_SIZES()),
              ::testing::PrintToString(std::vector<uint32_t>{24, 1, 321}));
    EXPECT_EQ(test_host::COUNT(Op::EXTFH_READ), 0);
    EXPECT_EQ(test_host::OPEN_TEMPLATES(), 0);
    EXPECT_EQ(MODULE_STATE.PROCESS_MODE, MODE_DISPLAYING);
  }
}

// The resolved name fills all 265 characters of the open error line.
TEST_F(DisplayTest, OpenErrorLineWithFullLengthName) {
  const std::string name = "/t/" + std::string(258, 'n') + ".htm";
  ASSERT_EQ(name.size(), FILE_NAME_SIZE);
  DISPLAY(name);
  EXPECT_EQ(ESCAPED(test_host::STDOUT()),
            ESCAPED(HEADER + "Error 3     5" + OPEN_TEXT + name + "\n"));
}

// A failed read: the lines merged so far, then one 56-byte line; the file
// stays open.
TEST_F(DisplayTest, ReadErrorLine) {
  struct Case {
    const char *label;
    bool unreadable;   // every byte fails with EIO, from the first read
    int failing_read;  // 0: none scripted
    std::string file_status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"no byte readable", true, 0, "", READ_ERROR_LINE("9   005")},
      {"first read", false, 1, "30", READ_ERROR_LINE("3     0")},
      {"third read", false, 3, "9\xc8",
       "one\ntwo\n" + READ_ERROR_LINE("9   200")},
      {"status 2x", false, 2, "23", "one\n" + READ_ERROR_LINE("2     3")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "one\ntwo\nthree\n");
    if (c.unreadable) test_host::FAIL_TEMPLATE_AT(0, EIO);
    if (c.failing_read > 0)
      test_host::FAIL_FILE(Op::EXTFH_READ, c.failing_read, c.file_status);
    DISPLAY("reply");
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER + c.output));
    EXPECT_EQ(test_host::WRITE_SIZES().back(), 56u);
    EXPECT_EQ(test_host::OPEN_TEMPLATES(), 1);
    EXPECT_EQ(test_host::COUNT(Op::EXTFH_CLOSE), 0);
    EXPECT_EQ(MODULE_STATE.PROCESS_MODE, MODE_DISPLAYING);
  }
}

// After a read error the file description is still open: the next display
// gets the handler's "already open" status. The cancel entry closes it, and
// the display after that opens the template afresh from its first line.
TEST_F(DisplayTest, TemplateLeftOpenUntilCancel) {
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "one\ntwo\n");
  test_host::FAIL_FILE(Op::EXTFH_READ, 2, "30");
  DISPLAY("reply");
  ASSERT_EQ(test_host::OPEN_TEMPLATES(), 1);

  DISPLAY("other");
  const std::string after_first = HEADER + "one\n" + READ_ERROR_LINE("3     0");
  EXPECT_EQ(ESCAPED(test_host::STDOUT()),
            ESCAPED(after_first +
                    OPEN_ERROR_LINE("4     1", "/srv/cgi-bin/other.htm")));
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 1);

  const int32_t rc = MODULE_STATE.RETURN_CODE;
  EXPECT_EQ(cgibind_cancel(), rc);
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 0);
  EXPECT_EQ(test_host::COUNT(Op::EXTFH_CLOSE), 1);

  const size_t written = test_host::STDOUT().size();
  DISPLAY("reply");
  EXPECT_EQ(test_host::STDOUT().substr(written), "one\ntwo\n");
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 0);
}

// With no template open the cancel entry calls nothing of the handler.
TEST_F(DisplayTest, CancelWithNothingOpen) {
  EXPECT_EQ(cgibind_cancel(), 0);
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "one\n");
  DISPLAY("reply");
  const int calls = test_host::COUNT(Op::EXTFH_CLOSE);
  EXPECT_EQ(cgibind_cancel(), 0);
  EXPECT_EQ(test_host::COUNT(Op::EXTFH_CLOSE), calls);
}

TEST_F(DisplayTest, EmptyTemplateWritesOnlyHeader) {
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "");
  DISPLAY("reply");
  EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER));
  EXPECT_EQ(::testing::PrintToString(test_host::WRITE_SIZES()),
            ::testing::PrintToString(std::vector<uint32_t>{24, 1}));
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 0);
}

// Each display resolves, opens and reads anew; the header goes out once.
TEST_F(DisplayTest, SecondDisplayRereadsWithoutHeader) {
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "one\ntwo\n");
  test_host::ADD_FILE("/srv/cgi-bin/other.htm", "three\n");
  DISPLAY("reply");
  DISPLAY("other");
  DISPLAY("reply");
  EXPECT_EQ(ESCAPED(test_host::STDOUT()),
            ESCAPED(HEADER + "one\ntwo\nthree\none\ntwo\n"));
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 0);
  EXPECT_EQ(test_host::COUNT(Op::EXTFH_OPEN), 3);
}

// A display never sets RETURN_CODE: it returns what was there, or the
// operating-system information's status when it fetches that first.
TEST_F(DisplayTest, ReturnCodeUnchanged) {
  test_host::SET_OS_INFO(5, 0, 0x08);
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "one\n");
  EXPECT_EQ(DISPLAY("missing"), 5);
  EXPECT_EQ(PC_ISAPI_GET_EXT_BLOCK(nullptr), 1);
  EXPECT_EQ(DISPLAY("missing"), 1);
  EXPECT_EQ(DISPLAY("reply"), 1);
  EXPECT_EQ(test_host::COUNT(Op::GET_OS_INFO), 1);
}

// The header is sent with the mode the previous call left: before any
// accept (mode 0) it prepares the console; after an accept it does not.
TEST_F(DisplayTest, HeaderSeesPreviousMode) {
  struct Case {
    const char *label;
    bool accept_first;
    int preparations;  // during the display
  };
  const std::vector<Case> cases = {{"display first", false, 1},
                                   {"after an accept", true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_OS_INFO(0, 0, 0);  // the console needs preparing
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "one\n");
    if (c.accept_first) CBL_ACCEPT_EXTERNAL(table_.table());
    const int before = test_host::COUNT(Op::PREPARE_CONSOLE);
    DISPLAY("reply");
    EXPECT_EQ(test_host::COUNT(Op::PREPARE_CONSOLE) - before, c.preparations);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER + "one\n"));
    EXPECT_EQ(MODULE_STATE.PROCESS_MODE, MODE_DISPLAYING);
    // The preparation comes before the first write.
    const std::vector<Op> &calls = test_host::CALLS();
    bool written = false;
    for (Op op : calls) {
      if (op == Op::CONSOLE_WRITE) written = true;
      if (op == Op::PREPARE_CONSOLE) {
        EXPECT_FALSE(written) << "console prepared after a write";
      }
    }
  }
}

}  // namespace
}  // namespace cgibind::testing
