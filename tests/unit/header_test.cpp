// cgibind_header: the lines a program gives for the response header, what
// it refuses, the room for them, and the header they make at the first
// output.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "output/output.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

// This line is 24 bytes with its line feed, and the blank line that HEADER adds is one more. The
// write-size tests below depend on those two numbers.
const std::string CONTENT_TYPE = "Content-type: text/html\n";
const std::string HEADER = CONTENT_TYPE + "\n";
const std::string PROGRAM_DIRECTORY = "/srv/cgi-bin/";  // of argument 0

// Gives cgibind_header's own result. The tests pin four: 0 taken, 1 the header has already gone
// out, 2 a malformed line, 3 no room left.
int32_t HEADER_LINE(const std::string &line) {
  // A block of exactly the line's length, so that a read past it faults.
  GuardedBytes memory(line);
  // The length comes from the string, not from a terminator, so a NUL inside a line reaches the
  // check and can be refused.
  return cgibind_header(memory.data(), static_cast<uint32_t>(line.size()));
}

// The first output: a write of one space in mode 1 sends the header and
// nothing else.
void SEND_THE_HEADER() {
  // Mode 1 drops trailing spaces, which leaves an empty body. A write of length 0 would not do
  // here, because it does not send the header at all.
  CBL_WRITE_BROWSER(" ", 1, 1);
}

class HeaderTest : public HostTest {};

// The results pair with the lines by position and are compared as whole vectors, so a case needs
// exactly one result for each line.
struct HeaderCase {
  const char *name;
  std::vector<std::string> lines;
  std::vector<int32_t> results;
  std::string header;  // what the first output sends
};

TEST_F(HeaderTest, LinesTakenAndRefused) {
  // Built by count because a literal "\0" would convert to an empty string and the NUL cases would
  // test nothing.
  const std::string NUL(1, '\0');
  // An expected header that ends in HEADER has the library's content type. One that ends in a bare
  // "\n" has only the blank line, because a Content-Type line taken from the program replaced the
  // library's.
  const std::vector<HeaderCase> cases = {
      {"no line: the header of every program", {}, {}, HEADER},
      {"one line, then the content type",
       {"Set-Cookie: a=1"},
       {0},
       "Set-Cookie: a=1\n" + HEADER},
      {"trailing spaces dropped, other spaces and tabs kept",
       {"X-A:  1 \t 2    "},
       {0},
       "X-A:  1 \t 2\n" + HEADER},
      {"lines in the order taken",
       {"Status: 303 See Other", "Location: /order?id=7",
        "Cache-Control: no-store"},
       {0, 0, 0},
       "Status: 303 See Other\nLocation: /order?id=7\nCache-Control: "
       "no-store\n" +
           HEADER},
      {"a Content-Type line stands in for the library's",
       {"X-A: 1", "Content-Type: text/html; charset=utf-8", "X-B: 2"},
       {0, 0, 0},
       "X-A: 1\nContent-Type: text/html; charset=utf-8\nX-B: 2\n\n"},
      {"in any letter case",
       {"content-TYPE: text/plain"},
       {0},
       "content-TYPE: text/plain\n\n"},
      {"only the name Content-Type counts",
       {"Content-Typo: x", "X-Content-Type: y"},
       {0, 0},
       "Content-Typo: x\nX-Content-Type: y\n" + HEADER},
      {"every token character in a name, any byte from 0x20 but 0x7F in "
       "the value",
       {"!#$%&'*+-.^_`|~09azAZ:", "X: \x80\xff \"quoted\" ;,=:"},
       {0, 0},
       "!#$%&'*+-.^_`|~09azAZ:\nX: \x80\xff \"quoted\" ;,=:\n" + HEADER},
      {"refused: empty, spaces only, no colon, nothing before the colon",
       {"", "    ", "X-A 1", ": value", " X: 1"},
       {2, 2, 2, 2, 2},
       HEADER},
      {"refused: a name with a space, a non-token byte or a high byte",
       {"Content-Type : text/plain", "X(A): 1", "X\x80: 1", "X\t: 1"},
       {2, 2, 2, 2},
       HEADER},
      {"refused: CR, LF, NUL, DEL and other control bytes",
       {"Set-Cookie: s=x\r\nStatus: 302", "X: a\nY: b", "X: a\r", "X: a" + NUL,
        "X: a" + NUL + "b", "X: \x7f", "X: \x1f", "X: \x01"},
       {2, 2, 2, 2, 2, 2, 2, 2},
       HEADER},
      {"refused: a Content-Type without a value, which would leave the "
       "response without a type",
       {"Content-Type:", "content-type:   ", "Content-Type: \t "},
       {2, 2, 2},
       HEADER},
      {"other fields may be empty", {"X-Empty:"}, {0}, "X-Empty:\n" + HEADER},
      {"a refused line loses nothing taken before it",
       {"X-A: 1", "X-B: 2\r\nX-C: 3", "X-D: 4"},
       {0, 2, 0},
       "X-A: 1\nX-D: 4\n" + HEADER},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new process the header sent by the case before would still count as sent, and
    // every line here would give 1.
    FRESH_PROCESS();
    std::vector<int32_t> results;
    for (const std::string &line : c.lines)
      results.push_back(HEADER_LINE(line));
    EXPECT_EQ(results, c.results);
    // Taking a line writes nothing and asks the host for nothing else.
    EXPECT_EQ(test_host::COUNT(Op::CONSOLE_WRITE), 0);
    // The first write is what fetches the operating-system information, so this must be checked
    // before SEND_THE_HEADER.
    EXPECT_EQ(test_host::COUNT(Op::GET_OS_INFO), 0);
    SEND_THE_HEADER();
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(c.header));
  }
}

TEST_F(HeaderTest, WithoutLinesTheHeaderIsTheTwoWritesOfEveryProgram) {
  HEADER_LINE("X: 1\r");  // refused: changes nothing
  SEND_THE_HEADER();
  EXPECT_EQ(test_host::WRITE_SIZES(), (std::vector<uint32_t>{24, 1}));
}

TEST_F(HeaderTest, TakenLinesGoOutInOneWriteBeforeTheRest) {
  HEADER_LINE("X-A: 1");
  HEADER_LINE("X-B: 22");
  SEND_THE_HEADER();
  // "X-A: 1" and "X-B: 22" take 7 and 8 bytes with their line feeds, so the 15 shows them joined
  // in a single write.
  EXPECT_EQ(test_host::WRITE_SIZES(), (std::vector<uint32_t>{15, 24, 1}));
}

TEST_F(HeaderTest, EveryOutputSendsTheLinesOnce) {
  // Declared before the cases because the template's lambda holds it by reference.
  unsigned char empty_table[1] = {0};
  struct Case {
    const char *name;
    std::function<void()> first_output;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a template", [&] { CBL_DISPLAY_EXTERNAL(empty_table, "t", 1); },
       "line\n"},
      {"a plain write", [] { CBL_WRITE_BROWSER("x", 1, 0); }, "x"},
      {"an escaped write", [] { CBL_WRITE_BROWSER("<", 1, 2); }, "&lt;"},
      {"spaces only, trimmed", [] { CBL_WRITE_BROWSER("   ", 3, 1); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    test_host::ADD_FILE(PROGRAM_DIRECTORY + "t.htm", "line\n");
    EXPECT_EQ(HEADER_LINE("Set-Cookie: a=1"), 0);
    // A write of length 0 sends nothing, so a line is still taken after it.
    CBL_WRITE_BROWSER("", 0, 0);
    EXPECT_EQ(HEADER_LINE("Set-Cookie: b=2"), 0);
    c.first_output();
    // Once the header has gone out, nothing more is taken.
    EXPECT_EQ(HEADER_LINE("Set-Cookie: c=3"), 1);
    // This line is malformed, yet the result is 1 and not 2: whether the header has gone out is
    // decided before the line is examined.
    EXPECT_EQ(HEADER_LINE("X: bad\r"), 1);
    CBL_WRITE_BROWSER("!", 1, 0);
    // The "!" written last follows the body directly, so a later output repeats neither the lines
    // nor the header.
    EXPECT_EQ(
        ESCAPED(test_host::STDOUT()),
        ESCAPED("Set-Cookie: a=1\nSet-Cookie: b=2\n" + HEADER + c.body + "!"));
  }
}

// Two limits apply, the count of lines and the bytes they take with their line feeds. A line past
// either gives 3.
TEST_F(HeaderTest, TheRoomHoldsSixtyFourLinesAndEightKilobytes) {
  const std::string LINE = "X:";  // 3 bytes with its line feed
  struct Case {
    const char *name;
    std::vector<std::string> lines;
    std::vector<int32_t> results;
  };
  // A line of N bytes with its line feed.
  auto line_of = [](size_t n) { return "X:" + std::string(n - 3, 'v'); };
  // HEADER_ROOM - 100 and 100 fill the room, so even the 3 bytes of LINE are refused. With 101 the
  // second line is one byte over, but its refusal uses up nothing and the 100 after it still fits.
  // The 50 trailing spaces are not counted, which leaves exactly 3 bytes for LINE.
  const std::vector<Case> cases = {
      {"64 lines, then no more, however short",
       std::vector<std::string>(66, LINE),
       [] {
         // Parentheses give 64 zeros; braces would give the two elements 64 and 0.
         std::vector<int32_t> r(64, 0);
         r.push_back(3);
         r.push_back(3);
         return r;
       }()},
      {"one line of the whole room", {line_of(HEADER_ROOM)}, {0}},
      {"one byte more", {line_of(HEADER_ROOM + 1)}, {3}},
      {"a line much longer than the room", {line_of(10 * HEADER_ROOM)}, {3}},
      {"the room filled exactly by two lines, then nothing",
       {line_of(HEADER_ROOM - 100), line_of(100), LINE},
       {0, 0, 3}},
      {"a line that does not fit, then a shorter one that does",
       {line_of(HEADER_ROOM - 100), line_of(101), line_of(100)},
       {0, 3, 0}},
      {"trailing spaces take no room",
       {line_of(HEADER_ROOM - 3) + std::string(50, ' '), LINE},
       {0, 0}},
      {"a bad line is refused before the room is looked at",
       {line_of(HEADER_ROOM + 1) + "\r"},
       {2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    std::string want;
    std::vector<int32_t> results;
    for (const std::string &line : c.lines) {
      results.push_back(HEADER_LINE(line));
      // The expected text follows the results actually returned, cut after the last byte that is
      // not a space. Whether the right lines were taken is checked separately, against c.results.
      if (results.back() == 0)
        want += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    EXPECT_EQ(results, c.results);
    SEND_THE_HEADER();
    EXPECT_EQ(test_host::STDOUT(), want + HEADER);
  }
}

// TAVRIN reports the return code of the other entries. cgibind_header hands its result straight to
// the caller and must not disturb that code.
TEST_F(HeaderTest, ReturnCodeOfTheOtherEntriesIsLeftAlone) {
  char block[16] = {};
  // The 1 set here differs from the 0 and 2 that the next two lines return, so TAVRIN would show
  // it if either replaced it.
  EXPECT_EQ(PC_ISAPI_GET_EXT_BLOCK(block), 1);
  EXPECT_EQ(HEADER_LINE("X-A: 1"), 0);
  // The caller gives a line without its line feed; one at the end is refused like any other
  // control byte.
  EXPECT_EQ(HEADER_LINE("X-A: 1\n"), 2);
  EXPECT_EQ(TAVRIN(), 1);
  // The first write fetches the operating-system information: 0.
  EXPECT_EQ(CBL_WRITE_BROWSER("x", 1, 0), 0);
  // The reverse check: the result is 1 while TAVRIN must stay at the 0 of the write.
  EXPECT_EQ(HEADER_LINE("X-B: 2"), 1);
  EXPECT_EQ(TAVRIN(), 0);
}

TEST_F(HeaderTest, AStateResetDropsTheLines) {
  EXPECT_EQ(HEADER_LINE("Set-Cookie: a=1"), 0);
  // This line would suppress the library's content type, so the plain HEADER expected below shows
  // that the reset forgets the replacement as well as the text.
  EXPECT_EQ(HEADER_LINE("Content-Type: text/plain"), 0);
  test_host::MARK_STATE();
  SEND_THE_HEADER();
  EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER));
}

}  // namespace
}  // namespace cgibind::testing
