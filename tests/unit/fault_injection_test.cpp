// Fault injection: every host operation that can fail, failing at each of
// its calls in turn (and at every call), over one representative run of a
// CGI program: an accept of a POST body (or a GET query string) and
// cookies, a second accept, a template display with markers, a browser
// write, a second display, the cancel entry and a third display. Each run
// must end with the results the library documents for that failure: the
// return code of every call, the fields after each accept, the bytes on
// standard output, the messages on standard error, the reads of standard
// input, the template left open or closed, the console preparations.
//
// The table below pairs each operation with how its failure changes the
// results of a clean run; a run with no failure checks the clean results
// themselves.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

// ---------------------------------------------------------------------------
// The run.

const std::string FORM = "name=Ann+Lee&item=pen&item=ink&note=%3Cb%3E";
const std::string COOKIES = "sid=abc; theme=dark";
const std::string TEMPLATE_PATH = "/srv/cgi-bin/reply.htm";
const std::string TEMPLATE =
    "<p>%%name%%</p>\n"
    "<li>%%!s item%%</li><li>%%!s item%%</li><li>%%!s item%%</li>\n"
    "%%!e note%% %%!s sid%% %%!s theme%%   \r\n"
    "   \n"
    "end\r\n";
constexpr int TEMPLATE_LINES = 5;
const std::string WRITTEN = "<b>done</b>   ";  // written with mode 3

enum class Method { POST, GET };

// The fields, in table order: name, item (3 occurrences), note, sid, theme.
struct Fields {
  std::string name, item[3], note, sid, theme;
  std::string SHOW() const {
    return ESCAPED(name) + "|" + ESCAPED(item[0]) + "|" + ESCAPED(item[1]) +
           "|" + ESCAPED(item[2]) + "|" + ESCAPED(note) + "|" + ESCAPED(sid) +
           "|" + ESCAPED(theme);
  }
};

const Fields UNTOUCHED = {
    "..........", {".....", ".....", "....."}, "........", "......", "......"};
const Fields FILLED = {
    "Ann Lee   ", {"pen  ", "ink  ", "....."}, "<b>     ", "abc   ", "dark  "};

Fields COOKIES_ONLY() {
  Fields f = UNTOUCHED;
  f.sid = FILLED.sid;
  f.theme = FILLED.theme;
  return f;
}

constexpr int STEPS = 7;
const char *const STEP_NAMES[STEPS] = {
    "accept",         "second accept", "display",      "write",
    "second display", "cancel",        "third display"};

// What a run ends with.
struct Results {
  int32_t rc[STEPS] = {};
  Fields first, second;  // after each accept
  std::string out;
  std::vector<uint32_t> write_sizes;  // sizes of the console writes asked
  std::string err;
  int stdin_reads = 0;
  int open_templates = 0;
  int console_preparations = 0;
};

FieldTable MAKE_TABLE() {
  return FieldTable(
      {{"name", 10}, {"item", 5, 3}, {"note", 8}, {"sid", 6}, {"theme", 6}});
}

void SET_FIELDS(FieldTable &t, const Fields &f) {
  t.set_value(0, f.name);
  for (uint32_t k = 0; k < 3; ++k) t.set_value(1, f.item[k], k);
  t.set_value(2, f.note);
  t.set_value(3, f.sid);
  t.set_value(4, f.theme);
  t.reset_counters();
}

Fields GET_FIELDS(const FieldTable &t) {
  return {t.value(0),
          {t.value(1, 0), t.value(1, 1), t.value(1, 2)},
          t.value(2),
          t.value(3),
          t.value(4)};
}

// A fresh process on a fresh host with the request and the template; then
// INJECT, then the seven steps.
Results RESULTS_OF(Method method, const std::function<void()> &inject) {
  FRESH_PROCESS();
  if (method == Method::POST) {
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(FORM.size()));
    test_host::SET_STDIN(FORM);
  } else {
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::SET_ENV("QUERY_STRING", FORM);
  }
  test_host::SET_ENV("HTTP_COOKIE", COOKIES);
  test_host::ADD_FILE(TEMPLATE_PATH, TEMPLATE);
  inject();

  FieldTable t = MAKE_TABLE();
  Results r;
  SET_FIELDS(t, UNTOUCHED);
  r.rc[0] = CBL_ACCEPT_EXTERNAL(t.table());
  r.first = GET_FIELDS(t);
  SET_FIELDS(t, UNTOUCHED);
  r.rc[1] = CBL_ACCEPT_EXTERNAL(t.table());
  r.second = GET_FIELDS(t);
  t.reset_counters();
  r.rc[2] = CBL_DISPLAY_EXTERNAL(t.table(), "reply", 5);
  r.rc[3] = CBL_WRITE_BROWSER(WRITTEN.data(),
                              static_cast<uint32_t>(WRITTEN.size()), 3);
  t.reset_counters();
  r.rc[4] = CBL_DISPLAY_EXTERNAL(t.table(), "reply", 5);
  r.rc[5] = cgibind_cancel();
  t.reset_counters();
  r.rc[6] = CBL_DISPLAY_EXTERNAL(t.table(), "reply", 5);

  r.out = test_host::STDOUT();
  r.write_sizes = test_host::WRITE_SIZES();
  r.err = test_host::STDERR();
  r.stdin_reads = test_host::COUNT(Op::READ_FILE);
  r.open_templates = test_host::OPEN_TEMPLATES();
  r.console_preparations = test_host::COUNT(Op::PREPARE_CONSOLE);
  return r;
}

// ---------------------------------------------------------------------------
// What a run must end with: a clean run's results, changed by the failure.

// A failure at call N of an operation: N counts from 1; 0 fails every call.
bool HITS(int failing, int call) {
  return failing == 0 || failing == call;
}
constexpr int NONE = -1;

// Where the display steps fail.
struct DisplayFaults {
  int argument = NONE;  // argument fetch number N fails
  int open = NONE;      // EXTFH open number N fails with OPEN_STATUS
  int read = NONE;      // EXTFH read number N fails with READ_STATUS
  int close = NONE;     // EXTFH close number N fails (the file stays open)
};
const std::string OPEN_STATUS = "9\x0d";  // error 13
const std::string READ_STATUS = "30";

std::string TRIMMED(const std::string &s) {
  return s.substr(0, TRIMMED_LENGTH(s.data(), static_cast<uint32_t>(s.size())));
}

std::string HTML_ESCAPED(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// The merged lines of the template for the fields F.
std::vector<std::string> MERGED_LINES(const Fields &f) {
  return {"<p>" + f.name + "</p>\n",
          "<li>" + TRIMMED(f.item[0]) + "</li><li>" + TRIMMED(f.item[1]) +
              "</li><li>" + TRIMMED(f.item[2]) + "</li>\n",
          HTML_ESCAPED(f.note) + " " + TRIMMED(f.sid) + " " + TRIMMED(f.theme) +
              "\n",
          "\n", "end\n"};
}

std::string ERROR_LINE(const std::string &status, bool open,
                       const std::string &name) {
  return open ? OPEN_ERROR_LINE(STATUS_SHOWN(status), name)
              : READ_ERROR_LINE(STATUS_SHOWN(status));
}

// The reason the test host gives for a file status, as the POSIX host does.
std::string REASON(const std::string &status) {
  if (status == "41") return STILL_OPEN;
  if (status == "35") return std::strerror(ENOENT);
  if (status[0] == '9') return std::strerror(static_cast<uint8_t>(status[1]));
  return "file status " + status;
}

struct Expected {
  int32_t rc[STEPS] = {};
  Fields first = FILLED, second = FILLED;
  std::string err;
  int stdin_reads = 0;
  int console_preparations = 0;
  DisplayFaults display;
  int failing_write = NONE;  // console write N writes nothing
  int short_write = NONE;    // console write N writes half its bytes

  void SET_RC(int32_t v) {
    for (int32_t &step : rc) step = v;
  }

  // The console writes of steps 2 to 6, by the file handler's rules: a
  // display while the template is open gets status 41; a failed read
  // leaves it open; a failed close leaves it open; the cancel entry closes
  // it. FAILURES gets the lines on standard error that name each failed
  // open and read.
  std::vector<std::string> WRITES(int *open_at_end,
                                  std::string *failures) const {
    std::vector<std::string> w;
    bool header_sent = false;
    bool open = false;
    int arguments = 0, opens = 0, reads = 0, closes = 0;
    auto close = [&] {
      if (!HITS(display.close, ++closes)) open = false;
    };
    auto show = [&] {
      if (!header_sent) {
        w.push_back("Content-type: text/html\n");
        w.push_back("\n");
        header_sent = true;
      }
      const bool own_directory = !HITS(display.argument, ++arguments);
      const std::string name =
          own_directory ? TEMPLATE_PATH : std::string("reply.htm");
      std::string status = open ? "41" : own_directory ? "00" : "35";
      if (HITS(display.open, ++opens)) status = OPEN_STATUS;
      if (status[0] != '0') {
        w.push_back(ERROR_LINE(status, true, name));
        *failures += TEMPLATE_FAILURE(true, name, REASON(status));
        return;
      }
      open = true;
      // The merged lines go out together (the template is far below the
      // 4096 bytes of a write), before the end of the reading.
      const std::vector<std::string> lines = MERGED_LINES(second);
      std::string merged;
      for (int j = 0; j <= TEMPLATE_LINES; ++j) {
        if (HITS(display.read, ++reads)) {
          if (!merged.empty()) w.push_back(merged);
          w.push_back(ERROR_LINE(READ_STATUS, false, name));
          *failures += TEMPLATE_FAILURE(false, name, REASON(READ_STATUS));
          return;
        }
        if (j < TEMPLATE_LINES) merged += lines[static_cast<size_t>(j)];
      }
      if (!merged.empty()) w.push_back(merged);
      close();
    };
    show();
    w.push_back("&lt;b&gt;done&lt;/b&gt;");
    show();
    if (open) close();
    show();
    *open_at_end = open ? 1 : 0;
    return w;
  }
};

// A run without failure: every return code 0, the fields filled, the
// template shown three times, one read of standard input for a body.
Expected CLEAN(Method m) {
  Expected e;
  e.stdin_reads = m == Method::POST ? 1 : 0;
  return e;
}

void VERIFY_RESULTS(const Results &got, const Expected &want) {
  for (int i = 0; i < STEPS; ++i)
    EXPECT_EQ(got.rc[i], want.rc[i]) << "return code of the " << STEP_NAMES[i];
  EXPECT_EQ(got.first.SHOW(), want.first.SHOW()) << "fields after the accept";
  EXPECT_EQ(got.second.SHOW(), want.second.SHOW())
      << "fields after the second accept";
  int open_at_end = 0;
  std::string failures;
  const std::vector<std::string> writes = want.WRITES(&open_at_end, &failures);
  std::string out;
  std::vector<uint32_t> sizes;
  for (size_t i = 0; i < writes.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    sizes.push_back(static_cast<uint32_t>(writes[i].size()));
    if (HITS(want.failing_write, n)) continue;
    out += want.short_write == n ? writes[i].substr(0, writes[i].size() / 2)
                                 : writes[i];
  }
  EXPECT_EQ(ESCAPED(got.out), ESCAPED(out)) << "standard output";
  EXPECT_EQ(got.write_sizes, sizes) << "sizes of the console writes";
  EXPECT_EQ(ESCAPED(got.err), ESCAPED(want.err + failures)) << "standard error";
  EXPECT_EQ(got.stdin_reads, want.stdin_reads) << "reads of standard input";
  EXPECT_EQ(got.open_templates, open_at_end) << "templates open at the end";
  EXPECT_EQ(got.console_preparations, want.console_preparations)
      << "console preparations";
}

// ---------------------------------------------------------------------------
// The table: each operation, how it is made to fail at call N, and how that
// changes the clean results.

const std::string ALLOC_REQUEST = "alloc mem failed\n";
const std::string ALLOC_VALUE = "alloc mem failed for option-value\n";

struct Row {
  const char *operation;
  Op counted;       // the operation whose calls N runs over
  bool every_call;  // also a run where every call fails
  std::function<void(int n, const Results &clean)> inject;
  std::function<void(Method m, int n, Expected &e)> change;
};

const std::vector<Row> &ROWS() {
  static const std::vector<Row> rows = {
      {"operating-system information", Op::GET_OS_INFO, true,
       [](int n, const Results &) {
         test_host::FAIL_CALL(Op::GET_OS_INFO, n, 99);
       },
       // The block keeps its initial spaces: single-byte, and the console
       // is prepared when the request is acquired. The status stays in
       // RETURN_CODE until the body path's close overwrites it.
       [](Method m, int, Expected &e) {
         e.console_preparations = 1;
         if (m == Method::GET) e.SET_RC(99);
       }},
      {"allocation", Op::ALLOC_MEM, true,
       [](int n, const Results &) {
         test_host::FAIL_CALL(Op::ALLOC_MEM, n, 8);
       },
       [](Method m, int n, Expected &e) {
         if (n == 1) {
           // REQUEST_BUFFER: no form pair, the body stays unread; the
           // cookies are stored; the second accept acquires afresh.
           e.err = ALLOC_REQUEST;
           e.first = COOKIES_ONLY();
           e.stdin_reads = m == Method::POST ? 1 : 0;
         } else if (n == 2) {
           // VALUE_BUFFER: no pair at all, now or later.
           e.err = ALLOC_VALUE;
           e.first = e.second = UNTOUCHED;
         } else {
           // Every allocation: both messages at both accepts.
           e.err = ALLOC_REQUEST + ALLOC_VALUE + ALLOC_REQUEST + ALLOC_VALUE;
           e.first = e.second = UNTOUCHED;
           e.stdin_reads = 0;
         }
       }},
      {"standard-input open", Op::OPEN_FILE, true,
       [](int n, const Results &) {
         test_host::FAIL_CALL(Op::OPEN_FILE, n, 35);
       },
       // The read and the close run all the same, and refuse the handle a
       // failed open leaves: standard input stays unread, no form field is
       // filled, the close's status 30 remains.
       [](Method, int, Expected &e) {
         e.SET_RC(30);
         e.first = e.second = COOKIES_ONLY();
       }},
      {"standard-input read", Op::READ_FILE, true,
       [](int n, const Results &) {
         test_host::FAIL_CALL(Op::READ_FILE, n, 30);
       },
       // The body reads as spaces: no form field; the close's status
       // remains; the request is not read again.
       [](Method, int, Expected &e) { e.first = e.second = COOKIES_ONLY(); }},
      {"standard-input close", Op::CLOSE_FILE, true,
       [](int n, const Results &) {
         test_host::FAIL_CALL(Op::CLOSE_FILE, n, 42);
       },
       [](Method, int, Expected &e) { e.SET_RC(42); }},
      {"environment fetch", Op::GET_ENV, true,
       [](int n, const Results &) { test_host::FAIL_CALL(Op::GET_ENV, n); },
       // A failed fetch reads as an unset variable. Fetch 1 is
       // CGIBIND_DEBUG, unset already.
       [](Method m, int n, Expected &e) {
         const bool post = m == Method::POST;
         if (n == 2 || n == 0) {
           // REQUEST_METHOD: the body path. A GET request has no body.
           if (!post) e.first = e.second = COOKIES_ONLY();
           e.stdin_reads = 1;
         }
         if (n == 3 || n == 0) {
           // CONTENT_LENGTH: 4096 bytes asked; the body is all there is.
           // QUERY_STRING: an empty form.
           if (!post && n == 3) e.first = e.second = COOKIES_ONLY();
         }
         // POST, call 4: CONTENT_TYPE, read as not multipart: no change.
         if (n == (post ? 5 : 4) || n == 0) {
           // HTTP_COOKIE: no cookie.
           e.first.sid = e.second.sid = UNTOUCHED.sid;
           e.first.theme = e.second.theme = UNTOUCHED.theme;
         }
       }},
      {"argument fetch", Op::GET_ARGUMENT, true,
       [](int n, const Results &) {
         test_host::FAIL_CALL(Op::GET_ARGUMENT, n);
       },
       // No program directory: "reply.htm", which does not exist.
       [](Method, int n, Expected &e) { e.display.argument = n; }},
      {"template open", Op::EXTFH_OPEN, true,
       [](int n, const Results &) {
         test_host::FAIL_FILE(Op::EXTFH_OPEN, n, OPEN_STATUS);
       },
       [](Method, int n, Expected &e) { e.display.open = n; }},
      {"template read", Op::EXTFH_READ, true,
       [](int n, const Results &) {
         test_host::FAIL_FILE(Op::EXTFH_READ, n, READ_STATUS);
       },
       [](Method, int n, Expected &e) { e.display.read = n; }},
      {"template close", Op::EXTFH_CLOSE, true,
       [](int n, const Results &) {
         test_host::FAIL_FILE(Op::EXTFH_CLOSE, n, "30");
       },
       [](Method, int n, Expected &e) { e.display.close = n; }},
      {"console write", Op::CONSOLE_WRITE, true,
       [](int n, const Results &) {
         test_host::FAIL_CALL(Op::CONSOLE_WRITE, n);
       },
       // Neither detected nor reported: the other writes are whole.
       [](Method, int n, Expected &e) { e.failing_write = n; }},
      {"short console write", Op::CONSOLE_WRITE, false,
       [](int n, const Results &clean) {
         // Half of the write's bytes, as VERIFY_RESULTS cuts it.
         test_host::SHORT_WRITE(
             n, clean.write_sizes[static_cast<size_t>(n - 1)] / 2);
       },
       [](Method, int n, Expected &e) { e.short_write = n; }},
  };
  return rows;
}

class FaultInjectionTest : public HostTest,
                           public ::testing::WithParamInterface<Method> {};

TEST_P(FaultInjectionTest, CleanRunEndsAsDocumented) {
  VERIFY_RESULTS(RESULTS_OF(GetParam(), [] {}), CLEAN(GetParam()));
}

TEST_P(FaultInjectionTest, EveryFailingCallOfEveryOperation) {
  const Method m = GetParam();
  for (const Row &row : ROWS()) {
    const Results clean = RESULTS_OF(m, [] {});
    const int calls = test_host::COUNT(row.counted);
    // Only a body is read from standard input; everything else is used by
    // both runs.
    const bool stdin_operation = row.counted == Op::OPEN_FILE ||
                                 row.counted == Op::READ_FILE ||
                                 row.counted == Op::CLOSE_FILE;
    EXPECT_EQ(calls > 0, m == Method::POST || !stdin_operation)
        << row.operation << ": " << calls << " calls in a clean run";
    std::vector<int> failing;
    for (int n = 1; n <= calls; ++n) failing.push_back(n);
    if (row.every_call && calls > 0) failing.push_back(0);
    for (int n : failing) {
      SCOPED_TRACE(std::string(row.operation) + " fails at " +
                   (n == 0 ? std::string("every call")
                           : "call " + std::to_string(n) + " of " +
                                 std::to_string(calls)));
      Expected want = CLEAN(m);
      row.change(m, n, want);
      VERIFY_RESULTS(RESULTS_OF(m, [&] { row.inject(n, clean); }), want);
    }
  }
}

// The error lines the expectations are built from have the documented
// sizes.
TEST(FaultInjectionLines, ErrorLinesOf321And56Bytes) {
  EXPECT_EQ(ERROR_LINE(OPEN_STATUS, true, TEMPLATE_PATH).size(), 321u);
  EXPECT_EQ(ESCAPED(ERROR_LINE("35", true, "x").substr(0, 13)),
            ESCAPED("Error 3     5"));
  EXPECT_EQ(ESCAPED(ERROR_LINE(OPEN_STATUS, true, "x").substr(0, 13)),
            ESCAPED("Error 9   013"));
  EXPECT_EQ(ERROR_LINE(READ_STATUS, false, TEMPLATE_PATH).size(), 56u);
}

INSTANTIATE_TEST_SUITE_P(Methods, FaultInjectionTest,
                         ::testing::Values(Method::POST, Method::GET),
                         [](const ::testing::TestParamInfo<Method> &p) {
                           return p.param == Method::POST ? "Post" : "Get";
                         });

}  // namespace
}  // namespace cgibind::testing
