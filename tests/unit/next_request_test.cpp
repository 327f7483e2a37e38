// cgibind_next_request: a CGI process's one request, and one request
// after another in one process, each served exactly as a fresh process
// serves it.
#include <cerrno>
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Request;

class NextRequestTest : public HostTest {};

// What a program does with one request, as a COBOL program would: its
// WORKING-STORAGE cleared (a new table), a header line of its own, an
// accept, a template, a write,
// and the extension query, which leaves RETURN_CODE at 1. Returns the
// results of the entries; the response is on standard output.
std::string SERVE() {
  FieldTable table({{"name", 12}, {"item", 8, 2}});
  std::string results;
  const auto note = [&results](int32_t rc) {
    results += std::to_string(rc) + " ";
  };
  note(TAVRIN());
  note(cgibind_header("X-Served: once", 14));
  note(CBL_ACCEPT_EXTERNAL(table.table()));
  table.reset_counters();
  note(CBL_DISPLAY_EXTERNAL(table.table(), "reply", 5));
  note(CBL_WRITE_BROWSER("end  ", 5, 1));
  char block[8] = {};
  note(PC_ISAPI_GET_EXT_BLOCK(block));
  return results;
}

const std::string REPLY = "<p>%%name%%/%%item%%/%%item%%</p>\n";
const std::string HEADER = "Content-type: text/html\n\n";

Request POST(const std::string &body) {
  return {{{"REQUEST_METHOD", "POST"},
           {"CONTENT_LENGTH", std::to_string(body.size())}},
          body};
}

// The requests, each with its own environment and body.
std::vector<Request> REQUESTS() {
  return {
      {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "name=Ann&item=tea"}}, ""},
      POST("name=Bob&item=a&item=b"),
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", "name=Cookie"}}, ""},
      // A body larger than the buffers of 4096 bytes.
      POST("item=" + std::string(5000, 'x') + "&name=Big"),
      // A body shorter than announced: the rest reads as spaces.
      {{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "40"}}, "name=Short"},
      // No parameters at all: the body path, 4096 bytes asked, none there.
      {{}, ""},
      {{{"REQUEST_METHOD", "GET"}}, ""},
  };
}

// One fresh process for REQUEST: its response and its results.
std::string AS_CGI_PROCESS(const Request &request) {
  FRESH_PROCESS();
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", REPLY);
  for (const auto &[name, value] : request.ENV) test_host::SET_ENV(name, value);
  test_host::SET_STDIN(request.STDIN);
  const std::string results = SERVE();
  return test_host::STDOUT() + "|" + results;
}

TEST_F(NextRequestTest, ACgiProcessGetsItsOwnRequestThenNone) {
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", REPLY);
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "name=Ann");
  ASSERT_EQ(cgibind_next_request(), 0);
  const std::string results = SERVE();
  EXPECT_EQ(cgibind_next_request(), 1);
  EXPECT_EQ(cgibind_next_request(), 1);
  // The same bytes as a process that never calls the entry.
  const Request own{{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "name=Ann"}},
                    ""};
  const std::string served = test_host::RESPONSES().at(0) + "|" + results;
  EXPECT_EQ(ESCAPED(served), ESCAPED(AS_CGI_PROCESS(own)));
}

// The entry's own result does not touch RETURN_CODE of a CGI process.
TEST_F(NextRequestTest, TheFirstCallLeavesTheStateAlone) {
  char block[8] = {};
  EXPECT_EQ(PC_ISAPI_GET_EXT_BLOCK(block), 1);
  EXPECT_EQ(cgibind_next_request(), 0);
  EXPECT_EQ(TAVRIN(), 1);
}

// What a program does with the library before its first
// cgibind_next_request: a header line, an accept, a write.
void BEFORE_THE_LOOP(FieldTable &table) {
  EXPECT_EQ(cgibind_header("X-Before: 1", 11), 0);
  CBL_ACCEPT_EXTERNAL(table.table());
  CBL_WRITE_BROWSER("before;", 7, 1);
}

// One request's body as a program's loop serves it: an accept and a write
// of the field it filled.
std::string SERVE_A(FieldTable &table) {
  table.reset_counters();
  CBL_ACCEPT_EXTERNAL(table.table());
  const std::string a = table.value(0);
  CBL_WRITE_BROWSER(a.data(), static_cast<uint32_t>(a.size()), 1);
  return a;
}

// A CGI process's own request is the one its earlier calls used: the
// accept made before the loop stays, and so does the header line.
TEST_F(NextRequestTest, ACgiProcessKeepsWhatItDidBeforeTheLoop) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=own");
  FieldTable table({{"a", 6}});
  BEFORE_THE_LOOP(table);
  ASSERT_EQ(cgibind_next_request(), 0);
  SERVE_A(table);
  EXPECT_EQ(cgibind_next_request(), 1);
  EXPECT_EQ(ESCAPED(test_host::RESPONSES().at(0)),
            ESCAPED("X-Before: 1\n" + HEADER + "before;own"));
}

// A worker's first request finds the library as a fresh process does, as
// every later one does: what the program did before the loop belonged to
// no request.
TEST_F(NextRequestTest, AWorkersFirstRequestIsFreshToo) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=proc");
  for (const char *query : {"a=req1", "a=req2", "a=req3"})
    test_host::QUEUE_REQUEST(
        {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}, ""});
  FieldTable table({{"a", 6}});
  BEFORE_THE_LOOP(table);
  std::vector<std::string> values;
  while (cgibind_next_request() == 0) values.push_back(SERVE_A(table));
  EXPECT_EQ(values, (std::vector<std::string>{"req1  ", "req2  ", "req3  "}));
  const std::vector<std::string> responses = test_host::RESPONSES();
  ASSERT_EQ(responses.size(), 3u);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(ESCAPED(responses[k]),
              ESCAPED(HEADER + "req" + std::to_string(k + 1)));
  EXPECT_EQ(ESCAPED(test_host::OUTSIDE_REQUESTS()),
            ESCAPED("X-Before: 1\n" + HEADER + "before;"));
  EXPECT_EQ(test_host::LIVE_BLOCKS(), 0);
}

// The differential at the level of the routines: the requests in several
// orders through one process, each response byte for byte that of a
// process of its own.
TEST_F(NextRequestTest, EachRequestIsServedAsByAFreshProcess) {
  const std::vector<Request> requests = REQUESTS();
  std::vector<std::string> want;
  for (const Request &r : requests) want.push_back(AS_CGI_PROCESS(r));

  const std::vector<std::vector<size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1, 0}, {3, 0, 3, 5, 1, 4, 2, 3}};
  for (const std::vector<size_t> &order : orders) {
    FRESH_PROCESS();
    test_host::ADD_FILE("/srv/cgi-bin/reply.htm", REPLY);
    for (size_t i : order) test_host::QUEUE_REQUEST(requests[i]);
    std::vector<std::string> results;
    while (cgibind_next_request() == 0) results.push_back(SERVE());
    const std::vector<std::string> responses = test_host::RESPONSES();
    ASSERT_EQ(responses.size(), order.size());
    for (size_t k = 0; k < order.size(); ++k) {
      SCOPED_TRACE("request " + std::to_string(order[k]) + " served as " +
                   std::to_string(k + 1) + ". of its order");
      EXPECT_EQ(ESCAPED(responses[k] + "|" + results[k]),
                ESCAPED(want[order[k]]));
    }
    // Nothing of the requests stays allocated.
    EXPECT_EQ(test_host::LIVE_BLOCKS(), 0);
  }
}

// A table of more than 1,024 entries gets a heap block for its name
// index; the next request does not inherit it.
TEST_F(NextRequestTest, ALargeTablesIndexIsGivenBack) {
  std::vector<FieldTable::Field> fields;
  for (int i = 0; i < 1100; ++i) fields.push_back({"f" + std::to_string(i), 4});
  FieldTable table(fields);
  test_host::QUEUE_REQUEST(
      {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "f1099=abcd"}}, ""});
  test_host::QUEUE_REQUEST({{{"REQUEST_METHOD", "GET"}}, ""});
  ASSERT_EQ(cgibind_next_request(), 0);
  CBL_ACCEPT_EXTERNAL(table.table());
  EXPECT_EQ(table.value(1099), "abcd");
  ASSERT_EQ(cgibind_next_request(), 0);
  EXPECT_EQ(test_host::LIVE_BLOCKS(), 0);
  CBL_ACCEPT_EXTERNAL(table.table());
  EXPECT_EQ(cgibind_next_request(), 1);
  // A call after the last request indexes the table in a block of its own,
  // not in the one given back.
  table.reset_counters();
  EXPECT_EQ(CBL_ACCEPT_EXTERNAL(table.table()), 0);
}

// Requests that call no entry between two turns, and a cancel before any
// entry: the state has not been set up, and no template is open, so the
// file handler is not asked to close one.
TEST_F(NextRequestTest, RequestsWithoutEntriesCloseNothing) {
  test_host::QUEUE_REQUEST({{{"REQUEST_METHOD", "GET"}}, ""});
  test_host::QUEUE_REQUEST({{{"REQUEST_METHOD", "GET"}}, ""});
  EXPECT_EQ(cgibind_cancel(), 0);
  ASSERT_EQ(cgibind_next_request(), 0);
  ASSERT_EQ(cgibind_next_request(), 0);
  EXPECT_EQ(cgibind_cancel(), 0);
  EXPECT_EQ(cgibind_next_request(), 1);
  EXPECT_EQ(test_host::COUNT(test_host::Op::EXTFH_CLOSE), 0);
  EXPECT_EQ(test_host::COUNT(test_host::Op::EXTFH_OPEN), 0);
}

// A template whose read failed stays open until the cancel entry, in a
// CGI process; the next request finds it closed, and opens it afresh.
TEST_F(NextRequestTest, TheNextRequestFindsTheTemplateClosed) {
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "one\n");
  test_host::FAIL_TEMPLATE_AT(0, EIO);  // every read fails
  test_host::QUEUE_REQUEST({{{"REQUEST_METHOD", "GET"}}, ""});
  test_host::QUEUE_REQUEST({{{"REQUEST_METHOD", "GET"}}, ""});
  FieldTable table({{"name", 4}});
  ASSERT_EQ(cgibind_next_request(), 0);
  CBL_DISPLAY_EXTERNAL(table.table(), "reply", 5);
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 1);
  ASSERT_EQ(cgibind_next_request(), 0);
  EXPECT_EQ(test_host::OPEN_TEMPLATES(), 0);
  CBL_DISPLAY_EXTERNAL(table.table(), "reply", 5);
  EXPECT_EQ(test_host::COUNT(test_host::Op::EXTFH_OPEN), 2);
  EXPECT_EQ(cgibind_next_request(), 1);
  const std::vector<std::string> responses = test_host::RESPONSES();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(ESCAPED(responses[0]), ESCAPED(responses[1]));
}

}  // namespace
}  // namespace cgibind::testing
