// JSON through libcgibind.so, each request its own process: bodies read
// into fields by every rule (types, names, arrays, arrays of objects,
// cuts), every refusal with its line and its untouched fields, the
// content types that name JSON, and cgibind_json_write's exact bytes, its
// header and its refusal, and what it writes read back by an accept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_support.h"

namespace cgibind::process_testing {
namespace {

// Holds the blank line that ends the header block as well, so a test can put the expected body
// straight after it, and the round trip can cut JSON_HEADER.size() bytes off the output to be left
// with the JSON text alone.
const std::string JSON_HEADER =
    "Content-Type: application/json; charset=utf-8\n\n";

// CONTENT_LENGTH is counted from the body given here, in bytes, so the same string must also be
// handed to DRIVER_RUN as the request's input. With two different strings the announced length and
// the data would disagree. Entries in more go after the three fixed ones.
std::vector<std::string> JSON_ENV(const std::string &body,
                                  const std::string &type = "application/json",
                                  const std::vector<std::string> &more = {}) {
  std::vector<std::string> env = {
      "REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
      "CONTENT_TYPE=" + type};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// One body and the table it is read into. The table step lists name=length for a single field and
// name=length*maximum for a repeating one; want joins one D() per entry in the table's order,
// because the dump is compared as one string.
struct BodyCase {
  const char *label;
  std::string body;
  std::string table;
  std::string want;  // the dump after the accept
};

// DUMP shortened.
std::string D(const std::string &name, uint32_t length, uint32_t counter,
              const std::vector<std::string> &occurrences) {
  // The counter is the number of values the accept counted, while the occurrences list the whole
  // field up to its maximum, filled or not. So r=1*5 with four values is D("r", 1, 4, {"1", "2",
  // "3", "4", ""}), and a field that got nothing has counter 0 and an empty text.
  return DUMP(name, length, counter, occurrences);
}

TEST(JsonBody, ValuesReachTheirFields) {
  const std::vector<BodyCase> cases = {
      {"strings decoded, numbers as sent, true and false, null keeps",
       R"({"s":"a\"b\\c\/d\b\f\n\r\t","n":-1.50e+3,"t":true,"f":false,)"
       R"("z":null})",
       "table:s=12,n=8,t=4,f=5,z=2",
       D("s", 12, 1, {"a\"b\\c/d\b\f\n\r\t"}) + D("n", 8, 1, {"-1.50e+3"}) +
           D("t", 4, 1, {"true"}) + D("f", 5, 1, {"false"}) +
           D("z", 2, 0, {""})},
      {"\\u escapes: the basic plane and a surrogate pair",
       R"({"u":"\u0041\u00e9\u20AC\ud83d\ude00\u0000"})", "table:u=12",
       D("u", 12, 1,
         {std::string("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10) +
          std::string(1, '\0')})},
      {"objects nest as parent.member",
       R"({"a":{"b":{"c":"x"},"d":"y"},"e":"z"})", "table:a.b.c=1,a.d=1,e=1",
       D("a.b.c", 1, 1, {"x"}) + D("a.d", 1, 1, {"y"}) + D("e", 1, 1, {"z"})},
      {"an array fills a repeating field; the rest is dropped",
       R"({"r":["1","2","3"]})", "table:r=1*2", D("r", 1, 2, {"1", "2"})},
      {"arrays in arrays flattened, null elements give nothing",
       R"({"r":[[1,2],[],[[3]],null,4]})", "table:r=1*5",
       D("r", 1, 4, {"1", "2", "3", "4", ""})},
      {"a name seen again gives further values", R"({"r":1,"x":0,"r":2})",
       "table:r=1*3", D("r", 1, 2, {"1", "2", ""})},
      {"a single field takes the first value", R"({"r":[1,2]})", "table:r=1",
       D("r", 1, 1, {"1"})},
      {"a value longer than its field is cut, never inside a character",
       R"({"c":"ab\u00e9","d":"abc\u20ac"})", "table:c=3,d=5",
       D("c", 3, 1, {"ab "}) + D("d", 5, 1, {"abc  "})},
      {"whitespace anywhere, a byte order mark first",
       "\xEF\xBB\xBF \r\n\t{ \"a\" : [ 1 , 2 ] , \"b\" :\"x\" } \n\t ",
       "table:a=1*2,b=1", D("a", 1, 2, {"1", "2"}) + D("b", 1, 1, {"x"})},
      {"names compare as COBOL does: trailing spaces do not count",
       R"({"a  ":"1","A":"2"," a":"3"})", "table:a=1", D("a", 1, 1, {"1"})},
      {"an empty object fills nothing", "{}", "table:a=1", D("a", 1, 0, {""})},
  };
  for (const BodyCase &c : cases) {
    SCOPED_TRACE(c.label);
    // The second argument is the expected standard output, empty because an accept and a dump
    // write nothing there. The third is the expected standard error: the accept's return code
    // line, then the dump. Both are compared whole, so an unexpected message fails the case too.
    VERIFY_OUTCOME(
        DRIVER_RUN({c.table, "accept", "dump"}, JSON_ENV(c.body), c.body), "",
        RC_ACCEPT + c.want);
  }
}

// Members of one array element must end up at the same occurrence number, or a program reading
// line.item(3) with line.qty(3) would pair values of different elements. In the first case b has
// no qty, so qty's occurrence 2 stays empty and "3" goes to occurrence 3 beside c; the null in the
// fourth element still raises the counter to 4.
TEST(JsonBody, ArraysOfObjectsKeepTheirElementsInStep) {
  // Where arrays nest, the inner one sets the pace: the two l arrays have 2 and 1 elements, so
  // o.l.x counts 3 (a, empty, c) while o.id counts 2. The second l never names y, and o.l.y stays
  // at 2. An element holding t twice takes two occurrences, the following {} takes one, and z
  // lands in the fourth.
  const std::vector<BodyCase> cases = {
      {"a member an element lacks or holds null leaves its occurrence",
       R"({"line":[{"item":"a","qty":"1"},{"item":"b"},)"
       R"({"qty":"3","item":"c"},{"item":"d","qty":null}]})",
       "table:line.item=1*5,line.qty=1*5",
       D("line.item", 1, 4, {"a", "b", "c", "d", ""}) +
           D("line.qty", 1, 4, {"1", "", "3", "", ""})},
      {"a name first seen in a later element starts at its occurrence",
       R"({"r":[{"a":1},{"a":2},{"b":3,"a":4}]})", "table:r.a=1*4,r.b=1*4",
       D("r.a", 1, 3, {"1", "2", "4", ""}) + D("r.b", 1, 3, {"", "", "3", ""})},
      {"the occurrences already counted are kept in step",
       R"({"r":[{"a":1},{"b":2}]})", "table:r.a=1*4,r.b=1*4",
       D("r.a", 1, 2, {"1", "", "", ""}) + D("r.b", 1, 2, {"", "2", "", ""})},
      {"nested objects in elements belong to them",
       R"({"o":[{"id":1,"to":{"city":"P"}},{"id":2},{"to":{"city":"R"}}]})",
       "table:o.id=1*3,o.to.city=1*3",
       D("o.id", 1, 3, {"1", "2", ""}) + D("o.to.city", 1, 3, {"P", "", "R"})},
      {"an inner array of objects counts by its own elements",
       R"({"o":[{"id":1,"l":[{"x":"a"},{"y":"b"}]},{"id":2,"l":[{"x":"c"}]}]})",
       "table:o.id=1*2,o.l.x=1*4,o.l.y=1*4",
       D("o.id", 1, 2, {"1", "2"}) + D("o.l.x", 1, 3, {"a", "", "c", ""}) +
           D("o.l.y", 1, 2, {"", "b", "", ""})},
      {"elements in arrays inside the array are elements of it",
       R"({"r":[[{"a":1}],[{"b":2},{"a":3}]]})", "table:r.a=1*3,r.b=1*3",
       D("r.a", 1, 3, {"1", "", "3"}) + D("r.b", 1, 3, {"", "2", ""})},
      {"an element's array gives several values, the next element goes on",
       R"({"r":[{"t":["x","y"]},{},{"t":["z"]}]})", "table:r.t=1*5",
       D("r.t", 1, 4, {"x", "y", "", "z", ""})},
      {"scalars beside the elements keep the array's name",
       R"({"x":[{"a":1},7,{"a":2},8]})", "table:x=1*2,x.a=1*2",
       D("x", 1, 2, {"7", "8"}) + D("x.a", 1, 2, {"1", "2"})},
      {"counters stop at the maximum", R"({"r":[{"a":1},{},{},{"a":2}]})",
       "table:r.a=1*2", D("r.a", 1, 2, {"1", ""})},
      {"scalars after elements without members keep the array's name",
       R"({"b":"x","a":[{},5,{},[6]],"c":[[{}],7]})", "table:b=1*3,a=1*3,c=1*2",
       D("b", 1, 1, {"x", "", ""}) + D("a", 1, 2, {"5", "6", ""}) +
           D("c", 1, 1, {"7", ""})},
  };
  // Values past the maximum are dropped without a message: with r.a=1*2 the elements 1, {}, {} and
  // 2 leave the counter at 2 and the field as "1" and empty, and standard error holds nothing but
  // the usual lines.
  for (const BodyCase &c : cases) {
    SCOPED_TRACE(c.label);
    VERIFY_OUTCOME(
        DRIVER_RUN({c.table, "accept", "dump"}, JSON_ENV(c.body), c.body), "",
        RC_ACCEPT + c.want);
  }
}

// A body that must be refused, with the place and the wording of the one line that reports it. The
// text is compared exactly, so a reworded reason in the library needs the same change here.
struct RefusalCase {
  const char *label;
  std::string body;
  // Byte offset from 0 into the body as sent, leading whitespace included: in {"a" "1"} the second
  // string's quote is byte 5. When the body simply ends too soon, the offset can equal its length,
  // as with the 6 bytes of {"a":1.
  uint32_t at;
  const char *reason;
};

// Every malformed body: no field filled (the field keeps its value), the
// cookie still taken, and one line with the offset and the reason.
TEST(JsonBody, MalformedBodiesFillNoField) {
  // The outer object is one level and the 63 brackets are the rest, so exactly 64 are open at the
  // deepest point. This is the largest nesting taken, checked after the loop.
  const std::string deep = std::string("{\"a\":") + std::string(63, '[') +
                           std::string(63, ']') + "}";
  // One level more, 65 with the object. The text before the brackets fills bytes 0 to 4, the first
  // bracket is byte 5, and the 64th, which goes over the limit, is byte 5 + 63 = 68.
  const std::string too_deep = std::string("{\"a\":") + std::string(64, '[') +
                               std::string(64, ']') + "}";
  // The offset depends on the kind of fault. A bad number, a bad literal and an unended string are
  // reported at their first byte (5 in {"a":01}), a bad escape at its backslash, a raw control
  // character at itself, and a missing comma or colon at the byte found in its place.
  const std::vector<RefusalCase> cases = {
      {"an empty body", "", 0, "the body is not a JSON object"},
      {"a top-level array", "[1]", 0, "the body is not a JSON object"},
      {"a top-level string", " \"a\"", 1, "the body is not a JSON object"},
      {"a comma before the brace", R"({"a":"1",})", 9,
       "a member name in double quotes was expected"},
      {"a name without quotes", R"({a:1})", 1,
       "a member name in double quotes was expected"},
      {"no colon", R"({"a" "1"})", 5,
       "a colon was expected after the member name"},
      {"no value", R"({"a":})", 5, "a value was expected"},
      {"no comma between members", R"({"a":1 "b":2})", 7,
       "a comma or a closing brace was expected"},
      {"no comma between elements", R"({"a":[1 2]})", 8,
       "a comma or a closing bracket was expected"},
      {"a leading zero", R"({"a":01})", 5, "a malformed number"},
      {"a bare minus", R"({"a":-})", 5, "a malformed number"},
      {"a fraction without digits", R"({"a":1.})", 5, "a malformed number"},
      {"an exponent without digits", R"({"a":1e+})", 5, "a malformed number"},
      {"a plus sign", R"({"a":+1})", 5, "a value was expected"},
      {"a literal cut short", R"({"a":tru})", 5,
       "a malformed literal (true, false or null)"},
      {"the body ends inside a string", R"({"a":"x)", 5,
       "the body ends inside a string"},
      {"a raw control character", "{\"a\":\"x\ty\"}", 7,
       "a control character (below 0x20) in a string"},
      {"an unknown escape", R"({"a":"\q"})", 6,
       "an unknown escape in a string"},
      {"a short \\u", R"({"a":"\u12g4"})", 6, "a malformed \\u escape"},
      {"a lone low surrogate", R"({"a":"\udc00"})", 6,
       "a lone surrogate in a \\u escape"},
      {"a high surrogate alone", R"({"a":"\ud800x"})", 6,
       "a lone surrogate in a \\u escape"},
      {"a byte that is not UTF-8", "{\"a\":\"\xFF\"}", 6,
       "bytes that are not UTF-8"},
      {"an overlong form", "{\"a\":\"\xC0\xAF\"}", 6,
       "bytes that are not UTF-8"},
      {"UTF-8 in a name is checked too", "{\"\xED\xA0\x80\":1}", 2,
       "bytes that are not UTF-8"},
      {"nesting of 65", too_deep, 5 + 63,
       "objects and arrays nested deeper than 64"},
      {"text after the object", R"({"a":1} {})", 8,
       "text after the top-level object"},
      {"a second object", R"({}{})", 2, "text after the top-level object"},
      {"an unclosed object", R"({"a":1)", 6,
       "a comma or a closing brace was expected"},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string line = "cgibind: accept: JSON body refused at byte " +
                             std::to_string(c.at) + ": " + c.reason + "\n";
    // Field a is set to "old" first, so a value stored before the fault was found would show. In
    // {"a":1 "b":2} the member a is complete when byte 7 is refused, yet a must still read "old"
    // with counter 0. The cookie k arrives in the same accept and counts 1, so a refusal drops the
    // JSON body alone. The return code line is the same as after a good body.
    VERIFY_OUTCOME(
        DRIVER_RUN({"table:a=5,k=3", "set:a:0:old", "accept", "dump"},
                   JSON_ENV(c.body, "application/json", {"HTTP_COOKIE=k=c"}),
                   c.body),
        "", line + RC_ACCEPT + D("a", 5, 0, {"old"}) + D("k", 3, 1, {"c"}));
  }
  // 64 open objects and arrays are taken.
  VERIFY_OUTCOME(
      DRIVER_RUN({"table:a=5", "accept", "dump"}, JSON_ENV(deep), deep), "",
      RC_ACCEPT + D("a", 5, 0, {""}));
}

// Three outcomes are told apart: a JSON type whose body is read, a JSON type refused for its
// charset, and a type that is not JSON, which passes without a message. Case does not matter, and
// a +json suffix counts only with something before the plus sign. The charset may be left out or
// quoted, but utf8 without its hyphen is refused.
TEST(JsonBody, MediaTypesAndCharsets) {
  struct TypeCase {
    const char *type;
    bool json;
    // Set only together with json: the charset is a reason for refusal once the type itself has
    // been recognised as JSON.
    bool refused;
  };
  const std::vector<TypeCase> cases = {
      {"application/json", true, false},
      {"APPLICATION/Json", true, false},
      {"application/json; charset=UTF-8", true, false},
      {"application/json;charset=\"utf-8\"", true, false},
      {"application/vnd.api+json", true, false},
      {"application/problem+JSON; q=1", true, false},
      {"application/json; charset=iso-8859-1", true, true},
      {"application/json; charset=utf8", true, true},
      {"application/+json", false, false},
      {"text/json", false, false},
      {"application/jsonx", false, false},
  };
  const std::string body = R"({"a":"j"})";
  for (const TypeCase &c : cases) {
    SCOPED_TRACE(c.type);
    std::string want;
    // No byte offset here, unlike a malformed body, because the refusal comes from the header and
    // not from the text. The type is quoted back through ESC, which matters for values that hold
    // quotes themselves.
    if (c.refused)
      want = std::string(
                 "cgibind: accept: JSON body refused: its charset is "
                 "not UTF-8 (CONTENT_TYPE \"") +
             ESC(c.type) + "\")\n";
    // The field is filled for a JSON type that was not refused; in the other two outcomes it must
    // be empty with counter 0, and only the line before the return code tells them apart.
    want += RC_ACCEPT + D("a", 1, c.json && !c.refused ? 1 : 0,
                          {c.json && !c.refused ? "j" : ""});
    VERIFY_OUTCOME(DRIVER_RUN({"table:a=1", "accept", "dump"},
                              JSON_ENV(body, c.type), body),
                   "", want);
  }
}

// The request carries its body once, yet a program may accept more than once, so the second accept
// has to fill the fields from the same text as the first.
TEST(JsonBody, EveryAcceptReadsTheSameText) {
  const std::string body = R"({"a":[1,2]})";
  VERIFY_OUTCOME(
      DRIVER_RUN({"table:a=1*2", "accept", "reset", "accept", "dump"},
                 JSON_ENV(body), body),
      "", RC_ACCEPT + RC_ACCEPT + D("a", 1, 2, {"1", "2"}));
  // A refusal is reported by each accept.
  const std::string bad = "{";
  // The body is the single byte "{", so byte 1 is its end: the place where a name or a closing
  // brace had to follow.
  const std::string line =
      "cgibind: accept: JSON body refused at byte 1: a member name in double "
      "quotes was expected\n";
  // Two accepts give the refusal line twice, each directly before its own return code, so a second
  // accept does not pass over a body already found bad.
  VERIFY_OUTCOME(
      DRIVER_RUN({"table:a=1", "accept", "accept"}, JSON_ENV(bad), bad), "",
      line + RC_ACCEPT + line + RC_ACCEPT);
}

// Names are limited to 255 bytes, counted with their prefix and dots. A longer one must give no
// value, but it must not spoil the body either: the 255-byte member after it still receives "y".
TEST(JsonBody, NamesLongerThanAnEntryCanBe) {
  const std::string name255(255, 'n');
  const std::string name256(256, 'n');
  // The nested name is "o." plus 254 letters, 256 bytes, so it is over the limit only once the
  // prefix is added; the member's own name would fit.
  const std::string body = "{\"" + name256 + "\":\"x\",\"o\":{\"" +
                           std::string(254, 'p') + "\":[1,{\"q\":2}]},\"" +
                           name255 + "\":\"y\"}";
  // The second entry is "o." plus 253 letters, 255 bytes: exactly what the nested name would
  // become if it were cut to the limit. Its counter must stay 0, which shows that long names are
  // dropped and not shortened to match.
  const std::string table =
      "table:" + name255 + "=1,o." + std::string(253, 'p') + "=1";
  const std::string want = RC_ACCEPT + D(name255, 1, 1, {"y"}) +
                           D("o." + std::string(253, 'p'), 1, 0, {""});
  // The same request runs with and without CGIBIND_DEBUG=1. The fields must come out the same both
  // times; only the notes about long names may differ.
  for (const bool noted : {false, true}) {
    SCOPED_TRACE(noted ? "noted" : "quiet");
    // RUN and searches in the output are used here instead of VERIFY_OUTCOME, since the debug
    // setting adds lines to standard error and a comparison of the whole text would not hold for
    // both runs.
    const Outcome o = RUN(
        DRIVER_RUN({table, "accept", "dump"},
                   JSON_ENV(body, "application/json",
                            noted ? std::vector<std::string>{"CGIBIND_DEBUG=1"}
                                  : std::vector<std::string>{}),
                   body));
    EXPECT_EQ(o.status, 0);
    const std::string note1 = "JSON member name \"" + name256.substr(0, 300) +
                              "\" of 256 bytes is longer than a table entry's "
                              "name can be (255): it gives no value";
    EXPECT_EQ(o.err.find(note1) != std::string::npos, noted) << ESC(o.err);
    EXPECT_EQ(
        o.err.find("of 256 bytes", o.err.find(note1) + 1) != std::string::npos,
        noted)
        << "the member o.ppp... of 256 bytes is noted once";
    EXPECT_NE(o.err.find(want), std::string::npos) << ESC(o.err);
  }
}

// The steps run in order inside one process, so a table step must come before the steps that fill
// it. The index in set and sethex counts from 0: set:r:2:c fills the third occurrence. sethex
// takes the bytes as hex digits, for values that are awkward in a literal.
struct WriteCase {
  const char *label;
  std::vector<std::string> steps;
  // What follows JSON_HEADER on standard output: the object and the newline that ends it.
  std::string want_out;
};

// Blank occurrences are dropped at the end but kept in the middle: r=2*4 with 0 and 2 set gives
// "a", "" and "c". Under line the entries share the maximum 4, so they become objects, as many as
// the last one filled in any member: item is set at 0 and qty at 1, which makes two. The maxima 2
// and 3 of g.a and g.b differ, so each becomes an array of its own length. In c3a9ff80e282ac the
// bytes ff and 80 are replaced one by one.
TEST(JsonWrite, ExactBytes) {
  const std::vector<WriteCase> cases = {
      {"single fields, trailing spaces dropped, JSON escapes",
       {"table:a=8,b=4,c=3", "set:a:0:x\"y\\z  ", "sethex:b:0:0a09017f",
        "json"},
       R"({"a":"x\"y\\z","b":"\n\t\u0001)"
       "\x7f"
       R"(","c":""})"
       "\n"},
      {"UTF-8 passes, other bytes become U+FFFD",
       {"table:a=8", "sethex:a:0:c3a9ff80e282ac", "json"},
       "{\"a\":\"\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\"}\n"},
      {"repeating fields up to the last occurrence not all spaces",
       {"table:r=2*4,e=1*3,z=1*0", "set:r:0:a", "set:r:2:c", "json"},
       R"({"r":["a","","c"],"e":[],"z":[]})"
       "\n"},
      {"dotted names nest where the prefix first appears",
       {"table:addr.city=5,n=1,addr.street=3,addr.geo.lat=2", "set:n:0:1",
        "set:addr.city:0:Paris", "set:addr.street:0:Rue", "json"},
       R"({"addr":{"city":"Paris","street":"Rue","geo":{"lat":""}},"n":"1"})"
       "\n"},
      {"repeating entries under a prefix with one maximum: objects",
       {"table:line.item=3*4,line.qty=2*4,line.note.text=2*4",
        "set:line.item:0:abc", "set:line.qty:1:2", "json"},
       R"({"line":[{"item":"abc","qty":"","note":{"text":""}},)"
       R"({"item":"","qty":"2","note":{"text":""}}]})"
       "\n"},
      {"different maxima under a prefix: an object of arrays",
       {"table:g.a=1*2,g.b=1*3", "set:g.a:0:x", "set:g.b:1:y", "json"},
       R"({"g":{"a":["x"],"b":["","y"]}})"
       "\n"},
      {"a later entry of the same name is not written",
       {"table:a=1,a=1", "set:a:0:x", "json"},
       R"({"a":"x"})"
       "\n"},
      {"an empty table", {"table:", "json"}, "{}\n"},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.label);
    VERIFY_OUTCOME(DRIVER_RUN(c.steps, {"REQUEST_METHOD=GET"}),
                   JSON_HEADER + c.want_out, RC("cgibind_json_write", 0));
  }
}

// The header goes out once per response, with the first output, whoever writes it. Two json steps
// therefore give one header block and two objects, each on its own line, and a json step after a
// plain write adds just its object. A table that is refused still leaves the response with a
// complete header.
TEST(JsonWrite, HeaderAndRefusal) {
  // A taken Content-Type line stands; other lines go out before it.
  VERIFY_OUTCOME(DRIVER_RUN({"table:a=1", "set:a:0:x",
                             "header:Content-Type: application/x-ndjson",
                             "header:Set-Cookie: a=1", "json", "json"},
                            {"REQUEST_METHOD=GET"}),
                 "Content-Type: application/x-ndjson\nSet-Cookie: a=1\n\n"
                 "{\"a\":\"x\"}\n{\"a\":\"x\"}\n",
                 RC("cgibind_header", 0) + RC("cgibind_header", 0) +
                     RC("cgibind_json_write", 0) + RC("cgibind_json_write", 0));
  // After another write the header has gone out already.
  VERIFY_OUTCOME(
      DRIVER_RUN({"table:a=1", "write:0:<p>", "json"}, {"REQUEST_METHOD=GET"}),
      HEADER + "<p>{\"a\":\"\"}\n", RC_WRITE + RC("cgibind_json_write", 0));
  // A table that cannot be walked: the header, nothing after it, 1.
  VERIFY_OUTCOME(
      DRIVER_RUN({"table:a=1*2", "nullbase:a", "json"}, {"REQUEST_METHOD=GET"}),
      JSON_HEADER, RC("cgibind_json_write", 1));
  // A second kind of damage, in the entry's length and not its address, with the same result:
  // return code 1 and no part of an object, not even an opening brace.
  VERIFY_OUTCOME(DRIVER_RUN({"table:a=1", "poke:a:length:00010000", "json"},
                            {"REQUEST_METHOD=GET"}),
                 JSON_HEADER, RC("cgibind_json_write", 1));
  // The return code stays what it was: 1 after the extension query.
  VERIFY_OUTCOME(DRIVER_RUN({"ext", "table:a=1", "json", "tavrin"},
                            {"REQUEST_METHOD=GET"}),
                 JSON_HEADER + "{\"a\":\"\"}\n",
                 RC("PC_ISAPI_GET_EXT_BLOCK", 1) + RC("cgibind_json_write", 0) +
                     RC("TAVRIN", 1));
}

// The dump's field lines (not its counters).
std::string FIELD_LINES(const std::string &dump) {
  // Counters are left out because the two runs compared later differ in them by nature: a set step
  // fills a field without raising its counter, while an accept counts each value it stores.
  std::string lines;
  size_t at = 0;
  while (at < dump.size()) {
    const size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at, end - at);
    // A search backwards from position 0 can match only at the start, so this tests for the prefix
    // without scanning the rest of the line.
    if (line.rfind("field ", 0) == 0) lines += line + "\n";
    // A last line without a newline gives npos, and npos + 1 would wrap to 0 and start the loop
    // over for ever; moving to the end of the text stops it instead.
    at = end == std::string::npos ? dump.size() : end + 1;
  }
  return lines;
}

// Three processes take part: one writes the table as JSON, one dumps the same values as they were
// set, and one accepts the written JSON into an empty table and dumps that. Writer and reader
// agree when the two dumps show the same fields.
TEST(JsonWrite, WhatItWritesAnAcceptPutsBack) {
  // The shapes cover the writer's choices: single fields, a repeating field, a nested object, and
  // three entries under line with one maximum, which become an array of objects. The entry blank
  // is never set, so an empty value makes the trip too.
  const std::string table =
      "table:name=12,tags=6*3,addr.city=8,addr.zip=5,line.item=10*4,"
      "line.qty=3*4,line.ship.to=6*4,note=30,blank=4";
  // The city is split into two literals because b is a hex digit, and \xB8b would be read as one
  // longer escape. The values hold quotes, a backslash, leading spaces and brackets, and note
  // holds bytes below 0x20, which must be written as escapes since an accept refuses them raw.
  const std::vector<std::string> values = {
      "set:name:0:Zo\xC3\xAB \"Q\"",
      "set:tags:0:a\\b",
      "set:tags:1:  x",
      "set:addr.city:0:K\xC3\xB8"
      "benhavn",
      "set:addr.zip:0:2100",
      "set:line.item:0:pen",
      "set:line.qty:0:2",
      "set:line.item:2:ink {}[]",
      "set:line.ship.to:1:home",
      "sethex:note:0:6c696e65310a6c696e6532090d08",
  };
  std::vector<std::string> write_steps = {table};
  write_steps.insert(write_steps.end(), values.begin(), values.end());
  write_steps.push_back("json");
  const Outcome written = RUN(DRIVER_RUN(write_steps, {"REQUEST_METHOD=GET"}));
  ASSERT_EQ(written.status, 0);
  // Must hold before the next line cuts: the body is taken by position, so with another header the
  // cut would leave header text in the JSON or lose part of it.
  ASSERT_EQ(written.out.rfind(JSON_HEADER, 0), 0u) << ESC(written.out);
  const std::string body = written.out.substr(JSON_HEADER.size());

  std::vector<std::string> set_steps = values;
  set_steps.insert(set_steps.begin(), table);
  set_steps.push_back("dump");
  const Outcome original = RUN(DRIVER_RUN(set_steps, {"REQUEST_METHOD=GET"}));
  // The body still has the newline the writer ends with, counted in CONTENT_LENGTH; the reader
  // takes it as whitespace after the object.
  const Outcome read =
      RUN(DRIVER_RUN({table, "accept", "dump"}, JSON_ENV(body), body));
  ASSERT_EQ(read.status, 0);
  // The counters checked below follow from what was written, not from what was set. The last
  // filled element under line is item at index 2, so item, qty and ship.to all count 3, though qty
  // was set once. The single field blank is written as "" and counts 1, because an empty string is
  // a value where null is not.
  EXPECT_EQ(FIELD_LINES(read.err), FIELD_LINES(original.err))
      << "body: " << ESC(body);
  // Every counter: the occurrences written.
  for (const char *counter :
       {"counter name=1\n", "counter tags=2\n", "counter addr.city=1\n",
        "counter addr.zip=1\n", "counter line.item=3\n", "counter line.qty=3\n",
        "counter line.ship.to=3\n", "counter note=1\n", "counter blank=1\n"})
    EXPECT_NE(read.err.find(counter), std::string::npos)
        << counter << ESC(read.err);
}

}  // namespace
}  // namespace cgibind::process_testing
