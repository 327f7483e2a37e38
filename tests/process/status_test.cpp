// The outcome entries, CGIBIND_MAX_BODY and cgibind_random_token through
// libcgibind.so, each request its own process: the body statuses a real
// standard input gives, the limit as the process's environment sets it, a
// display's outcome, and tokens from the kernel's random source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_support.h"

namespace cgibind::process_testing {
namespace {

std::string BODY_STATUS(int value) {
  return RC("cgibind_body_status", value);
}

TEST(BodyStatus, RealStandardInput) {
  const std::string big = "a=" + std::string(70000, 'x');
  const std::vector<AcceptCase> cases = {
      {"before the request is acquired",
       {},
       "",
       {"bodystatus"},
       BODY_STATUS(-1)},
      {"a whole body",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5"},
       "a=abc",
       {"table:a=3", "accept", "bodystatus", "dump"},
       RC_ACCEPT + BODY_STATUS(0) + DUMP("a", 3, 1, {"abc"})},
      {"shorter than CONTENT_LENGTH: spaces after it, no line",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=9"},
       "a=abc",
       {"table:a=5", "accept", "bodystatus", "dump"},
       RC_ACCEPT + BODY_STATUS(3) + DUMP("a", 5, 1, {"abc  "})},
      {"standard input closed",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5"},
       "",
       {"table:a=3", "fdlimit:3", "accept", "fdlimit:64", "bodystatus"},
       RC("CBL_ACCEPT_EXTERNAL", 30) + BODY_STATUS(5)},
      {"over the limit as announced: nothing read, cookies stored",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5", "CGIBIND_MAX_BODY=4",
        "HTTP_COOKIE=c=1"},
       "a=abc",
       {"table:a=3,c=1", "accept", "bodystatus", "readstdin", "dump"},
       "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY "
       "4\n" +
           RC_ACCEPT + BODY_STATUS(1) + "stdin \"a=abc\"\n" +
           DUMP("a", 3, 0, {"   "}) + DUMP("c", 1, 1, {"1"})},
      {"no length and over the limit: the limit and one byte read",
       {"REQUEST_METHOD=POST", "CGIBIND_MAX_BODY=65536"},
       big,
       {"table:a=3", "accept", "bodystatus", "readstdin", "dump"},
       "cgibind: request body refused: more than CGIBIND_MAX_BODY 65536 "
       "bytes\n" +
           RC_ACCEPT + BODY_STATUS(1) + "stdin \"" +
           std::string(big.size() - 65537, 'x') + "\"\n" +
           DUMP("a", 3, 0, {"   "})},
      {"a JSON body over the limit: the limit's line alone",
       {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/json",
        "CONTENT_LENGTH=11", "CGIBIND_MAX_BODY=10"},
       "{\"a\":\"abc\"}",
       {"table:a=3", "accept", "accept", "bodystatus", "dump"},
       "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY "
       "10\n" +
           RC_ACCEPT + RC_ACCEPT + BODY_STATUS(1) + DUMP("a", 3, 0, {"   "})},
      {"a setting that is no number: no limit",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5", "CGIBIND_MAX_BODY=1 MB"},
       "a=abc",
       {"table:a=3", "accept", "bodystatus", "dump"},
       "cgibind: CGIBIND_MAX_BODY \"1 MB\" ignored: not a decimal byte "
       "count\n" +
           RC_ACCEPT + BODY_STATUS(0) + DUMP("a", 3, 1, {"abc"})},
  };
  RUN_ACCEPT_CASES(cases);
}

std::string VALUE_LENGTH(int value) {
  return RC("cgibind_value_length", value);
}

// True lengths beside the fields that cut them: an upload longer than its
// field, a binary value that ends in spaces, a name cut by one byte.
TEST(ValueLength, BesideTheCutFields) {
  const std::string file = std::string(4998, 'x') + "  ";
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"a.bin\"\r\n\r\n" +
      file + "\r\n--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n" +
      std::string(41, 'a') + "\r\n--B--\r\n";
  const std::vector<AcceptCase> cases = {
      {"multipart",
       {"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=B",
        "CONTENT_LENGTH=" + std::to_string(body.size()), "HTTP_COOKIE=c=1"},
       body,
       {"table:f=20,n=40", "accept", "valuelength:1:f", "valuelength:1:n",
        "valuelength:1:f.filename", "valuelength:2:f", "valuelength:1:c"},
       RC_ACCEPT + VALUE_LENGTH(5000) + VALUE_LENGTH(41) + VALUE_LENGTH(5) +
           VALUE_LENGTH(-1) + VALUE_LENGTH(-1)},
      {"before the accept: the request acquired once",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=9"},
       "a=1%202&a",
       {"table:a=5", "valuelength:1:a", "valuelength:2:a", "accept", "dump"},
       VALUE_LENGTH(3) + VALUE_LENGTH(0) + RC_ACCEPT +
           DUMP("a", 5, 1, {"1 2  "})},
  };
  RUN_ACCEPT_CASES(cases);
}

// A missing template: the page's error line as always, and the status that
// lets a program answer with a page of its own.
TEST(DisplayStatus, MissingTemplate) {
  const Invocation r =
      DRIVER_RUN({"displaystatus", "display:/nonexistent/x", "displaystatus"});
  const Outcome o = RUN(r);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.substr(0, HEADER.size() + 17), HEADER + "Error 3     5  - ");
  EXPECT_NE(o.err.find(RC("cgibind_display_status", -1) + "cgibind: cannot "
                                                          "open template"),
            std::string::npos)
      << ESC(o.err);
  EXPECT_NE(o.err.find(RC_DISPLAY + RC("cgibind_display_status", 1)),
            std::string::npos)
      << ESC(o.err);
}

// The check before anything goes out, then a page of the program's own
// with its own status.
TEST(DisplayStatus, CheckThenOwnPage) {
  VERIFY_OUTCOME(
      DRIVER_RUN({"templatecheck:/nonexistent/page",
                  "header:Status: 500 Internal Server Error",
                  "write:1:<p>Not available.</p>   "}),
      "Status: 500 Internal Server Error\n" + HEADER + "<p>Not available.</p>",
      RC("cgibind_template_check", 1) + RC("cgibind_header", 0) + RC_WRITE);
}

TEST(RandomToken, CharactersFromTheKernel) {
  const Outcome o = RUN(DRIVER_RUN({"token:40", "token:0"}));
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(o.err.size(), 51u + 11u) << ESC(o.err);
  EXPECT_EQ(o.err.substr(0, 9), "token 0 \"");
  EXPECT_EQ(o.err.substr(9, 40).find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                "0123456789-_"),
            std::string::npos)
      << ESC(o.err);
  EXPECT_EQ(o.err.substr(49), "\"\ntoken 0 \"\"\n");
}

// 100,000 tokens of 22 characters (132 bits): none alike, every character
// of the alphabet among them.
TEST(RandomToken, NeverTheSameTwice) {
  const Outcome o = RUN(DRIVER_RUN({"tokens:100000:22"}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "tokens 100000 distinct 100000 characters 64 failed 0\n");
}

}  // namespace
}  // namespace cgibind::process_testing
