// The library's FastCGI responder from outside: the driver run as a worker
// on a listening socket, and peers of the tests' own speaking raw records
// to it (fastcgi_peer.h). Under the memory-check run the worker runs under
// valgrind, so that every case here is also a case of memory errors and
// leaks, the program's setenv loop among them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fastcgi_peer.h"
#include "process_support.h"

namespace cgibind::process_testing {
namespace {

using Clock = std::chrono::steady_clock;

class FastcgiWorker : public TempDirTest {
 protected:
  void TearDown() override {
    if (worker_.pid > 0) STOP_WORKER(worker_);
    TempDirTest::TearDown();
  }
  // A worker of STEPS with ENV on a Unix socket of the test's directory.
  void START(const std::vector<std::string> &steps,
             const std::vector<std::string> &env = {}) {
    listener_ = LISTEN_UNIX(PATH("worker.socket"));
    worker_ = START_WORKER(listener_, steps, env, dir_);
  }
  void START_ON(const Listener &l, const std::vector<std::string> &steps,
                const std::vector<std::string> &env) {
    listener_ = l;
    worker_ = START_WORKER(listener_, steps, env, dir_);
  }
  // Ends the worker: it must exit with 0 and say nothing on its own
  // standard error but WANT_ERR.
  WorkerEnd STOP(const std::string &want_err) {
    const WorkerEnd end = STOP_WORKER(worker_);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(end.err == want_err)
        << DIFFERENCE("the worker's own standard error", end.err, want_err);
    return end;
  }
  // One request on a connection of its own: its records.
  std::vector<Record> ASK(const std::vector<std::string> &env,
                          const std::string &body = "") {
    return RECORDS(
        CONVERSATION(listener_, REQUEST_RECORDS(1, false, env, body)));
  }
  Listener listener_;
  Worker worker_;
};

// The records that end a request served to its end.
std::string ENDED_SHAPE(bool error_stream) {
  return std::string("STDOUT 1 0\n") + (error_stream ? "STDERR 1 0\n" : "") +
         "END 1 0\n";
}

std::string LAST_RECORDS(const std::vector<Record> &records, size_t n) {
  const size_t from = records.size() > n ? records.size() - n : 0;
  return SHAPE(std::vector<Record>(records.begin() + static_cast<long>(from),
                                   records.end()));
}

// Every request gets from the worker what a CGI process of its own gives
// for it: the output and the error stream, byte for byte.
TEST_F(FastcgiWorker, ServesEachRequestAsACgiProcessDoes) {
  WRITE_FILE("reply.htm", "<p>%%name%%/%%item%%/%%item%%</p>\n");
  WRITE_FILE("big.txt", std::string(150000, 'b'));
  const std::vector<std::string> steps = {"table:name=12,item=8*2",
                                          "accept",
                                          "dump",
                                          "display:" + PATH("reply"),
                                          "write:1:end  ",
                                          "writefile:0:" + PATH("big.txt"),
                                          "ext"};
  std::vector<std::string> serve = {"serve"};
  serve.insert(serve.end(), steps.begin(), steps.end());
  START(serve);
  const std::string big = "item=" + std::string(300000, 'x') + "&name=Big";
  const struct {
    std::vector<std::string> env;
    std::string body;
  } requests[] = {
      {{"REQUEST_METHOD=GET", "QUERY_STRING=name=Ann&item=tea"}, ""},
      {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=22", "HTTP_COOKIE=name=Cookie"},
       "name=Bob&item=a&item=b"},
      {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(big.size())},
       big},
      {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=40"}, "name=Short"},
      {{}, ""},
  };
  for (const auto &r : requests) {
    SCOPED_TRACE(r.env.empty() ? "no parameters"
                               : r.env[0] + " " + r.env.back());
    const Outcome cgi = RUN(DRIVER_RUN(steps, r.env, r.body));
    const std::vector<Record> records = ASK(r.env, r.body);
    EXPECT_TRUE(STREAM(records, FCGI_STDOUT) == cgi.out)
        << DIFFERENCE("output", STREAM(records, FCGI_STDOUT), cgi.out);
    EXPECT_TRUE(STREAM(records, FCGI_STDERR) == cgi.err)
        << DIFFERENCE("error stream", STREAM(records, FCGI_STDERR), cgi.err);
    EXPECT_EQ(LAST_RECORDS(records, 3), ENDED_SHAPE(true));
    for (const Record &rec : records) EXPECT_LE(rec.content.size(), 65535u);
  }
  STOP("served 5\n");
}

// During a request the environment is the request's parameters and
// nothing else; the program may set, replace and remove variables, and
// the next request and the process's own environment see nothing of it.
TEST_F(FastcgiWorker, EachRequestHasItsOwnEnvironment) {
  const std::vector<std::string> per_request = {"getenv:PROCESS_ONLY",
                                                "getenv:SHARED",
                                                "getenv:QUERY_STRING",
                                                "getenv:ADDED",
                                                "setenv:QUERY_STRING=page=1",
                                                "setenv:SHARED=program",
                                                "setenv:ADDED=x",
                                                "putenv:PUT=y",
                                                "unsetenv:HTTP_COOKIE",
                                                "getenv:QUERY_STRING",
                                                "getenv:SHARED",
                                                "getenv:ADDED",
                                                "getenv:PUT",
                                                "getenv:HTTP_COOKIE",
                                                "table:q=10",
                                                "accept",
                                                "dump"};
  std::vector<std::string> steps = {"setenv:BEFORE=1", "serve"};
  steps.insert(steps.end(), per_request.begin(), per_request.end());
  for (const char *after :
       {"end", "getenv:PROCESS_ONLY", "getenv:SHARED", "getenv:BEFORE",
        "getenv:ADDED", "getenv:QUERY_STRING", "getenv:PUT"})
    steps.push_back(after);
  START(steps, {"PROCESS_ONLY=yes", "SHARED=process"});
  const int REQUESTS = 20;
  for (int k = 1; k <= REQUESTS; ++k) {
    SCOPED_TRACE("request " + std::to_string(k));
    std::vector<std::string> env = {"REQUEST_METHOD=GET",
                                    "QUERY_STRING=q=" + std::to_string(k)};
    if (k % 2 == 1) env.push_back("SHARED=request");
    if (k % 2 == 0) env.push_back("HTTP_COOKIE=q=cookie");
    const std::vector<Record> records = ASK(env);
    const std::string want =
        std::string("env PROCESS_ONLY unset\n") +
        (k % 2 == 1 ? "env SHARED=\"request\"\n" : "env SHARED unset\n") +
        "env QUERY_STRING=\"q=" + std::to_string(k) + "\"\n" +
        "env ADDED unset\n"
        "rc setenv 0\nrc setenv 0\nrc setenv 0\nrc putenv 0\nrc unsetenv 0\n"
        "env QUERY_STRING=\"page=1\"\nenv SHARED=\"program\"\n"
        "env ADDED=\"x\"\nenv PUT=\"y\"\nenv HTTP_COOKIE unset\n" +
        RC_ACCEPT + DUMP("q", 10, 0, {"          "});
    EXPECT_TRUE(STREAM(records, FCGI_STDERR) == want)
        << DIFFERENCE("error stream", STREAM(records, FCGI_STDERR), want);
  }
  STOP("rc setenv 0\nserved " + std::to_string(REQUESTS) +
       "\nenv PROCESS_ONLY=\"yes\"\nenv SHARED=\"process\"\n"
       "env BEFORE=\"1\"\nenv ADDED unset\nenv QUERY_STRING unset\n"
       "env PUT unset\n");
}

// What a program does with the library before its loop (a header line, an
// accept, a write) belongs to a CGI process's own request, and to no
// request of a worker: its first request starts as afresh as the others.
TEST_F(FastcgiWorker, CallsBeforeTheLoopInBothModes) {
  const std::vector<std::string> steps = {"table:a=6",  "header:X-Before: 1",
                                          "accept",     "write:1:before;",
                                          "serve",      "reset",
                                          "accept",     "dump",
                                          "write:1:in", "end"};
  const Outcome cgi =
      RUN(DRIVER_RUN(steps, {"REQUEST_METHOD=GET", "QUERY_STRING=a=own"}));
  EXPECT_EQ(ESC(cgi.out),
            ESC("X-Before: 1\nContent-type: text/html\n\nbefore;in"));
  EXPECT_EQ(cgi.err, RC("cgibind_header", 0) + RC_ACCEPT + RC_WRITE +
                         RC_ACCEPT + DUMP("a", 6, 1, {"own   "}) + RC_WRITE +
                         "served 1\n");

  START(steps, {"REQUEST_METHOD=GET", "QUERY_STRING=a=proc"});
  for (const char *value : {"req1", "req2"}) {
    const std::vector<Record> records =
        ASK({"REQUEST_METHOD=GET", std::string("QUERY_STRING=a=") + value});
    EXPECT_EQ(ESC(STREAM(records, FCGI_STDOUT)),
              ESC("Content-type: text/html\n\nin"));
    EXPECT_EQ(
        STREAM(records, FCGI_STDERR),
        RC_ACCEPT + DUMP("a", 6, 1, {std::string(value) + "  "}) + RC_WRITE);
  }
  const WorkerEnd end =
      STOP(RC("cgibind_header", 0) + RC_ACCEPT + RC_WRITE + "served 2\n");
  EXPECT_EQ(ESC(end.out),
            ESC("X-Before: 1\nContent-type: text/html\n\nbefore;"));
}

// FCGI_GET_VALUES is answered, an unknown management record gets
// FCGI_UNKNOWN_TYPE, another role FCGI_UNKNOWN_ROLE, a second request on a
// busy connection FCGI_CANT_MPX_CONN; and the request is served.
TEST_F(FastcgiWorker, ManagementRecordsAndRefusedRequests) {
  START({"serve", "getenv:QUERY_STRING", "end"});
  Peer p(listener_);
  ASSERT_TRUE(p.SEND(RECORD(FCGI_GET_VALUES, 0,
                            NAME_VALUE("FCGI_MAX_CONNS", "") +
                                NAME_VALUE("FCGI_MAX_REQS", "") +
                                NAME_VALUE("FCGI_MPXS_CONNS", "")) +
                     RECORD(99, 0, "") + BEGIN_RECORD(1, true, 2) +
                     BEGIN_RECORD(2, true) +
                     RECORD(FCGI_PARAMS, 2, NAME_VALUE("QUERY_STRING", "x")) +
                     BEGIN_RECORD(3, false) + RECORD(FCGI_PARAMS, 2, "") +
                     RECORD(FCGI_STDIN, 2, "")));
  const std::vector<Record> records = RECORDS(p.RECEIVE_UNTIL_END(2, 60000));
  const std::string values = NAME_VALUE("FCGI_MAX_CONNS", "1") +
                             NAME_VALUE("FCGI_MAX_REQS", "1") +
                             NAME_VALUE("FCGI_MPXS_CONNS", "0");
  EXPECT_EQ(SHAPE(records),
            "VALUES_RESULT 0 " + std::to_string(values.size()) +
                "\nUNKNOWN 0 8\nEND 1 3\nEND 3 1\n"
                "STDERR 2 21\nSTDOUT 2 0\nSTDERR 2 0\nEND 2 0\n");
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(ESC(records[0].content), ESC(values));
  EXPECT_EQ(ESC(records[1].content), ESC(std::string("c\0\0\0\0\0\0\0", 8)));
  EXPECT_EQ(STREAM(records, FCGI_STDERR), "env QUERY_STRING=\"x\"\n");
  // Request 2 kept the connection: it stays open for the next request.
  EXPECT_EQ(p.RECEIVE(300), "");
  EXPECT_FALSE(p.CLOSED());
  STOP("served 1\n");
}

// FCGI_KEEP_CONN: requests one after another on one connection; the one
// without it is the last, and the worker closes the connection after it.
TEST_F(FastcgiWorker, KeptConnections) {
  START({"serve", "getenv:QUERY_STRING", "end"});
  Peer p(listener_);
  for (int k = 1; k <= 3; ++k) {
    const bool keep = k < 3;
    ASSERT_TRUE(p.SEND(
        REQUEST_RECORDS(1, keep, {"QUERY_STRING=k" + std::to_string(k)})));
    const std::vector<Record> records = RECORDS(p.RECEIVE_UNTIL_END(1, 60000));
    EXPECT_EQ(STREAM(records, FCGI_STDERR),
              "env QUERY_STRING=\"k" + std::to_string(k) + "\"\n");
    EXPECT_EQ(LAST_RECORDS(records, 3), ENDED_SHAPE(true));
    EXPECT_EQ(p.RECEIVE(keep ? 300 : 60000), "");
    EXPECT_EQ(p.CLOSED(), !keep) << "request " << k;
  }
  STOP("served 3\n");
}

// FCGI_ABORT_REQUEST while the program reads the body: the end record at
// once, the body ends there, nothing more of the request's output goes
// out; the worker serves the next connection.
TEST_F(FastcgiWorker, AbortedRequest) {
  START({"serve", "table:q=10", "accept", "dump", "write:1:out", "end"});
  {
    Peer p(listener_);
    ASSERT_TRUE(p.SEND(BEGIN_RECORD(1, false) +
                       RECORD(FCGI_PARAMS, 1,
                              NAME_VALUE("REQUEST_METHOD", "POST") +
                                  NAME_VALUE("CONTENT_LENGTH", "10")) +
                       RECORD(FCGI_PARAMS, 1, "") +
                       RECORD(FCGI_STDIN, 1, "q=abc")));
    EXPECT_EQ(p.RECEIVE(300), "");  // the program waits for the rest
    ASSERT_TRUE(p.SEND(RECORD(FCGI_ABORT_REQUEST, 1, "")));
    EXPECT_EQ(SHAPE(RECORDS(p.RECEIVE(60000))), "END 1 0\n");
    EXPECT_TRUE(p.CLOSED());
  }
  const std::vector<Record> next =
      ASK({"REQUEST_METHOD=GET", "QUERY_STRING=q=1"});
  EXPECT_EQ(ESC(STREAM(next, FCGI_STDOUT)),
            ESC("Content-type: text/html\n\nout"));
  STOP("served 2\n");
}

// A peer that stops mid-record, in a request's body, or stops reading the
// output is dropped after CGIBIND_FASTCGI_TIMEOUT seconds, and the worker
// serves the next.
TEST_F(FastcgiWorker, StalledPeersAreDropped) {
  WRITE_FILE("big.txt", std::string(16 << 20, 'b'));
  START({"serve", "table:q=10", "accept", "write:1:ok", "getenv:BIG", "end"},
        {"CGIBIND_FASTCGI_TIMEOUT=1"});
  const std::vector<std::string> ok = {"REQUEST_METHOD=GET",
                                       "QUERY_STRING=q=1"};
  const std::string want = "Content-type: text/html\n\nok";
  {
    SCOPED_TRACE("one byte, then nothing");
    Peer stalled(listener_);
    ASSERT_TRUE(stalled.SEND(std::string(1, '\1')));
    const auto from = Clock::now();
    EXPECT_EQ(ESC(STREAM(ASK(ok), FCGI_STDOUT)), ESC(want));
    EXPECT_EQ(stalled.RECEIVE(60000), "");
    EXPECT_TRUE(stalled.CLOSED());
    EXPECT_GE(Clock::now() - from, std::chrono::milliseconds(900));
  }
  {
    SCOPED_TRACE("half a body, then nothing");
    Peer stalled(listener_);
    ASSERT_TRUE(stalled.SEND(BEGIN_RECORD(1, false) +
                             RECORD(FCGI_PARAMS, 1,
                                    NAME_VALUE("REQUEST_METHOD", "POST") +
                                        NAME_VALUE("CONTENT_LENGTH", "10")) +
                             RECORD(FCGI_PARAMS, 1, "") +
                             RECORD(FCGI_STDIN, 1, "q=ab")));
    EXPECT_EQ(ESC(STREAM(ASK(ok), FCGI_STDOUT)), ESC(want));
    EXPECT_EQ(stalled.RECEIVE(60000), "");
    EXPECT_TRUE(stalled.CLOSED());
  }
  STOP("served 3\n");

  START({"serve", "writefile:0:" + PATH("big.txt"), "end"},
        {"CGIBIND_FASTCGI_TIMEOUT=1"});
  {
    SCOPED_TRACE("a peer that does not read 16 MiB of output");
    Peer stalled(listener_);
    ASSERT_TRUE(
        stalled.SEND(REQUEST_RECORDS(1, false, {"REQUEST_METHOD=GET"})));
    const std::vector<Record> next = ASK({"REQUEST_METHOD=GET"});
    EXPECT_EQ(STREAM(next, FCGI_STDOUT).size(), (16u << 20) + 25);
    EXPECT_EQ(LAST_RECORDS(next, 3), ENDED_SHAPE(true));
    // The stalled peer's connection was closed: what it did not read ends.
    stalled.RECEIVE(60000);
    EXPECT_TRUE(stalled.CLOSED());
  }
  STOP("served 2\n");
}

// A connection served to its end is half-closed: the peer reads the whole
// response and then its end. The worker closes it once the peer has closed
// its side, waiting for that, 2 seconds at most, when the next connection
// ends: a peer that never closes holds it no longer.
TEST_F(FastcgiWorker, ServedConnectionsAreHalfClosed) {
  START({"serve", "write:1:ok", "end"});
  const std::string want = "Content-type: text/html\n\nok";
  Peer kept_open(listener_);
  ASSERT_TRUE(
      kept_open.SEND(REQUEST_RECORDS(1, false, {"REQUEST_METHOD=GET"})));
  EXPECT_EQ(ESC(STREAM(RECORDS(kept_open.RECEIVE(60000)), FCGI_STDOUT)),
            ESC(want));
  EXPECT_TRUE(kept_open.CLOSED());
  const auto from = Clock::now();
  EXPECT_EQ(ESC(STREAM(ASK({"REQUEST_METHOD=GET"}), FCGI_STDOUT)), ESC(want));
  EXPECT_EQ(ESC(STREAM(ASK({"REQUEST_METHOD=GET"}), FCGI_STDOUT)), ESC(want));
  const auto took = Clock::now() - from;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(20));
  STOP("served 3\n");
}

TEST_F(FastcgiWorker, ATimeoutThatIsNoNumberIsSaidAndReplaced) {
  START({"serve", "write:1:ok", "end"}, {"CGIBIND_FASTCGI_TIMEOUT=5s"});
  EXPECT_EQ(ESC(STREAM(ASK({"REQUEST_METHOD=GET"}), FCGI_STDOUT)),
            ESC("Content-type: text/html\n\nok"));
  STOP(
      "cgibind: CGIBIND_FASTCGI_TIMEOUT is not a number of seconds from 1 to "
      "86400; 30 is used\nserved 1\n");
}

// FCGI_WEB_SERVER_ADDRS: a TCP peer whose address is not listed is closed
// at once, without a record; a listed one is served. IPv4 peers reach an
// IPv6 socket as ::ffff:a.b.c.d and count as their IPv4 address. Peers on
// a Unix socket are not asked.
TEST_F(FastcgiWorker, WebServerAddresses) {
  const std::vector<std::string> steps = {"serve", "write:1:ok", "end"};
  const std::string want = "Content-type: text/html\n\nok";
  const std::string request = REQUEST_RECORDS(1, false, {"REQUEST_METHOD=GET"});
  const auto ask_from = [&](const Listener &l, const std::string &from) {
    Peer p(l, from);
    p.SEND(request);
    return STREAM(RECORDS(p.RECEIVE(60000)), FCGI_STDOUT);
  };
  bool ok = false;
  const Listener v4 = LISTEN_TCP("127.0.0.1", &ok);
  ASSERT_TRUE(ok);
  START_ON(v4, steps, {"FCGI_WEB_SERVER_ADDRS=127.0.0.2, bogus,10.0.0.1"});
  EXPECT_EQ(CONVERSATION(v4, request), "");
  EXPECT_EQ(ESC(ask_from(v4, "127.0.0.2")), ESC(want));
  STOP(
      "cgibind: FCGI_WEB_SERVER_ADDRS: \"bogus\" is no IPv4 or IPv6 "
      "address; left out\nserved 1\n");
  close(v4.fd);

  const Listener un = LISTEN_UNIX(PATH("unix.socket"));
  START_ON(un, steps, {"FCGI_WEB_SERVER_ADDRS=127.0.0.2"});
  EXPECT_EQ(ESC(STREAM(RECORDS(CONVERSATION(un, request)), FCGI_STDOUT)),
            ESC(want));
  STOP("served 1\n");

  const Listener both = LISTEN_TCP("::", &ok);
  if (!ok) GTEST_SKIP() << "no IPv6 here";
  Listener both_v4 = both;
  both_v4.address = "127.0.0.1";
  Listener both_v6 = both;
  both_v6.address = "::1";
  START_ON(both, steps, {"FCGI_WEB_SERVER_ADDRS=127.0.0.1"});
  EXPECT_EQ(ESC(STREAM(RECORDS(CONVERSATION(both_v4, request)), FCGI_STDOUT)),
            ESC(want));
  EXPECT_EQ(CONVERSATION(both_v6, request), "");
  STOP("served 1\n");
  START_ON(both, steps, {"FCGI_WEB_SERVER_ADDRS=::1"});
  EXPECT_EQ(CONVERSATION(both_v4, request), "");
  EXPECT_EQ(ESC(STREAM(RECORDS(CONVERSATION(both_v6, request)), FCGI_STDOUT)),
            ESC(want));
  STOP("served 1\n");
  close(both.fd);
}

// Records no worker may die of: parameters over the bound (the request
// refused with a line on its error stream and FCGI_OVERLOADED), lengths
// near 2^31, a broken version, a cut begin record. Each closes its
// connection; the worker serves the next.
TEST_F(FastcgiWorker, HostileRecords) {
  START({"serve", "write:1:ok", "end"});
  const std::string text =
      "cgibind: request refused: its parameters pass the bound of 2048 "
      "parameters and 131072 bytes";
  const std::string refusal =
      "STDERR 1 " + std::to_string(text.size()) + "\nSTDERR 1 0\nEND 1 2\n";
  {
    SCOPED_TRACE("a cookie of 200,000 bytes");
    Peer p(listener_);
    p.SEND(REQUEST_RECORDS(
        1, false,
        {"REQUEST_METHOD=GET", "HTTP_COOKIE=" + std::string(200000, 'c')}));
    const std::vector<Record> records = RECORDS(p.RECEIVE(60000));
    EXPECT_EQ(SHAPE(records), refusal);
    EXPECT_EQ(STREAM(records, FCGI_STDERR), text);
    EXPECT_TRUE(p.CLOSED());
  }
  std::string version2 = RECORD(FCGI_GET_VALUES, 0, "");
  version2[0] = 2;
  const struct {
    const char *label;
    std::string bytes;
    std::string shape;
  } cases[] = {
      {"the 32 bytes",
       BEGIN_RECORD(1, false) +
           RECORD(FCGI_PARAMS, 1,
                  std::string("\xbf\xff\xff\xff\xbf\xff\xff\xff", 8)),
       refusal},
      {"lengths of 2^31 - 1",
       BEGIN_RECORD(1, false) +
           RECORD(FCGI_PARAMS, 1,
                  std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8) + "ab"),
       refusal},
      {"a broken version", version2 + REQUEST_RECORDS(1, false, {}), ""},
      {"a begin record of 4 bytes",
       RECORD(FCGI_BEGIN_REQUEST, 1, std::string("\0\1\0\0", 4)), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Peer p(listener_);
    p.SEND(c.bytes);
    EXPECT_EQ(SHAPE(RECORDS(p.RECEIVE(60000))), c.shape);
    EXPECT_TRUE(p.CLOSED());
  }
  EXPECT_EQ(ESC(STREAM(ASK({"REQUEST_METHOD=GET"}), FCGI_STDOUT)),
            ESC("Content-type: text/html\n\nok"));
  STOP("served 1\n");
}

}  // namespace
}  // namespace cgibind::process_testing
