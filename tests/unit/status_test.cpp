// The outcome entries and the body limit: cgibind_body_status through every
// way a body can end, CGIBIND_MAX_BODY, cgibind_display_status after each
// kind of display, and cgibind_random_token's characters and failure.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

class BodyStatusTest : public HostTest {};

TEST_F(BodyStatusTest, BeforeTheRequestIsAcquired) {
  EXPECT_EQ(cgibind_body_status(), -1);
  TAVRIN();
  EXPECT_EQ(cgibind_body_status(), -1);
}

// Every way a body ends, with and without a limit: the status, whether the
// form was stored (cookies always are), and standard error.
TEST_F(BodyStatusTest, EveryOutcome) {
  struct Case {
    const char *label;
    const char *method;
    std::optional<std::string> content_length;
    std::string body;
    std::optional<std::string> limit;
    Op fail = Op::COUNT_OF_OPS;
    int32_t want;
    bool form_stored;
    std::string err;
    const char *type = nullptr;  // CONTENT_TYPE
  };
  const std::string big(9000, 'x');
  const std::string json = R"({"a":"abc"})";
  const std::vector<Case> cases = {
      {"a query", "GET", {}, "", {}, Op::COUNT_OF_OPS, 0, true, ""},
      {"a whole body", "POST", "5", "a=abc", {}, Op::COUNT_OF_OPS, 0, true, ""},
      {"no body at all", "POST", "0", "", {}, Op::COUNT_OF_OPS, 0, false, ""},
      {"a body without a length",
       "POST",
       {},
       "a=abc",
       {},
       Op::COUNT_OF_OPS,
       0,
       true,
       ""},
      {"shorter than announced",
       "POST",
       "10",
       "a=abc",
       {},
       Op::COUNT_OF_OPS,
       3,
       true,
       ""},
      {"a length beyond 32 bits",
       "POST",
       "4294967296",
       "a=abc",
       {},
       Op::COUNT_OF_OPS,
       4,
       false,
       "alloc mem failed\n"},
      {"no memory for the length",
       "POST",
       "5",
       "a=abc",
       {},
       Op::ALLOC_MEM,
       4,
       false,
       "alloc mem failed\n"},
      {"the read fails", "POST", "5", "a=abc", {}, Op::READ_FILE, 5, false, ""},
      {"the open fails", "POST", "5", "a=abc", {}, Op::OPEN_FILE, 5, false, ""},
      {"under the limit", "POST", "5", "a=abc", "6", Op::COUNT_OF_OPS, 0, true,
       ""},
      {"at the limit", "POST", "5", "a=abc", "5", Op::COUNT_OF_OPS, 0, true,
       ""},
      {"announced over the limit", "POST", "5", "a=abc", "4", Op::COUNT_OF_OPS,
       1, false,
       "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY "
       "4\n"},
      {"a length beyond 32 bits, with a limit", "POST", "4294967296", "a=abc",
       "4", Op::COUNT_OF_OPS, 1, false,
       "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY "
       "4\n"},
      {"a length beyond 32 bits, under a limit beyond them", "POST",
       "4294967296", "a=abc", "5000000000", Op::COUNT_OF_OPS, 4, false,
       "alloc mem failed\n"},
      {"a length beyond 64 bits, over a limit beyond 32 bits", "POST",
       "99999999999999999999999", "a=abc", "5000000000", Op::COUNT_OF_OPS, 1,
       false,
       "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY "
       "5000000000\n"},
      {"a limit of 0 and an empty body", "POST", "0", "", "0", Op::COUNT_OF_OPS,
       0, false, ""},
      {"no length, at the limit",
       "POST",
       {},
       "a=abc",
       "5",
       Op::COUNT_OF_OPS,
       0,
       true,
       ""},
      {"no length, over the limit",
       "POST",
       {},
       "a=abc",
       "4",
       Op::COUNT_OF_OPS,
       1,
       false,
       "cgibind: request body refused: more than CGIBIND_MAX_BODY 4 bytes\n"},
      {"no length, a long body at the limit",
       "POST",
       {},
       "a=" + big,
       std::to_string(big.size() + 2),
       Op::COUNT_OF_OPS,
       0,
       true,
       ""},
      {"no length, a long body over the limit",
       "POST",
       {},
       "a=" + big,
       std::to_string(big.size() + 1),
       Op::COUNT_OF_OPS,
       1,
       false,
       "cgibind: request body refused: more than CGIBIND_MAX_BODY 9001 "
       "bytes\n"},
      {"a limit that is no number", "POST", "5", "a=abc", "10k",
       Op::COUNT_OF_OPS, 0, true,
       "cgibind: CGIBIND_MAX_BODY \"10k\" ignored: not a decimal byte "
       "count\n"},
      {"an empty limit", "POST", "5", "a=abc", "", Op::COUNT_OF_OPS, 0, true,
       "cgibind: CGIBIND_MAX_BODY \"\" ignored: not a decimal byte count\n"},
      {"a limit with a sign", "POST", "5", "a=abc", "+9", Op::COUNT_OF_OPS, 0,
       true,
       "cgibind: CGIBIND_MAX_BODY \"+9\" ignored: not a decimal byte "
       "count\n"},
      {"a JSON body under the limit", "POST", "11", json, "11",
       Op::COUNT_OF_OPS, 0, true, "", "application/json"},
      {"a JSON body announced over the limit: only the limit's line", "POST",
       "11", json, "10", Op::COUNT_OF_OPS, 1, false,
       "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY "
       "10\n",
       "application/json"},
      {"a JSON body without a length over the limit",
       "POST",
       {},
       json,
       "10",
       Op::COUNT_OF_OPS,
       1,
       false,
       "cgibind: request body refused: more than CGIBIND_MAX_BODY 10 bytes\n",
       "application/json; charset=latin1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", c.method);
    test_host::SET_ENV("QUERY_STRING", "a=q");
    if (c.content_length)
      test_host::SET_ENV("CONTENT_LENGTH", *c.content_length);
    test_host::SET_ENV("HTTP_COOKIE", "c=1");
    test_host::SET_STDIN(c.body);
    if (c.limit) test_host::SET_SETTING("CGIBIND_MAX_BODY", *c.limit);
    if (c.fail != Op::COUNT_OF_OPS) test_host::FAIL_CALL(c.fail, 1, 30);
    if (c.type) test_host::SET_ENV("CONTENT_TYPE", c.type);
    FieldTable t({{"a", 3}, {"c", 1}});
    CBL_ACCEPT_EXTERNAL(t.table());
    const int32_t rc = MODULE_STATE.RETURN_CODE;
    EXPECT_EQ(cgibind_body_status(), c.want);
    EXPECT_EQ(MODULE_STATE.RETURN_CODE, rc) << "the status leaves it alone";
    EXPECT_EQ(t.counter(0), c.form_stored ? 1u : 0u);
    EXPECT_EQ(t.value(1), "1") << "cookies are stored whatever the body";
    EXPECT_EQ(ESCAPED(test_host::STDERR()), ESCAPED(c.err));
  }
}

// A body refused for its length is read no further than one byte past the
// limit, and a later accept does not try it again.
TEST_F(BodyStatusTest, RefusedBodyIsReadOnceAndNoFurther) {
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_STDIN("a=" + std::string(100000, 'x'));
  test_host::SET_SETTING("CGIBIND_MAX_BODY", "6000");
  FieldTable t({{"a", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(cgibind_body_status(), 1);
  EXPECT_EQ(test_host::COUNT(Op::OPEN_FILE), 1);
  EXPECT_EQ(t.counter(0), 0u);
  uint64_t asked = 0;
  for (uint32_t size : test_host::ALLOC_SIZES())
    asked = size > asked ? size : asked;
  EXPECT_LE(asked, 6001u) << "no block larger than the limit and one byte";
}

// A body read whole whose values cannot be had (the value buffer) fills no
// field: no memory for it, not a body read whole. An empty body stays
// one that was read whole.
TEST_F(BodyStatusTest, NoMemoryForTheValues) {
  struct Case {
    const char *content_length;
    int32_t want;
  };
  for (const Case &c : {Case{"5", 4}, Case{"", 4}, Case{"0", 0}}) {
    SCOPED_TRACE(std::string("CONTENT_LENGTH \"") + c.content_length + "\"");
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", c.content_length);
    test_host::SET_STDIN(c.want != 0 ? "a=abc" : "");
    test_host::FAIL_CALL(Op::ALLOC_MEM, 2);
    FieldTable t({{"a", 3}});
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(t.counter(0), 0u);
    EXPECT_EQ(cgibind_body_status(), c.want);
    EXPECT_EQ(test_host::STDERR(), "alloc mem failed for option-value\n");
  }
  // A query has no body: its status stays 0.
  FRESH_PROCESS();
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=abc");
  test_host::FAIL_CALL(Op::ALLOC_MEM, 2);
  EXPECT_EQ(cgibind_value_length("a", 1, 1), -1);
  EXPECT_EQ(cgibind_body_status(), 0);
}

// A body without a length is read 4096 bytes first, then in doubling
// blocks: around that first block, a body is refused exactly when it is
// longer than the limit, no block is larger than the limit and one byte,
// and a body taken has all its bytes.
TEST_F(BodyStatusTest, NoLengthAroundTheFirstBlock) {
  for (const uint32_t size : {4095u, 4096u, 4097u}) {
    for (const uint32_t limit : {4095u, 4096u, 4097u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, limit " +
                   std::to_string(limit));
      FRESH_PROCESS();
      test_host::SET_ENV("REQUEST_METHOD", "POST");
      test_host::SET_SETTING("CGIBIND_MAX_BODY", std::to_string(limit));
      test_host::SET_STDIN("a=" + std::string(size - 2, 'x'));
      FieldTable t({{"a", 5000}});
      CBL_ACCEPT_EXTERNAL(t.table());
      const bool over = size > limit;
      EXPECT_EQ(cgibind_body_status(), over ? 1 : 0);
      EXPECT_EQ(t.counter(0), over ? 0u : 1u);
      EXPECT_EQ(cgibind_value_length("a", 1, 1),
                over ? -1 : static_cast<int32_t>(size - 2));
      for (uint32_t asked : test_host::ALLOC_SIZES())
        EXPECT_LE(asked, std::max(4096u, limit + 1)) << "a block asked for";
    }
  }
}

// The limit is the process's setting: a request's own environment does not
// set it.
TEST_F(BodyStatusTest, LimitIsNotTakenFromTheRequest) {
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", "5");
  test_host::SET_ENV("CGIBIND_MAX_BODY", "1");
  test_host::SET_STDIN("a=abc");
  FieldTable t({{"a", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(cgibind_body_status(), 0);
  EXPECT_EQ(t.value(0), "abc");
}

class DisplayStatusTest : public HostTest {
 protected:
  int32_t DISPLAY(const std::string &name) {
    return CBL_DISPLAY_EXTERNAL(table_.table(), name.data(),
                                static_cast<int32_t>(name.size()));
  }
  FieldTable table_{std::vector<FieldTable::Field>{}};
};

// Each display's outcome replaces the last one's; RETURN_CODE and the
// page's error lines are as they always were.
TEST_F(DisplayStatusTest, OutcomeOfTheLastDisplay) {
  test_host::ADD_FILE("/srv/cgi-bin/good.htm", "ok\n");
  test_host::ADD_FILE("/srv/cgi-bin/bad.htm", "one\ntwo\nthree\n");
  EXPECT_EQ(cgibind_display_status(), -1);
  DISPLAY("good");
  EXPECT_EQ(cgibind_display_status(), 0);
  const int32_t rc = DISPLAY("missing");
  EXPECT_EQ(cgibind_display_status(), 1);
  EXPECT_EQ(rc, 0);
  test_host::FAIL_TEMPLATE_AT(6, EIO);  // past all of "ok\n"
  DISPLAY("bad");
  EXPECT_EQ(cgibind_display_status(), 2);
  DISPLAY("good");  // the failed read left "bad" open
  EXPECT_EQ(cgibind_display_status(), 3);
  cgibind_cancel();
  DISPLAY("good");
  EXPECT_EQ(cgibind_display_status(), 0);
  EXPECT_EQ(MODULE_STATE.RETURN_CODE, 0);
  EXPECT_NE(test_host::STDOUT().find("Error 4     1"), std::string::npos);
}

// The check resolves the name as a display does and writes nothing: a
// program can still send a status line and a page of its own.
TEST_F(DisplayStatusTest, CheckBeforeAnythingGoesOut) {
  test_host::ADD_FILE("/srv/cgi-bin/page.htm", "one\ntwo\nthree\n");
  const auto CHECK = [](const std::string &name) {
    return cgibind_template_check(name.data(),
                                  static_cast<int32_t>(name.size()));
  };
  EXPECT_EQ(CHECK("page"), 0);
  EXPECT_EQ(CHECK("/srv/cgi-bin/page.htm"), 0);
  EXPECT_EQ(CHECK("missing"), 1);
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 0);
  EXPECT_EQ(test_host::STDOUT(), "");
  EXPECT_EQ(test_host::STDERR(), "");
  EXPECT_EQ(cgibind_display_status(), -1);
  EXPECT_EQ(cgibind_header("Status: 500 Internal Server Error", 33), 0);
  test_host::FAIL_TEMPLATE_AT(5, EIO);
  DISPLAY("page");  // a failed read leaves it open
  EXPECT_EQ(CHECK("page"), 3);
  EXPECT_EQ(cgibind_display_status(), 2);
  EXPECT_EQ(MODULE_STATE.RETURN_CODE, 0);
}

class RandomTokenTest : public HostTest {};

// Each byte's low 6 bits pick the character: every one of the 64 in turn,
// and the high bits do not matter.
TEST_F(RandomTokenTest, SixBitsACharacter) {
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i | (i % 4) << 6);
  test_host::SET_RANDOM_BYTES(bytes);
  std::string token(64, '#');
  EXPECT_EQ(cgibind_random_token(token.data(), 64), 0);
  EXPECT_EQ(token,
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

// Lengths across the host's 256-byte asks, and 0; the bytes past the
// target are not written and RETURN_CODE stays.
TEST_F(RandomTokenTest, FillsExactlyTheTarget) {
  MODULE_STATE.RETURN_CODE = 7;
  for (uint32_t length : {0u, 1u, 255u, 256u, 257u, 1000u}) {
    SCOPED_TRACE(length);
    std::string target(length + 8, '#');
    EXPECT_EQ(cgibind_random_token(target.data(), length), 0);
    EXPECT_EQ(target.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                  "0123456789-_"),
              length);
    EXPECT_EQ(target.substr(length), "########");
  }
  EXPECT_EQ(MODULE_STATE.RETURN_CODE, 7);
}

// No random bytes, at the first ask or a later one: all spaces, never part
// of a token.
TEST_F(RandomTokenTest, NoRandomBytesGivesSpaces) {
  for (int call : {1, 2}) {
    SCOPED_TRACE(call);
    FRESH_PROCESS();
    test_host::FAIL_CALL(Op::RANDOM_BYTES, call);
    std::string target(300, '#');
    EXPECT_EQ(cgibind_random_token(target.data(), 300), 1);
    EXPECT_EQ(target, std::string(300, ' '));
  }
}

}  // namespace
}  // namespace cgibind::testing
