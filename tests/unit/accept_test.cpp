// CBL_ACCEPT_EXTERNAL: the form pairs, then the cookie pairs, moved into
// the caller's field occurrences; the double-byte and UTF-8 trims of cut
// values.
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

// Every byte as a "%" escape, so that any byte can reach a value.
std::string PERCENT_ENCODED(const std::string &bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 15];
  }
  return out;
}

// The byte after the last occurrence of FIELD, which no accept may write.
unsigned char &GUARD_BYTE(FieldTable &t, size_t field,
                          const FieldTable::Field &f) {
  const uint32_t last = f.maximum > 0 ? f.maximum - 1 : 0;
  return t.address(field, last)[f.length];
}

class AcceptTest : public HostTest {};

TEST_F(AcceptTest, PairsReachTheirFields) {
  struct Case {
    const char *label;
    std::string query;
    const char *cookie;  // nullptr: unset
    std::vector<FieldTable::Field> fields;
    // Per field, every occurrence; "#" marks a byte left as it was.
    std::vector<std::vector<std::string>> want;
    std::vector<uint32_t> counters;
  };
  const std::vector<Case> cases = {
      {"two single fields",
       "a=1&b=x+y",
       nullptr,
       {{"a", 5}, {"b", 5}},
       {{"1    "}, {"x y  "}},
       {1, 1}},
      {"repeating field, one value too many",
       "a=1&a=2&a=3",
       nullptr,
       {{"a", 3, 2}},
       {{"1  ", "2  "}},
       {2}},
      {"single field, first value wins",
       "a=1&a=2&a=3",
       nullptr,
       {{"a", 3}},
       {{"1  "}},
       {1}},
      {"empty value", "a=", nullptr, {{"a", 3}}, {{"   "}}, {1}},
      {"no value", "a", nullptr, {{"a", 3}}, {{"   "}}, {1}},
      {"value cut at the field",
       "a=123456789012",
       nullptr,
       {{"a", 8}},
       {{"12345678"}},
       {1}},
      {"decoded value", "a=%41%42+%3d", nullptr, {{"a", 6}}, {{"AB =  "}}, {1}},
      {"name not in the table",
       "x=1&b=2",
       nullptr,
       {{"a", 2}, {"b", 2}},
       {{"##"}, {"2 "}},
       {0, 1}},
      {"form before cookie, single", "a=1", "a=2", {{"a", 2}}, {{"1 "}}, {1}},
      {"form before cookie, repeating",
       "a=1",
       "a=2",
       {{"a", 2, 2}},
       {{"1 ", "2 "}},
       {2}},
      {"cookies",
       "",
       "s=abc; t=x%21",
       {{"s", 4}, {"t", 4}},
       {{"abc "}, {"x!  "}},
       {1, 1}},
      {"nothing submitted",
       "",
       nullptr,
       {{"a", 2}, {"b", 2}},
       {{"##"}, {"##"}},
       {0, 0}},
      // The cookie walk's one pair of filling spaces finds an entry whose
      // name is spaces only.
      {"nothing submitted, blank entry",
       "",
       nullptr,
       {{"a", 2}, {" ", 2}},
       {{"##"}, {"  "}},
       {0, 1}},
      {"stride wider than the field",
       "a=1&a=22",
       nullptr,
       {{"a", 2, 2, 5}},
       {{"1 ", "22"}},
       {2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": query \"" + ESCAPED(c.query) +
                 "\", cookie " +
                 (c.cookie ? "\"" + ESCAPED(c.cookie) + "\"" : "unset"));
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::SET_ENV("QUERY_STRING", c.query);
    if (c.cookie) test_host::SET_ENV("HTTP_COOKIE", c.cookie);
    FieldTable t(c.fields);
    for (size_t f = 0; f < c.fields.size(); ++f) {
      for (uint32_t k = 0; k < c.fields[f].maximum; ++k)
        t.set_value(f, std::string(c.fields[f].length, '#'), k);
      GUARD_BYTE(t, f, c.fields[f]) = '#';
    }

    EXPECT_EQ(CBL_ACCEPT_EXTERNAL(t.table()), 0);

    for (size_t f = 0; f < c.fields.size(); ++f) {
      SCOPED_TRACE("field \"" + c.fields[f].name + "\"");
      for (uint32_t k = 0; k < c.fields[f].maximum; ++k)
        EXPECT_EQ(ESCAPED(t.value(f, k)), ESCAPED(c.want[f][k]))
            << "occurrence " << k;
      EXPECT_EQ(t.counter(f), c.counters[f]);
      EXPECT_EQ(GUARD_BYTE(t, f, c.fields[f]), '#') << "written past the end";
    }
    EXPECT_EQ(MODULE_STATE.PROCESS_MODE, MODE_ACCEPTED);
    EXPECT_EQ(test_host::STDOUT(), "");
    EXPECT_EQ(test_host::COUNT(Op::CONSOLE_WRITE), 0);
  }
}

// The library never resets the counters: a counter left at 1 makes the
// next accept store nothing; set back to 0, the field is filled again.
TEST_F(AcceptTest, SecondAcceptFollowsTheCounters) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=1");
  FieldTable t({{"a", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "1  ");
  t.set_value(0, "###");
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "###");
  EXPECT_EQ(t.counter(0), 1u);
  t.set_counter(0, 0);
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "1  ");
  EXPECT_EQ(t.counter(0), 1u);
}

// An accept after a display looks up in accept mode: a single field whose
// counter the display left at 1 is not filled.
TEST_F(AcceptTest, AcceptAfterDisplayUsesAcceptMode) {
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "%%a%%\n");
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=1");
  FieldTable t({{"a", 3}});
  t.set_value(0, "old");
  CBL_DISPLAY_EXTERNAL(t.table(), "reply", 5);
  ASSERT_EQ(MODULE_STATE.PROCESS_MODE, MODE_DISPLAYING);
  ASSERT_EQ(t.counter(0), 1u);
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "old");
  EXPECT_EQ(t.counter(0), 1u);
  EXPECT_EQ(MODULE_STATE.PROCESS_MODE, MODE_ACCEPTED);
}

// In double-byte mode a cut value never ends the field in the first byte
// of a double-byte character; a value that fits is stored without a walk.
TEST_F(AcceptTest, DoubleByteTrimOfCutValues) {
  struct Case {
    const char *label;
    bool dbcs;
    uint32_t length;
    std::string value;
    std::string stored;
    int lead_tests;  // IS_DBCS_LEAD calls
  };
  const std::string A = "\x82\xa0";  // two double-byte characters
  const std::string I = "\x82\xa2";
  const std::vector<Case> cases = {
      {"single then two double, cut after the first", true, 3, "a" + A + I,
       "a" + A, 2},
      {"two double, cut inside the second", true, 3, A + I, A + " ", 2},
      {"fits", true, 3, A, A + " ", 0},
      {"fits exactly", true, 3, A + "a", A + "a", 0},
      {"trail byte that looks like a lead", true, 3, "\x82\x82\x82\xa0",
       "\x82\x82 ", 2},
      {"lead byte after a single", true, 3, "x\x82\x82\xa0", "x\x82\x82", 2},
      {"field of one byte", true, 1, A, " ", 1},
      {"field of no bytes", true, 0, A, "", 0},
      {"single bytes only", true, 2, "abcd", "ab", 2},
      {"single-byte host", false, 3, A + I, A + "\x82", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": value " + ESCAPED(c.value) +
                 " into " + std::to_string(c.length) + " bytes");
    FRESH_PROCESS();
    test_host::SET_OS_INFO(0, c.dbcs ? 1 : 0, 0x08);
    test_host::USE_SHIFT_JIS_LEAD_BYTES();
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::SET_ENV("QUERY_STRING", "a=" + PERCENT_ENCODED(c.value));
    const FieldTable::Field field{"a", c.length};
    FieldTable t({field});
    GUARD_BYTE(t, 0, field) = '#';
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(ESCAPED(t.value(0)), ESCAPED(PADDED(c.stored, c.length)));
    EXPECT_EQ(GUARD_BYTE(t, 0, field), '#');
    EXPECT_EQ(test_host::COUNT(Op::IS_DBCS_LEAD), c.lead_tests);
  }
}

// In a UTF-8 locale a cut never ends the field inside a well-formed UTF-8
// sequence: the bytes of the split sequence become spaces. Ill-formed
// bytes are moved as they are, and other locales cut where the field ends.
TEST_F(AcceptTest, Utf8CutOfValues) {
  struct Case {
    std::string label;
    bool utf8;
    uint32_t length;
    std::string value;
    std::string stored;
  };
  std::vector<Case> cases;
  // Well-formed sequences, the bounds of each lead byte's range among them:
  // every cut inside blanks what the field holds of it.
  const std::vector<std::string> well_formed = {
      "\xc2\x80",         "\xc3\xa9",         "\xdf\xbf",
      "\xe0\xa0\x80",     "\xe2\x82\xac",     "\xed\x9f\xbf",
      "\xee\x80\x80",     "\xef\xbf\xbf",     "\xf0\x90\x80\x80",
      "\xf0\x9f\x98\x80", "\xf3\xbf\xbf\xbf", "\xf4\x8f\xbf\xbf",
  };
  for (const std::string &seq : well_formed) {
    const std::string value = "ab" + seq + "cd";
    for (uint32_t cut = 0; cut <= seq.size(); ++cut) {
      const uint32_t length = 2 + cut;
      const bool inside = cut > 0 && cut < seq.size();
      const std::string label =
          ESCAPED(seq) + " cut after " + std::to_string(cut) + " of its bytes";
      cases.push_back(
          {label, true, length, value,
           inside ? "ab" + std::string(cut, ' ') : value.substr(0, length)});
      cases.push_back({label + ", C locale", false, length, value,
                       value.substr(0, length)});
    }
    // The sequence at the very start, the field shorter than it.
    cases.push_back(
        {ESCAPED(seq) + " first, field of 1", true, 1, seq + "x", " "});
  }
  // Ill-formed bytes: moved as they are, whatever the cut.
  const std::vector<std::string> ill_formed = {
      "\xc0\x80",          // overlong
      "\xc1\xbf",          // overlong
      "\xe0\x80\x80",      // overlong
      "\xe0\x9f\xbf",      // overlong
      "\xed\xa0\x80",      // surrogate
      "\xf0\x80\x80\x80",  // overlong
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  // no such lead byte
      "\xff\xfe",          // never in UTF-8
      "\x80\x80\x80\x80",  // continuation bytes alone
      "\xe2\x82x",         // sequence ended early
      "\xf0\x9f\x98x",     // sequence ended early
      "\xc3\xc3",          // lead byte, then another
  };
  for (const std::string &bytes : ill_formed) {
    const std::string value = "ab" + bytes + "cd";
    for (uint32_t cut = 1; cut < bytes.size(); ++cut)
      cases.push_back({ESCAPED(bytes) + " cut after " + std::to_string(cut),
                       true, 2 + cut, value, value.substr(0, 2 + cut)});
  }
  // The value itself ends inside the sequence: not well-formed.
  cases.push_back({"value ends inside", true, 3, "ab\xe2\x82", "ab\xe2"});
  // Continuation bytes before a well-formed sequence do not hide it, and
  // a sequence that ends right at the cut stays whole.
  cases.push_back({"after stray continuation", true, 4, "\x80\x80\xc3\xa9x",
                   "\x80\x80\xc3\xa9"});
  cases.push_back({"after stray continuation, split", true, 3,
                   "\x80\x80\xc3\xa9x", "\x80\x80 "});
  cases.push_back({"lone lead byte, then a split sequence", true, 4,
                   "ab\xc3\xc3\xa9", "ab\xc3 "});
  cases.push_back({"field of no bytes", true, 0, "\xc3\xa9", ""});
  cases.push_back({"39 x and an e acute into 40", true, 40,
                   std::string(39, 'x') + "\xc3\xa9", std::string(39, 'x')});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label + ": value " + ESCAPED(c.value) + " into " +
                 std::to_string(c.length) + " bytes");
    FRESH_PROCESS();
    if (c.utf8) test_host::USE_UTF8_LOCALE();
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::SET_ENV("QUERY_STRING", "a=" + PERCENT_ENCODED(c.value));
    test_host::SET_ENV("HTTP_COOKIE", "b=" + PERCENT_ENCODED(c.value));
    const FieldTable::Field a{"a", c.length}, b{"b", c.length};
    FieldTable t({a, b});
    GUARD_BYTE(t, 0, a) = '#';
    GUARD_BYTE(t, 1, b) = '#';
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(ESCAPED(t.value(0)), ESCAPED(PADDED(c.stored, c.length)));
    EXPECT_EQ(ESCAPED(t.value(1)), ESCAPED(PADDED(c.stored, c.length)));
    EXPECT_EQ(GUARD_BYTE(t, 0, a), '#');
    EXPECT_EQ(GUARD_BYTE(t, 1, b), '#');
    EXPECT_EQ(test_host::COUNT(Op::UTF8_LOCALE), 1);
  }
}

}  // namespace
}  // namespace cgibind::testing
