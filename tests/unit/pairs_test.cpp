// FORM_PAIR and COOKIE_PAIR: the pairs a walk yields, with the
// decoded name, the value and PAIR_CURSOR after every call. Form input
// ends where an inaccessible page begins, so a read past it faults.
#include <string>
#include <vector>

#include "fixture.h"
#include "pair_walk.h"
#include "request/request.h"

namespace cgibind::testing {
namespace {

struct WalkCase {
  std::string input;
  std::vector<Pair> want;
};

using PairsTest = HostTest;

TEST_F(PairsTest, FormWalkDecodesAndMovesCursor) {
  const std::vector<WalkCase> cases = {
      {"a=1&b=2", {{"a", "1", 4}, {"b", "2", 7}}},
      {"a&b=2", {{"a", "", 2}, {"b", "2", 5}}},
      {"a", {{"a", "", 1}}},
      {"=1", {{"", "1", 2}}},
      {"a=&b=2", {{"a", "", 3}, {"b", "2", 6}}},
      {"a=1=2", {{"a", "1=2", 5}}},
      {"a=1&&b=2", {{"a", "1", 4}, {"", "", 5}, {"b", "2", 8}}},
      {"a=1&", {{"a", "1", 4}}},
      {"&", {{"", "", 1}}},
      // Names are decoded; a decoded "=" or "&" ends nothing.
      {"a+b=1", {{"a b", "1", 5}}},
      {"a%3Db=1", {{"a=b", "1", 7}}},
      {"a=1%26b=2", {{"a", "1&b=2", 9}}},
      {"a+=1&b%20=2", {{"a", "1", 5}, {"b", "2", 11}}},
      {"+=+", {{"", " ", 3}}},
      // Hex digits: either case; any other byte counts 0.
      {"x=%41%62", {{"x", "Ab", 8}}},
      {"x=%4g", {{"x", "\x40", 5}}},
      {"x=%zz", {{"x", std::string(1, '\0'), 5}}},
      {"x=%ff", {{"x", "\xff", 5}}},
      {"x=%FF%aB", {{"x", "\xff\xab", 8}}},
      {"x=%\x80\xff", {{"x", std::string(1, '\0'), 5}}},
      {"x=%4\xc6", {{"x", "\x40", 5}}},
      {"x=%\xe6"
       "4",
       {{"x", "\x04", 5}}},
      // The two characters after "%" are consumed whatever they are.
      {"a=%&b=2", {{"a", "\x0b=2", 7}}},
      {"%=a=1", {{"\x0a", "1", 5}}},
      {"a=%%41",
       {{"a",
         "\x04"
         "1",
         6}}},
      {"a=%4&b=1",
       {{"a",
         "\x40"
         "b=1",
         8}}},
      // "%" near the end: missing digits count 0, the cursor passes the end.
      {"a=%", {{"a", std::string(1, '\0'), 5}}},
      {"a=%4", {{"a", "\x40", 5}}},
      {"a=1&b%", {{"a", "1", 4}, {std::string("b\0", 2), "", 8}}},
      {"ab%4", {{"ab\x40", "", 5}}},
      // Bytes stand for themselves, NULs and control bytes included.
      {std::string("a=x\0y\r\n", 7), {{"a", std::string("x\0y\r\n", 5), 7}}},
      {std::string("\0=\x01", 3), {{std::string(1, '\0'), "\x01", 3}}},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE("input: " + ESCAPED(c.input));
    EXPECT_EQ(SHOW(FORM_WALK(c.input)), SHOW(c.want));
  }
}

// A name longer than NAME_BUFFER keeps its first 4096 bytes; the rest is
// consumed and dropped, and the walk goes on after the whole pair. Nothing
// lands past NAME_BUFFER: COOKIE_BUFFER, which follows it, keeps its bytes.
TEST_F(PairsTest, LongFormNameKeepsFirst4096Bytes) {
  struct Case {
    std::string name;    // as submitted
    std::string stored;  // what NAME_BUFFER holds
  };
  const std::vector<Case> cases = {
      {std::string(4095, 'N'), std::string(4095, 'N')},
      {std::string(4096, 'N'), std::string(4096, 'N')},
      {std::string(4097, 'N'), std::string(4096, 'N')},
      {std::string(100000, 'N'), std::string(4096, 'N')},
      {std::string(4095, 'N') + "%41%42", std::string(4095, 'N') + "A"},
      {std::string(5000, '+') + "z", ""},
  };
  ModuleState &s = MODULE_STATE;
  for (const Case &c : cases) {
    SCOPED_TRACE("name of " + std::to_string(c.name.size()) + " bytes");
    std::memset(s.COOKIE_BUFFER, 'C', BUFFER_SIZE);
    const std::string input = c.name + "=v&b=2";
    const std::vector<Pair> want = {
        {c.stored, "v", static_cast<uint32_t>(c.name.size() + 3)},
        {"b", "2", static_cast<uint32_t>(input.size())}};
    EXPECT_EQ(SHOW(FORM_WALK(input)), SHOW(want));
    EXPECT_EQ(std::string(s.COOKIE_BUFFER, BUFFER_SIZE),
              std::string(BUFFER_SIZE, 'C'));
  }
}

// A value as long as the body fits VALUE_BUFFER, which is sized to the
// body; the guard page after VALUE_BUFFER catches a write past it.
TEST_F(PairsTest, ValueAsLongAsBodyFillsValueBuffer) {
  std::string value(100000, 'v');
  value[0] = 'x';
  value.back() = 'y';
  const std::vector<Pair> got = FORM_WALK("=" + value);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "");
  EXPECT_TRUE(got[0].value == value)
      << "got " << got[0].value.size() << " bytes";
  EXPECT_EQ(got[0].cursor, 100001u);
}

// A "%" in the last two bytes of a body of 4,294,967,295 bytes: the cursor
// moves past the end and stays there, it does not wrap to the start of the
// body (which parsed the form again, forever). The body is a mapping of
// which only the last page is touched.
TEST_F(PairsTest, PercentAtTheEndOf4GiBBodyEndsTheWalk) {
  if (sizeof(void *) == 4) GTEST_SKIP() << "no room for 4 GiB in 32 bits";
  struct Case {
    std::string tail;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"a=%", std::string(1, '\0')}, {"a=%4", "\x40"}, {"a=%41", "A"}};
  ModuleState &s = MODULE_STATE;
  GuardedBytes body(UINT32_MAX);
  std::memcpy(body.data(), "&&b=1", 5);  // where a wrapped cursor would go on
  char value[BUFFER_SIZE];
  for (const Case &c : cases) {
    SCOPED_TRACE("body ending in " + c.tail);
    body.PLACE_AT_END(c.tail);
    s.REQUEST_BUFFER = body.data();
    s.REQUEST_LENGTH = UINT32_MAX;
    s.VALUE_BUFFER = value;
    s.VALUE_BUFFER_SIZE = BUFFER_SIZE;
    s.PAIR_CURSOR = static_cast<uint32_t>(UINT32_MAX - c.tail.size());
    FORM_PAIR();
    EXPECT_EQ(std::string(s.NAME_BUFFER, 1), "a");
    EXPECT_EQ(ESCAPED(std::string(s.VALUE_BUFFER, s.VALUE_LENGTH)),
              ESCAPED(c.value));
    EXPECT_GE(s.PAIR_CURSOR, s.REQUEST_LENGTH);
  }
  s.REQUEST_BUFFER = nullptr;
  s.VALUE_BUFFER = nullptr;
}

TEST_F(PairsTest, CookieWalkOverSpacePaddedBuffer) {
  const std::vector<WalkCase> cases = {
      // ";" ends a value and swallows the next byte; the filling spaces end
      // the last value and then form one last pair of their own.
      {"a=1; b=2", {{"a", "1", 5}, {"b", "2", 9}, {"", "", 4096}}},
      {"a=1;b=2", {{"a", "1", 5}, {"", "2", 8}, {"", "", 4096}}},
      {"a=1;", {{"a", "1", 5}, {"", "", 4096}}},
      // Names are stored as they are; values are decoded.
      {"a+b=1", {{"a+b", "1", 6}, {"", "", 4096}}},
      {"a%41=1", {{"a%41", "1", 7}, {"", "", 4096}}},
      {"a=x+y%21", {{"a", "x y!", 9}, {"", "", 4096}}},
      // A space ends a value; ";" and a space do not end a name.
      {"a=x y=1", {{"a", "x", 4}, {"y", "1", 8}, {"", "", 4096}}},
      {"a;b=1", {{"a;b", "1", 6}, {"", "", 4096}}},
      {"a b=1", {{"a b", "1", 6}, {"", "", 4096}}},
      // "&" ends a name with no value; inside a value it is a byte.
      {"a&b=1", {{"a", "", 2}, {"b", "1", 6}, {"", "", 4096}}},
      {"a=x&y", {{"a", "x&y", 6}, {"", "", 4096}}},
      {"=1", {{"", "1", 3}, {"", "", 4096}}},
      // "%" takes the next two bytes, ";" and spaces included.
      {"a=%", {{"a", std::string(1, '\0'), 6}, {"", "", 4096}}},
      {"a=%;3b=1",
       {{"a",
         "\x03"
         "b=1",
         9},
        {"", "", 4096}}},
      {"a=%4", {{"a", "\x40", 6}, {"", "", 4096}}},
      {"", {{"", "", 4096}}},
      {std::string(100, ' '), {{"", "", 4096}}},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE("cookie: " + ESCAPED(c.input));
    EXPECT_EQ(SHOW(COOKIE_WALK(c.input)), SHOW(c.want));
  }
}

// Cookie text that fills the whole buffer: the cursor may end past it.
TEST_F(PairsTest, CookieEndingAtBufferEnd) {
  const std::string xs(4093, 'x');
  const std::vector<WalkCase> cases = {
      {"a=" + xs + ";", {{"a", xs, 4097}}},
      {"a=" + xs + "%", {{"a", xs + std::string(1, '\0'), 4098}}},
      {"a=" + xs + "+", {{"a", xs + " ", 4096}}},
      {std::string(4096, 'n'), {{std::string(4096, 'n'), "", 4096}}},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE("cookie: " + ESCAPED(c.input.substr(0, 8)) + "... " +
                 ESCAPED(c.input.substr(c.input.size() - 2)));
    EXPECT_EQ(SHOW(COOKIE_WALK(c.input)), SHOW(c.want));
  }
}

// A "%" at the end of the cookie text reads no digit past COOKIE_LENGTH:
// the bytes after it are hex digits that would change the value.
TEST_F(PairsTest, CookiePercentReadsNothingPastLength) {
  struct Case {
    std::string text;  // COOKIE_LENGTH bytes; "F" follows
    std::string value;
    uint32_t cursor;
  };
  const std::vector<Case> cases = {
      {"a=%", std::string(1, '\0'), 5},
      {"a=%4", "\x40", 5},
  };
  ModuleState &s = MODULE_STATE;
  for (const Case &c : cases) {
    SCOPED_TRACE("cookie: " + ESCAPED(c.text));
    std::memset(s.COOKIE_BUFFER, 'F', BUFFER_SIZE);
    std::memcpy(s.COOKIE_BUFFER, c.text.data(), c.text.size());
    s.COOKIE_LENGTH = static_cast<uint32_t>(c.text.size());
    s.COOKIE_USED = BUFFER_SIZE;  // the bytes past the text are not spaces
    std::vector<char> value(BUFFER_SIZE);
    s.VALUE_BUFFER = value.data();
    s.VALUE_BUFFER_SIZE = BUFFER_SIZE;
    s.PAIR_CURSOR = 0;
    COOKIE_PAIR();
    EXPECT_EQ(ESCAPED(std::string(s.VALUE_BUFFER, s.VALUE_LENGTH)),
              ESCAPED(c.value));
    EXPECT_EQ(s.PAIR_CURSOR, c.cursor);
    s.VALUE_BUFFER = nullptr;
  }
}

// Every byte as the first digit of an escape, both in a short value (byte
// by byte) and in one long enough for the block decoding.
TEST_F(PairsTest, HexDigitOfEveryByte) {
  const std::string lower = "0123456789abcdef";
  const std::string upper = "0123456789ABCDEF";
  const std::string tail(32, 'y');
  std::string wrong;
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    size_t want = lower.find(ch);
    if (want == std::string::npos) want = upper.find(ch);
    if (want == std::string::npos) want = 0;
    const char decoded = static_cast<char>(want * 16 + 1);
    for (const std::string &rest : {std::string(), tail}) {
      const std::vector<Pair> got =
          FORM_WALK(std::string("x=%") + ch + "1" + rest);
      const std::string value = std::string(1, decoded) + rest;
      if (got.size() != 1 || got[0].value != value)
        wrong += ESCAPED(std::string(1, ch)) + (rest.empty() ? "" : " long") +
                 " got " + SHOW(got) + "; ";
    }
  }
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace cgibind::testing
