// Whole CGI requests against libcgibind.so: each case runs cgi_driver as a
// separate process with a clean environment and given standard input, and
// checks the exact bytes of standard output (the response) and standard
// error (the driver's return codes and field dumps).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace cgibind::process_testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Building cases.

std::string HEX(const std::string &bytes) {
  // Digits are lower case to match the hex pairs written by hand in the steps, such as "78 09 20
  // 20". HEX joins its pairs without spaces, so "\x82<" becomes "823c".
  static const char DIGITS[] = "0123456789abcdef";
  std::string h;
  for (char ch : bytes) {
    // The cast must come before the shift. Where plain char is signed, 0x82 is negative, and c >>
    // 4 would index in front of DIGITS; as unsigned it gives 8 and then 2.
    const auto c = static_cast<unsigned char>(ch);
    h += DIGITS[c >> 4];
    h += DIGITS[c & 15];
  }
  return h;
}

// The rc lines of a run of steps whose entry calls all return 0.
std::string ALL_ZERO(const std::vector<std::string> &steps) {
  // Walks the steps in order and adds a line for those entries whose return code is expected to be
  // 0. Steps such as table, set, reset and printf add nothing. The ext, cancel and dump steps add
  // nothing either, although they do report on standard error, so a caller that uses them must
  // append their text itself. For {"table:a=3", "accept", "display:t"} the result is RC_ACCEPT +
  // RC_DISPLAY.
  std::string err;
  for (const std::string &s : steps) {
    // rfind with position 0 is a prefix test, so this one line covers write:, writehex: and
    // writefile:, which all end in the same entry call. A new step whose name starts with "write"
    // would be counted here too.
    if (s.rfind("write", 0) == 0) err += RC_WRITE;
    if (s.rfind("display:", 0) == 0) err += RC_DISPLAY;
    // The accept and tavrin steps carry no argument, so they are compared whole and not by prefix.
    if (s == "accept") err += RC_ACCEPT;
    if (s == "tavrin") err += RC("TAVRIN", 0);
  }
  return err;
}

// ---------------------------------------------------------------------------
// Entry return codes.

struct RcCase {
  // Shown by SCOPED_TRACE when the case fails, so it should state the rule under test.
  const char *name;
  std::vector<std::string> steps;
  std::vector<std::string> env;
  std::string input;
  // Must include HEADER as soon as a step sends output, and also the error line of a failed
  // display, because that line goes into the response.
  std::string want_out;
  // Follows the order of the steps. A message the library writes during a call stands before the
  // rc line of that call, because the driver reports the code only after the call returns.
  std::string want_err;
};

// The ext step is the probe here: it leaves 1 as the return code, a value the entries under test
// don't produce in these cases. An entry that then reports 1 has kept the old code, and one that
// reports 0 has put in a status of its own. Without ext both would look the same, since the code
// starts at 0.
TEST(EntryReturnCodes, SequencesOfEntries) {
  const std::string EXT_1 = RC("PC_ISAPI_GET_EXT_BLOCK", 1);
  // The step names ".../t" without an extension, and the library adds ".htm" before it tries the
  // file. The expected line must therefore carry the completed name.
  const std::string missing =
      OPEN_ERROR_LINE("3     5", "/nonexistent-cgibind-dir/t.htm");
  // The same failure as seen on standard error, with the system's text for the error. The first
  // argument is true for a failed open and false for a failed read.
  const std::string missing_err = TEMPLATE_FAILURE(
      true, "/nonexistent-cgibind-dir/t.htm", "No such file or directory");
  // A GET accept takes its data from the environment and opens no stream, so after the first entry
  // there is no close whose status could replace the return code.
  const std::vector<std::string> GET = {"REQUEST_METHOD=GET",
                                        "QUERY_STRING=a=1"};
  // The length matches the input "a=1" exactly. Reading this body ends with closing standard
  // input, and the status of that close becomes the return code; a second accept has nothing to
  // read or close and so keeps the code.
  const std::vector<std::string> POST = {"REQUEST_METHOD=POST",
                                         "CONTENT_LENGTH=3"};
  // "later writes keep what ext left" shows the rule in one run: the first write fetches the os
  // info and returns 0, ext sets 1, and then the second write and TAVRIN both return 1. With ext
  // placed before the first write, display or accept, that entry returns 0 instead, as its fetch
  // of the os info overwrites the 1.
  const std::vector<RcCase> cases = {
      {"TAVRIN first writes nothing", {"tavrin"}, {}, "", "", RC("TAVRIN", 0)},
      {"TAVRIN twice",
       {"tavrin", "tavrin"},
       {},
       "",
       "",
       RC("TAVRIN", 0) + RC("TAVRIN", 0)},
      {"the ext block query answers 1 and TAVRIN keeps it",
       {"ext", "tavrin"},
       {},
       "",
       "",
       EXT_1 + RC("TAVRIN", 1)},
      {"first write", {"write:0:x"}, {}, "", HEADER + "x", RC_WRITE},
      {"first write returns the os-info status after ext",
       {"ext", "write:0:x", "write:0:y"},
       {},
       "",
       HEADER + "xy",
       EXT_1 + RC_WRITE + RC_WRITE},
      {"first write of length 0 also fetches the os info",
       {"ext", "write:0:"},
       {},
       "",
       "",
       EXT_1 + RC_WRITE},
      {"later writes keep what ext left",
       {"write:0:a", "ext", "write:0:b", "tavrin"},
       {},
       "",
       HEADER + "ab",
       RC_WRITE + EXT_1 + RC("CBL_WRITE_BROWSER", 1) + RC("TAVRIN", 1)},
      {"cancel first", {"cancel"}, {}, "", "", RC("cgibind_cancel", 0)},
      {"cancel keeps the return code",
       {"ext", "cancel"},
       {},
       "",
       "",
       EXT_1 + RC("cgibind_cancel", 1)},
      {"failed display keeps the return code",
       {"write:0:a", "ext", "display:/nonexistent-cgibind-dir/t"},
       {},
       "",
       HEADER + "a" + missing,
       RC_WRITE + EXT_1 + missing_err + RC("CBL_DISPLAY_EXTERNAL", 1)},
      {"first display fetches the os info",
       {"ext", "display:/nonexistent-cgibind-dir/t"},
       {},
       "",
       HEADER + missing,
       EXT_1 + missing_err + RC_DISPLAY},
      {"first accept fetches the os info",
       {"ext", "accept"},
       GET,
       "",
       "",
       EXT_1 + RC_ACCEPT},
      {"query-string accept keeps the return code",
       {"write:0:a", "ext", "accept"},
       GET,
       "",
       HEADER + "a",
       RC_WRITE + EXT_1 + RC("CBL_ACCEPT_EXTERNAL", 1)},
      {"body accept returns the close's status",
       {"write:0:a", "ext", "accept"},
       POST,
       "a=1",
       HEADER + "a",
       RC_WRITE + EXT_1 + RC_ACCEPT},
      {"second accept reads no body",
       {"accept", "ext", "accept"},
       POST,
       "a=1",
       "",
       RC_ACCEPT + EXT_1 + RC("CBL_ACCEPT_EXTERNAL", 1)},
  };
  for (const RcCase &c : cases) {
    SCOPED_TRACE(c.name);
    // DRIVER_RUN only describes the run; the process is started when VERIFY_OUTCOME gets the
    // description. Tests further down rely on this and change the Invocation in between.
    VERIFY_OUTCOME(DRIVER_RUN(c.steps, c.env, c.input), c.want_out, c.want_err);
  }
}

// ---------------------------------------------------------------------------
// CBL_WRITE_BROWSER.

struct OutputCase {
  const char *name;
  // Restricted to steps that ALL_ZERO can account for, because the expected standard error is
  // computed from them and is not part of the case. A case with ext or cancel belongs in RcCase.
  std::vector<std::string> steps;
  std::string want_out;
};

// The mode works as two bits, 1 to trim trailing spaces and 2 to escape, so 3 does both. It is a
// setting that outlives the call: a mode outside 0-3 uses the last valid one, or 0 if there was
// none. For example, "write:3:x  " followed by "write:7:<  " stays in mode 3 and gives "x&lt;"
// after the header.
TEST(BrowserWrite, ModesTrimmingEscapingAndOrder) {
  // The header depends on the length passed in, not on what is left after trimming: length 0 sends
  // nothing at all, while four spaces under mode 1 send the header alone. Strings that hold a NUL
  // need an explicit length, as in std::string("x\0", 2), since the constructor would otherwise
  // stop at the NUL. The printf cases check that the program's own stdio output and the library's
  // output leave in call order.
  const std::vector<OutputCase> cases = {
      {"mode 0 unchanged", {"write:0:a<b  "}, HEADER + "a<b  "},
      {"mode 1 trims", {"write:1:a<b  "}, HEADER + "a<b"},
      {"mode 2 escapes and keeps spaces",
       {"write:2:a<b  "},
       HEADER + "a&lt;b  "},
      {"mode 3 trims and escapes", {"write:3:a<b  "}, HEADER + "a&lt;b"},
      {"the four escapes, nothing else",
       {"write:2:\"&<>' x"},
       HEADER + "&quot;&amp;&lt;&gt;' x"},
      {"a mode outside 0-3 repeats the last one",
       {"write:3:x  ", "write:7:<  "},
       HEADER + "x&lt;"},
      {"a first mode outside 0-3 writes unchanged",
       {"write:9:<  "},
       HEADER + "<  "},
      {"negative mode keeps the setting",
       {"write:2:<", "write:-1:>  "},
       HEADER + "&lt;&gt;  "},
      {"length 0 sends nothing", {"write:2:"}, ""},
      {"length 0 still sets the mode",
       {"write:3:", "write:9:<  "},
       HEADER + "&lt;"},
      {"spaces only under mode 1: the header alone", {"write:1:    "}, HEADER},
      {"trimming stops at a tab", {"writehex:1:78 09 20 20"}, HEADER + "x\t"},
      {"trimming stops at a NUL",
       {"writehex:1:78 00 20"},
       HEADER + std::string("x\0", 2)},
      {"bytes 128-255 pass an escaping write",
       {"writehex:2:80 ff 82 3c a0"},
       HEADER + "\x80\xff\x82&lt;\xa0"},
      {"header exactly once",
       {"write:0:a", "write:2:<", "write:1:b  "},
       HEADER + "a&lt;b"},
      {"TAVRIN sends no header", {"tavrin", "write:0:x"}, HEADER + "x"},
      {"stdio output before the first write comes first",
       {"printf:Set-Cookie: a=1\n", "write:0:x"},
       "Set-Cookie: a=1\n" + HEADER + "x"},
      {"stdio output between writes keeps its place",
       {"write:0:a", "printf:b", "write:0:c", "printf:d"},
       HEADER + "abcd"},
  };
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.name);
    // All these writes are expected to return 0, so standard error follows from the steps alone.
    VERIFY_OUTCOME(DRIVER_RUN(c.steps), c.want_out, ALL_ZERO(c.steps));
  }
}

// TempDirTest supplies WRITE_FILE and PATH, which the writefile step needs to hand over data too
// long to spell out in a step.
class LargeWrite : public TempDirTest {};

// Data larger than the 4096-byte output buffer, passed from a file.
TEST_F(LargeWrite, BuffersAreCutWithoutLoss) {
  std::string every_byte;
  // 7 and 256 have no common factor, so 256 successive values of i produce all 256 byte values
  // once. The 10000 bytes hold 39 full rounds (9984 bytes) and 16 more, and the rounds don't line
  // up with the ends of 4096-byte lines of text or repeat a single letter, so a lost byte shows.
  for (int i = 0; i < 10000; ++i) every_byte += static_cast<char>(i * 7 % 256);
  struct Case {
    const char *name;
    int mode;
    std::string data;
    std::string want;
  };
  // The sizes aim at the edge of the 4096-byte buffer. 1025 escapes of 4 bytes make 4100, just
  // over one buffer. After 4094 letters only 2 bytes are free, too few for the 5 of "&amp;", which
  // must still arrive whole. Four runs of 3000 letters and a 6-byte "&quot;" make 12024 bytes. The
  // last case loses its 3000 trailing spaces and keeps 5004 bytes of output.
  const std::vector<Case> cases = {
      {"10000 plain bytes, every value", 0, every_byte, every_byte},
      {"exactly 4096 plain bytes", 0, std::string(4096, 'p'),
       std::string(4096, 'p')},
      {"1025 escapes", 2, std::string(1025, '<'), REPEAT("&lt;", 1025)},
      {"an escape that does not fit after 4094 letters", 2,
       std::string(4094, 'a') + "&", std::string(4094, 'a') + "&amp;"},
      {"escaped runs across several buffers", 2,
       REPEAT(std::string(3000, 'x') + "\"", 4),
       REPEAT(std::string(3000, 'x') + "&quot;", 4)},
      {"long trimmed and escaped", 3,
       std::string(5000, 'y') + ">" + std::string(3000, ' '),
       std::string(5000, 'y') + "&gt;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name is used for all cases, so the data must be rewritten before the run that
    // reads it.
    WRITE_FILE("data", c.data);
    VERIFY_OUTCOME(DRIVER_RUN({"writefile:" + std::to_string(c.mode) + ":" +
                               PATH("data")}),
                   HEADER + c.want, RC_WRITE);
  }
}

// ---------------------------------------------------------------------------
// Double-byte writes: the locale's name decides.

struct DbcsWriteCase {
  // Holds just the locale setting; an empty list means that the driver runs with no locale
  // variable at all.
  std::vector<std::string> env;
  int mode;
  std::string data;
  std::string want;
};

// A byte that ESCAPE_TABLE marks is escaped also right after a lead byte: a
// browser reads a lead byte before an ASCII byte as an error and the ASCII
// byte by itself, so "\x81<img ...\x81>" would be live markup.
TEST(DoubleByteWrite, MarkedBytesEscapedAlsoAfterLeadBytes) {
  // Kept as ready-made environments because most cases use them. Expected results are the same
  // under both wherever a marked byte follows a lead byte.
  const std::vector<std::string> SJIS = {"LC_ALL=ja_JP.SJIS"};
  const std::vector<std::string> C = {"LC_ALL=C"};
  // The last case places the lead byte on the buffer's edge: 1023 escapes of 4 bytes (4092), "abc"
  // and "\x82" fill exactly 4096 bytes, so "&lt;" has to start the next buffer. When adding data,
  // note that a \x escape in C++ swallows all hex digits that follow it; a byte followed by a
  // digit or a letter from a to f needs a split literal.
  const std::vector<DbcsWriteCase> cases = {
      {SJIS, 2, "\x82\xa0", "\x82\xa0"},
      {SJIS, 2, "\x82<", "\x82&lt;"},  // the lead byte goes out alone
      {C, 2, "\x82<", "\x82&lt;"},
      {{}, 2, "\x82<", "\x82&lt;"},
      {SJIS, 0, "\x82<", "\x82<"},
      {SJIS, 2, "&\x82\xa0<", "&amp;\x82\xa0&lt;"},
      {SJIS, 2, "\x82\"x>", "\x82&quot;x&gt;"},
      {SJIS, 2, "\x81\x3c\x81\x22\x81\x3e", "\x81&lt;\x81&quot;\x81&gt;"},
      {SJIS, 3, "\x81<\x81\"\x81>   ", "\x81&lt;\x81&quot;\x81&gt;"},
      {SJIS, 2, "<\x82", "&lt;\x82"},  // a lone lead byte at the end
      {SJIS, 3, "\x82  ", "\x82"},     // trimming leaves a lead byte last
      {SJIS, 3, "ab\x81   ", "ab\x81"},
      {SJIS, 2, "\xa1<", "\xa1&lt;"},  // half-width katakana: single byte
      {SJIS, 2, "\xe0<\xfc>\xfd<", "\xe0&lt;\xfc&gt;\xfd&lt;"},
      {SJIS, 2, "\x9f<\x80<", "\x9f&lt;\x80&lt;"},
      {{"LC_ALL=zh_CN.GBK"}, 2, "\xa1<\xfe>", "\xa1&lt;\xfe&gt;"},
      {{"LC_ALL=zh_TW.Big5@stroke"}, 2, "\x81&", "\x81&amp;"},
      {{"LC_ALL=ko_KR.EUC-KR"}, 2, "\xa1<\x81<", "\xa1&lt;\x81&lt;"},
      {SJIS, 2, std::string(1023, '<') + "abc\x82<",
       REPEAT("&lt;", 1023) + "abc\x82&lt;"},
  };
  for (const DbcsWriteCase &c : cases) {
    // Only the first 40 bytes are shown, because the longest value runs to more than a thousand.
    SCOPED_TRACE("data \"" + ESC(c.data.substr(0, 40)) + "\"");
    // The data travels as hex, so the bytes from 128 up reach the driver unchanged and independent
    // of how step text is handled.
    VERIFY_OUTCOME(
        DRIVER_RUN({"writehex:" + std::to_string(c.mode) + ":" + HEX(c.data)},
                   c.env),
        HEADER + c.want, RC_WRITE);
  }
}

// The locale's name decides whether double-byte characters are honoured:
// a value cut inside a pair loses its lead byte only then.
TEST(DoubleByteWrite, DoubleByteLocalesByName) {
  struct Case {
    std::vector<std::string> env;
    // True if the locale is expected to honour pairs, and so to blank a lead byte that was cut off
    // from its second byte.
    bool dbcs;
  };
  // The first of LC_ALL, LC_CTYPE and LANG with a value decides. An empty LC_ALL is passed over,
  // so LC_CTYPE=ja_JP.SJIS counts, but LC_ALL=C hides a LANG that would have matched. Spelling
  // varies (SJIS, Shift_JIS, cp932), and a modifier such as "@stroke" doesn't matter.
  const std::vector<Case> cases = {
      {{"LC_ALL=ja_JP.SJIS"}, true},
      {{"LANG=ja_JP.SJIS"}, true},
      {{"LC_CTYPE=ja_JP.SJIS"}, true},
      {{"LC_ALL=", "LC_CTYPE=ja_JP.SJIS"}, true},
      {{"LC_ALL=C", "LANG=ja_JP.SJIS"}, false},
      {{"LC_ALL=ja_JP.Shift_JIS"}, true},
      {{"LC_ALL=ja_JP.cp932"}, true},
      {{"LC_ALL=ja_JP.UTF-8"}, false},
      {{"LC_ALL=ja_JP.eucJP"}, false},
      {{"LC_ALL=zh_CN.GBK"}, true},
      {{"LC_ALL=zh_TW.Big5@stroke"}, true},
      {{"LC_ALL=ko_KR.EUC-KR"}, true},
      {{}, false},
  };
  for (const Case &c : cases) {
    std::vector<std::string> env = c.env;
    // Must come before the request variables are added: afterwards env would not be empty in any
    // case and back() would name the query string instead of the locale.
    SCOPED_TRACE(env.empty() ? "no locale" : env.back());
    env.push_back("REQUEST_METHOD=GET");
    // The two bytes go into a field of length 1, which splits the pair. A double-byte locale
    // stores a space and the others store "\xe0". This holds for ja_JP.UTF-8 as well, as E0 E0 is
    // not a valid UTF-8 sequence and has no character to blank.
    env.push_back("QUERY_STRING=v=%E0%E0");  // a pair in every set above
    VERIFY_OUTCOME(DRIVER_RUN({"table:v=1", "accept", "dump"}, env), "",
                   RC_ACCEPT + DUMP("v", 1, 1, {c.dbcs ? " " : "\xe0"}));
  }
}

// ---------------------------------------------------------------------------
// CBL_ACCEPT_EXTERNAL.

TEST(Accept, QueryStringAndBody) {
  // 4990 is chosen so that the whole body comes to 5000 bytes: 6 for "b=1&a=", 4990 for the value
  // and 4 for "&c=2". Field c then lies beyond the first 4096 bytes and arrives only if reading
  // goes on past them.
  const std::string big_value(4990, 'x');
  const std::string body5000 = "b=1&a=" + big_value + "&c=2";
  // "a=" and 4094 letters fill the 4096 bytes that are taken from a query string, so a keeps its
  // full value and "&b=1" falls away completely.
  const std::string long_query = "a=" + std::string(4094, 'q') + "&b=1";
  // In a table step, "r=2*3/5" means length 2, 3 occurrences and stride 5. In DUMP the number
  // after the length is the field's counter, so 0 with "old" shows a field nobody stored into. In
  // "p=%&q=1" the '%' consumes "&q", which leaves p as NUL and "=1" and no pair q. A digit cut off
  // after '%' counts as 0: "%4" gives 0x40, '@'. In the raw-byte body, 6 bytes end just after '&',
  // so b is not reached.
  RUN_ACCEPT_CASES({
      {"GET",
       {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=x+y%21&zz=9"},
       "",
       {"table:a=10,b=10", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 10, 1, {"1"}) + DUMP("b", 10, 1, {"x y!"})},
      {"a method starting with GET takes the query string",
       {"REQUEST_METHOD=GETX", "QUERY_STRING=a=1"},
       "a=2",
       {"table:a=3", "accept", "dump", "readstdin"},
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + "stdin \"a=2\"\n"},
      {"lower-case get reads the body",
       {"REQUEST_METHOD=get", "QUERY_STRING=a=1", "CONTENT_LENGTH=3"},
       "a=2",
       {"table:a=3", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 1, {"2"})},
      {"no method reads the body",
       {"CONTENT_LENGTH=3"},
       "a=2",
       {"table:a=3", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 1, {"2"})},
      {"GET without a query string leaves the fields",
       {"REQUEST_METHOD=GET"},
       "",
       {"table:a=3", "set:a:0:old", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 0, {"old"})},
      {"a space ends the query string",
       {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=2 c=3"},
       "",
       {"table:a=3,b=3,c=3", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + DUMP("b", 3, 1, {"2"}) +
           DUMP("c", 3, 0, {""})},
      {"only 4096 bytes of a query string",
       {"REQUEST_METHOD=GET", "QUERY_STRING=" + long_query},
       "",
       {"table:a=4100,b=3", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 4100, 1, {std::string(4094, 'q')}) +
           DUMP("b", 3, 0, {""})},
      {"POST, exact body",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=7"},
       "a=1&b=2",
       {"table:a=3,b=3", "accept", "dump", "readstdin"},
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + DUMP("b", 3, 1, {"2"}) +
           "stdin \"\"\n"},
      {"POST, body longer than CONTENT_LENGTH: the rest stays unread",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"},
       "a=1&b=2",
       {"table:a=3,b=3", "accept", "dump", "readstdin"},
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + DUMP("b", 3, 0, {""}) +
           "stdin \"&b=2\"\n"},
      {"POST, short body: the missing bytes are spaces",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=20"},
       "a=1&b=2",
       {"table:a=10,b=10", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 10, 1, {"1"}) + DUMP("b", 10, 1, {"2"})},
      // The cookie walk over the cookie buffer's spaces always finds one
      // pair named by spaces; the short body adds one more.
      {"POST, short body: the missing bytes form a pair of spaces",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=8"},
       "a=1&",
       {"table:a=3, =3*2", "set: :0:old", "set: :1:old", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + DUMP(" ", 3, 2, {"", ""})},
      {"POST, exact body: no pair after the last &",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=4"},
       "a=1&",
       {"table:a=3, =3*2", "set: :0:old", "set: :1:old", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + DUMP(" ", 3, 1, {"", "old"})},
      {"POST, empty standard input",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"},
       "",
       {"table:a=3", "set:a:0:old", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 0, {"old"})},
      {"a 5000-byte body",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5000"},
       body5000,
       {"table:a=5000,b=3,c=3", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 5000, 1, {big_value}) + DUMP("b", 3, 1, {"1"}) +
           DUMP("c", 3, 1, {"2"})},
      {"repeating field in pair order, then dropped",
       {"REQUEST_METHOD=GET", "QUERY_STRING=r=1&r=2&x=0&r=3&r=4"},
       "",
       {"table:r=2*3/5", "accept", "dump"},
       RC_ACCEPT + DUMP("r", 2, 3, {"1", "2", "3"})},
      {"decoding; a '%' takes the next two bytes, whatever they are",
       {"REQUEST_METHOD=GET", "QUERY_STRING=x=%41%62&y=%00z&p=%&q=1"},
       "",
       {"table:x=3,y=3,p=4,q=2", "accept", "dump"},
       RC_ACCEPT + DUMP("x", 3, 1, {"Ab"}) +
           DUMP("y", 3, 1, {std::string("\0z", 2)}) +
           DUMP("p", 4, 1, {std::string("\0=1", 3)}) + DUMP("q", 2, 0, {""})},
      {"one digit after a '%' at the very end",
       {"REQUEST_METHOD=GET", "QUERY_STRING=q=%4"},
       "",
       {"table:q=2", "accept", "dump"},
       RC_ACCEPT + DUMP("q", 2, 1, {"@"})},
      {"a '%' as the very last byte",
       {"REQUEST_METHOD=GET", "QUERY_STRING=q=%"},
       "",
       {"table:q=2", "accept", "dump"},
       RC_ACCEPT + DUMP("q", 2, 1, {std::string("\0", 1)})},
      {"raw NUL and high bytes in a body",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=6"},
       std::string("a=x\0\xff&b=1", 9),
       {"table:a=4,b=2", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 4, 1, {std::string("x\0\xff", 3)}) +
           DUMP("b", 2, 0, {""})},
      {"a name of 5000 bytes is consumed whole",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5006"},
       std::string(5000, 'n') + "=1&a=2",
       {"table:" + std::string(255, 'n') + "=3,a=3", "accept", "dump"},
       RC_ACCEPT + DUMP(std::string(255, 'n'), 3, 0, {""}) +
           DUMP("a", 3, 1, {"2"})},
      {"a value longer than its field is cut",
       {"REQUEST_METHOD=GET", "QUERY_STRING=a=abcdef"},
       "",
       {"table:a=4", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 4, 1, {"abcd"})},
  });
}

TEST(Accept, ContentLengthVariants) {
  // 18 bytes, laid out so that a length of 12 ends inside the value of c: "a=1&" takes 4, "b=22&"
  // 5 more and "c=3" the last 3. The result therefore tells apart a body cut at 12, the whole body
  // and no body.
  const std::string body = "a=1&b=22&c=333&d=4";
  const std::string TABLE = "table:a=5,b=5,c=5,d=5";
  // What the first 12 bytes give: c holds "3" instead of "333", and d was not reached, so its
  // counter stays 0.
  const std::string twelve = RC_ACCEPT + DUMP("a", 5, 1, {"1"}) +
                             DUMP("b", 5, 1, {"22"}) + DUMP("c", 5, 1, {"3"}) +
                             DUMP("d", 5, 0, {""});
  // Expected where CONTENT_LENGTH is unset or isn't accepted as a number; the body is then all of
  // standard input.
  const std::string all = RC_ACCEPT + DUMP("a", 5, 1, {"1"}) +
                          DUMP("b", 5, 1, {"22"}) + DUMP("c", 5, 1, {"333"}) +
                          DUMP("d", 5, 1, {"4"});
  // Nothing stored: the counters stay 0 and the fields keep their initial contents. Used for
  // length 0 directly, and as the tail of the refused case.
  const std::string none = RC_ACCEPT + DUMP("a", 5, 0, {""}) +
                           DUMP("b", 5, 0, {""}) + DUMP("c", 5, 0, {""}) +
                           DUMP("d", 5, 0, {""});
  // A refused length writes this message and stores no field, yet the accept still returns 0.
  const std::string refused = "alloc mem failed\n" + none;
  struct Case {
    std::vector<std::string> env;  // CONTENT_LENGTH, or nothing for unset
    std::string want_err;
  };
  // A length counts only if it starts with digits that are ended by a space or by the end of the
  // value: "12 34" is 12 and "00012" is 12. A leading blank, a sign, a point or a letter makes the
  // value count as unset, so "12abc" reads everything and not 12 bytes. 4294967296 is 2 to the
  // power of 32, the first value that no longer fits 32 bits, and is refused rather than wrapped
  // round to 0.
  const std::vector<Case> cases = {
      {{"CONTENT_LENGTH=12"}, twelve},
      {{"CONTENT_LENGTH=12   "}, twelve},
      {{"CONTENT_LENGTH=12 34"}, twelve},
      {{"CONTENT_LENGTH=00012"}, twelve},
      {{}, all},
      {{"CONTENT_LENGTH="}, all},
      {{"CONTENT_LENGTH= 12"}, all},
      {{"CONTENT_LENGTH=-1"}, all},
      {{"CONTENT_LENGTH=+12"}, all},
      {{"CONTENT_LENGTH=12.0"}, all},
      {{"CONTENT_LENGTH=1e30"}, all},
      {{"CONTENT_LENGTH=12abc"}, all},
      {{"CONTENT_LENGTH=0"}, none},
      {{"CONTENT_LENGTH=99999999999"}, refused},
      {{"CONTENT_LENGTH=4294967296"}, refused},
  };
  for (const Case &c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("REQUEST_METHOD=POST");
    // Uses c.env and not env, which has already gained REQUEST_METHOD and so can't show that the
    // length was unset.
    SCOPED_TRACE(c.env.empty() ? "CONTENT_LENGTH unset" : c.env[0]);
    VERIFY_OUTCOME(DRIVER_RUN({TABLE, "accept", "dump"}, env, body), "",
                   c.want_err);
  }
}

// The readstdin step prints what the accept left on standard input; "a=1" in full shows that the
// refusal came before the first read. The cookie is processed after the body step, so c=9 shows
// that the accept went on.
TEST(Accept, RefusedLengthLeavesStandardInputAndStillTakesCookies) {
  RUN_ACCEPT_CASES({
      {"CONTENT_LENGTH beyond 32 bits",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=99999999999", "HTTP_COOKIE=c=9"},
       "a=1",
       {"table:a=3,c=3", "accept", "readstdin", "dump"},
       "alloc mem failed\n" + RC_ACCEPT + "stdin \"a=1\"\n" +
           DUMP("a", 3, 0, {""}) + DUMP("c", 3, 1, {"9"})},
  });
}

TEST(Accept, Cookies) {
  // The form pair a=1 is present in all cookie cases but one, to show that cookies are added to
  // the form data and don't replace it.
  const std::vector<std::string> GET = {"REQUEST_METHOD=GET",
                                        "QUERY_STRING=a=1"};
  // Returns a copy of GET with the cookie header added, so GET itself stays usable for the case
  // with no header. with("") still sets the variable, to an empty value, which is a different
  // environment from leaving it out.
  auto with = [&](const std::string &cookie) {
    std::vector<std::string> env = GET;
    env.push_back("HTTP_COOKIE=" + cookie);
    return env;
  };
  // Field a has two occurrences so that a cookie of the same name has a place to go after the
  // form's pair. Fields c and d start as "old", which separates a field left alone from one that
  // was stored as blank.
  const std::vector<std::string> steps = {"table:a=3*2,c=5,d=5", "set:c:0:old",
                                          "set:d:0:old", "accept", "dump"};
  // Cookies are divided at ';' or at a space. After ';' one more character is skipped, normally
  // the space: in "c=1;d=2" that takes the 'd', and the remaining "=2" matches no field, so d
  // keeps "old". Names are compared as sent: "c%41=1" fills the field called "c%41" and not "cA",
  // although values are decoded.
  RUN_ACCEPT_CASES({
      {"no cookie header", GET, "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1", ""}) + DUMP("c", 5, 0, {"old"}) +
           DUMP("d", 5, 0, {"old"})},
      {"empty cookie header", with(""), "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1", ""}) + DUMP("c", 5, 0, {"old"}) +
           DUMP("d", 5, 0, {"old"})},
      {"two cookies, values decoded", with("c=x+y%21; d=2"), "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1", ""}) + DUMP("c", 5, 1, {"x y!"}) +
           DUMP("d", 5, 1, {"2"})},
      {"';' swallows the next character", with("c=1;d=2"), "", steps,
       RC_ACCEPT + DUMP("a", 3, 1, {"1", ""}) + DUMP("c", 5, 1, {"1"}) +
           DUMP("d", 5, 0, {"old"})},
      {"cookie names are not decoded",
       with("c%41=1 d=2"),
       "",
       {"table:a=3*2,c=5,d=5,cA=5,c%41=5", "accept", "dump"},
       RC_ACCEPT + DUMP("a", 3, 1, {"1", ""}) + DUMP("c", 5, 0, {""}) +
           DUMP("d", 5, 1, {"2"}) + DUMP("cA", 5, 0, {""}) +
           DUMP("c%41", 5, 1, {"1"})},
      {"a cookie after the form takes the next occurrence", with("a=2"), "",
       steps,
       RC_ACCEPT + DUMP("a", 3, 2, {"1", "2"}) + DUMP("c", 5, 0, {"old"}) +
           DUMP("d", 5, 0, {"old"})},
  });
}

TEST(Accept, SecondAcceptInTheSameProcess) {
  // Length 3 covers "a=1" only. In the first case this leaves "&a=2" on standard input, where a
  // second read would find it.
  const std::vector<std::string> POST = {"REQUEST_METHOD=POST",
                                         "CONTENT_LENGTH=3", "HTTP_COOKIE=b=7"};
  // The fields are overwritten with "zz" between the accepts, so a value seen afterwards can only
  // come from the second one. It works from the body kept by the first accept, and standard input
  // still holds "&a=2". Without the reset step the counters say that the single occurrences are
  // used up, and "zz" stays. The last case shows that the kept pairs are matched against the table
  // that is current: b=2 is found although the first table had no b.
  RUN_ACCEPT_CASES({
      {"counters reset: the same pairs again, standard input read once",
       POST,
       "a=1&a=2",
       {"table:a=3,b=3", "accept", "set:a:0:zz", "set:b:0:zz", "reset",
        "accept", "dump", "readstdin"},
       RC_ACCEPT + RC_ACCEPT + DUMP("a", 3, 1, {"1"}) + DUMP("b", 3, 1, {"7"}) +
           "stdin \"&a=2\"\n"},
      {"counters left: nothing stored",
       POST,
       "a=1",
       {"table:a=3,b=3", "accept", "set:a:0:zz", "accept", "dump"},
       RC_ACCEPT + RC_ACCEPT + DUMP("a", 3, 1, {"zz"}) +
           DUMP("b", 3, 1, {"7"})},
      {"query string: the same pairs again",
       {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&a=2"},
       "",
       {"table:a=3*2", "accept", "set:a:0:zz", "set:a:1:zz", "reset", "accept",
        "dump"},
       RC_ACCEPT + RC_ACCEPT + DUMP("a", 3, 2, {"1", "2"})},
      {"a new table in the second accept",
       {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=2"},
       "",
       {"table:a=3", "accept", "table:b=3", "accept", "dump"},
       RC_ACCEPT + RC_ACCEPT + DUMP("b", 3, 1, {"2"})},
  });
}

TEST(Accept, ReturnCodeOfTheBodyRead) {
  const std::vector<std::string> POST = {"REQUEST_METHOD=POST",
                                         "CONTENT_LENGTH=3"};
  // Standard input not open at all: open, read and close fail, and the
  // close's status is what the accept returns.
  Invocation p = DRIVER_RUN({"table:a=3", "accept", "dump"}, POST);
  // Not the same as empty input: an open but empty standard input gives return code 0, while this
  // gives 30. The flag has to be set before VERIFY_OUTCOME starts the process.
  p.stdin_closed = true;
  VERIFY_OUTCOME(p, "", RC("CBL_ACCEPT_EXTERNAL", 30) + DUMP("a", 3, 0, {""}));
}

// CONTENT_LENGTH unset or empty: the body is all of standard input, read
// to its end (nothing is left for the program), with the last field of a
// 1 MiB body arriving. Below 4096 bytes the body reads as 4096 bytes whose
// missing ones are spaces, as it always did.
TEST(Accept, BodyWithoutLength) {
  // N bytes: a=1, a filler pair, and z=9 as the very last bytes.
  const auto BODY = [](size_t n) {
    // The fixed parts take 10 bytes, 6 in front and 4 behind, so n must be 0 or at least 10. For a
    // value in between, the unsigned n - 10 would wrap to a huge count. For 4095 the filler is
    // 4085 bytes long.
    return n == 0 ? std::string()
                  : "a=1&f=" + std::string(n - 10, 'x') + "&z=9";
  };
  // Field f is only 4 long, so the filler is cut to "xxxx" and the same expected text serves all
  // sizes.
  const std::string TABLE = "table:a=3,f=4,z=3";
  // z sits at the very end of the body, so its value proves that the last bytes arrived, and the
  // empty readstdin that nothing was left over.
  const std::string ALL = RC_ACCEPT + DUMP("a", 3, 1, {"1"}) +
                          DUMP("f", 4, 1, {"xxxx"}) + DUMP("z", 3, 1, {"9"}) +
                          "stdin \"\"\n";
  // One below, exactly at and one above a 4096-byte block, then two full blocks, then 1 MiB for
  // many rounds of growth.
  const std::vector<size_t> sizes = {4095, 4096, 4097, 8192, 1 << 20};
  // The empty string stands for a variable that is not set at all, which is why the code tests the
  // first character before adding it to the environment.
  for (const char *length : {"", "CONTENT_LENGTH="}) {
    std::vector<std::string> env = {"REQUEST_METHOD=POST"};
    if (*length) env.push_back(length);
    SCOPED_TRACE(*length ? "CONTENT_LENGTH empty" : "CONTENT_LENGTH unset");
    for (const size_t n : sizes) {
      SCOPED_TRACE(std::to_string(n) + " bytes");
      VERIFY_OUTCOME(
          DRIVER_RUN({TABLE, "accept", "dump", "readstdin"}, env, BODY(n)), "",
          ALL);
    }
    // This trace and the one below last until the end of the loop body, so a failure of the final
    // check shows both texts; the last one pushed is the one that applies.
    SCOPED_TRACE("no body");
    VERIFY_OUTCOME(DRIVER_RUN({TABLE, "accept", "dump"}, env, ""), "",
                   RC_ACCEPT + DUMP("a", 3, 0, {""}) + DUMP("f", 4, 0, {""}) +
                       DUMP("z", 3, 0, {""}));
    // Standard input not open at all: nothing is read, the close's status
    // is returned, the cookies are still taken.
    Invocation closed = DRIVER_RUN({TABLE + ",c=3", "accept", "dump"}, env, "");
    closed.env.push_back("HTTP_COOKIE=c=7");
    closed.stdin_closed = true;
    SCOPED_TRACE("standard input not open");
    VERIFY_OUTCOME(closed, "",
                   RC("CBL_ACCEPT_EXTERNAL", 30) + DUMP("a", 3, 0, {""}) +
                       DUMP("f", 4, 0, {""}) + DUMP("z", 3, 0, {""}) +
                       DUMP("c", 3, 1, {"7"}));
  }
}

// No descriptor free for standard input's stream: the open fails, and the
// read and the close that follow must neither consume nor close the
// process's standard input. Enable once a failed open of standard input no
// longer lets them act on descriptor 0.
TEST(Accept, NoDescriptorForStandardInput) {
  // With a limit of 3, descriptors 0 to 2 take all the room and the accept's open has none to use.
  // The limit must be raised before readstdin, so that this step can work normally and report what
  // is still on standard input. Return code 30 is the same as with standard input not open.
  VERIFY_OUTCOME(DRIVER_RUN({"table:a=3", "fdlimit:3", "accept", "fdlimit:64",
                             "readstdin", "dump"},
                            {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"}, "a=1"),
                 "",
                 RC("CBL_ACCEPT_EXTERNAL", 30) + "stdin \"a=1\"\n" +
                     DUMP("a", 3, 0, {""}));
}

// Each value is run under both locales, so one table shows that the bytes are the same and that
// only the treatment of the cut differs.
TEST(Accept, DoubleByteValuesCutInFields) {
  struct Case {
    std::string value;  // query-string text
    uint32_t length;    // of the field
    // Given in full field length, with the blank that replaces a lead byte written out.
    std::string want_sjis;
    std::string want_single_byte;
  };
  // Pairs are counted from the start of the value. 82 A0 82 A2 cut to 3 keeps the pair 82 A0, and
  // the third byte is a lead byte without its partner, so it becomes a space under SJIS and stays
  // 82 under C. Cut to 4 it ends between pairs and nothing changes. Looking at the last byte alone
  // wouldn't do: in "%82%82A" cut to 2 it is 82, but it completes a pair and must stay.
  const std::vector<Case> cases = {
      {"%82%A0%82%A2", 3, "\x82\xa0 ", "\x82\xa0\x82"},
      {"%82%A0%82%A2", 4, "\x82\xa0\x82\xa2", "\x82\xa0\x82\xa2"},
      {"%82%A0%82%A2", 1, " ", "\x82"},
      {"a%82%A0", 2, "a ", "a\x82"},
      {"%82%A0a", 2, "\x82\xa0", "\x82\xa0"},
      // The second byte of a pair is in the lead range but is not tested
      // by itself.
      {"%82%82A", 2, "\x82\x82", "\x82\x82"},
      {"a%B1%B1", 2, "a\xb1", "a\xb1"},  // half-width katakana
      {"\x82\xa0\x82\xa2", 3, "\x82\xa0 ", "\x82\xa0\x82"},  // raw bytes
      {"%82%A0", 3, "\x82\xa0 ", "\x82\xa0 "},  // not cut: unchanged
  };
  for (const Case &c : cases) {
    for (bool sjis : {true, false}) {
      SCOPED_TRACE("value " + ESC(c.value) + " into " +
                   std::to_string(c.length) + (sjis ? ", SJIS" : ", C"));
      // The same text serves as the table entry and gives the field the length at which the value
      // is cut.
      const std::string field = "v=" + std::to_string(c.length);
      VERIFY_OUTCOME(
          DRIVER_RUN({"table:" + field, "accept", "dump"},
                     {"REQUEST_METHOD=GET", "QUERY_STRING=v=" + c.value,
                      sjis ? "LC_ALL=ja_JP.SJIS" : "LC_ALL=C"}),
          "",
          RC_ACCEPT + DUMP("v", c.length, 1,
                           {sjis ? c.want_sjis : c.want_single_byte}));
    }
  }
  // Cookie values and body values are trimmed the same way.
  RUN_ACCEPT_CASES({
      {"cookie",
       {"REQUEST_METHOD=GET", "HTTP_COOKIE=v=%82%A0%82%A2",
        "LC_ALL=ja_JP.SJIS"},
       "",
       {"table:v=3", "accept", "dump"},
       RC_ACCEPT + DUMP("v", 3, 1, {"\x82\xa0 "})},
      {"body",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=6", "LANG=ja_JP.SJIS"},
       "v=\x82\xa0\x82\xa2",
       {"table:v=3", "accept", "dump"},
       RC_ACCEPT + DUMP("v", 3, 1, {"\x82\xa0 "})},
  });
}

// A cut inside a UTF-8 character blanks its bytes when the locale's
// codeset (the first of LC_ALL, LC_CTYPE and LANG that is set) is UTF-8,
// in any spelling; other locales cut where the field ends.
// A multipart/form-data body as a browser sends it: a text field and a
// file, through the built library; with CONTENT_LENGTH and without it.
TEST(Accept, MultipartFormData) {
  // The delimiter lines have two dashes more than the boundary in the header, six instead of four,
  // and the closing one has two at its end. The CRLF just before a delimiter belongs to the
  // delimiter. The file's content therefore ends with its own CRLF and is followed by a second one
  // that must not be stored.
  const std::string body =
      "------WebKitFormBoundaryq1\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
      "two words\r\n"
      "------WebKitFormBoundaryq1\r\n"
      "Content-Disposition: form-data; name=\"csv\"; filename=\"a.csv\"\r\n"
      "Content-Type: text/csv\r\n\r\n"
      "id,qty\r\n1,2\r\n\r\n"
      "------WebKitFormBoundaryq1--\r\n";
  // The boundary is given without quotes and without the two extra dashes of the delimiter lines.
  const std::string TYPE =
      "CONTENT_TYPE=multipart/form-data; boundary=----WebKitFormBoundaryq1";
  // A file part fills up to three fields: csv gets the content, csv.filename the name and csv.type
  // the Content-Type. Field c takes the cookie, to show that cookies are still read after a
  // multipart body.
  const std::vector<std::string> steps = {
      "table:note=10,csv=16,csv.filename=8,csv.type=10,c=2", "accept", "dump"};
  // The file's 13 bytes fit the field of 16, so its line ends can be compared in full.
  const std::string want = RC_ACCEPT + DUMP("note", 10, 1, {"two words"}) +
                           DUMP("csv", 16, 1, {"id,qty\r\n1,2\r\n"}) +
                           DUMP("csv.filename", 8, 1, {"a.csv"}) +
                           DUMP("csv.type", 10, 1, {"text/csv"}) +
                           DUMP("c", 2, 1, {"9"});
  // body.size() keeps the length right when the sample body is edited. Without it the body is read
  // to the end of standard input, and both ways must give the same fields.
  RUN_ACCEPT_CASES({
      {"with CONTENT_LENGTH",
       {"REQUEST_METHOD=POST", TYPE,
        "CONTENT_LENGTH=" + std::to_string(body.size()), "HTTP_COOKIE=c=9"},
       body,
       steps,
       want},
      {"without CONTENT_LENGTH",
       {"REQUEST_METHOD=POST", TYPE, "HTTP_COOKIE=c=9"},
       body,
       steps,
       want},
  });
}

// The last two requests cut longer characters. The 3-byte E2 82 AC in a field of 2 leaves only
// blanks, and "x" with a 4-byte character in a field of 4 leaves "x" and three blanks: all bytes
// of the broken character go, not just the last.
TEST(Accept, Utf8ValuesCutInFieldsUnderUtf8Locales) {
  const std::string CUT = "a\xc3";  // "a" and half of U+00E9
  // The same cut under a UTF-8 locale: the half character is replaced by a space and the "a"
  // before it stays.
  const std::string KEPT = "a ";
  // The codeset is the part after '.' and before any '@', compared without regard to case or the
  // hyphen, so "C.utf8" and "de_DE.Utf-8@euro" both count. An empty LC_ALL gives way to LANG,
  // whereas LC_ALL=C settles the matter even if LANG names UTF-8.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"LC_ALL=en_US.UTF-8"}, KEPT},
      {{"LC_ALL=C.utf8"}, KEPT},
      {{"LC_ALL=de_DE.Utf-8@euro"}, KEPT},
      {{"LC_CTYPE=en_US.UTF-8"}, KEPT},
      {{"LANG=en_US.UTF-8"}, KEPT},
      {{"LC_ALL=", "LANG=en_US.UTF-8"}, KEPT},
      {{"LC_ALL=C", "LANG=en_US.UTF-8"}, CUT},
      {{"LC_ALL=en_US.ISO-8859-1"}, CUT},
      {{"LC_ALL=UTF-8"}, CUT},  // no codeset: nothing after a '.'
      {{}, CUT},
  };
  for (const auto &c : cases) {
    std::vector<std::string> env = c.first;
    // Taken while env holds only the locale; the lines below add the request.
    SCOPED_TRACE(env.empty() ? "no locale" : env.back());
    env.push_back("REQUEST_METHOD=GET");
    // Field w repeats the cut at the end of a longer value: 39 letters and 2 bytes make 41 for a
    // field of 40, so only the last position may differ.
    env.push_back("QUERY_STRING=v=a%C3%A9&w=" + std::string(39, 'x') +
                  "%C3%A9");
    VERIFY_OUTCOME(
        DRIVER_RUN({"table:v=2,w=40", "accept", "dump"}, env), "",
        RC_ACCEPT + DUMP("v", 2, 1, {c.second}) +
            DUMP("w", 40, 1,
                 {std::string(39, 'x') + (c.second == KEPT ? " " : "\xc3")}));
  }
  // Cookie values and body values are trimmed the same way.
  RUN_ACCEPT_CASES({
      {"cookie",
       {"REQUEST_METHOD=GET", "HTTP_COOKIE=v=%E2%82%AC", "LANG=C.UTF-8"},
       "",
       {"table:v=2", "accept", "dump"},
       RC_ACCEPT + DUMP("v", 2, 1, {""})},
      {"body",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=8", "LANG=C.UTF-8"},
       "v=x\xf0\x9f\x98\x80x",
       {"table:v=4", "accept", "dump"},
       RC_ACCEPT + DUMP("v", 4, 1, {"x"})},
  });
}

// ---------------------------------------------------------------------------
// CBL_DISPLAY_EXTERNAL with real template files.

// The read error line of a regular file whose every read fails: that of
// /proc/self/mem at offset 0 (EIO), reached through a link.
const std::string READ_ERROR_EIO = READ_ERROR_LINE("9   005");

// The driver runs through a link in the test's directory, so that argv[0]
// names that directory; the working directory is its subdirectory work/.
class Display : public TempDirTest {
 protected:
  // The base class's SetUp comes first, because PATH is used right after it and refers to the
  // directory of this test. A failed ASSERT here ends SetUp, and the test body isn't run.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(symlink(DRIVER().c_str(), PATH("cgi_driver").c_str()), 0)
        << strerror(errno);
    // LINKED makes work/ the working directory of the driver, so it must exist before the first
    // run, also for tests that put no file in it.
    fs::create_directories(PATH("work"));
  }
  // Runs STEPS through the link, with ARGV0 (default: the link's path)
  // and the working directory work/.
  Invocation LINKED(const std::vector<std::string> &steps,
                    const std::vector<std::string> &env = {},
                    const std::string &argv0 = "") {
    // Only program, argv[0] and the working directory are changed. The program started and the
    // name it is told are separate on purpose: the library derives the program's directory from
    // argv[0], so a test can vary that name while the same link is executed.
    Invocation p = DRIVER_RUN(steps, env);
    p.program = PATH("cgi_driver");
    p.argv[0] = argv0.empty() ? p.program : argv0;
    p.cwd = PATH("work");
    return p;
  }
};

// The files differ in content, so the response tells which one was opened. The same name,
// reply.htm, exists in the program's directory, in work/ and in work/forms/, and a wrong choice of
// directory thus shows up as wrong text rather than as an open error.
TEST_F(Display, TemplateNameResolution) {
  WRITE_FILE("reply.htm", "Hello %%!s name%%!\n");
  WRITE_FILE("reply.txt", "txt %%!s name%%\n");
  WRITE_FILE(".hidden.htm", "hidden\n");
  WRITE_FILE("work/reply.htm", "work reply\n");
  WRITE_FILE("work/forms/reply.htm", "forms reply\n");
  WRITE_FILE("work/forms/reply.html", "forms html\n");
  WRITE_FILE("abs/page.htm", "abs page\n");
  WRITE_FILE("abs/page.x", "abs x\n");
  struct Case {
    const char *name;
    std::string argv0;  // empty: the link's absolute path
    std::string template_name;
    std::string want;
  };
  // Cut after 265 characters, the name is the path and padding, and the padding is dropped as
  // trailing spaces. If more characters were used, the tail would become part of the name and the
  // open would fail.
  const std::string cut_name =
      PADDED(PATH("abs/page.x"), 265) + "ignored past 265";
  // A program path longer than 265 characters, cut, would name the
  // directory d.../ above the program's own.
  const std::string parent = std::string(200, 'd');
  WRITE_FILE(parent + "/reply.htm", "parent directory\n");
  // The two directory names and the program name alone make over 300 characters, past the limit of
  // 265 wherever the temporary directory is. Both parts stay below the usual 255-byte limit for a
  // single name, so the path can really be created.
  const std::string long_argv0 =
      PATH(parent + "/" + std::string(100, 'e') + "/cgi_driver");
  fs::create_directories(fs::path(long_argv0).parent_path());
  ASSERT_EQ(symlink(DRIVER().c_str(), long_argv0.c_str()), 0)
      << strerror(errno);
  // A name without a directory is looked up beside the program, one with a relative directory from
  // the working directory, and an absolute one as it stands. "htm" is added only if the name has
  // no extension, and a dot in first place doesn't begin one: ".hidden" opens ".hidden.htm". If
  // argv[0] gives no usable directory, the lookup falls back to the working directory, hence "work
  // reply".
  const std::vector<Case> cases = {
      {"program's directory, extension htm", "", "reply", "Hello Ann!\n"},
      {"program's directory, own extension", "", "reply.txt", "txt Ann\n"},
      {"explicit htm", "", "reply.htm", "Hello Ann!\n"},
      {"trailing spaces are padding", "", "reply     ", "Hello Ann!\n"},
      {"a leading dot starts no extension", "", ".hidden", "hidden\n"},
      {"relative directory, extension htm", "", "forms/reply", "forms reply\n"},
      {"relative directory, own extension", "", "forms/reply.html",
       "forms html\n"},
      {"absolute, extension htm", "", PATH("abs/page"), "abs page\n"},
      {"absolute, own extension", "", PATH("abs/page.x"), "abs x\n"},
      {"only 265 characters of the name", "", cut_name, "abs x\n"},
      {"relative argv[0]", "../cgi_driver", "reply", "Hello Ann!\n"},
      {"argv[0] without a directory: the working directory", "cgi_driver",
       "reply", "work reply\n"},
      {"argv[0] too long: the working directory", long_argv0, "reply",
       "work reply\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VERIFY_OUTCOME(LINKED({"table:name=10", "set:name:0:Ann",
                           "display:" + c.template_name},
                          {}, c.argv0),
                   HEADER + c.want, RC_DISPLAY);
  }
}

TEST_F(Display, ErrorLines) {
  WRITE_FILE("reply.htm", "Hello\n");
  ASSERT_EQ(symlink("/proc/self/mem", PATH("mem.htm").c_str()), 0)
      << strerror(errno);
  // The display finds no directory in "nope", so the line shows the full path in the program's
  // directory.
  const std::string not_found = OPEN_ERROR_LINE("3     5", PATH("nope.htm"));
  // Pins the lengths of the expected lines before any case uses them, so that a change in the
  // helpers can't quietly alter what the library is compared with.
  ASSERT_EQ(not_found.size(), 321u);
  ASSERT_EQ(READ_ERROR_EIO.size(), 56u);
  struct Case {
    const char *name;
    std::vector<std::string> steps;
    std::string want;
    std::string want_err;
  };
  // A display returns 0 even when the template can't be opened or read; the failure is visible
  // only in the response and in the message on standard error.
  const std::string D = RC_DISPLAY;
  // The lines on standard error beside the error lines.
  auto missing = [](const std::string &name) {
    return TEMPLATE_FAILURE(true, name, "No such file or directory");
  };
  auto still_open = [](const std::string &name) {
    return TEMPLATE_FAILURE(true, name, STILL_OPEN);
  };
  // false selects the wording for a read failure: the open of mem.htm succeeds and the first read
  // fails.
  const std::string mem_unread =
      TEMPLATE_FAILURE(false, PATH("mem.htm"), "Input/output error");
  // A failed open leaves nothing behind, so the next display works. A failed read leaves the
  // template open, and later displays then fail at the open, whichever file they name, until
  // cgibind_cancel closes it. In the long case this gives one read error, two open errors and,
  // after the cancel, "Hello". The state lives in the driver's process, so cases don't affect each
  // other.
  const std::vector<Case> cases = {
      {"missing template",
       {"display:nope"},
       HEADER + not_found,
       missing(PATH("nope.htm")) + D},
      {"empty name",
       {"display:"},
       HEADER + OPEN_ERROR_LINE("3     5", PATH(".htm")),
       missing(PATH(".htm")) + D},
      {"missing directory",
       {"display:nodir/x"},
       HEADER + OPEN_ERROR_LINE("3     5", "nodir/x.htm"),
       missing("nodir/x.htm") + D},
      {"a file as directory",
       {"display:" + PATH("reply.htm/x")},
       HEADER + OPEN_ERROR_LINE("3     5", PATH("reply.htm/x.htm")),
       TEMPLATE_FAILURE(true, PATH("reply.htm/x.htm"), "Not a directory") + D},
      {"an error leaves nothing open",
       {"display:nope", "display:reply"},
       HEADER + not_found + "Hello\n",
       missing(PATH("nope.htm")) + D + D},
      {"a file whose first read fails",
       {"display:mem"},
       HEADER + READ_ERROR_EIO,
       mem_unread + D},
      {"after a read error the template stays open until the cancel entry",
       {"display:mem", "display:reply", "display:mem", "cancel",
        "display:reply"},
       HEADER + READ_ERROR_EIO + OPEN_ERROR_LINE("4     1", PATH("reply.htm")) +
           OPEN_ERROR_LINE("4     1", PATH("mem.htm")) + "Hello\n",
       mem_unread + D + still_open(PATH("reply.htm")) + D +
           still_open(PATH("mem.htm")) + D + RC("cgibind_cancel", 0) + D},
      {"cancel with nothing open changes nothing",
       {"cancel", "display:reply", "cancel", "display:reply"},
       HEADER + "Hello\nHello\n",
       RC("cgibind_cancel", 0) + D + RC("cgibind_cancel", 0) + D},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VERIFY_OUTCOME(LINKED(c.steps), c.want, c.want_err);
  }
}

TEST_F(Display, UnreadableTemplate) {
  // File permissions don't stop root, so the open would succeed and the expected error couldn't
  // occur.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WRITE_FILE("secret.htm", "x\n");
  // Mode 0 takes away read permission even from the owner, which is the user running the test.
  ASSERT_EQ(chmod(PATH("secret.htm").c_str(), 0), 0);
  VERIFY_OUTCOME(
      LINKED({"display:secret"}),
      HEADER + OPEN_ERROR_LINE("3     7", PATH("secret.htm")),
      TEMPLATE_FAILURE(true, PATH("secret.htm"), "Permission denied") +
          RC_DISPLAY);
}

TEST_F(Display, LinesAndHeader) {
  WRITE_FILE("reply.htm", "Hello %%!s name%%!\n");
  WRITE_FILE("empty.htm", "");
  // Covers CRLF after text, after trailing spaces and on an empty line, then two CRs inside a
  // line, which must stay, and a last line with no line end.
  WRITE_FILE("crlf.htm", "a\r\nb %%!s name%%  \r\n\r\nc\r\rd\r\ne");
  WRITE_FILE("long.htm", std::string(5000, 'a') + "\nb\n");
  WRITE_FILE("full.htm", std::string(4096, 'f') + "\n");
  // Used with two lengths of v: 5000 bytes, more than a buffer, and 4095, which together with the
  // "x" makes exactly 4096.
  WRITE_FILE("value.htm", "x%%v%%y\n");
  WRITE_FILE("nolf.htm", "last %%!s name%%");
  // Template lines within 4096 bytes whose output is longer.
  WRITE_FILE("tail.htm", std::string(4080, 't') + "%%w%%tail  \n");
  // The template line has 4094 bytes, but the output has 4098: 4085 letters, three escapes of 4
  // bytes and the "!". The buffer's edge falls inside the last escape.
  WRITE_FILE("tailesc.htm", std::string(4085, 't') + "%%!e e%%!\n");
  // With 680 quotes and 6 letters the output before the end tag is 10 + 4080 + 6 = 4096 bytes, so
  // "</textarea>" starts exactly at a new buffer.
  WRITE_FILE("textarea.htm", "<textarea>%%!e note%%</textarea>\n");
  // The 20 counts all bytes of the literal, including the NUL; without it the file would hold just
  // "a". Change the number together with the text.
  WRITE_FILE("nul.htm", std::string("a\0b\x01 %%!s name%%\t  \n", 20));
  const std::string v = REPEAT("0123456789", 500);
  struct Case {
    const char *name;
    std::vector<std::string> steps;
    std::string want;
  };
  // A template line is read in pieces of at most 4096 bytes, so 5000 letters come out as lines of
  // 4096 and 904. That limit applies to the template's text only: inserted values may make the
  // output line longer without breaking it. Trailing spaces of a line are dropped, and a last line
  // without LF gets one.
  const std::vector<Case> cases = {
      {"empty template: the header alone", {"display:empty"}, HEADER},
      {"empty template after a write",
       {"write:0:a", "display:empty"},
       HEADER + "a"},
      {"CR before LF dropped, a lone CR kept, last line without LF",
       {"display:crlf"},
       HEADER + "a\nb Ann\n\nc\r\rd\ne\n"},
      {"a line without LF", {"display:nolf"}, HEADER + "last Ann\n"},
      {"a line of 5000 bytes comes as two lines",
       {"display:long"},
       HEADER + std::string(4096, 'a') + "\n" + std::string(904, 'a') +
           "\nb\n"},
      {"a line of exactly 4096 bytes",
       {"display:full"},
       HEADER + std::string(4096, 'f') + "\n"},
      {"a 5000-byte value in one output line",
       {"table:name=10,v=5000", "set:v:0:" + v, "display:value"},
       HEADER + "x" + v + "y\n"},
      {"a value that fills the buffer exactly: the line goes on",
       {"table:name=10/0,v=4095", "set:v:0:" + std::string(4095, 'v'),
        "display:value"},
       HEADER + "x" + std::string(4095, 'v') + "y\n"},
      {"an escaped value that fills the buffer exactly keeps the end tag",
       {"table:name=10/0,note=686",
        "set:note:0:" + std::string(680, '"') + "xxxxxx", "display:textarea"},
       HEADER + "<textarea>" + REPEAT("&quot;", 680) + "xxxxxx</textarea>\n"},
      {"a value past the buffer continues the same line",
       {"table:name=10/0,w=20", "set:w:0:0123456789abcdefghij", "display:tail"},
       HEADER + std::string(4080, 't') + "0123456789abcdefghijtail\n"},
      {"an escaped value past the buffer",
       {"table:name=10/0,e=3", "set:e:0:<<<", "display:tailesc"},
       HEADER + std::string(4085, 't') + "&lt;&lt;&lt;!\n"},
      {"NUL and control bytes pass",
       {"display:nul"},
       HEADER + std::string("a\0b\x01 Ann\t\n", 10)},
      {"header once across writes and displays",
       {"write:0:a\n", "display:reply", "write:2:<\n", "display:reply"},
       HEADER + "a\nHello Ann!\n&lt;\nHello Ann!\n"},
      {"stdio output before the first display comes first",
       {"printf:Set-Cookie: s=1\n", "display:reply", "printf:end\n"},
       "Set-Cookie: s=1\n" + HEADER + "Hello Ann!\nend\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Stride 0: a display shows the one occurrence again and again.
    std::vector<std::string> steps = {"table:name=10/0", "set:name:0:Ann"};
    // The common setup runs before the case's own steps. A case that needs other fields begins
    // with a table step, which replaces this table.
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    VERIFY_OUTCOME(LINKED(steps), c.want, ALL_ZERO(steps));
  }
}

TEST_F(Display, Markers) {
  // v: "a<b" in 8; blank: spaces; r: x, y, z; n: shown again and again
  // (stride 0); %x: a name with a percent sign; pct: a value with markers.
  const std::vector<std::string> table = {
      "table:v=8,blank=4,r=1*3,n=3/0,%x=2,pct=5",
      "set:v:0:a<b",
      "set:r:0:x",
      "set:r:1:y",
      "set:r:2:z",
      "set:n:0:Bob",
      "set:%x:0:PX",
      "set:pct:0:%%v%%"};
  struct Case {
    std::string line;
    std::string want;
  };
  // The letters after '!' may come in either order but only in lower case; others are ignored. One
  // space ends them, so a second becomes part of the name and "%%!s  v%%" finds no field. A marker
  // without its end drops the rest of the line: "50%% off" gives "50". Trailing spaces go only if
  // they belong to the template, so those from v itself stay. Inserted values aren't searched for
  // markers, and a fourth use of r, which has three occurrences, shows nothing.
  const std::vector<Case> cases = {
      {"[%%v%%]", "[a<b     ]"},
      {"[%%!s v%%]", "[a<b]"},
      {"[%%!e v%%]", "[a&lt;b     ]"},
      {"[%%!se v%%]", "[a&lt;b]"},
      {"[%%!es v%%]", "[a&lt;b]"},
      {"[%%!S v%%]", "[a<b     ]"},
      {"[%%!x v%%]", "[a<b     ]"},
      {"[%%! v%%]", "[a<b     ]"},
      {"[%%!s  v%%]", "[]"},
      {"%%v%%", "a<b     "},
      {"%%!s v%%   ", "a<b"},
      {"abc   %%!s blank%%", "abc   "},
      {"abc   %%nope%%   ", "abc"},
      {"50%% off", "50"},
      {"%%%x%%", "PX"},
      {"%%!s v%%%", "a<b%"},
      {"100% a % b", "100% a % b"},
      {"%%%%", ""},
      {"   ", ""},
      {"", ""},
      {"a\t", "a\t"},
      {"[%%!s pct%%]", "[%%v%%]"},
      {"%%n%% %%n%%", "Bob Bob"},
      {"%%!s r%%,%%!s r%%,%%!s r%%,%%!s r%%", "x,y,z,"},
  };
  std::vector<std::string> steps = table;
  // The step stays the same for all cases; what changes is the content of m.htm, rewritten before
  // each run.
  steps.push_back("display:m");
  for (const Case &c : cases) {
    SCOPED_TRACE("line \"" + ESC(c.line) + "\"");
    WRITE_FILE("m.htm", c.line + "\n");
    VERIFY_OUTCOME(LINKED(steps), HEADER + c.want + "\n", ALL_ZERO(steps));
  }
}

TEST_F(Display, RepeatingFieldsInTurnAcrossLinesAndCalls) {
  // Two markers for three occurrences, so that a display ends in the middle of the field and the
  // next has to go on from there.
  WRITE_FILE("rep.htm", "%%!s r%%\n%%!s r%%\n");
  const std::vector<std::string> steps = {
      "table:r=1*3", "set:r:0:x", "set:r:1:y",   "set:r:2:z", "display:rep",
      "display:rep", "reset",     "display:rep", "dump"};
  // The first display shows x and y, the second z and an empty line because the occurrences are
  // used up. After reset the third starts again with x and y, which leaves the counter at 2 in the
  // dump.
  VERIFY_OUTCOME(LINKED(steps), HEADER + "x\ny\nz\n\nx\ny\n",
                 ALL_ZERO(steps) + DUMP("r", 1, 2, {"x", "y", "z"}));
}

TEST_F(Display, DoubleByteEscapedValues) {
  WRITE_FILE("e.htm", "[%%!e v%%]\n");
  WRITE_FILE("se.htm", "[%%!se v%%]\n");
  struct Case {
    std::string locale;
    // Values have exactly 6 bytes, so none of them is padded and the expected text shows just what
    // was set.
    std::string value;  // of the 6-byte field v
    std::string template_name;
    std::string want;
  };
  const std::string SJIS = "LC_ALL=ja_JP.SJIS";
  // Escaping gives the same result under SJIS and C: 82 followed by '<' still yields "&lt;", and
  // the real pair 82 A0 passes unchanged.
  const std::vector<Case> cases = {
      {SJIS, "\x82<&\x82\xa0>", "e", "[\x82&lt;&amp;\x82\xa0&gt;]"},
      {"LC_ALL=C", "\x82<&\x82\xa0>", "e", "[\x82&lt;&amp;\x82\xa0&gt;]"},
      // A lead byte last in the value goes out alone; after stripping,
      // the spaces that followed it are not part of the value.
      {SJIS, "<<<<<\x82", "e", "[&lt;&lt;&lt;&lt;&lt;\x82]"},
      {SJIS, "a\x82    ", "se", "[a\x82]"},
      {SJIS, "a\x82  <>", "se", "[a\x82  &lt;&gt;]"},  // pair "\x82 "
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.locale + ", value \"" + ESC(c.value) + "\"");
    // sethex is used because the values contain bytes that are not plain text.
    const std::vector<std::string> steps = {"table:v=6",
                                            "sethex:v:0:" + HEX(c.value),
                                            "display:" + c.template_name};
    VERIFY_OUTCOME(LINKED(steps, {c.locale}), HEADER + c.want + "\n",
                   ALL_ZERO(steps));
  }
}

TEST_F(Display, AcceptThenDisplayOfTheSameTable) {
  // Shows name both escaped and raw, and r three times, to match the three occurrences in the
  // table.
  WRITE_FILE("greet.htm",
             "Hi %%!se name%%!\n"
             "raw %%!s name%%\n"
             "<%%!s r%%|%%!s r%%|%%!s r%%>\n");
  // Decodes to name = <b> & "q", which contains all four characters that are escaped, and to two
  // values for r.
  const std::string query = "QUERY_STRING=name=%3Cb%3E+%26+%22q%22&r=1&r=2";
  struct Case {
    const char *name;
    std::vector<std::string> env;
    std::string input;
    std::vector<std::string> steps;
    std::string want;
  };
  // The escaped form of the decoded name. The padding of the 20-byte field is stripped by the 's'
  // in the marker.
  const std::string escaped = "Hi &lt;b&gt; &amp; &quot;q&quot;!\n";
  // Four values for three occurrences: the fourth is dropped by the accept and must not appear in
  // the page.
  const std::string body = "name=%3Cb%3E+%26+%22q%22&r=1&r=2&r=3&r=4";
  // Accept and display move the same counters. After the GET accept the counter of r stands at 2,
  // so a display without reset begins at the third occurrence, which is blank, and finds no more
  // after it: "<||>". With reset it begins at the first and shows "<1|2|>". The name field has
  // stride 0 and is shown either way.
  const std::vector<Case> cases = {
      {"GET, counters reset",
       {"REQUEST_METHOD=GET", query},
       "",
       {"table:name=20/0,r=1*3", "accept", "reset", "display:greet"},
       HEADER + escaped + "raw <b> & \"q\"\n<1|2|>\n"},
      {"POST, counters reset",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size())},
       body,
       {"table:name=20/0,r=1*3", "accept", "reset", "display:greet"},
       HEADER + escaped + "raw <b> & \"q\"\n<1|2|3>\n"},
      {"counters not reset: the display goes on after the accept",
       {"REQUEST_METHOD=GET", query},
       "",
       {"table:name=20/0,r=1*3", "accept", "display:greet"},
       HEADER + escaped + "raw <b> & \"q\"\n<||>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Invocation p = LINKED(c.steps, c.env);
    // LINKED takes no standard input, so it is added to the description before the run.
    p.input = c.input;
    VERIFY_OUTCOME(p, c.want, ALL_ZERO(c.steps));
  }
}

}  // namespace
}  // namespace cgibind::process_testing
