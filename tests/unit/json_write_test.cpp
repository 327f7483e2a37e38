// cgibind_json_write against the test host: every byte of a value as JSON
// escapes it (or passes, or replaces it), at every place of a block, from
// fields that end at a faulting page; arrays, nesting and arrays of
// objects; the header it sends or leaves; the tables it refuses, with
// nothing after the header; output larger than the staging buffer; and
// the round trip of generated tables through an accept.
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

const std::string JSON_HEADER =
    "Content-Type: application/json; charset=utf-8\n\n";

// A FIELD-TABLE of one entry, NAME, whose occurrences (LENGTH bytes each,
// one after another) end where an inaccessible page begins.
class GuardedEntry {
 public:
  GuardedEntry(const std::string &name, uint32_t length, uint32_t maximum)
      : storage_(size_t{length} * maximum), length_(length) {
    table_.push_back(static_cast<unsigned char>(name.size()));
    table_.insert(table_.end(), name.begin(), name.end());
    for (const uint32_t v : {length, 0u, maximum, length})
      for (int s = 24; s >= 0; s -= 8)
        table_.push_back(static_cast<unsigned char>(v >> s));
    char *base = storage_.data();
    const auto *p = reinterpret_cast<const unsigned char *>(&base);
    table_.insert(table_.end(), p, p + sizeof base);
    table_.push_back(0);
  }
  void set(uint32_t k, const std::string &v) {
    std::string padded = v;
    padded.resize(length_, ' ');
    std::memcpy(storage_.data() + size_t{k} * length_, padded.data(), length_);
  }
  void *table() { return table_.data(); }

 private:
  GuardedBytes storage_;
  uint32_t length_;
  std::vector<unsigned char> table_;
};

// What JSON makes of each byte inside a string, the byte alone: escapes
// for '"', '\' and the control characters, U+FFFD for a byte that is no
// UTF-8 by itself.
std::string ESCAPE_OF(unsigned char c) {
  static const char HEX[] = "0123456789abcdef";
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c < 0x20) return std::string("\\u00") + HEX[c >> 4] + HEX[c & 15];
  if (c >= 0x80) return "\xef\xbf\xbd";
  return std::string(1, static_cast<char>(c));
}

class JsonWriteTest : public HostTest {};

// Each byte, and each sequence of UTF-8 well-formed or not, after a run of
// plain bytes of every length up to two blocks, in a field that ends where
// the value does (and where the page ends): the string JSON needs, and a
// note that names the entry where a byte became U+FFFD.
TEST_F(JsonWriteTest, EveryByteEscapedPassedOrReplaced) {
  struct Piece {
    std::string bytes;
    std::string json;
    bool replaced;
  };
  std::vector<Piece> pieces;
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    pieces.push_back({std::string(1, static_cast<char>(u)) + "y",
                      ESCAPE_OF(u) + "y", u >= 0x80});
  }
  const std::string FFFD = "\xef\xbf\xbd";
  const std::vector<Piece> sequences = {
      {"\xc2\x80", "\xc2\x80", false},
      {"\xdf\xbf", "\xdf\xbf", false},
      {"\xe0\xa0\x80", "\xe0\xa0\x80", false},
      {"\xed\x9f\xbf", "\xed\x9f\xbf", false},
      {"\xef\xbf\xbd", "\xef\xbf\xbd", false},
      {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80", false},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", false},
      {"\xc0\xaf", FFFD + FFFD, true},
      {"\xe0\x80\x80", FFFD + FFFD + FFFD, true},
      {"\xed\xa0\x80", FFFD + FFFD + FFFD, true},
      {"\xf4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, true},
      {"\xe2\x82y", FFFD + FFFD + "y", true},
      {"\xc3\xc3\xa9", FFFD + "\xc3\xa9", true},
      {"a\xe2\x82", "a" + FFFD + FFFD, true},  // cut by the field's end
      {"\xf0\x9f\x98", FFFD + FFFD + FFFD, true},
  };
  pieces.insert(pieces.end(), sequences.begin(), sequences.end());
  for (const Piece &p : pieces) {
    for (size_t before = 0; before <= 40; ++before) {
      SCOPED_TRACE(ESCAPED(p.bytes) + " after " + std::to_string(before) +
                   " bytes");
      FRESH_PROCESS();
      test_host::SET_ENV("CGIBIND_DEBUG", "1");
      const std::string value = std::string(before, 'a') + p.bytes;
      GuardedEntry e("v", static_cast<uint32_t>(value.size()), 1);
      e.set(0, value);
      ASSERT_EQ(cgibind_json_write(e.table()), 0);
      ASSERT_EQ(ESCAPED(test_host::STDOUT()),
                ESCAPED(JSON_HEADER + "{\"v\":\"" + std::string(before, 'a') +
                        p.json + "\"}\n"));
      const bool noted = test_host::STDERR().find(
                             "json write: table entry \"v\" occurrence "
                             "1: bytes that are not UTF-8 written as "
                             "U+FFFD") != std::string::npos;
      ASSERT_EQ(noted, p.replaced) << test_host::STDERR();
    }
  }
}

struct TableCase {
  const char *label;
  std::vector<FieldTable::Field> fields;
  // Values to set: field, occurrence, bytes.
  std::vector<std::tuple<size_t, uint32_t, std::string>> values;
  std::string json;
};

// The shapes a table takes as JSON.
TEST_F(JsonWriteTest, ShapesOfTables) {
  const std::vector<TableCase> cases = {
      {"an entry of maximum 0 is an empty array",
       {{"z", 3, 0}},
       {},
       R"({"z":[]})"},
      {"occurrences up to the last that is not all spaces",
       {{"r", 3, 5, 7}},
       {{0, 1, "  x"}, {0, 3, "y"}},
       R"({"r":["","  x","","y"]})"},
      {"three levels, grouped where each prefix first appears",
       {{"a.b.c", 1}, {"f", 1}, {"a.e", 1}, {"a.b.d", 1}},
       {{0, 0, "1"}, {1, 0, "2"}, {2, 0, "3"}, {3, 0, "4"}},
       R"({"a":{"b":{"c":"1","d":"4"},"e":"3"},"f":"2"})"},
      {"an array of objects with an object in each row",
       {{"r.a", 1, 3}, {"r.s.t", 1, 3}},
       {{0, 0, "x"}, {1, 1, "y"}},
       R"({"r":[{"a":"x","s":{"t":""}},{"a":"","s":{"t":"y"}}]})"},
      {"rows of spaces in the middle stay, the last ones go",
       {{"r.a", 1, 4}, {"r.b", 1, 4}},
       {{0, 0, "x"}, {1, 2, "y"}},
       R"({"r":[{"a":"x","b":""},{"a":"","b":""},{"a":"","b":"y"}]})"},
      {"an entry and a group of the same name",
       {{"g", 1}, {"g.x", 1}},
       {{0, 0, "v"}, {1, 0, "w"}},
       R"({"g":"v","g":{"x":"w"}})"},
      {"names that end or start with a dot, or have two",
       {{"a.", 1}, {".b", 1}, {"c..d", 1}},
       {{0, 0, "1"}, {1, 0, "2"}, {2, 0, "3"}},
       R"({"a":{"":"1"},"":{"b":"2"},"c":{"":{"d":"3"}}})"},
      {"a name's trailing spaces are no part of it",
       {{"a  ", 1}, {"b. ", 1}},
       {{0, 0, "1"}, {1, 0, "2"}},
       R"({"a":"1","b":{"":"2"}})"},
      {"a group whose entries repeat with one maximum, one entry not",
       {{"g.a", 1, 2}, {"g.b", 1}},
       {{0, 1, "x"}, {1, 0, "y"}},
       R"({"g":{"a":["","x"],"b":"y"}})"},
  };
  for (const TableCase &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    FieldTable t(c.fields);
    for (const auto &[field, k, bytes] : c.values) t.set_value(field, bytes, k);
    EXPECT_EQ(cgibind_json_write(t.table()), 0);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()),
              ESCAPED(JSON_HEADER + c.json + "\n"));
  }
}

// The header: the JSON one when none has gone out and no Content-Type
// line was taken; a taken one stands, other taken lines go before it; a
// header already sent is not sent again.
TEST_F(JsonWriteTest, TheHeaderItSends) {
  struct Case {
    const char *label;
    std::vector<std::string> lines;  // taken with cgibind_header
    bool written_before;             // CBL_WRITE_BROWSER first
    std::string out;
  };
  const std::string body = "{\"a\":\"x\"}\n";
  const std::vector<Case> cases = {
      {"nothing taken", {}, false, JSON_HEADER + body},
      {"a Content-Type taken",
       {"Content-Type: application/ld+json"},
       false,
       "Content-Type: application/ld+json\n\n" + body},
      {"one in other letters",
       {"content-TYPE:text/plain"},
       false,
       "content-TYPE:text/plain\n\n" + body},
      {"other lines only",
       {"Status: 201 Created", "Set-Cookie: a=1"},
       false,
       "Status: 201 Created\nSet-Cookie: a=1\n"
       "Content-Type: application/json; charset=utf-8\n\n" +
           body},
      {"a write before", {}, true, "Content-type: text/html\n\n<p>" + body},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    for (const std::string &line : c.lines)
      ASSERT_EQ(cgibind_header(line.data(), uint32_t(line.size())), 0);
    if (c.written_before) CBL_WRITE_BROWSER("<p>", 3, 0);
    FieldTable t({{"a", 4}});
    t.set_value(0, "x");
    EXPECT_EQ(cgibind_json_write(t.table()), 0);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(c.out));
    // A second write sends the object alone.
    EXPECT_EQ(cgibind_json_write(t.table()), 0);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(c.out + body));
  }
}

// A table the library cannot walk: the header goes out, nothing after it,
// 1 returned, RETURN-CODE as it was, and a note says why.
TEST_F(JsonWriteTest, TablesThatCannotBeWalked) {
  struct Case {
    const char *label;
    std::string bytes;  // the table, in memory that ends at a faulting page
  };
  // One entry "a" of field length 1, maximum 1, stride 1, with BASE (all
  // NULL here) and the end byte.
  auto entry = [](const std::string &name, const std::string &counts) {
    std::string e(1, static_cast<char>(name.size()));
    e += name + counts + std::string(sizeof(void *), '\0');
    return e;
  };
  const std::string ONE = std::string("\0\0\0\1", 4);
  const std::string LITTLE = std::string("\1\0\0\0", 4);
  const std::string ZERO(4, '\0');
  const std::vector<Case> cases = {
      {"a null base with a maximum above 0",
       entry("a", ONE + ZERO + ONE + ONE) + std::string(1, '\0')},
      {"a name byte below 0x20",
       entry(std::string("a\x01", 2), ONE + ZERO + ZERO + ONE) +
           std::string(1, '\0')},
      {"counts that look little-endian",
       entry("a", LITTLE + ZERO + ZERO + ONE) + std::string(1, '\0')},
      {"no end within the bound", std::string(TABLE_CHECK_BOUND, 'x')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("CGIBIND_DEBUG", "1");
    GuardedBytes table(c.bytes);
    MODULE_STATE.RETURN_CODE = 7;
    EXPECT_EQ(cgibind_json_write(table.data()), 1);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(JSON_HEADER));
    EXPECT_EQ(MODULE_STATE.RETURN_CODE, 7);
    EXPECT_NE(
        test_host::STDERR().find("json write: the table cannot be walked"),
        std::string::npos)
        << test_host::STDERR();
  }
  FRESH_PROCESS();
  EXPECT_EQ(cgibind_json_write(nullptr), 1);
  EXPECT_EQ(test_host::STDOUT(), JSON_HEADER);
}

// Output longer than the staging buffer goes out in writes of at most its
// size, escapes of 2, 3 and 6 bytes across each edge, whatever the bytes
// before them.
TEST_F(JsonWriteTest, OutputLongerThanTheBuffer) {
  std::string value;
  std::string json;
  for (int i = 0; i < 900; ++i) {
    value +=
        "\"\x01\xff"
        "a\\";
    json +=
        "\\\"\\u0001\xef\xbf\xbd"
        "a\\\\";
  }
  for (size_t shift = 0; shift <= 6; ++shift) {
    SCOPED_TRACE(std::to_string(shift) + " bytes of a name before");
    FRESH_PROCESS();
    const std::string name(shift + 1, 'n');
    FieldTable t({{name, 1}, {"v", uint32_t(value.size())}});
    t.set_value(0, "x");
    t.set_value(1, value);
    EXPECT_EQ(cgibind_json_write(t.table()), 0);
    EXPECT_EQ(test_host::STDOUT(), JSON_HEADER + "{\"" + name +
                                       "\":\"x\",\"v\":\"" + json + "\"}\n");
    for (const uint32_t size : test_host::WRITE_SIZES())
      EXPECT_LE(size, BUFFER_SIZE);
  }
}

// A small generator of tables and their contents (a fixed sequence: the
// same tables on every run).
class Generator {
 public:
  uint32_t NEXT(uint32_t bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33) % bound;
  }
  // A value of at most LENGTH bytes: whole UTF-8 characters, quotes,
  // backslashes, control characters and spaces, or nothing.
  std::string VALUE(uint32_t length) {
    static const std::vector<std::string> PIECES = {"a",
                                                    "Z",
                                                    "0",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\n",
                                                    "\t",
                                                    std::string(1, '\0'),
                                                    "\x1f",
                                                    "\x7f",
                                                    "\xc3\xa9",
                                                    "\xe2\x82\xac",
                                                    "\xf0\x9f\x98\x80",
                                                    "{}",
                                                    "[",
                                                    ",",
                                                    ":"};
    std::string v;
    if (NEXT(4) == 0) return v;
    const uint32_t pieces = NEXT(6);
    for (uint32_t i = 0; i < pieces; ++i) {
      const std::string &p = PIECES[NEXT(uint32_t(PIECES.size()))];
      if (v.size() + p.size() > length) break;
      v += p;
    }
    return v;
  }

 private:
  uint64_t state_ = 12345;
};

// What cgibind_json_write writes from a table, an accept of it as a
// request body puts back into the same table, every field and counter:
// tables of single and repeating entries, groups and arrays of objects
// (rows and nested objects in them), entries of the same name, values of
// every kind of byte that survives (UTF-8, no trailing spaces).
TEST_F(JsonWriteTest, WhatItWritesAnAcceptPutsBack) {
  const std::vector<std::string> NAMES = {"a",   "b",   "g.x",   "g.y", "g.h.z",
                                          "r.p", "r.q", "r.s.t", "v",   "g",
                                          "a",   "e.",  ".d"};
  Generator gen;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("table " + std::to_string(round));
    // A table of some of the names; the entries under "r." share one
    // maximum, so that they make an array of objects, and "g.x" is single,
    // so that "g" is an object.
    std::vector<FieldTable::Field> fields;
    const uint32_t rows = 1 + gen.NEXT(4);
    for (const std::string &name : NAMES) {
      if (name != "g.x" && gen.NEXT(3) == 0) continue;
      const uint32_t length = 1 + gen.NEXT(12);
      uint32_t maximum = gen.NEXT(3) == 0 ? 1 + gen.NEXT(4) : 1;
      if (name.rfind("r.", 0) == 0) maximum = rows;
      if (name == "g.x") maximum = 1;
      fields.push_back({name, length, maximum});
    }
    FieldTable original(fields);
    FieldTable copy(fields);
    // Values, and the counters an accept gives back: the occurrences up
    // to the last written one.
    for (size_t f = 0; f < fields.size(); ++f)
      for (uint32_t k = 0; k < fields[f].maximum; ++k) {
        const std::string v = gen.VALUE(fields[f].length);
        original.set_value(f, v, k);
        copy.set_value(f, "", k);
      }

    FRESH_PROCESS();
    ASSERT_EQ(cgibind_json_write(original.table()), 0);
    const std::string out = test_host::STDOUT();
    ASSERT_EQ(out.rfind(JSON_HEADER, 0), 0u);
    const std::string body = out.substr(JSON_HEADER.size());
    SCOPED_TRACE("body " + ESCAPED(body));

    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
    test_host::SET_ENV("CONTENT_TYPE", "application/json");
    test_host::SET_STDIN(body);
    ASSERT_EQ(CBL_ACCEPT_EXTERNAL(copy.table()), 0);
    ASSERT_EQ(test_host::STDERR(), "");

    // Each field: its bytes, and a counter of the occurrences written
    // (none for a later entry of a name, which is neither written nor
    // found).
    for (size_t f = 0; f < fields.size(); ++f) {
      SCOPED_TRACE("entry " + fields[f].name);
      bool first = true;
      for (size_t g = 0; g < f; ++g)
        if (fields[g].name == fields[f].name) first = false;
      uint32_t written = 0;
      for (uint32_t k = 0; k < fields[f].maximum; ++k) {
        const std::string v = original.value(f, k);
        if (first) {
          EXPECT_EQ(ESCAPED(copy.value(f, k)), ESCAPED(v)) << k;
        }
        if (v != std::string(fields[f].length, ' ')) written = k + 1;
      }
      if (!first) {
        EXPECT_EQ(copy.counter(f), 0u);
        continue;
      }
      if (fields[f].maximum == 1) written = 1;
      if (fields[f].name.rfind("r.", 0) == 0 && rows > 1) {
        // A row: as many as the group has.
        written = 0;
        for (size_t g = 0; g < fields.size(); ++g) {
          if (fields[g].name.rfind("r.", 0) != 0) continue;
          for (uint32_t k = 0; k < fields[g].maximum; ++k)
            if (original.value(g, k) != std::string(fields[g].length, ' '))
              written = std::max(written, k + 1);
        }
      }
      EXPECT_EQ(copy.counter(f), written);
    }
  }
}

}  // namespace
}  // namespace cgibind::testing
