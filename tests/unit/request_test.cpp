// READ_REQUEST through CBL_ACCEPT_EXTERNAL: the path REQUEST_METHOD picks,
// the lengths taken from QUERY_STRING and CONTENT_LENGTH, the standard-input
// statuses in RETURN_CODE, the allocation failures and the one-time
// acquisition.
#include <string>
#include <vector>

#include "fixture.h"
#include "request/request.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

std::string REQUEST_TEXT() {
  const ModuleState &s = MODULE_STATE;
  return std::string(s.REQUEST_BUFFER, s.REQUEST_LENGTH);
}

uint32_t BYTES_ASKED_OF_STDIN() {
  const uint8_t *c = MODULE_STATE.READ_COUNT;
  return uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 |
         uint32_t{c[3]};
}

// The byte-stream calls, in the order made.
std::string STDIN_CALLS() {
  std::string out;
  for (Op op : test_host::CALLS()) {
    if (op == Op::OPEN_FILE) out += "open ";
    if (op == Op::READ_FILE) out += "read ";
    if (op == Op::CLOSE_FILE) out += "close ";
  }
  return out;
}

bool ASKED(const std::string &name) {
  for (const std::string &n : test_host::ENV_ASKED())
    if (n == name) return true;
  return false;
}

class RequestTest : public HostTest {
 protected:
  // The request acquired by an accept with an empty table.
  int32_t ACCEPT() { return CBL_ACCEPT_EXTERNAL(nullptr); }
};

TEST_F(RequestTest, MethodChoosesQueryOrBody) {
  struct Case {
    const char *method;  // nullptr: unset
    bool query_path;
  };
  const std::vector<Case> cases = {
      {"GET", true},   {"GETX", true},  {"GET /x", true},
      {"get", false},  {"POST", false}, {"GE", false},
      {" GET", false}, {"", false},     {nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("REQUEST_METHOD ") +
                 (c.method ? "\"" + ESCAPED(c.method) + "\"" : "unset"));
    FRESH_PROCESS();
    if (c.method) test_host::SET_ENV("REQUEST_METHOD", c.method);
    test_host::SET_ENV("QUERY_STRING", "q=1");
    test_host::SET_ENV("CONTENT_LENGTH", "3");
    test_host::SET_STDIN("b=2");
    ACCEPT();
    EXPECT_EQ(ASKED("QUERY_STRING"), c.query_path);
    EXPECT_EQ(ASKED("CONTENT_LENGTH"), !c.query_path);
    EXPECT_EQ(STDIN_CALLS(), c.query_path ? "" : "open read close ");
    EXPECT_EQ(REQUEST_TEXT(), c.query_path ? "q=1" : "b=2");
  }
}

// What a display left in NAME_BUFFER does not decide the method.
TEST_F(RequestTest, UnsetMethodIgnoresLeftoverName) {
  ModuleState &s = MODULE_STATE;
  std::memcpy(s.NAME_BUFFER, "GET", 3);
  s.NAME_USED = 3;
  test_host::SET_ENV("CONTENT_LENGTH", "3");
  test_host::SET_STDIN("b=2");
  ACCEPT();
  EXPECT_FALSE(ASKED("QUERY_STRING"));
  EXPECT_EQ(REQUEST_TEXT(), "b=2");
}

TEST_F(RequestTest, QueryStringLength) {
  struct Case {
    const char *label;
    bool set;
    std::string query;
    uint32_t length;
  };
  const std::string long_query = "a=" + std::string(4998, 'x');
  const std::vector<Case> cases = {
      {"7 bytes", true, "a=1&b=2", 7},
      {"unset", false, "", 0},
      {"empty", true, "", 0},
      {"4096 bytes", true, long_query.substr(0, 4096), 4096},
      {"5000 bytes", true, long_query, 4096},
      {"literal space", true, "a=1 b=2", 3},
      {"leading space", true, " a=1", 0},
  };
  ModuleState &s = MODULE_STATE;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    if (c.set) test_host::SET_ENV("QUERY_STRING", c.query);
    ACCEPT();
    ASSERT_NE(s.REQUEST_BUFFER, nullptr);
    EXPECT_EQ(s.REQUEST_LENGTH, c.length);
    // The query up to REQUEST_LENGTH; nothing past it is ever read.
    EXPECT_EQ(ESCAPED(std::string(s.REQUEST_BUFFER, s.REQUEST_LENGTH)),
              ESCAPED(c.query.substr(0, c.length)));
    if (!c.set) {
      EXPECT_EQ(s.REQUEST_BUFFER[0], ' ');
    }
    EXPECT_EQ(s.VALUE_BUFFER_SIZE, BUFFER_SIZE);
    EXPECT_EQ(test_host::COUNT(Op::ALLOC_MEM), 2);
  }
}

TEST_F(RequestTest, ContentLengthSetsRequestLength) {
  struct Case {
    const char *content_length;  // nullptr: unset
    uint32_t length;
  };
  const std::vector<Case> cases = {
      {"12", 12},     {"12   ", 12},
      {"12 34", 12},  {"0012", 12},
      {" 12", 4096},  {"+12", 4096},
      {"-12", 4096},  {"12.0", 4096},
      {"1a2", 4096},  {"abc", 4096},
      {"12\t", 4096}, {"0", 0},
      {"5000", 5000}, {"00000000000000000000012", 12},
  };
  ModuleState &s = MODULE_STATE;
  for (const Case &c : cases) {
    SCOPED_TRACE(
        std::string("CONTENT_LENGTH ") +
        (c.content_length ? "\"" + ESCAPED(c.content_length) + "\"" : "unset"));
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    if (c.content_length)
      test_host::SET_ENV("CONTENT_LENGTH", c.content_length);
    test_host::SET_STDIN(std::string(6000, 'b'));
    ACCEPT();
    EXPECT_NE(s.REQUEST_BUFFER, nullptr);
    EXPECT_EQ(s.REQUEST_LENGTH, c.length);
    EXPECT_EQ(BYTES_ASKED_OF_STDIN(), c.length);
    EXPECT_EQ(REQUEST_TEXT(), std::string(c.length, 'b'));
    EXPECT_EQ(s.VALUE_BUFFER_SIZE, c.length > 4096 ? c.length : 4096);
    EXPECT_EQ(test_host::STDERR(), "");
  }
}

// CONTENT_LENGTH unset or empty: the body is all of standard input. Below
// 4096 bytes it reads as a body of 4096 whose missing bytes are spaces; the
// buffer grows as the input goes on filling it, each outgrown block given
// back.
TEST_F(RequestTest, BodyWithoutLengthIsAllOfStdin) {
  struct Case {
    size_t stdin_size;
    uint32_t length;
    int blocks_freed;  // also the reads after the first
  };
  const std::vector<Case> cases = {
      {0, 4096, 0},        {3, 4096, 0},          {4095, 4096, 0},
      {4096, 4096, 1},     {4097, 4097, 1},       {8192, 8192, 2},
      {100000, 100000, 5}, {1 << 20, 1 << 20, 9},
  };
  ModuleState &s = MODULE_STATE;
  for (const bool empty : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(empty ? "CONTENT_LENGTH empty" : "unset") +
                   ", stdin of " + std::to_string(c.stdin_size));
      FRESH_PROCESS();
      test_host::SET_ENV("REQUEST_METHOD", "POST");
      if (empty) test_host::SET_ENV("CONTENT_LENGTH", "");
      std::string body;
      for (size_t i = 0; i < c.stdin_size; ++i)
        body += static_cast<char>('a' + i % 26);
      test_host::SET_STDIN(body);
      ACCEPT();
      ASSERT_NE(s.REQUEST_BUFFER, nullptr);
      EXPECT_EQ(s.REQUEST_LENGTH, c.length);
      body.resize(c.length, ' ');
      EXPECT_TRUE(REQUEST_TEXT() == body);
      EXPECT_EQ(s.VALUE_BUFFER_SIZE, c.length);
      EXPECT_EQ(test_host::COUNT(Op::READ_FILE), c.blocks_freed + 1);
      EXPECT_EQ(test_host::COUNT(Op::FREE_MEM), c.blocks_freed);
      EXPECT_EQ(test_host::COUNT(Op::ALLOC_MEM), c.blocks_freed + 2);
      EXPECT_EQ(test_host::STDERR(), "");
    }
  }
}

// A larger block that cannot be had: "alloc mem failed", and the bytes
// read so far are the body; the rest stays on standard input.
TEST_F(RequestTest, BodyWithoutLengthKeepsWhatCameWhenGrowingFails) {
  std::string body = "a=" + std::string(9000, 'x') + "&b=2";
  body.replace(4089, 7, "&c=3&d=");
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_STDIN(body);
  test_host::FAIL_CALL(Op::ALLOC_MEM, 3, 8);  // the second growth
  FieldTable t({{"c", 1}, {"b", 1}, {"d", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  const ModuleState &s = MODULE_STATE;
  EXPECT_EQ(test_host::STDERR(), "alloc mem failed\n");
  EXPECT_EQ(s.REQUEST_LENGTH, 8192u);
  EXPECT_TRUE(REQUEST_TEXT() == body.substr(0, 8192));
  EXPECT_EQ(s.VALUE_BUFFER_SIZE, 8192u);
  EXPECT_EQ(t.value(0), "3");
  EXPECT_EQ(t.counter(1), 0u);
  EXPECT_EQ(t.value(2), "xxx");
  EXPECT_EQ(test_host::COUNT(Op::FREE_MEM), 1);
}

// The body buffer is cleared first: a short body is followed by spaces.
TEST_F(RequestTest, BodyFillsBufferFromStdin) {
  struct Case {
    const char *content_length;
    std::string stdin_bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"12", "a=1", "a=1         "},
      {"12", "a=1&b=2&c=3&d=4", "a=1&b=2&c=3&"},
      {"5", "", "     "},
      {"4", std::string("\0\xff\n&", 4), std::string("\0\xff\n&", 4)},
      {"0", "a=1", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("CONTENT_LENGTH ") + c.content_length +
                 ", stdin " + ESCAPED(c.stdin_bytes));
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", c.content_length);
    test_host::SET_STDIN(c.stdin_bytes);
    ACCEPT();
    EXPECT_EQ(ESCAPED(REQUEST_TEXT()), ESCAPED(c.want));
  }
}

// A 5000-byte body: both buffers hold 5000 bytes, and a value of almost
// that length reaches a field whole.
TEST_F(RequestTest, BodyAbove4096SizesBothBuffers) {
  const std::string value(4998, 'v');
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", "5000");
  test_host::SET_STDIN("a=" + value);
  FieldTable t({{"a", 5000}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(MODULE_STATE.REQUEST_LENGTH, 5000u);
  EXPECT_EQ(MODULE_STATE.VALUE_BUFFER_SIZE, 5000u);
  EXPECT_EQ(test_host::ALLOC_SIZES(), (std::vector<uint32_t>{5000, 5000}));
  EXPECT_TRUE(t.value(0) == value + "  ");
}

// Digits that do not fit in 32 bits: refused like a failed allocation of
// REQUEST_BUFFER. Standard input is opened and closed but not read, no form
// pair is parsed, cookies still are, and the next accept tries again.
TEST_F(RequestTest, ContentLengthBeyond32BitsIsRefused) {
  const std::vector<const char *> lengths = {"4294967296",
                                             "99999999999999999999"};
  ModuleState &s = MODULE_STATE;
  for (const char *length : lengths) {
    SCOPED_TRACE(std::string("CONTENT_LENGTH ") + length);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", length);
    test_host::SET_ENV("HTTP_COOKIE", "c=1");
    test_host::SET_STDIN("a=1");
    FieldTable t({{"a", 3}, {"c", 3}});
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(test_host::STDERR(), "alloc mem failed\n");
    EXPECT_EQ(s.REQUEST_BUFFER, nullptr);
    EXPECT_EQ(s.REQUEST_LENGTH, 0u);
    EXPECT_EQ(STDIN_CALLS(), "open close ");
    EXPECT_EQ(test_host::COUNT(Op::ALLOC_MEM), 1);  // VALUE_BUFFER only
    EXPECT_EQ(s.VALUE_BUFFER_SIZE, BUFFER_SIZE);
    EXPECT_EQ(t.value(0), "   ");
    EXPECT_EQ(t.counter(0), 0u);
    EXPECT_EQ(t.value(1), "1  ");

    test_host::SET_ENV("CONTENT_LENGTH", "3");
    t.reset_counters();
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(STDIN_CALLS(), "open close open read close ");
    EXPECT_EQ(t.value(0), "1  ");
  }
}

// The largest length that fits is taken as it is; both allocations are
// then asked for it (and fail here, as they would in practice).
TEST_F(RequestTest, ContentLengthOf32BitMaximumIsAsked) {
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", "4294967295");
  test_host::FAIL_CALL(Op::ALLOC_MEM, 0, 2);
  ACCEPT();
  const ModuleState &s = MODULE_STATE;
  EXPECT_EQ(s.REQUEST_LENGTH, 4294967295u);
  EXPECT_EQ(s.VALUE_BUFFER_SIZE, 4294967295u);
  EXPECT_EQ(test_host::ALLOC_SIZES(),
            (std::vector<uint32_t>{4294967295u, 4294967295u}));
  EXPECT_EQ(test_host::STDERR(),
            "alloc mem failed\nalloc mem failed for option-value\n");
  EXPECT_EQ(STDIN_CALLS(), "open close ");
}

// Open, read and close run whatever the one before returned; each status
// replaces the last, so the close's remains.
TEST_F(RequestTest, ReturnCodeIsTheCloseStatus) {
  struct Fail {
    Op op;
    int32_t status;
  };
  struct Case {
    const char *label;
    std::vector<Fail> fails;
    std::string stdin_bytes;
    int32_t want;
  };
  const std::vector<Case> cases = {
      {"all succeed", {}, "a=1", 0},
      // The handle a failed open leaves is refused by the close.
      {"open fails", {{Op::OPEN_FILE, 35}}, "a=1", 30},
      {"read fails", {{Op::READ_FILE, 30}}, "a=1", 0},
      {"short body", {}, "a", 0},
      {"close fails", {{Op::CLOSE_FILE, 12}}, "a=1", 12},
      {"open and close fail",
       {{Op::OPEN_FILE, 35}, {Op::CLOSE_FILE, 7}},
       "a=1",
       7},
      {"all fail",
       {{Op::OPEN_FILE, 35}, {Op::READ_FILE, 30}, {Op::CLOSE_FILE, -4}},
       "a=1",
       -4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_OS_INFO(5, 0, 0x08);
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", "3");
    test_host::SET_STDIN(c.stdin_bytes);
    for (const Fail &f : c.fails) test_host::FAIL_CALL(f.op, 1, f.status);
    EXPECT_EQ(ACCEPT(), c.want);
    EXPECT_EQ(MODULE_STATE.RETURN_CODE, c.want);
    EXPECT_EQ(STDIN_CALLS(), "open read close ");
  }
}

// On the query path, and once the request is acquired, an accept changes
// RETURN_CODE only through the operating-system information.
TEST_F(RequestTest, QueryPathLeavesReturnCode) {
  test_host::SET_OS_INFO(5, 0, 0x08);
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=1");
  EXPECT_EQ(ACCEPT(), 5);
  EXPECT_EQ(PC_ISAPI_GET_EXT_BLOCK(nullptr), 1);
  EXPECT_EQ(ACCEPT(), 1);
  EXPECT_EQ(STDIN_CALLS(), "");
}

TEST_F(RequestTest, AllocationFailureMessages) {
  struct Case {
    const char *label;
    const char *method;
    std::vector<int> failing_calls;  // 1: REQUEST_BUFFER, 2: VALUE_BUFFER
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {"query buffer", "GET", {1}, "alloc mem failed\n"},
      {"body buffer", "POST", {1}, "alloc mem failed\n"},
      {"value buffer", "GET", {2}, "alloc mem failed for option-value\n"},
      {"both",
       "POST",
       {1, 2},
       "alloc mem failed\nalloc mem failed for option-value\n"},
  };
  ModuleState &s = MODULE_STATE;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", c.method);
    test_host::SET_ENV("QUERY_STRING", "a=1");
    test_host::SET_ENV("CONTENT_LENGTH", "3");
    test_host::SET_ENV("HTTP_COOKIE", "c=1");
    test_host::SET_STDIN("a=1");
    bool request_fails = false;
    bool value_fails = false;
    for (int n : c.failing_calls) {
      test_host::FAIL_CALL(Op::ALLOC_MEM, n, 8);
      (n == 1 ? request_fails : value_fails) = true;
    }
    FieldTable t({{"a", 3}, {"c", 3}});
    t.set_value(0, "###");
    t.set_value(1, "###");
    const int32_t rc = CBL_ACCEPT_EXTERNAL(t.table());

    EXPECT_EQ(test_host::STDERR(), c.stderr_text);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.REQUEST_BUFFER == nullptr, request_fails);
    EXPECT_EQ(s.VALUE_BUFFER == nullptr, value_fails);
    // Without REQUEST_BUFFER nothing is stored into it: no query fetch, no
    // read of the body; the cookie header is fetched all the same.
    EXPECT_EQ(ASKED("QUERY_STRING"), !request_fails && c.method[0] == 'G');
    EXPECT_EQ(test_host::COUNT(Op::READ_FILE),
              !request_fails && c.method[0] == 'P' ? 1 : 0);
    EXPECT_EQ(std::string(s.COOKIE_BUFFER, 3), "c=1");
    EXPECT_EQ(t.value(0), !request_fails && !value_fails ? "1  " : "###");
    EXPECT_EQ(t.value(1), !value_fails ? "1  " : "###");
  }
}

// A failed REQUEST_BUFFER allocation: the next accept runs the whole
// acquisition again, console preparation included, and reads the body.
TEST_F(RequestTest, FailedRequestBufferIsRetried) {
  test_host::SET_OS_INFO(0, 0, 0);  // the console needs preparing
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", "3");
  test_host::SET_STDIN("a=1");
  test_host::FAIL_CALL(Op::ALLOC_MEM, 1, 8);
  FieldTable t({{"a", 3}});
  t.set_value(0, "###");

  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "###");
  EXPECT_EQ(test_host::COUNT(Op::PREPARE_CONSOLE), 1);
  EXPECT_EQ(STDIN_CALLS(), "open close ");

  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "1  ");
  EXPECT_EQ(test_host::COUNT(Op::PREPARE_CONSOLE), 2);
  EXPECT_EQ(STDIN_CALLS(), "open close open read close ");
  // The retry asks for the request buffer only: the value buffer of the
  // first try is kept (a new one would be lost, blocks are never freed).
  EXPECT_EQ(test_host::COUNT(Op::ALLOC_MEM), 3);
  EXPECT_EQ(test_host::STDERR(), "alloc mem failed\n");

  // Acquired now: a third accept reads nothing.
  const size_t asked = test_host::ENV_ASKED().size();
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(test_host::ENV_ASKED().size(), asked);
  EXPECT_EQ(test_host::COUNT(Op::PREPARE_CONSOLE), 2);
}

// A failed VALUE_BUFFER allocation is not retried: REQUEST_BUFFER exists,
// so no later accept acquires or parses anything.
TEST_F(RequestTest, FailedValueBufferIsNotRetried) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=1");
  test_host::SET_ENV("HTTP_COOKIE", "a=2");
  test_host::FAIL_CALL(Op::ALLOC_MEM, 2, 8);
  FieldTable t({{"a", 3, 2}});
  CBL_ACCEPT_EXTERNAL(t.table());
  const size_t asked = test_host::ENV_ASKED().size();
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(test_host::ENV_ASKED().size(), asked);
  EXPECT_EQ(test_host::COUNT(Op::ALLOC_MEM), 2);
  EXPECT_EQ(test_host::STDERR(), "alloc mem failed for option-value\n");
  EXPECT_EQ(t.counter(0), 0u);
  EXPECT_EQ(t.value(0, 0) + t.value(0, 1), "      ");
}

// Acquired once: a later accept asks neither the environment nor standard
// input and finds the same pairs, even when both have changed.
TEST_F(RequestTest, SecondAcceptReusesRequest) {
  struct Case {
    const char *method;
    const char *content_length;
  };
  const std::vector<Case> cases = {{"GET", "3"}, {"POST", "7"}, {"POST", "0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method) + ", CONTENT_LENGTH " +
                 c.content_length);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", c.method);
    test_host::SET_ENV("QUERY_STRING", "a=1&b=2");
    test_host::SET_ENV("CONTENT_LENGTH", c.content_length);
    test_host::SET_ENV("HTTP_COOKIE", "k=v");
    test_host::SET_STDIN("a=1&b=2");
    FieldTable t({{"a", 2}, {"b", 2}, {"k", 2}});
    for (size_t f = 0; f < 3; ++f) t.set_value(f, "##");
    CBL_ACCEPT_EXTERNAL(t.table());
    const std::string first = t.value(0) + "|" + t.value(1) + "|" + t.value(2);
    const size_t asked = test_host::ENV_ASKED().size();
    const std::string stdin_calls = STDIN_CALLS();
    const int ops = static_cast<int>(test_host::CALLS().size());

    test_host::SET_ENV("QUERY_STRING", "a=9&b=9");
    test_host::SET_ENV("HTTP_COOKIE", "k=9");
    test_host::SET_STDIN("a=9&b=9");
    for (size_t f = 0; f < 3; ++f) t.set_value(f, "##");
    t.reset_counters();
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(t.value(0) + "|" + t.value(1) + "|" + t.value(2), first);
    EXPECT_EQ(test_host::ENV_ASKED().size(), asked);
    EXPECT_EQ(STDIN_CALLS(), stdin_calls);
    EXPECT_EQ(test_host::COUNT(Op::ALLOC_MEM), 2);
    // Only the registration and the exit of the call itself.
    EXPECT_EQ(static_cast<int>(test_host::CALLS().size()) - ops, 2);
  }
}

// CONTENT_LENGTH 0: a block of no usable bytes, nothing parsed, and the
// request counts as acquired.
TEST_F(RequestTest, ZeroContentLengthIsAcquired) {
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", "0");
  test_host::SET_STDIN("a=1");
  FieldTable t({{"a", 3}});
  t.set_value(0, "###");
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_NE(MODULE_STATE.REQUEST_BUFFER, nullptr);
  EXPECT_EQ(MODULE_STATE.REQUEST_LENGTH, 0u);
  EXPECT_EQ(t.value(0), "###");
  EXPECT_EQ(test_host::STDERR(), "");
  const size_t asked = test_host::ENV_ASKED().size();
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(test_host::ENV_ASKED().size(), asked);
}

TEST_F(RequestTest, CookieHeaderFillsCookieBuffer) {
  struct Case {
    const char *label;
    bool set;
    std::string cookie;
  };
  const std::vector<Case> cases = {
      {"unset", false, ""},
      {"empty", true, ""},
      {"short", true, "a=1; b=2"},
      {"longer than the buffer", true, std::string(5000, 'c')},
  };
  ModuleState &s = MODULE_STATE;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    EXPECT_EQ(s.COOKIE_LENGTH, 0u);
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    if (c.set) test_host::SET_ENV("HTTP_COOKIE", c.cookie);
    ACCEPT();
    std::string want = c.cookie.substr(0, BUFFER_SIZE);
    want.resize(BUFFER_SIZE, ' ');
    // The buffer as the walk reads it: spaces past COOKIE_USED.
    ASSERT_LE(s.COOKIE_USED, BUFFER_SIZE);
    std::string got(s.COOKIE_BUFFER, s.COOKIE_USED);
    got.resize(BUFFER_SIZE, ' ');
    EXPECT_EQ(ESCAPED(got), ESCAPED(want));
    EXPECT_EQ(s.COOKIE_LENGTH, BUFFER_SIZE);
  }
}

}  // namespace
}  // namespace cgibind::testing
