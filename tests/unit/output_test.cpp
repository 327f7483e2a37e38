// Browser output: the response header, FLUSH_OUTPUT, the console
// preparation, and CBL_WRITE_BROWSER with its modes, trimming, escaping,
// 4096-byte writes and double-byte pairs.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "output/output.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

// The header is 25 bytes, and the first newline falls at byte 24. Its two writes are therefore 24
// bytes and then the 1 byte of the empty line, the sizes that BODY_WRITES looks for.
const std::string HEADER = "Content-type: text/html\n\n";
const std::string PROGRAM_DIRECTORY = "/srv/cgi-bin/";  // of argument 0
const std::string PAIR = "\x82\xa0";  // a Shift_JIS double-byte character

// A table that is only its end byte, so accepts and displays have no field to fill or replace.
unsigned char EMPTY_TABLE[1] = {0};

// N bytes of a repeating alphabet, so that a lost or reordered block shows.
std::string LETTERS(size_t n) {
  std::string s(n, ' ');
  // 26 does not divide 4096, so neighbouring blocks begin with different letters: byte 0 is 'a',
  // byte 4096 is 'o' (4096 = 157 * 26 + 14).
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class OutputTest : public HostTest {
 protected:
  // Shift_JIS lead bytes, reported as double-byte by the OS information.
  static void DOUBLE_BYTE_HOST() {
    test_host::USE_SHIFT_JIS_LEAD_BYTES();
    // The 1 reports a double-byte system. The 0x08 is the capability bit that keeps the console
    // preparation away, as the cases of ConsolePreparedByHeaderOnlyBeforeAnyAccept show.
    test_host::SET_OS_INFO(0, 1, 0x08);
  }

  static int32_t WRITE(const std::string &data, int32_t mode) {
    // The length goes along explicitly, so NUL bytes inside the data are written like any others.
    return CBL_WRITE_BROWSER(data.data(), static_cast<uint32_t>(data.size()),
                             mode);
  }

  // The console writes after the header's two, each checked to fit the
  // buffer.
  static std::vector<uint32_t> BODY_WRITES() {
    std::vector<uint32_t> sizes = test_host::WRITE_SIZES();
    for (uint32_t size : sizes) EXPECT_LE(size, BUFFER_SIZE);
    // The size test comes first because begin() + 2 below needs two elements. On a mismatch the
    // whole list is returned, so the caller's comparison shows what was written instead.
    if (sizes.size() < 2 || sizes[0] != 24 || sizes[1] != 1) {
      ADD_FAILURE() << "no header writes first";
      return sizes;
    }
    return std::vector<uint32_t>(sizes.begin() + 2, sizes.end());
  }
};

// ---------------------------------------------------------------------------
// The header and FLUSH_OUTPUT.

TEST_F(OutputTest, HeaderGoesOutOnceInTwoWrites) {
  test_host::ADD_FILE(PROGRAM_DIRECTORY + "t.htm", "line\n");
  // This first write brings out the header. The display and the two later writes must add only
  // their own bytes, whatever their mode.
  WRITE("a", 0);
  CBL_DISPLAY_EXTERNAL(EMPTY_TABLE, "t", 1);
  WRITE("b", 2);
  WRITE("c", 1);
  EXPECT_EQ(ESCAPED(test_host::STDOUT()),
            ESCAPED("Content-type: text/html\n\naline\nbc"));
  const std::vector<uint32_t> sizes = test_host::WRITE_SIZES();
  // Stops the test here if there are fewer than two writes, since the next lines index both.
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 24u);
  EXPECT_EQ(sizes[1], 1u);
  EXPECT_EQ(MODULE_STATE.HEADER_SENT, 1);
}

TEST_F(OutputTest, FlushWritesTheUsedPartOnly) {
  struct Case {
    uint32_t length;
    std::vector<uint32_t> sizes;
  };
  // Length 0 expects no console write at all, not a write of zero bytes.
  const std::vector<Case> cases = {{0, {}}, {3, {3}}, {4096, {4096}}};
  const std::string buffer = LETTERS(BUFFER_SIZE);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    FRESH_PROCESS();
    // The whole buffer is filled even for length 3, so a flush that wrote too much would show in
    // the output. FLUSH_OUTPUT is called directly, which is why no header is expected before the
    // bytes.
    std::memcpy(MODULE_STATE.OUTPUT_BUFFER, buffer.data(), BUFFER_SIZE);
    MODULE_STATE.OUTPUT_LENGTH = c.length;
    FLUSH_OUTPUT();
    EXPECT_EQ(test_host::STDOUT(), buffer.substr(0, c.length));
    EXPECT_EQ(test_host::WRITE_SIZES(), c.sizes);
    // The flush changes neither the buffer nor the length.
    EXPECT_EQ(std::string(MODULE_STATE.OUTPUT_BUFFER, BUFFER_SIZE), buffer);
    EXPECT_EQ(MODULE_STATE.OUTPUT_LENGTH, c.length);
  }
}

// ---------------------------------------------------------------------------
// Console preparation.

TEST_F(OutputTest, PrepareConsoleHandsFunction18AndParameter1) {
  PREPARE_CONSOLE();
  using Preparation = std::pair<uint8_t, uint8_t>;
  // Comparing the whole list also proves that there was exactly one preparation.
  EXPECT_EQ(test_host::CONSOLE_PREPARATIONS(),
            std::vector<Preparation>{Preparation(18, 1)});

  MODULE_STATE.SKIP_CONSOLE_PREP = 1;
  PREPARE_CONSOLE();
  // The count runs on from the first call, so 1 means that the second call did not reach the host.
  EXPECT_EQ(test_host::COUNT(Op::PREPARE_CONSOLE), 1);
}

// Steps: 'w' a browser write, 'a' an accept, 'd' a template display. The
// header prepares the console only while no accept has completed; every
// request acquisition prepares it; the capability bit stops both.
TEST_F(OutputTest, ConsolePreparedByHeaderOnlyBeforeAnyAccept) {
  struct Case {
    const char *name;
    uint32_t capability;
    std::string steps;
    std::vector<int> prepared;  // running count after each step
  };
  // In "wa" the write sends the header before any accept and prepares once, then the accept
  // acquires the request and prepares again: 1, 2. In "aaw" the second accept acquires nothing and
  // the header finds an accept completed, so the count stays 1. In "dw" the display has already
  // sent the header, so the write has none to send.
  const std::vector<Case> cases = {
      {"capability bit set: write, accept, display", 0x08, "wad", {0, 0, 0}},
      {"capability bit set: accept, display, write", 0x08, "adw", {0, 0, 0}},
      {"write before accept", 0, "wa", {1, 2}},
      {"write, accept, display", 0, "wad", {1, 2, 2}},
      {"accept then display", 0, "ad", {1, 1}},
      {"accept then write", 0, "aw", {1, 1}},
      {"two accepts acquire once", 0, "aaw", {1, 1, 1}},
      {"display first", 0, "dw", {1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    test_host::SET_OS_INFO(0, 0, c.capability);
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::ADD_FILE(PROGRAM_DIRECTORY + "t.htm", "line\n");
    std::vector<int> prepared;
    for (char step : c.steps) {
      switch (step) {
        case 'w':
          WRITE("x", 0);
          break;
        case 'a':
          CBL_ACCEPT_EXTERNAL(EMPTY_TABLE);
          break;
        case 'd':
          CBL_DISPLAY_EXTERNAL(EMPTY_TABLE, "t", 1);
          break;
      }
      // Nothing resets the host between steps, so each value is the total so far and not the
      // step's own share.
      prepared.push_back(test_host::COUNT(Op::PREPARE_CONSOLE));
    }
    EXPECT_EQ(prepared, c.prepared);
  }
}

TEST_F(OutputTest, ConsolePreparedBeforeTheHeaderIsWritten) {
  // Without the capability bit, so that the preparation is not suppressed.
  test_host::SET_OS_INFO(0, 0, 0);
  WRITE("x", 0);
  const std::vector<Op> &calls = test_host::CALLS();
  std::vector<Op> console;
  // Other host calls are dropped, so the test fixes only the order of these two kinds.
  for (Op op : calls)
    if (op == Op::PREPARE_CONSOLE || op == Op::CONSOLE_WRITE)
      console.push_back(op);
  // The three writes are the header's two and the one byte of the body.
  EXPECT_TRUE(console ==
              std::vector<Op>({Op::PREPARE_CONSOLE, Op::CONSOLE_WRITE,
                               Op::CONSOLE_WRITE, Op::CONSOLE_WRITE}));
}

// ---------------------------------------------------------------------------
// Write sizes: the plain copy in blocks of 4096, the escaped copy filling
// the buffer to exactly 4096 without splitting a replacement.

struct WriteCase {
  const char *name;
  std::string data;
  int32_t mode;
  std::string want;  // after the header
  std::vector<uint32_t> sizes;
};

TEST_F(OutputTest, WritesComeInWholePiecesOfAtMost4096) {
  const std::string BIG = LETTERS(10000);
  // A run of letters may be cut at the buffer's end, a replacement may not. 4094 letters leave 2
  // bytes free, too few for the 5 of "&amp;", so 4094 go out first and 5 follow. After "&lt;" the
  // 4095 letters make 4099 bytes, cut into 4096 and 3. A quotation mark takes 6 bytes: after 4090
  // letters it fits exactly, after 4091 it moves to the next write together with the "x".
  const std::vector<WriteCase> cases = {
      {"plain 10000", BIG, 0, BIG, {4096, 4096, 1808}},
      {"plain 4096", BIG.substr(0, 4096), 0, BIG.substr(0, 4096), {4096}},
      {"plain 4097", BIG.substr(0, 4097), 0, BIG.substr(0, 4097), {4096, 1}},
      {"trimmed 10000", BIG + "   ", 1, BIG, {4096, 4096, 1808}},
      {"1025 less-than signs",
       std::string(1025, '<'),
       2,
       REPEAT("&lt;", 1025),
       {4096, 4}},
      {"4094 letters and an ampersand",
       BIG.substr(0, 4094) + "&",
       2,
       BIG.substr(0, 4094) + "&amp;",
       {4094, 5}},
      {"escaped, 4096 letters",
       BIG.substr(0, 4096),
       2,
       BIG.substr(0, 4096),
       {4096}},
      {"escaped, 10000 letters", BIG, 2, BIG, {4096, 4096, 1808}},
      {"a replacement, then a run past 4096",
       "<" + BIG.substr(0, 4095),
       2,
       "&lt;" + BIG.substr(0, 4095),
       {4096, 3}},
      {"quotation mark ending at 4096",
       BIG.substr(0, 4090) + "\"",
       2,
       BIG.substr(0, 4090) + "&quot;",
       {4096}},
      {"quotation mark one past",
       BIG.substr(0, 4091) + "\"x",
       2,
       BIG.substr(0, 4091) + "&quot;x",
       {4091, 7}},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own process state: the header goes out once per process and the mode is
    // remembered between calls.
    FRESH_PROCESS();
    EXPECT_EQ(WRITE(c.data, c.mode), 0);
    EXPECT_TRUE(test_host::STDOUT() == HEADER + c.want)
        << "got  " << ESCAPED(test_host::STDOUT()) << "\nwant "
        << ESCAPED(HEADER + c.want);
    EXPECT_EQ(BODY_WRITES(), c.sizes);
  }
}

// ---------------------------------------------------------------------------
// Modes, their memory across calls, length 0, and trimming.

TEST_F(OutputTest, ModesTrimAndEscapeAndAreRemembered) {
  struct Call {
    std::string data;
    int32_t mode;
  };
  struct Case {
    const char *name;
    std::vector<Call> calls;
    std::string want;  // all of standard output
  };
  const std::string H = HEADER;
  // Modes 0 to 3 are stored: 1 trims, 2 escapes, 3 does both. Other values, here -1, 4, 5, 7 and
  // 9, keep the mode of the call before, or plain output if there was none. A length of 0 sets the
  // mode but sends not even the header, whereas four spaces trimmed to nothing still send it.
  // Trimming removes trailing spaces only and stops at a tab or a NUL.
  const std::vector<Case> cases = {
      {"mode 0 unchanged", {{"<a> & \"b\" ", 0}}, H + "<a> & \"b\" "},
      {"mode 1 trims", {{"<a>   ", 1}}, H + "<a>"},
      {"mode 2 escapes, keeps trailing spaces",
       {{"a<b \"c\" & d>'  ", 2}},
       H + "a&lt;b &quot;c&quot; &amp; d&gt;'  "},
      {"mode 3 trims and escapes", {{"<x   ", 3}}, H + "&lt;x"},
      {"mode 3 then 7", {{"<a ", 3}, {"<b ", 7}}, H + "&lt;a&lt;b"},
      {"mode 2 then -1", {{"<a ", 2}, {"<b ", -1}}, H + "&lt;a &lt;b "},
      {"first mode 9 writes unchanged", {{"<a  ", 9}}, H + "<a  "},
      {"mode 3 then 0", {{"<a ", 3}, {"<b ", 0}}, H + "&lt;a<b "},
      {"length 0 writes nothing", {{"", 3}}, ""},
      {"length 0 still sets the mode", {{"", 3}, {"<a  ", 5}}, H + "&lt;a"},
      {"length 0 resets to plain",
       {{"<a ", 3}, {"", 0}, {"<b ", 4}},
       H + "&lt;a<b "},
      {"spaces only, mode 1: header only", {{"    ", 1}}, H},
      {"spaces only, mode 3: header only", {{"    ", 3}}, H},
      {"tab stops trimming", {{"a\t  ", 1}}, H + "a\t"},
      {"NUL stops trimming",
       {{std::string("a\0  ", 4), 1}},
       H + std::string("a\0", 2)},
      {"spaces before a tab stay", {{"a \t ", 1}}, H + "a \t"},
      {"leading spaces stay", {{"  a  ", 1}}, H + "  a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    for (const Call &call : c.calls) WRITE(call.data, call.mode);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(c.want));
    if (c.want.empty()) {
      // Empty output alone would not reveal a write of zero bytes, so the calls are counted too.
      EXPECT_EQ(test_host::COUNT(Op::CONSOLE_WRITE), 0);
    }
  }
}

TEST_F(OutputTest, OnlyTheFourCharactersAreEscaped) {
  std::string every;
  std::string escaped;
  for (int c = 0; c < 256; ++c) {
    every += static_cast<char>(c);
    switch (c) {
      case '"':
        escaped += "&quot;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += static_cast<char>(c);
    }
  }
  WRITE(every, 2);
  // The same bytes again in mode 0: the escaping must be off and all 256 values must pass
  // unchanged.
  WRITE(every, 0);
  EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER + escaped + every));
  // The host is not set up as double-byte here, so no byte may be looked up as a lead byte.
  EXPECT_EQ(test_host::COUNT(Op::IS_DBCS_LEAD), 0);
}

// ---------------------------------------------------------------------------
// Double-byte mode.

TEST_F(OutputTest, DoubleBytePairsStayWhole) {
  const std::string A = std::string(4095, 'a');
  // A pair moves whole to the next write: 4095 letters and a pair would make 4097 bytes, so the
  // writes are 4095 and 2. From an odd start, 1 + 2 * 2047 = 4095 bytes fit, and the other 53
  // pairs make 106. Plain mode cuts by size alone and may split a pair. A lead byte does not
  // shield a following '<', '>', '&' or '"' from escaping: in "\x82\x82\x82<" the first two bytes
  // are a pair, the third stands alone, and "&lt;" brings the total to 7.
  const std::vector<WriteCase> cases = {
      {"pair that would straddle 4096", A + PAIR, 2, A + PAIR, {4095, 2}},
      {"pair ending at 4096",
       A.substr(1) + PAIR,
       2,
       A.substr(1) + PAIR,
       {4096}},
      {"pairs from an odd start",
       "a" + REPEAT(PAIR, 2100),
       2,
       "a" + REPEAT(PAIR, 2100),
       {4095, 106}},
      {"plain blocks ignore pairs", A + PAIR, 0, A + PAIR, {4096, 1}},
      {"a marked byte after a lead byte is escaped",
       "\x81<\x9f>\xe0&\xfc\"",
       2,
       "\x81&lt;\x9f&gt;\xe0&amp;\xfc&quot;",
       {23}},
      {"escapes and single bytes around pairs",
       "<\x82\xa0\xa1>a\"",
       2,
       "&lt;\x82\xa0\xa1&gt;a&quot;",
       {18}},
      {"second byte of a pair is not taken for a lead byte",
       "\x82\x82\x82<",
       2,
       "\x82\x82\x82&lt;",
       {7}},
      {"trimmed data bounds a pair", "ab\x82   ", 3, "ab\x82", {3}},
      {"escape straddling 4096 after a lead byte",
       A.substr(1) + "\x82<",
       2,
       A.substr(1) + "\x82&lt;",
       {4095, 4}},
      {"lone lead byte at the end", "ab\x82", 2, "ab\x82", {3}},
      {"lone lead byte at the end, trimmed", "ab\x82", 3, "ab\x82", {3}},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    DOUBLE_BYTE_HOST();
    EXPECT_EQ(WRITE(c.data, c.mode), 0);
    // Holds in mode 0 as well, and makes sure the case really ran in double-byte mode.
    EXPECT_EQ(MODULE_STATE.DBCS_ACTIVE, 1);
    EXPECT_TRUE(test_host::STDOUT() == HEADER + c.want)
        << "got  " << ESCAPED(test_host::STDOUT()) << "\nwant "
        << ESCAPED(HEADER + c.want);
    EXPECT_EQ(BODY_WRITES(), c.sizes);
  }
}

// The data ends where a page that cannot be read begins: reading one byte
// past it ends the test process.
TEST_F(OutputTest, NothingPastTheDataIsRead) {
  struct Case {
    const char *name;
    std::string data;
    int32_t mode;
    std::string want;
  };
  // A lead byte as the last byte has no second byte to look at, so the length must be checked
  // before reading on. With the space trimmed, the lead byte in "a<\x82 " is last too, and the
  // space must not come back as half of a pair.
  const std::vector<Case> cases = {
      {"lone lead byte, escaped", "ab\x82", 2, "ab\x82"},
      {"lone lead byte, trimmed and escaped", "ab\x82", 3, "ab\x82"},
      {"lead byte, then a trimmed space", "a<\x82 ", 3, "a&lt;\x82"},
      {"plain", "ab\x82", 0, "ab\x82"},
      {"trimmed", "ab ", 1, "ab"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    DOUBLE_BYTE_HOST();
    // A std::string keeps a readable NUL after its data, which would hide a read one byte too far,
    // so the bytes are placed against the guard page. The call below passes that pointer directly,
    // because WRITE takes a std::string.
    GuardedBytes data(c.data);
    CBL_WRITE_BROWSER(data.data(), static_cast<uint32_t>(c.data.size()),
                      c.mode);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(HEADER + c.want));
  }
}

}  // namespace
}  // namespace cgibind::testing
