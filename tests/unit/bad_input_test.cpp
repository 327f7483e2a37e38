// Hostile requests through CBL_ACCEPT_EXTERNAL on the test host: escapes
// with every byte after "%" at every offset of a decoding block, 100,000
// pairs, a cookie header that is only a field's name, carriage returns
// and line feeds in values, long values in a double-byte locale.
// docs/bad-input.md lists which test backs which input.
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

class BadInputTest : public HostTest {
 protected:
  // A POST of BODY, its exact length announced.
  void POST(const std::string &body) {
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
    test_host::SET_STDIN(body);
  }
};

// Every field's occurrences and counter, as one text to compare.
std::string FIELDS(const FieldTable &t,
                   const std::vector<FieldTable::Field> &fields) {
  std::string out;
  for (size_t f = 0; f < fields.size(); ++f) {
    out += "[" + ESCAPED(fields[f].name) + " #" + std::to_string(t.counter(f));
    for (uint32_t k = 0; k < fields[f].maximum; ++k)
      out += " \"" + ESCAPED(t.value(f, k)) + "\"";
    out += "]";
  }
  return out;
}

// "%" followed by every byte value, as the first and as the second digit,
// at every offset of the 16-byte blocks that the decoder works on and in
// the byte-by-byte tail. A table indexed by a signed char, or a digit
// taken from the wrong position in a block, gives a different byte. Form
// values come from a body (any byte can be sent there), cookie values from
// HTTP_COOKIE.
TEST_F(BadInputTest, PercentEscapeOfEveryByteAtEveryOffset) {
  constexpr uint32_t FIELD = 48;
  std::string wrong;
  for (bool cookie : {false, true}) {
    for (int digit = 0; digit < 2; ++digit) {
      for (int b = 0; b < 256; ++b) {
        for (size_t before = 0; before <= 20; ++before) {
          std::string escape = "%77";
          escape[1 + static_cast<size_t>(digit)] = static_cast<char>(b);
          const std::string prefix(before, 'p');
          const std::string suffix(40 - before, 'q');
          const auto c0 = static_cast<unsigned char>(escape[1]);
          const auto c1 = static_cast<unsigned char>(escape[2]);
          const std::string want = PADDED(
              prefix + static_cast<char>(HEX_VALUE(c0) * 16 + HEX_VALUE(c1)) +
                  suffix,
              FIELD);
          FRESH_PROCESS();
          const std::string text = "v=" + prefix + escape + suffix;
          if (cookie) {
            test_host::SET_ENV("REQUEST_METHOD", "GET");
            test_host::SET_ENV("HTTP_COOKIE", text);
          } else {
            POST(text);
          }
          FieldTable t({{"v", FIELD}});
          CBL_ACCEPT_EXTERNAL(t.table());
          if (t.value(0) != want && wrong.size() < 2000)
            wrong += std::string(cookie ? "cookie" : "body") + " input \"" +
                     ESCAPED(text) + "\": got \"" + ESCAPED(t.value(0)) +
                     "\", want \"" + ESCAPED(want) + "\"\n";
        }
      }
    }
  }
  EXPECT_EQ(wrong, "");
}

// 100,000 pairs: every one is parsed, repeating fields take their
// occurrences in turn and drop the rest, and the pair after them is found.
TEST_F(BadInputTest, HundredThousandPairs) {
  struct Case {
    std::string label;
    std::string body;
    std::vector<FieldTable::Field> fields;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"100,000 values of one repeating field, then z",
       REPEAT("r=1&", 100000) + "z=9",
       {{"r", 1, 3}, {"z", 1}},
       "[r #3 \"1\" \"1\" \"1\"][z #1 \"9\"]"},
      {"100,000 pairs cycling over 20 fields",
       [] {
         std::string b;
         for (int i = 0; i < 100000; ++i)
           b += "f" + std::to_string(i % 20) + "=" + std::to_string(i) + "&";
         return b + "z=9";
       }(),
       {{"f0", 6, 2}, {"f19", 6, 2}, {"z", 1}},
       "[f0 #2 \"0     \" \"20    \"][f19 #2 \"19    \" \"39    \"][z #1 "
       "\"9\"]"},
      // Every "&" ends a pair with an empty name: the spaces-only entry.
      {"100,000 empty pairs",
       std::string(100000, '&') + "z=9",
       {{" ", 2, 3}, {"z", 1}},
       "[  #3 \"  \" \"  \" \"  \"][z #1 \"9\"]"},
      {"100,000 names without a value",
       REPEAT("z&", 100000) + "z=9",
       {{"z", 1, 2}},
       "[z #2 \" \" \" \"]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    POST(c.body);
    FieldTable t(c.fields);
    for (size_t f = 0; f < c.fields.size(); ++f)
      for (uint32_t k = 0; k < c.fields[f].maximum; ++k)
        t.set_value(f, std::string(c.fields[f].length, '#'), k);
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(FIELDS(t, c.fields), c.want);
    EXPECT_EQ(MODULE_STATE.REQUEST_LENGTH, c.body.size());
  }
}

// A cookie header that is only the name of a field, as other parsers
// have read past: a pair with an empty value, which fills the field's
// next occurrence with spaces. A field that the form filled keeps its
// value (the first value of a name wins); a repeating one gives the empty
// value its next occurrence.
TEST_F(BadInputTest, CookieHeaderThatIsOnlyAFieldName) {
  struct Case {
    std::string cookie;
    std::string query;
    std::string want;  // fields a (3), r (3 x 2)
  };
  const std::vector<FieldTable::Field> fields = {{"a", 3}, {"r", 3, 2}};
  const std::vector<Case> cases = {
      {"a", "", "[a #1 \"   \"][r #0 \"###\" \"###\"]"},
      {"a=", "", "[a #1 \"   \"][r #0 \"###\" \"###\"]"},
      {"a ", "", "[a #1 \"   \"][r #0 \"###\" \"###\"]"},
      {"a&", "", "[a #1 \"   \"][r #0 \"###\" \"###\"]"},
      // ";" ends no name: this is the name "a;".
      {"a;", "", "[a #0 \"###\"][r #0 \"###\" \"###\"]"},
      {"a", "a=1", "[a #1 \"1  \"][r #0 \"###\" \"###\"]"},
      {"r", "r=1", "[a #0 \"###\"][r #2 \"1  \" \"   \"]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("cookie \"" + ESCAPED(c.cookie) + "\", query \"" + c.query +
                 "\"");
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::SET_ENV("QUERY_STRING", c.query);
    test_host::SET_ENV("HTTP_COOKIE", c.cookie);
    FieldTable t(fields);
    for (size_t f = 0; f < fields.size(); ++f)
      for (uint32_t k = 0; k < fields[f].maximum; ++k)
        t.set_value(f, std::string(fields[f].length, '#'), k);
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(FIELDS(t, fields), c.want);
  }
}

// Carriage returns and line feeds in values are bytes like any other: they
// reach the field, and a display writes them as they are, escaped or not.
// The response header has gone out before any value: a value cannot add a
// header line.
TEST_F(BadInputTest, CarriageReturnsAndLineFeedsInValues) {
  const std::string injected = "a\r\nSet-Cookie: x=1\r\n\r\n<b>";
  struct Case {
    std::string label;
    std::string query;
    std::string cookie;
  };
  const std::vector<Case> cases = {
      {"escaped in the query string", "v=a%0D%0ASet-Cookie:+x=1%0D%0A%0D%0A<b>",
       ""},
      {"escaped in a cookie", "", "v=a%0D%0ASet-Cookie:+x=1%0D%0A%0D%0A<b>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::SET_ENV("QUERY_STRING", c.query);
    if (!c.cookie.empty()) test_host::SET_ENV("HTTP_COOKIE", c.cookie);
    test_host::ADD_FILE("/t/v.htm", "[%%!s v%%]\n[%%!se v%%]\n");
    FieldTable t({{"v", 40, 1, 0}});
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(ESCAPED(t.value(0)), ESCAPED(PADDED(injected, 40)));
    t.reset_counters();
    CBL_DISPLAY_EXTERNAL(t.table(), "/t/v", 4);
    EXPECT_EQ(ESCAPED(test_host::STDOUT()),
              ESCAPED("Content-type: text/html\n\n[" + injected + "]\n[" +
                      "a\r\nSet-Cookie: x=1\r\n\r\n&lt;b&gt;]\n"));
  }
  // Raw CR and LF in a body.
  FRESH_PROCESS();
  POST("v=a\r\nb&w=c\n");
  FieldTable t({{"v", 4}, {"w", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(ESCAPED(t.value(0)), ESCAPED("a\r\nb"));
  EXPECT_EQ(ESCAPED(t.value(1)), ESCAPED("c\n "));
}

// In a double-byte locale a cut value is trimmed by classifying the
// field's bytes, never the value's: a value of 100,000 bytes into a field
// of 10 costs at most 10 lead-byte tests, however many such pairs come.
TEST_F(BadInputTest, DoubleByteTrimLooksAtTheFieldOnly) {
  struct Case {
    std::string label;
    std::string body;
    int lead_tests;
  };
  const std::vector<Case> cases = {
      {"one value of 100,000 bytes", "v=" + std::string(100000, 'x'), 10},
      {"1000 values of 1000 bytes",
       REPEAT("v=" + std::string(1000, 'x') + "&", 1000), 10 * 1000},
      {"100,000 double-byte characters", "v=" + REPEAT("%82%A0", 100000), 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_OS_INFO(0, 1, 0x08);
    test_host::USE_SHIFT_JIS_LEAD_BYTES();
    POST(c.body);
    FieldTable t({{"v", 10, 1000}});
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(test_host::COUNT(Op::IS_DBCS_LEAD), c.lead_tests);
  }
}

}  // namespace
}  // namespace cgibind::testing
