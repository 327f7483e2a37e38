// JSON request bodies against the test host: the reading (TAKE_JSON_BODY)
// and its replay (JSON_NEXT) over a body and a value buffer that each end
// where an inaccessible page begins, in 16-byte and (where the processor
// has them) 32-byte blocks, every token at every place of a block and
// every fault at its byte; the room the tape takes; then the accept's own
// rules that the process tests do not reach (locales, row counters across
// accepts, failed buffers, the buffer's size).
#include <string>
#include <vector>

#include "fixture.h"
#include "host/host.h"
#include "host/processor.h"
#include "request/json.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

// The widths the reading runs at on this processor: 16-byte blocks (or
// bytes where there is no SSE2), and 32-byte ones with AVX2.
std::vector<bool> WIDTHS() {
  if (PROCESSOR_HAS_WIDE_VECTORS()) return {false, true};
  return {false};
}

const char *WIDTH_NAME(bool wide) {
  return wide ? "32-byte blocks" : "16-byte blocks";
}

// The replay of a body taken, one event after another: a value as
// "name=value", the first object element of an array "(", another "|",
// the array's end ")", a long name "!WHOLE:SHOWN".
std::string EVENTS() {
  const ModuleState &s = MODULE_STATE;
  std::string out;
  for (;;) {
    const JsonEvent e = JSON_NEXT();
    const std::string name(s.NAME_BUFFER, s.NAME_USED);
    switch (e) {
      case JSON_END:
        return out;
      case JSON_VALUE:
        out += ESCAPED(name) + "=" +
               ESCAPED(std::string(s.VALUE_BUFFER + s.JSON_VALUE_AT,
                                   s.VALUE_LENGTH)) +
               " ";
        break;
      case JSON_ROW:
        out += s.JSON_ROW_FIRST ? "( " : "| ";
        break;
      case JSON_ROWS_END:
        out += ") ";
        break;
      case JSON_LONG_NAME:
        out += "!" + std::to_string(s.JSON_NAME_LENGTH) + ":" + ESCAPED(name) +
               " ";
        break;
    }
  }
}

struct Reading {
  bool taken;
  std::string events;  // taken: the replay
  uint8_t reason;      // refused: why and where
  uint32_t at;
  uint32_t tape;  // taken: the tape's length
};

std::string SHOW(const Reading &r) {
  if (r.taken) return "taken: " + r.events;
  return std::string("refused at byte ") + std::to_string(r.at) + ": " +
         JSON_REASON_TEXT(r.reason);
}

// BODY read at one width. The body ends where an inaccessible page begins,
// and so does the value buffer, of CAPACITY bytes (by default the size
// READ_REQUEST gives it).
Reading READ(const std::string &body, bool wide, uint64_t capacity = 0) {
  ModuleState &s = MODULE_STATE;
  if (capacity == 0) capacity = JSON_VALUE_ROOM(uint32_t(body.size()));
  GuardedBytes text(body);
  GuardedBytes buffer(static_cast<size_t>(capacity));
  s.REQUEST_BUFFER = text.data();
  s.REQUEST_LENGTH = static_cast<uint32_t>(body.size());
  s.VALUE_BUFFER = buffer.data();
  s.VALUE_BUFFER_SIZE = static_cast<uint32_t>(capacity);
  s.WIDE_VECTORS = wide ? 1 : 0;
  s.JSON_VERDICT = JSON_UNCHECKED;
  Reading r{TAKE_JSON_BODY(), "", 0, 0, 0};
  if (r.taken) {
    r.tape = s.JSON_TAPE_LENGTH;
    r.events = EVENTS();
  } else {
    r.reason = s.JSON_REASON;
    r.at = s.JSON_ERROR_AT;
  }
  s.REQUEST_BUFFER = nullptr;
  s.VALUE_BUFFER = nullptr;
  return r;
}

Reading TAKEN(const std::string &events) {
  return {true, events, 0, 0, 0};
}

Reading REFUSED(JsonReason reason, uint32_t at) {
  return {false, "", reason, at, 0};
}

class JsonReadTest : public HostTest {};

// Each token of a string, decoded, with a run of plain bytes before it
// of every length up to three blocks and after it, so that it falls on
// every byte of a block and across the end of one; the body then ends at
// several distances after the string, which moves the place where the
// blocks hand over to the byte-by-byte end.
TEST_F(JsonReadTest, EveryTokenAtEveryPlaceOfABlock) {
  struct Token {
    const char *label;
    std::string text;
    std::string decoded;
  };
  const std::vector<Token> tokens = {
      {"\\\"", "\\\"", "\""},
      {"\\\\", "\\\\", "\\"},
      {"\\/", "\\/", "/"},
      {"\\b", "\\b", "\b"},
      {"\\f", "\\f", "\f"},
      {"\\n", "\\n", "\n"},
      {"\\r", "\\r", "\r"},
      {"\\t", "\\t", "\t"},
      {"\\u0000", "\\u0000", std::string(1, '\0')},
      {"\\u0041", "\\u0041", "A"},
      {"\\u007f", "\\u007f", "\x7f"},
      {"\\u0080", "\\u0080", "\xc2\x80"},
      {"\\u00E9", "\\u00E9", "\xc3\xa9"},
      {"\\u07ff", "\\u07ff", "\xdf\xbf"},
      {"\\u0800", "\\u0800", "\xe0\xa0\x80"},
      {"\\u20ac", "\\u20ac", "\xe2\x82\xac"},
      {"\\ud7ff", "\\ud7ff", "\xed\x9f\xbf"},
      {"\\ue000", "\\ue000", "\xee\x80\x80"},
      {"\\uFFFF", "\\uFFFF", "\xef\xbf\xbf"},
      {"\\ud800\\udc00", "\\ud800\\udc00", "\xf0\x90\x80\x80"},
      {"\\uD83D\\uDE00", "\\uD83D\\uDE00", "\xf0\x9f\x98\x80"},
      {"\\udbff\\udfff", "\\udbff\\udfff", "\xf4\x8f\xbf\xbf"},
      {"raw 0x7f", "\x7f", "\x7f"},
      {"raw c2 80", "\xc2\x80", "\xc2\x80"},
      {"raw df bf", "\xdf\xbf", "\xdf\xbf"},
      {"raw e0 a0 80", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"raw ed 9f bf", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"raw ef bf bf", "\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"raw f0 90 80 80", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"raw f4 8f bf bf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a run of escapes", "\\n\\\"\\\\\\t\\u00e9\\/\\u20ac\\r",
       "\n\"\\\t\xc3\xa9/\xe2\x82\xac\r"},
      {"a run of UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9"},
  };
  for (const bool wide : WIDTHS()) {
    for (const Token &t : tokens) {
      for (size_t before = 0; before <= 96; ++before) {
        const std::string head(before, 'a');
        const std::string body =
            "{\"s\":\"" + head + t.text + "bcd\",\"n\":\"" + t.text + "\"}";
        const std::string want = "s=" + ESCAPED(head + t.decoded + "bcd") +
                                 " n=" + ESCAPED(t.decoded) + " ";
        for (const size_t after : {0u, 1u, 15u, 31u, 33u, 63u, 64u, 65u}) {
          SCOPED_TRACE(std::string(WIDTH_NAME(wide)) + ", " + t.label +
                       " after " + std::to_string(before) + " bytes, " +
                       std::to_string(after) + " bytes of space after it");
          const Reading r = READ(body + std::string(after, ' '), wide);
          ASSERT_EQ(SHOW(r), SHOW(TAKEN(want)));
        }
      }
    }
  }
}

// Each fault inside a string, after a run of plain bytes of every length
// up to three blocks: the body is refused at the fault's own byte, at
// either width.
TEST_F(JsonReadTest, EveryFaultInAStringAtItsByte) {
  struct Fault {
    const char *label;
    std::string text;  // starts where the fault is reported, but as noted
    JsonReason reason;
    uint32_t shift;  // the fault's byte from the start of TEXT
  };
  const std::vector<Fault> faults = {
      {"NUL", std::string(1, '\0'), JSON_CONTROL_CHARACTER, 0},
      {"0x01", "\x01", JSON_CONTROL_CHARACTER, 0},
      {"tab", "\t", JSON_CONTROL_CHARACTER, 0},
      {"line feed", "\n", JSON_CONTROL_CHARACTER, 0},
      {"0x1f", "\x1f", JSON_CONTROL_CHARACTER, 0},
      {"\\x", "\\x41", JSON_BAD_ESCAPE, 0},
      {"\\'", "\\'", JSON_BAD_ESCAPE, 0},
      {"\\U", "\\U0041", JSON_BAD_ESCAPE, 0},
      {"\\ and a NUL", std::string("\\\0", 2), JSON_BAD_ESCAPE, 0},
      {"\\u with a letter", "\\u00g0", JSON_BAD_UNICODE_ESCAPE, 0},
      {"\\u cut short", "\\u12\"", JSON_BAD_UNICODE_ESCAPE, 0},
      {"a lone high surrogate", "\\ud800xyzabc", JSON_LONE_SURROGATE, 0},
      {"a high surrogate at the end", "\\udbff\"", JSON_LONE_SURROGATE, 0},
      {"a lone low surrogate", "\\udc00\\ud800", JSON_LONE_SURROGATE, 0},
      {"two high surrogates", "\\ud800\\ud800", JSON_LONE_SURROGATE, 0},
      {"a high surrogate, then a letter", "\\ud800\\u0041", JSON_LONE_SURROGATE,
       0},
      {"a high surrogate, then a bad \\u", "\\ud800\\u00zz",
       JSON_BAD_UNICODE_ESCAPE, 6},
      {"a continuation byte", "\x80", JSON_BAD_UTF8, 0},
      {"an overlong pair", "\xc0\xaf", JSON_BAD_UTF8, 0},
      {"an overlong pair (c1)", "\xc1\xbf", JSON_BAD_UTF8, 0},
      {"an overlong triple", "\xe0\x80\x80", JSON_BAD_UTF8, 0},
      {"an overlong triple (e0 9f)", "\xe0\x9f\xbf", JSON_BAD_UTF8, 0},
      {"a surrogate in UTF-8", "\xed\xa0\x80", JSON_BAD_UTF8, 0},
      {"an overlong quadruple", "\xf0\x8f\xbf\xbf", JSON_BAD_UTF8, 0},
      {"above U+10FFFF", "\xf4\x90\x80\x80", JSON_BAD_UTF8, 0},
      {"no such lead byte", "\xf5\x80\x80\x80", JSON_BAD_UTF8, 0},
      {"0xff", "\xff", JSON_BAD_UTF8, 0},
      {"a sequence cut by the quote", "\xe2\x82\"", JSON_BAD_UTF8, 0},
      {"a sequence cut by a letter", "\xf0\x9f\x98x", JSON_BAD_UTF8, 0},
      {"after good escapes", "\\n\\u00e9\xc3", JSON_BAD_UTF8, 8},
  };
  for (const bool wide : WIDTHS()) {
    for (const Fault &f : faults) {
      for (size_t before = 0; before <= 96; ++before) {
        SCOPED_TRACE(std::string(WIDTH_NAME(wide)) + ", " + f.label +
                     " after " + std::to_string(before) + " bytes");
        const std::string body = "{\"s\":\"" + std::string(before, 'a') +
                                 f.text + "bcd\"}" + std::string(70, ' ');
        const auto at = static_cast<uint32_t>(6 + before + f.shift);
        ASSERT_EQ(SHOW(READ(body, wide)), SHOW(REFUSED(f.reason, at)));
      }
    }
  }
}

// A body that ends inside a string, at every length of the string: the
// offset is the string's opening quote, or a backslash that has nothing
// after it.
TEST_F(JsonReadTest, BodiesThatEndInsideAString) {
  for (const bool wide : WIDTHS()) {
    for (size_t before = 0; before <= 70; ++before) {
      SCOPED_TRACE(std::string(WIDTH_NAME(wide)) + ", " +
                   std::to_string(before) + " bytes of the string");
      const std::string head = "{\"s\":\"" + std::string(before, 'a');
      EXPECT_EQ(SHOW(READ(head, wide)),
                SHOW(REFUSED(JSON_UNTERMINATED_STRING, 5)));
      EXPECT_EQ(SHOW(READ(head + "\\", wide)),
                SHOW(REFUSED(JSON_UNTERMINATED_STRING, uint32_t(6 + before))));
      EXPECT_EQ(SHOW(READ(head + "\\u00e", wide)),
                SHOW(REFUSED(JSON_BAD_UNICODE_ESCAPE, uint32_t(6 + before))));
      EXPECT_EQ(SHOW(READ(head + "\\ud83d\\ude0", wide)),
                SHOW(REFUSED(JSON_LONE_SURROGATE, uint32_t(6 + before))));
      EXPECT_EQ(SHOW(READ(head + "\xe2\x82", wide)),
                SHOW(REFUSED(JSON_BAD_UTF8, uint32_t(6 + before))));
    }
  }
}

// Whitespace of every length before a token: the runs are skipped a block
// at a time, and what follows them is read or refused at its byte.
TEST_F(JsonReadTest, RunsOfWhitespace) {
  for (const bool wide : WIDTHS()) {
    for (size_t n = 0; n <= 100; ++n) {
      SCOPED_TRACE(std::string(WIDTH_NAME(wide)) + ", " + std::to_string(n) +
                   " bytes of whitespace");
      std::string ws;
      for (size_t i = 0; i < n; ++i) ws += " \t\r\n"[i % 4];
      EXPECT_EQ(
          SHOW(READ(ws + "{" + ws + "\"a\"" + ws + ":" + ws + "[" + ws + "1" +
                        ws + "," + ws + "\"x\"" + ws + "]" + ws + "}" + ws,
                    wide)),
          SHOW(TAKEN("a=1 a=x ")));
      const auto at = static_cast<uint32_t>(6 + n);
      EXPECT_EQ(SHOW(READ("{\"a\":1" + ws + "x}", wide)),
                SHOW(REFUSED(JSON_EXPECTED_COMMA_OR_BRACE, at)));
      EXPECT_EQ(SHOW(READ("{\"a\":1}" + ws + "x", wide)),
                SHOW(REFUSED(JSON_TEXT_AFTER_OBJECT, uint32_t(7 + n))));
    }
  }
}

// {"a": ARRAYS times "[", OBJECTS times {"b":, 1, and their closes: the
// top-level object, ARRAYS arrays and OBJECTS objects open.
std::string DEEP(size_t arrays, size_t objects) {
  std::string body = "{\"a\":" + std::string(arrays, '[');
  for (size_t i = 0; i < objects; ++i) body += "{\"b\":";
  return body + "1" + std::string(objects, '}') + std::string(arrays, ']') +
         "}";
}

// ".b" N times.
std::string DOTTED_B(size_t n) {
  std::string name;
  for (size_t i = 0; i < n; ++i) name += ".b";
  return name;
}

// What the tape holds for each shape of body, replayed.
TEST_F(JsonReadTest, ShapesReplayAsTheirEvents) {
  struct Case {
    const char *label;
    std::string body;
    std::string events;
  };
  const std::string n255(255, 'n');
  const std::string n256(256, 'n');
  const std::string p254(254, 'p');
  const std::string long_text(5000, 'v');
  const std::vector<Case> cases = {
      {"numbers as sent",
       R"({"n":[0,-0,12,-1.5,1e5,1E+5,2e-07,0.0,-12.25E-3]})",
       "n=0 n=-0 n=12 n=-1.5 n=1e5 n=1E+5 n=2e-07 n=0.0 n=-12.25E-3 "},
      {"a number of many digits",
       R"({"n":123456789012345678901234567890.5e+123456})",
       "n=123456789012345678901234567890.5e+123456 "},
      {"true, false; null gives nothing", R"({"t":true,"f":false,"z":null})",
       "t=true f=false "},
      {"empty strings and names", R"({"":"","e":""})", "= e= "},
      {"nested objects", R"({"a":{"b":{"c":1},"d":2},"e":3})",
       "a.b.c=1 a.d=2 e=3 "},
      {"arrays of arrays", R"({"a":[[1,[2]],[],[[[3]]],null,"x"]})",
       "a=1 a=2 a=3 a=x "},
      {"a name seen again", R"({"a":1,"b":2,"a":3})", "a=1 b=2 a=3 "},
      {"arrays of objects",
       R"({"l":[{"i":"a","q":1},{"i":"b"},{}],"m":[{"x":1}]})",
       "( l.i=a l.q=1 | l.i=b | ) ( m.x=1 ) "},
      {"objects in arrays inside the array", R"({"l":[[{"a":1}],[{"a":2},3]]})",
       "( l.a=1 | l.a=2 l=3 ) "},
      {"scalars after elements take the array's name back",
       R"({"group_name_of_more_than_32_bytes":[{"a":1},7,{"b":2},8]})",
       "( group_name_of_more_than_32_bytes.a=1 "
       "group_name_of_more_than_32_bytes=7 | "
       "group_name_of_more_than_32_bytes.b=2 "
       "group_name_of_more_than_32_bytes=8 ) "},
      {"a group inside an element, then the outer array's name back",
       R"({"o":[{"l":[{"x":1},5],"y":2},6]})",
       "( ( o.l.x=1 o.l=5 ) o.y=2 o=6 ) "},
      {"a long name gives nothing, nor anything inside it",
       "{\"" + n256 + "\":{\"a\":[1,{\"b\":2}]},\"c\":3}",
       "!256:" + n256 + " c=3 "},
      {"a name that is long with its prefix",
       "{\"o\":{\"" + p254 + "\":1,\"" + std::string(253, 'p') + "\":2}}",
       "!256:o." + p254 + " o." + std::string(253, 'p') + "=2 "},
      {"an empty name under a prefix of 255 bytes",
       "{\"" + n255 + "\":{\"\":1,\"x\":2}}",
       "!256:" + n255 + ". !257:" + n255 + ".x "},
      {"a long name shows its first 300 bytes",
       "{\"" + std::string(400, 'q') + "\":1}",
       "!400:" + std::string(300, 'q') + " "},
      {"a value of more than 4096 bytes", "{\"v\":\"" + long_text + "\"}",
       "v=" + long_text + " "},
      {"a byte order mark", "\xef\xbb\xbf{\"a\":1}", "a=1 "},
      {"64 objects and arrays open", DEEP(31, 32),
       "( a" + DOTTED_B(32) + "=1 ) "},
      {"65 refused", "", ""},
  };
  for (const bool wide : WIDTHS()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(WIDTH_NAME(wide)) + ", " + c.label);
      if (c.body.empty()) {
        EXPECT_EQ(SHOW(READ(DEEP(31, 33), wide)),
                  SHOW(REFUSED(JSON_TOO_DEEP, 5 + 31 + 32 * 5)));
        EXPECT_EQ(SHOW(READ(DEEP(32, 32), wide)),
                  SHOW(REFUSED(JSON_TOO_DEEP, 5 + 32 + 31 * 5)));
        continue;
      }
      EXPECT_EQ(SHOW(READ(c.body, wide)), SHOW(TAKEN(c.events)));
    }
  }
}

// The tape of a body takes no more than its body but for a byte for each
// number of 32 bytes or more: a value buffer of JSON_TAPE_ROOM bytes, no
// more, takes each of these bodies, which pile up the records that are
// longest for their text (a body with arrays of objects is given the room
// of their records too, as TAKE_JSON_BODY asks).
TEST_F(JsonReadTest, TapeFitsTheRoomItsBodyIsGiven) {
  struct Case {
    const char *label;
    std::string unit;  // repeated in an array of the top-level object
  };
  const std::string name40(40, 'g');
  const std::vector<Case> cases = {
      {"numbers of 32 digits", std::string(32, '7')},
      {"numbers of one digit", "1"},
      {"empty strings", "\"\""},
      {"strings of escapes", "\"\\n\\u00e9\\ud83d\\ude00\""},
      {"empty objects", "{}"},
      {"objects of one member", "{\"a\":1}"},
      {"objects of empty names", "{\"\":1,\"\":2}"},
      {"object elements, then a scalar", "{\"a\":1},2"},
      {"empty object elements, then a scalar", "{},2"},
      {"nulls", "null"},
      {"long names", "{\"" + std::string(300, 'x') + "\":1}"},
  };
  for (const bool wide : WIDTHS()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(WIDTH_NAME(wide)) + ", " + c.label);
      std::string body = "{\"" + name40 + "\":[" + c.unit;
      while (body.size() < 20000) body += "," + c.unit;
      body += "]}";
      const auto length = static_cast<uint32_t>(body.size());
      const bool rows = c.unit.find('{') != std::string::npos;
      const Reading r = READ(
          body, wide, rows ? JSON_VALUE_ROOM(length) : JSON_TAPE_ROOM(length));
      ASSERT_TRUE(r.taken) << SHOW(r);
      EXPECT_LE(r.tape, length + length / 32);
    }
    // Long names under a prefix of 255 bytes, each with the shortest value.
    std::string body = "{\"" + std::string(255, 'n') + "\":{\"\":1";
    while (body.size() < 20000) body += ",\"\":1";
    body += "}}";
    const auto length = static_cast<uint32_t>(body.size());
    const Reading r = READ(body, wide, JSON_TAPE_ROOM(length));
    EXPECT_TRUE(r.taken) << SHOW(r);
    EXPECT_LE(r.tape, length);
  }
}

// A value buffer too small for the tape refuses the body, whatever the
// width, and nothing is written past it (the page after it faults).
TEST_F(JsonReadTest, TooLittleRoomRefusesTheWholeBody) {
  const std::string value(3000, 'x');
  const std::string body = "{\"a\":[\"" + value + "\",\"" + value + "\"]}";
  for (const bool wide : WIDTHS()) {
    for (const size_t capacity :
         {size_t{1}, size_t{100}, size_t{3001}, size_t{4000}, size_t{6005}}) {
      SCOPED_TRACE(std::string(WIDTH_NAME(wide)) + ", " +
                   std::to_string(capacity) + " bytes of room");
      const Reading r = READ(body, wide, capacity);
      EXPECT_FALSE(r.taken);
      EXPECT_EQ(JSON_REASON_TEXT(r.reason),
                std::string("its values do not fit the value buffer"));
    }
    // A buffer smaller than the rows' records may need: refused whole when
    // the body has arrays of objects, taken when it has none.
    const std::string rows = R"({"r":[{"a":1}]})";
    const Reading refused = READ(rows, wide, JSON_VALUE_ROOM(15) - 1);
    EXPECT_EQ(SHOW(refused), SHOW(REFUSED(JSON_NO_ROOM, 15)));
    EXPECT_EQ(SHOW(READ(R"({"r":[{"a":1}]})", wide, JSON_VALUE_ROOM(15))),
              SHOW(TAKEN("( r.a=1 ) ")));
    EXPECT_EQ(SHOW(READ(R"({"r":[1,{}]})", wide, 100)),
              SHOW(REFUSED(JSON_NO_ROOM, 12)));
    EXPECT_EQ(SHOW(READ(R"({"r":[1,[2]]})", wide, 100)),
              SHOW(TAKEN("r=1 r=2 ")));
  }
}

// ---------------------------------------------------------------------------
// The accept.

class JsonAcceptTest : public HostTest {
 protected:
  // A POST of BODY as CONTENT_TYPE.
  static void POST(const std::string &body,
                   const std::string &type = "application/json") {
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
    test_host::SET_ENV("CONTENT_TYPE", type);
    test_host::SET_STDIN(body);
  }
};

// The media types that name a JSON body, with their parameters: the text
// of the other parsers is never taken for JSON, nor JSON for form text.
TEST_F(JsonAcceptTest, MediaTypesAndCharsets) {
  struct Case {
    const char *type;
    const char *stored;  // what "a" holds after the accept
    bool refused;
  };
  const std::string body = R"({"a":"j"})";
  const std::vector<Case> cases = {
      {"application/json", "j", false},
      {"Application/JSON ; charset = \"UTF-8\"", "j", false},
      {"application/json;charset=utf-8;q=0.5", "j", false},
      {"application/json; foo=bar; charset=\"utf-8\"", "j", false},
      {"application/ld+json", "j", false},
      {"application/x.y+json;charset=UTF-8", "j", false},
      {"application/json; charset=latin1", "", true},
      {"application/json; charset=\"utf-16\"", "", true},
      {"application/json; charset=", "", true},
      {"application/json; charset=utf-8x", "", true},
      {"application/merge-patch+json; charset=us-ascii", "", true},
      {"application/json5", "", false},
      {"application/jsonl", "", false},
      {"text/plain", "", false},
      {"application/x-www-form-urlencoded", "", false},
      {"json", "", false},
      {"", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("CONTENT_TYPE ") + c.type);
    FRESH_PROCESS();
    POST(body, c.type);
    FieldTable t({{"a", 1}});
    EXPECT_EQ(CBL_ACCEPT_EXTERNAL(t.table()), 0);
    EXPECT_EQ(t.value(0), PADDED(c.stored, 1));
    EXPECT_EQ(test_host::STDERR().find("its charset is not UTF-8") !=
                  std::string::npos,
              c.refused)
        << test_host::STDERR();
  }
}

// A value cut at its field is cut as UTF-8 whatever the locale: in the C
// locale and in a double-byte one, where form values are cut otherwise
// (a lead byte of Shift_JIS, 0xE2 here, is asked about for them, never
// for a JSON value).
TEST_F(JsonAcceptTest, CutsAreUtf8WhateverTheLocale) {
  struct Locale {
    const char *label;
    bool dbcs;
    bool utf8;
  };
  const std::vector<Locale> locales = {
      {"C", false, false}, {"UTF-8", false, true}, {"Shift_JIS", true, false}};
  const std::vector<std::string> sequences = {"\xc3\xa9", "\xe2\x82\xac",
                                              "\xf0\x9f\x98\x80"};
  for (const Locale &l : locales) {
    for (const std::string &seq : sequences) {
      for (uint32_t cut = 0; cut <= seq.size(); ++cut) {
        SCOPED_TRACE(std::string(l.label) + " locale, " + ESCAPED(seq) +
                     " cut after " + std::to_string(cut) + " bytes");
        FRESH_PROCESS();
        test_host::SET_OS_INFO(0, l.dbcs ? 1 : 0, 0x08);
        test_host::USE_SHIFT_JIS_LEAD_BYTES();
        if (l.utf8) test_host::USE_UTF8_LOCALE();
        POST("{\"a\":\"ab" + seq + "cd\"}");
        FieldTable t({{"a", 2 + cut}});
        CBL_ACCEPT_EXTERNAL(t.table());
        const bool inside = cut > 0 && cut < seq.size();
        EXPECT_EQ(ESCAPED(t.value(0)),
                  ESCAPED(inside ? "ab" + std::string(cut, ' ')
                                 : ("ab" + seq + "cd").substr(0, 2 + cut)));
        EXPECT_EQ(test_host::COUNT(Op::IS_DBCS_LEAD), 0);
      }
    }
  }
}

// A second accept without a reset goes on from the counters, the rows of
// an array of objects included: element k of the body is occurrence k
// after those the first accept used. (A scalar beside the elements counts
// with the element before it.)
TEST_F(JsonAcceptTest, RowsGoOnFromTheCounters) {
  POST(R"({"r":[{"a":1},{"b":2},{"a":3}],"s":["x",{"c":"y"},"z"]})");
  FieldTable t({{"r.a", 1, 6}, {"r.b", 1, 6}, {"s", 1, 4}, {"s.c", 1, 4}});
  CBL_ACCEPT_EXTERNAL(t.table());
  CBL_ACCEPT_EXTERNAL(t.table());
  auto all = [&](size_t f, uint32_t n) {
    std::string v;
    for (uint32_t k = 0; k < n; ++k) v += t.value(f, k);
    return v;
  };
  EXPECT_EQ(all(0, 6), "1 31 3");
  EXPECT_EQ(all(1, 6), " 2  2 ");
  EXPECT_EQ(all(2, 4), "xzxz");
  EXPECT_EQ(all(3, 4), "yy  ");
  EXPECT_EQ(t.counter(0), 6u);
  EXPECT_EQ(t.counter(1), 6u);
  EXPECT_EQ(t.counter(2), 4u);
  EXPECT_EQ(t.counter(3), 2u);
}

// Arrays of objects with many members: every member's record fits the
// value buffer the request was given, so every occurrence lands in step.
TEST_F(JsonAcceptTest, ManyMembersInTheElementsStayInStep) {
  std::vector<FieldTable::Field> fields;
  std::string element = "{";
  for (int i = 0; i < 300; ++i) {
    fields.push_back({"r.m" + std::to_string(i), 1, 3});
    element += (i > 0 ? ",\"m" : "\"m") + std::to_string(i) +
               "\":" + std::to_string(i % 10);
  }
  element += "}";
  // Element 1 lacks every member; element 2 has them in reverse order.
  std::string reversed = "{";
  for (int i = 299; i >= 0; --i)
    reversed += (i < 299 ? ",\"m" : "\"m") + std::to_string(i) +
                "\":" + std::to_string((i + 1) % 10);
  reversed += "}";
  POST("{\"r\":[" + element + ",{}," + reversed + "]}");
  FieldTable t(fields);
  CBL_ACCEPT_EXTERNAL(t.table());
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE("member m" + std::to_string(i));
    EXPECT_EQ(t.value(i, 0), std::to_string(i % 10));
    EXPECT_EQ(t.value(i, 1), " ");
    EXPECT_EQ(t.value(i, 2), std::to_string((i + 1) % 10));
    EXPECT_EQ(t.counter(i), 3u);
  }
}

// The value buffer a JSON body is given, and what a failed allocation
// leaves: the table untouched, the accept's usual message, no refusal.
TEST_F(JsonAcceptTest, ValueBufferAndItsFailures) {
  const std::string body = R"({"a":"x"})";
  POST(body);
  FieldTable t({{"a", 1}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "x");
  const std::vector<uint32_t> sizes = test_host::ALLOC_SIZES();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], body.size());
  EXPECT_EQ(sizes[1], JSON_VALUE_ROOM(uint32_t(body.size())));

  for (const int call : {1, 2}) {
    SCOPED_TRACE("allocation " + std::to_string(call) + " fails");
    FRESH_PROCESS();
    POST(body);
    test_host::FAIL_CALL(Op::ALLOC_MEM, call);
    FieldTable u({{"a", 1}});
    u.set_value(0, "#");
    CBL_ACCEPT_EXTERNAL(u.table());
    EXPECT_EQ(u.value(0), "#");
    EXPECT_EQ(u.counter(0), 0u);
    EXPECT_EQ(test_host::STDERR().find("JSON body refused"), std::string::npos)
        << test_host::STDERR();
  }
}

// The note of a long name gives the name the walk had, prefix included,
// and its whole length; the notes stop at the limit of a call.
TEST_F(JsonAcceptTest, LongNamesAreNoted) {
  test_host::SET_ENV("CGIBIND_DEBUG", "1");
  const std::string prefix(200, 'p');
  std::string body =
      "{\"" + prefix + "\":[{\"" + std::string(60, 'm') + "\":1}],\"x\":{";
  for (int i = 0; i < 150; ++i)
    body += (i > 0 ? ",\"" : "\"") +
            std::string(256, static_cast<char>('a' + i % 26)) + "\":1";
  body += "}}";
  POST(body);
  FieldTable t({{"x", 1}});
  CBL_ACCEPT_EXTERNAL(t.table());
  const std::string err = test_host::STDERR();
  EXPECT_NE(
      err.find("JSON member name \"" + prefix + "." + std::string(60, 'm') +
               "\" of 261 bytes is longer than a table entry's name can "
               "be (255): it gives no value"),
      std::string::npos)
      << err.substr(0, 600);
  EXPECT_NE(err.find("JSON member name \"x." + std::string(256, 'a') +
                     "\" of 258 bytes"),
            std::string::npos);
  size_t notes = 0;
  for (size_t at = err.find("JSON member name"); at != std::string::npos;
       at = err.find("JSON member name", at + 1))
    ++notes;
  EXPECT_LT(notes, 151u);
  EXPECT_NE(err.find("more lines not shown"), std::string::npos);
}

}  // namespace
}  // namespace cgibind::testing
