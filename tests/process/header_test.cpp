// Response header lines and percent-encoding through libcgibind.so, each
// request its own process: the exact bytes of the header with and without
// lines taken, what is refused, and cgibind_url_encode's results read back
// by an accept.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process_support.h"

namespace cgibind::process_testing {
namespace {

// The driver reports on standard error only, one line per call, so a case's expected text is these
// strings joined in the order of its steps. The codes are 0 for a line kept, 1 once the header
// went out, 2 for a malformed line and 3 for no space left.
const std::string TAKEN = RC("cgibind_header", 0);
const std::string SENT_ALREADY = RC("cgibind_header", 1);
const std::string REFUSED = RC("cgibind_header", 2);
const std::string NO_ROOM = RC("cgibind_header", 3);
// One space in mode 1: the header and nothing else.
const std::string SEND_HEADER = "write:1: ";

// want_out is compared with standard output and want_err with the driver's reports; a refused line
// shows up only in want_err.
struct HeaderCase {
  const char *name;
  std::vector<std::string> steps;
  std::string want_out;
  std::string want_err;
};

TEST(ResponseHeader, ExactBytes) {
  std::vector<std::string> full_room;
  std::string full_room_out;
  std::string full_room_err;
  // Fills the library's line store to its limit with short lines, X-00 to X-63, so that the number
  // of lines runs out and not the bytes.
  for (int i = 0; i < 64; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "X-%02d: v", i);
    full_room.push_back(std::string("header:") + line);
    full_room_out += std::string(line) + "\n";
    full_room_err += TAKEN;
  }
  // The 65th line must get NO_ROOM, and the write after it must still send the first 64.
  full_room.push_back("header:X-64: v");
  full_room.push_back(SEND_HEADER);

  // Codes depend on order: after the first write even a line holding a CR gets 1 and not 2,
  // because the sent state outranks the check of the bytes. A refused or oversized line leaves the
  // stored ones alone, so a valid line after it is still taken. Trailing spaces are cut, as a
  // COBOL caller passes padded fields.
  const std::vector<HeaderCase> cases = {
      {"no line: the header of today", {SEND_HEADER}, HEADER, RC_WRITE},
      {"one line",
       {"header:Set-Cookie: id=a%20b; Path=/; HttpOnly   ", "write:0:x"},
       "Set-Cookie: id=a%20b; Path=/; HttpOnly\n" + HEADER + "x",
       TAKEN + RC_WRITE},
      {"the content type replaced",
       {"header:Content-Type: text/html; charset=utf-8", "write:0:x"},
       "Content-Type: text/html; charset=utf-8\n\nx",
       TAKEN + RC_WRITE},
      {"a redirect: Status and Location, no body",
       {"header:Status: 303 See Other", "header:Location: /order?done=1",
        SEND_HEADER},
       "Status: 303 See Other\nLocation: /order?done=1\n" + HEADER,
       TAKEN + TAKEN + RC_WRITE},
      {"the program's stdio lines still come first",
       {"printf:X-Early: 1\n", "header:X-Taken: 2", SEND_HEADER},
       "X-Early: 1\nX-Taken: 2\n" + HEADER,
       TAKEN + RC_WRITE},
      {"a template display sends the lines too",
       {"header:X-A: 1", "display:/nonexistent-cgibind-dir/t"},
       "X-A: 1\n" + HEADER +
           OPEN_ERROR_LINE("3     5", "/nonexistent-cgibind-dir/t.htm"),
       TAKEN +
           TEMPLATE_FAILURE(true, "/nonexistent-cgibind-dir/t.htm",
                            "No such file or directory") +
           RC_DISPLAY},
      {"after the header went out nothing is taken",
       {"write:0:a", "header:X-Late: 1", "headerhex:58 3a 0d", "write:0:b"},
       HEADER + "ab",
       RC_WRITE + SENT_ALREADY + SENT_ALREADY + RC_WRITE},
      {"CR, LF, NUL and DEL refused, the lines before them kept",
       {"header:X-A: 1",
        "headerhex:58 3a 20 61 0d 0a 53 74 61 74 75 73 3a 20 33",
        "headerhex:58 3a 20 61 0a", "headerhex:58 3a 20 61 00 62",
        "headerhex:58 3a 20 7f", "header:X-B: 2", SEND_HEADER},
       "X-A: 1\nX-B: 2\n" + HEADER,
       TAKEN + REFUSED + REFUSED + REFUSED + REFUSED + TAKEN + RC_WRITE},
      {"names that are not tokens refused",
       {"header:Bad Name: x", "header:: x", "header:NoColon",
        "header:   ", "header:", "header:X[1]: y", SEND_HEADER},
       HEADER,
       REFUSED + REFUSED + REFUSED + REFUSED + REFUSED + REFUSED + RC_WRITE},
      {"the room exhausted after 64 lines", full_room, full_room_out + HEADER,
       full_room_err + NO_ROOM + RC_WRITE},
      {"a line longer than the room",
       {"header:X: " + std::string(8200, 'v'), "header:X-A: 1", SEND_HEADER},
       "X-A: 1\n" + HEADER,
       NO_ROOM + TAKEN + RC_WRITE},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    VERIFY_OUTCOME(DRIVER_RUN(c.steps), c.want_out, c.want_err);
  }
}

// TAVRIN gives 1 while the header is pending and 0 once the write has sent it. A stored line does
// not count as sent, and the first TAVRIN does not drop it: X-A still comes out.
TEST(ResponseHeader, ReturnCodesOfTheOtherEntriesUnchanged) {
  VERIFY_OUTCOME(DRIVER_RUN({"ext", "header:X-A: 1", "urlencode:4:a", "tavrin",
                             "write:0:x", "header:X-B: 2", "tavrin"}),
                 "X-A: 1\n" + HEADER + "x",
                 RC("PC_ISAPI_GET_EXT_BLOCK", 1) + TAKEN +
                     "urlencode 1 \"a   \"\n" + RC("TAVRIN", 1) + RC_WRITE +
                     SENT_ALREADY + RC("TAVRIN", 0));
}

// ---------------------------------------------------------------------------
// cgibind_url_encode.

std::string HEX(const std::string &bytes) {
  std::string h;
  char two[3];
  for (char c : bytes) {
    // Without the cast a negative char would be widened with its sign, and 0x80 would print as
    // ffffff80, cut to "ff" by the buffer.
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    h += two;
  }
  return h;
}

// Starts with NUL, which no command line argument can carry, so callers pass it as hexadecimal or
// percent-encoded. It ends in 0xFF, so trimming trailing spaces cannot shorten it.
std::string EVERY_BYTE() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// The rule written out: the unreserved characters kept, all else %XY.
std::string WANT_ENCODING(const std::string &bytes) {
  const std::string kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::string out;
  char hex[4];
  for (char c : bytes) {
    // find does not match the string's terminator, so NUL counts as not kept and becomes %00.
    if (kept.find(c) != std::string::npos) {
      out += c;
    } else {
      // Upper-case digits, so '/' becomes %2F; the four bytes hold '%', two digits and the
      // terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// n is the length the encoding needs, which can differ from the size of target, the whole buffer
// after the call.
std::string URLENCODE_REPORT(int n, const std::string &target) {
  return "urlencode " + std::to_string(n) + " \"" + ESC(target) + "\"\n";
}

TEST(UrlEncode, EveryByteValueAndShortTargets) {
  const std::string encoded = WANT_ENCODING(EVERY_BYTE());
  // Checks the expectation itself: 66 bytes kept and 190 tripled make 636.
  ASSERT_EQ(encoded.size(), 66u + 190u * 3u);
  const int n = static_cast<int>(encoded.size());
  struct Case {
    const char *name;
    std::string step;
    std::string want_err;
  };
  // The result is 636 for each of the three sizes. A target of 700 gets 64 spaces of padding, 636
  // fits exactly, and 635 keeps its '#' fill because nothing is written in part. "a b   " needs 5
  // bytes and gets one space in a target of 6.
  const std::vector<Case> cases = {
      {"every byte value, with room to spare",
       "urlencodehex:700:" + HEX(EVERY_BYTE()),
       URLENCODE_REPORT(n, PADDED(encoded, 700))},
      {"exactly the room",
       "urlencodehex:" + std::to_string(n) + ":" + HEX(EVERY_BYTE()),
       URLENCODE_REPORT(n, encoded)},
      {"one byte short: the target untouched",
       "urlencodehex:" + std::to_string(n - 1) + ":" + HEX(EVERY_BYTE()),
       URLENCODE_REPORT(n, std::string(static_cast<size_t>(n - 1), '#'))},
      {"trailing spaces are not encoded", "urlencode:6:a b   ",
       URLENCODE_REPORT(5, "a%20b ")},
      {"no target", "urlencode:0:x", URLENCODE_REPORT(1, "")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VERIFY_OUTCOME(DRIVER_RUN({c.step}), "", c.want_err);
  }
}

// Every byte value but a trailing space, encoded, comes back from the
// query string, from a request body and from a cookie.
TEST(UrlEncode, RoundTripThroughTheAccept) {
  const std::string value = EVERY_BYTE();
  const std::string encoded = WANT_ENCODING(value);
  // Both fields are exactly as long as the value, so neither padding nor cutting can hide a lost
  // byte.
  const std::string table = "table:v=256,c=256";
  const std::string want =
      DUMP("v", 256, 1, {value}) + DUMP("c", 256, 1, {value});
  // Separators inside the value are encoded and cannot end a pair early. The body length adds 6
  // for "a=1&v=", giving 642. The cookie stands last in one case and first in the other.
  const std::vector<AcceptCase> cases = {
      {"query string and cookie",
       {"REQUEST_METHOD=GET", "QUERY_STRING=v=" + encoded,
        "HTTP_COOKIE=x=1; c=" + encoded},
       "",
       {table, "accept", "dump"},
       RC_ACCEPT + want},
      {"request body and cookie",
       {"REQUEST_METHOD=POST",
        "CONTENT_LENGTH=" + std::to_string(encoded.size() + 6),
        "HTTP_COOKIE=c=" + encoded + "; x=1"},
       "a=1&v=" + encoded,
       {table, "accept", "dump"},
       RC_ACCEPT + want},
  };
  RUN_ACCEPT_CASES(cases);
}

}  // namespace
}  // namespace cgibind::process_testing
