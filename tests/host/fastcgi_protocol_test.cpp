// The FastCGI protocol routines (host/fastcgi_protocol.h), a connection at
// a time through the responder's steps (tests/fastcgi_session.h): each case
// is run with its input whole, a byte at a time and in uneven pieces, and
// with the body read whole and a byte at a time, and must give the same
// events and the same bytes written every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../escaped.h"
#include "../fastcgi_session.h"

namespace cgibind::fastcgi_session {
namespace {

// Feeds hand-built FastCGI byte streams to the responder and compares its events and written bytes
// with expected ones. Most tests build a table of cases from the session helpers' record builders
// and pass it to RUN_CASES, which plays each case through RUN_SESSION under several ways of
// cutting the input and reading the body. Expected events are text, one line each, while expected
// output is built with the same record builders as the input. The parameter bound test also calls
// RUN_SESSION directly, and the last test calls FRAME_STREAM without a session.
struct Case {
  const char *label;
  std::string input;
  std::string events;   // one line an event
  std::string written;  // every byte the worker writes
  // What a case sets here for the piece sizes and the body read size is replaced by RUN_CASES, so
  // in Plan{{0}, 4096, SIZE_MAX, 10} just the last two values, the body limit and the output size,
  // take effect.
  Plan plan = Plan{};
};

// The last line gets its newline too, so an expected text matches only if the transcript also ends
// in one; an empty list gives an empty string.
std::string LINES(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

// The output of a request served to its end: the empty stream record and
// the end record.
std::string SERVED(uint16_t id) {
  // Cases with output put their STDOUT records in front of this. A request with no output still
  // writes both records, so two requests on a kept connection give SERVED(1) + SERVED(1).
  return RECORD(fcgi::STDOUT, id, "") + END(id, fcgi::REQUEST_COMPLETE);
}

void RUN_CASES(const std::vector<Case> &cases) {
  // A size of 0 stands for the whole input. The uneven sizes do not line up with the 8-byte record
  // headers: the first header arrives as 3 bytes and then 5, and the same second piece already
  // carries 2 bytes of what follows. A parser that expects a whole header in one read fails here.
  const std::vector<std::vector<size_t>> cuts = {{0}, {1}, {3, 7, 1, 64}};
  for (const Case &c : cases) {
    for (const std::vector<size_t> &pieces : cuts) {
      // Three cuts times two body read sizes make six runs of every case, all held to the same
      // expected texts.
      for (size_t read : {size_t{4096}, size_t{1}}) {
        Plan plan = c.plan;
        // The plan is a copy, so these two assignments leave the case's body limit and output size
        // in place and do not carry over to the next run.
        plan.PIECES = pieces;
        plan.BODY_READ = read;
        // The label goes into a std::string, so it must not be null by the time the case runs. The
        // first piece size is enough to tell the three cuts apart: 0, 1 or 3.
        SCOPED_TRACE(std::string(c.label) + ", pieces of " +
                     std::to_string(pieces[0]) + ", body reads of " +
                     std::to_string(read));
        const Transcript t = RUN_SESSION(c.input, plan);
        EXPECT_EQ(t.EVENTS, c.events);
        // Both sides are escaped so that a mismatch prints readable text; record headers hold NULs
        // and other unprintable bytes.
        EXPECT_EQ(ESCAPED_BYTES(t.WRITTEN), ESCAPED_BYTES(c.written));
      }
    }
  }
}

// Lengths and contents are chosen so that a wrong count shows. The pair "\x04\x03NA", "MEv", "al"
// announces a name of 4 and a value of 3 bytes, and gives NAME=val only if parsing carries on over
// three records. "\x05\x05xy" announces ten bytes and has two, so it is left out. The cut STDIN
// record keeps 9 bytes, its header and the "d", and that one byte still reaches the body as
// "abcd". Output of 2 * 65535 + 1 bytes needs a third record for its last byte.
TEST(FastcgiProtocol, RequestsAndTheirBodies) {
  // Lengths above 127 do not fit the one-byte form, so 300 has to be sent in four bytes. The case
  // that uses it also sends the name's length of 1 in four bytes, which is allowed and must read
  // the same.
  const std::string long_value(300, 'v');
  RUN_CASES({
      {"one request",
       REQUEST(1, false, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5"}, "hello"),
       LINES({"request 1: [REQUEST_METHOD=POST] [CONTENT_LENGTH=5]", "body end",
              "body 5: hello", "finish end"}),
       SERVED(1)},
      {"a kept connection serves the next request",
       REQUEST(1, true, {"A=1"}) + REQUEST(1, true, {"B=2"}, "x"),
       LINES({"request 1 keep: [A=1]", "body end",
              "body 0: ", "finish end keep", "request 1 keep: [B=2]",
              "body end", "body 1: x", "finish end keep", "end of input"}),
       SERVED(1) + SERVED(1)},
      {"without keep-conn the connection closes after its request",
       REQUEST(1, false, {"A=1"}) + REQUEST(1, false, {"B=2"}),
       LINES({"request 1: [A=1]", "body end", "body 0: ", "finish end"}),
       SERVED(1)},
      {"4-byte lengths, a value of 300 bytes, padding on every record",
       BEGIN(7, false) +
           RECORD(fcgi::PARAMS, 7,
                  LENGTH(1, true) + LENGTH(300) + "V" + long_value, 5) +
           RECORD(fcgi::PARAMS, 7, "", 3) + RECORD(fcgi::STDIN, 7, "ab", 6) +
           RECORD(fcgi::STDIN, 7, "", 1),
       LINES({"request 7: [V=" + long_value + "]", "body end", "body 2: ab",
              "finish end"}),
       SERVED(7)},
      {"a pair cut across records, and a body in many records",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, "\x04\x03NA") +
           RECORD(fcgi::PARAMS, 1, "MEv") + RECORD(fcgi::PARAMS, 1, "al") +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, "one,") +
           RECORD(fcgi::STDIN, 1, "two") + RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1: [NAME=val]", "body end", "body 7: one,two",
              "finish end"}),
       SERVED(1)},
      {"names that can be no environment variable are left out; a NUL in a "
       "value ends it",
       BEGIN(1, false) +
           RECORD(fcgi::PARAMS, 1,
                  PAIR("", "empty") + PAIR("A=B", "1") +
                      PAIR(std::string("N\0M", 3), "2") +
                      PAIR("V", std::string("x\0y", 3)) + PAIR("OK", "")) +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1: [V=x] [OK=]", "body end", "body 0: ", "finish end"}),
       SERVED(1)},
      {"a pair the parameters' end cuts off is left out",
       BEGIN(1, false) +
           RECORD(fcgi::PARAMS, 1, PAIR("A", "1") + "\x05\x05xy") +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1: [A=1]", "body end", "body 0: ", "finish end"}),
       SERVED(1)},
      {"records of other requests and of other types are read past",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 2, PAIR("X", "2")) +
           RECORD(fcgi::PARAMS, 1, PAIR("A", "1")) +
           RECORD(fcgi::DATA, 1, "data") + RECORD(fcgi::STDOUT, 1, "out") +
           RECORD(77, 1, "?") + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 3, "not ours") + RECORD(fcgi::STDIN, 1, "b") +
           RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1: [A=1]", "body end", "body 1: b", "finish end"}),
       SERVED(1)},
      {"output in records of at most 65,535 bytes", REQUEST(1, false, {"A=1"}),
       LINES({"request 1: [A=1]", "body end", "body 0: ", "finish end"}),
       RECORD(fcgi::STDOUT, 1, std::string(65535, 'o')) +
           RECORD(fcgi::STDOUT, 1, std::string(65535, 'o')) +
           RECORD(fcgi::STDOUT, 1, "o") + SERVED(1),
       Plan{{0}, 4096, SIZE_MAX, 2 * 65535 + 1}},
      {"the end of input before the parameters' end",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, PAIR("A", "1")) + "\x01\x04",
       LINES({"end of input"}), ""},
      {"the end of input in the body",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 1, "abc") +
           RECORD(fcgi::STDIN, 1, "de").substr(0, 9),
       LINES({"request 1:", "end of input in the body", "body 4: abcd",
              "finish end drain"}),
       ""},
  });
}

// A program that reads less than the body: without keep-conn the rest is
// read and dropped after the end record; with it, the rest is read past
// on the way to the next request.
TEST(FastcgiProtocol, BodiesNotReadToTheirEnd) {
  Plan stops_early;
  // The program takes 3 bytes of "abcdef" and leaves "def" unread. In the first case the
  // management record after the body gets no reply in the expected output, since the connection is
  // closing. In the second the leftover must not leak into the next request, whose body starts at
  // "xyz" and is cut by the same limit.
  stops_early.BODY_LIMIT = 3;
  RUN_CASES({
      {"drained before the connection closes",
       REQUEST(1, false, {"A=1"}, "abcdef") + RECORD(fcgi::GET_VALUES, 0, ""),
       LINES(
           {"request 1: [A=1]", "body 3: abc", "finish end drain", "drained"}),
       SERVED(1), stops_early},
      {"a kept connection reads past it",
       REQUEST(1, true, {"A=1"}, "abcdef") + REQUEST(1, true, {"B=2"}, "xyz1"),
       LINES({"request 1 keep: [A=1]", "body 3: abc", "finish end keep",
              "request 1 keep: [B=2]", "body 3: xyz", "finish end keep",
              "end of input"}),
       SERVED(1) + SERVED(1), stops_early},
  });
}

// FCGI_GET_VALUES is answered for what it asks of FCGI_MAX_CONNS,
// FCGI_MAX_REQS and FCGI_MPXS_CONNS; every other management record gets
// FCGI_UNKNOWN_TYPE.
TEST(FastcgiProtocol, ManagementRecords) {
  // The reply lists the names in this order whatever order they were asked in, and ignores values
  // sent along with the question. Management records, requests and replies alike, carry request id
  // 0.
  const std::string all =
      RECORD(fcgi::GET_VALUES_RESULT, 0,
             PAIR("FCGI_MAX_CONNS", "1") + PAIR("FCGI_MAX_REQS", "1") +
                 PAIR("FCGI_MPXS_CONNS", "0"));
  // The reply's content is 8 bytes: the type that was not understood, then seven zero bytes.
  const auto unknown = [](uint8_t type) {
    return RECORD(
        fcgi::UNKNOWN_TYPE, 0,
        std::string(1, static_cast<char>(type)) + std::string(7, '\0'));
  };
  // Names must match exactly: FCGI_MAX is a prefix of a known name and FCGI_MAX_CONNS_AND_MORE
  // extends one, and neither is answered. A name asked twice is answered once. A question that
  // arrives between "\x01\x03N" and "val" must not disturb the half-read pair, nor may its own
  // stray "\x05" be taken for part of the parameters; the two need separate parsing state. With id
  // 0, even BEGIN_REQUEST and STDIN count as unknown management records and start or feed no
  // request.
  RUN_CASES({
      {"all three, asked in another order, with values and padding",
       RECORD(fcgi::GET_VALUES, 0,
              PAIR("FCGI_MPXS_CONNS", "") + PAIR("FCGI_MAX_REQS", "x") +
                  PAIR("FCGI_MAX_CONNS", ""),
              4),
       LINES({"end of input"}), all},
      {"unknown names, a name longer than any, one asked twice",
       RECORD(fcgi::GET_VALUES, 0,
              PAIR("FCGI_OTHER", "") + PAIR("FCGI_MAX_CONNS_AND_MORE", "") +
                  PAIR("FCGI_MAX_REQS", "") + PAIR("FCGI_MAX_REQS", "") +
                  PAIR("FCGI_MAX", "")),
       LINES({"end of input"}),
       RECORD(fcgi::GET_VALUES_RESULT, 0, PAIR("FCGI_MAX_REQS", "1"))},
      {"nothing asked", RECORD(fcgi::GET_VALUES, 0, ""),
       LINES({"end of input"}), RECORD(fcgi::GET_VALUES_RESULT, 0, "")},
      {"a pair cut by the record's end is not asked",
       RECORD(fcgi::GET_VALUES, 0,
              "\x0e\x00"
              "FCGI_MAX_CO"),
       LINES({"end of input"}), RECORD(fcgi::GET_VALUES_RESULT, 0, "")},
      {"other management records, application types among them",
       RECORD(fcgi::BEGIN_REQUEST, 0, std::string(8, '\0')) +
           RECORD(fcgi::STDIN, 0, "x") + RECORD(200, 0, "") +
           RECORD(fcgi::GET_VALUES_RESULT, 0, ""),
       LINES({"end of input"}),
       unknown(fcgi::BEGIN_REQUEST) + unknown(fcgi::STDIN) + unknown(200) +
           unknown(fcgi::GET_VALUES_RESULT)},
      {"inside a pair that two parameter records share",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, "\x01\x03N") +
           RECORD(fcgi::GET_VALUES, 0, PAIR("FCGI_MAX_REQS", "") + "\x05") +
           RECORD(fcgi::PARAMS, 1, "val" + PAIR("B", "2")) +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, ""),
       LINES(
           {"request 1: [N=val] [B=2]", "body end", "body 0: ", "finish end"}),
       RECORD(fcgi::GET_VALUES_RESULT, 0, PAIR("FCGI_MAX_REQS", "1")) +
           SERVED(1)},
      {"between a request's records",
       BEGIN(1, false) +
           RECORD(fcgi::GET_VALUES, 0, PAIR("FCGI_MAX_CONNS", "")) +
           RECORD(fcgi::PARAMS, 1, "") +
           RECORD(9, 0, PAIR("FCGI_MPXS_CONNS", "")) +
           RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1:", "body end", "body 0: ", "finish end"}),
       RECORD(fcgi::GET_VALUES_RESULT, 0, PAIR("FCGI_MAX_CONNS", "1")) +
           RECORD(fcgi::GET_VALUES_RESULT, 0, PAIR("FCGI_MPXS_CONNS", "0")) +
           SERVED(1)},
  });
}

// Many management records at once: the replies are written as they fill
// their room, none lost.
TEST(FastcgiProtocol, RepliesNeverOverflowTheirRoom) {
  // Input and expected output grow in step, so the comparison also catches replies that come out
  // in the wrong order.
  std::string input, want;
  for (int i = 0; i < 200; ++i) {
    input += RECORD(fcgi::GET_VALUES, 0, PAIR("FCGI_MAX_CONNS", ""));
    want += RECORD(fcgi::GET_VALUES_RESULT, 0, PAIR("FCGI_MAX_CONNS", "1"));
    // Alternating the two kinds mixes replies with contents of 17 and 8 bytes, so the room does
    // not fill up in equal steps.
    input += RECORD(42, 0, "");
    // The leading '*' is the byte 42, the type just sent. The explicit length 8 keeps the zero
    // bytes, which a plain C string would lose.
    want += RECORD(fcgi::UNKNOWN_TYPE, 0, std::string("*\0\0\0\0\0\0\0", 8));
  }
  RUN_CASES({{"400 records", input, LINES({"end of input"}), want}});
}

// One request at a time: a second request id on a busy connection gets
// FCGI_CANT_MPX_CONN, a role other than the responder FCGI_UNKNOWN_ROLE.
TEST(FastcgiProtocol, RefusedRequests) {
  // The refusal of a second request is written at once, ahead of the first one's output, and the
  // refused id's later records are skipped. Its flags count for nothing: request 9 asks to keep
  // the connection, yet request 1 still finishes without "keep". For a refused role the flag does
  // decide. With it the next request is served, without it the connection closes and request 2
  // behind it is never read.
  RUN_CASES({
      {"a second request while the first's parameters are read",
       BEGIN(1, false) + BEGIN(2, false) +
           RECORD(fcgi::PARAMS, 2, PAIR("X", "")) +
           RECORD(fcgi::PARAMS, 1, PAIR("A", "1")) +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1: [A=1]", "body end", "body 0: ", "finish end"}),
       END(2, fcgi::CANT_MPX_CONN) + SERVED(1)},
      {"a second request while the first's body is read",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 1, "ab") + BEGIN(9, true) +
           RECORD(fcgi::STDIN, 9, "zz") + RECORD(fcgi::STDIN, 1, "c") +
           RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1:", "body end", "body 3: abc", "finish end"}),
       END(9, fcgi::CANT_MPX_CONN) + SERVED(1)},
      {"the same id begun again is read past",
       BEGIN(1, false) + BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1:", "body end", "body 0: ", "finish end"}), SERVED(1)},
      {"an authorizer, the connection kept: the next request is served",
       BEGIN(1, true, 2) + RECORD(fcgi::PARAMS, 1, PAIR("X", "1")) +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, "") +
           REQUEST(2, false, {"A=1"}),
       LINES({"request 2: [A=1]", "body end", "body 0: ", "finish end"}),
       END(1, fcgi::UNKNOWN_ROLE) + SERVED(2)},
      {"a filter, the connection not kept: it closes",
       BEGIN(1, false, 3) + REQUEST(2, false, {"A=1"}), LINES({"close"}),
       END(1, fcgi::UNKNOWN_ROLE)},
      {"role 0", BEGIN(5, false, 0), LINES({"close"}),
       END(5, fcgi::UNKNOWN_ROLE)},
  });
}

// FCGI_ABORT_REQUEST ends the request: before it is served, at once; while
// it is served, with its end record at once, its body ended, its output
// dropped.
TEST(FastcgiProtocol, AbortedRequests) {
  // In the case aborted during its body, the plan produces 10 bytes of output, but the end record
  // alone is expected, and the "cd" sent after the abort never reaches the body. An abort that
  // arrives once the end record is out, whether on a kept connection or during the drain, gets no
  // second end record.
  RUN_CASES({
      {"aborted before its parameters end, kept",
       BEGIN(1, true) + RECORD(fcgi::PARAMS, 1, PAIR("A", "1")) +
           RECORD(fcgi::ABORT_REQUEST, 1, "") + REQUEST(1, false, {"B=2"}),
       LINES({"request 1: [B=2]", "body end", "body 0: ", "finish end"}),
       END(1, fcgi::REQUEST_COMPLETE) + SERVED(1)},
      {"aborted before its parameters end, not kept",
       BEGIN(1, false) + RECORD(fcgi::ABORT_REQUEST, 1, "") +
           REQUEST(1, false, {"B=2"}),
       LINES({"close"}), END(1, fcgi::REQUEST_COMPLETE)},
      {"aborted while its body is read",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 1, "ab") + RECORD(fcgi::ABORT_REQUEST, 1, "") +
           RECORD(fcgi::STDIN, 1, "cd"),
       LINES({"request 1:", "aborted", "body 2: ab", "finish"}),
       END(1, fcgi::REQUEST_COMPLETE), Plan{{0}, 4096, SIZE_MAX, 10}},
      {"aborted after its body, kept: the next request follows",
       REQUEST(1, true, {"A=1"}) + RECORD(fcgi::ABORT_REQUEST, 1, "") +
           REQUEST(1, true, {"B=2"}),
       LINES({"request 1 keep: [A=1]", "body end",
              "body 0: ", "finish end keep", "request 1 keep: [B=2]",
              "body end", "body 0: ", "finish end keep", "end of input"}),
       SERVED(1) + SERVED(1)},
      {"an abort ends the drain",
       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 1, "abcdef") +
           RECORD(fcgi::ABORT_REQUEST, 1, ""),
       LINES({"request 1:", "body 3: abc", "finish end drain", "drained"}),
       SERVED(1), Plan{{0}, 4096, 3, 0}},
      {"another request's abort is read past",
       BEGIN(1, false) + RECORD(fcgi::ABORT_REQUEST, 2, "") +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1:", "body end", "body 0: ", "finish end"}), SERVED(1)},
  });
}

// Records the connection cannot go on after.
TEST(FastcgiProtocol, BrokenFraming) {
  // The version is the first byte of a record header, so setting it to 2 spoils an otherwise valid
  // record. The good GET_VALUES record that follows it in the case gets no reply, which shows that
  // nothing is read after the bad one.
  std::string v2 = RECORD(fcgi::GET_VALUES, 0, "");
  v2[0] = 2;
  // A begin record's content starts with two bytes of role and one of flags: "\0\1\1" is role 1
  // with the connection kept. Seven bytes are one too few, even though role and flags are present,
  // while the twelve extra bytes of the longer record are dropped. When the framing breaks inside
  // a body, the program still gets the bytes read before it, but no output or end record is
  // written.
  RUN_CASES({
      {"a version other than 1", v2 + RECORD(fcgi::GET_VALUES, 0, ""),
       LINES({"close"}), ""},
      {"a begin record of 7 bytes",
       RECORD(fcgi::BEGIN_REQUEST, 1, std::string("\0\1\0\0\0\0\0", 7)),
       LINES({"close"}), ""},
      {"a begin record of 20 bytes: the first 8 count",
       RECORD(fcgi::BEGIN_REQUEST, 1,
              std::string("\0\1\1\0\0\0\0\0", 8) + std::string(12, 'x')) +
           RECORD(fcgi::PARAMS, 1, "") + RECORD(fcgi::STDIN, 1, ""),
       LINES({"request 1 keep:", "body end", "body 0: ", "finish end keep",
              "end of input"}),
       SERVED(1)},
      {"a broken version in the body",
       BEGIN(1, true) + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 1, "a") + std::string("\x09", 1) +
           std::string(7, '\0'),
       LINES(
           {"request 1 keep:", "close in the body", "body 1: a", "finish end"}),
       ""},
  });
}

// The bound on one request's parameters: at it, served; past it, refused
// with a line on its error stream and FCGI_OVERLOADED, and the connection
// closes. No length is used before it is checked: lengths near 2^31 give
// the refusal, not an allocation or an overflow.
TEST(FastcgiProtocol, TheParametersBound) {
  // The error stream is closed by its own empty record before the end record. There is no STDOUT
  // record, and no request event is expected either, because the program is never started.
  const std::string refusal =
      RECORD(fcgi::STDERR, 1,
             "cgibind: request refused: its parameters pass the bound of 2048 "
             "parameters and 131072 bytes") +
      RECORD(fcgi::STDERR, 1, "") + END(1, fcgi::OVERLOADED);
  // Pairs whose texts fill the room exactly: each "Pnnnn=" and a value,
  // and a NUL.
  std::string exact, one_more;
  // Counts room as the parser must use it: name, value, and 2 bytes for the '=' and the NUL. With
  // a room of 131072, a usual pair takes 6 + 1000 + 2 = 1008 bytes.
  uint32_t used = 0;
  int k = 0;
  while (used < fcgi::PARAMETER_ROOM) {
    const std::string name = "P" + std::to_string(10000 + k++);
    uint32_t value = 1000;
    // The last pair is stretched to end exactly at the room. After 129 pairs 130032 bytes are used
    // and 1040 remain, less than 1008 + 200, so the value becomes 1040 - 6 - 2 = 1032 bytes. The
    // margin of 200 ensures that a full pair never leaves a rest too small for a name, where the
    // unsigned subtraction would wrap.
    if (fcgi::PARAMETER_ROOM - used < name.size() + value + 2 + 200)
      value =
          fcgi::PARAMETER_ROOM - used - static_cast<uint32_t>(name.size()) - 2;
    exact += PAIR(name, std::string(value, 'v'));
    used += static_cast<uint32_t>(name.size()) + value + 2;
  }
  // The room is already full, so even a one-letter name with an empty value no longer fits.
  one_more = exact + PAIR("Z", "");
  const auto params = [](const std::string &pairs) {
    std::string records;
    // A record's content length has 16 bits, so longer parameters are split at 65535 bytes,
    // wherever that falls within a pair. The loop adds no empty record, which would end the
    // parameters early; the one after it does that.
    for (size_t at = 0; at < pairs.size(); at += 65535)
      records += RECORD(fcgi::PARAMS, 1, pairs.substr(at, 65535));
    return BEGIN(1, false) + records + RECORD(fcgi::PARAMS, 1, "") +
           RECORD(fcgi::STDIN, 1, "");
  };
  std::string limit;
  // Each pair needs just 3 bytes, "A=" and a NUL, so 2048 of them use 6144 bytes and only the
  // count can cause a refusal. Repeated names count separately.
  for (uint32_t i = 0; i < fcgi::PARAMETER_LIMIT; ++i) limit += PAIR("A", "");
  const std::string many = limit + PAIR("A", "");
  // Run directly rather than through RUN_CASES, since the event text would hold every value;
  // checking the output and the start of the events is enough.
  const Transcript at_the_bound = RUN_SESSION(params(exact), Plan{});
  EXPECT_EQ(at_the_bound.WRITTEN, SERVED(1));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(at_the_bound.EVENTS.rfind("request 1: [P10000=", 0), 0u);
  const Transcript at_the_limit = RUN_SESSION(params(limit), Plan{});
  EXPECT_EQ(at_the_limit.WRITTEN, SERVED(1));

  // The 32 bytes that a worker once died of, and pairs of lengths whose
  // sum passes 2^31 or 2^32 in any width.
  const std::string lethal =
      BEGIN(1, false) +
      RECORD(fcgi::PARAMS, 1,
             std::string("\xbf\xff\xff\xff\xbf\xff\xff\xff", 8));
  // Two records of 8 header and 8 content bytes each. Both lengths are 0x3fffffff once the
  // four-byte mark in the top bit is removed; their sum plus 2 for the '=' and the NUL is exactly
  // 2^31, one more than a signed 32-bit integer holds.
  ASSERT_EQ(lethal.size(), 32u);
  std::vector<Case> cases = {
      {"one byte more than the room", params(one_more), LINES({"close"}),
       refusal},
      {"one parameter more than the limit", params(many), LINES({"close"}),
       refusal},
      {"the 32 bytes", lethal, LINES({"close"}), refusal},
  };
  // Every combination passes the room, if barely: 65536 + 65536 is 131072, and the '=' and NUL
  // push it over. At the other end, 0x7fffffff twice plus 2 is 2^32, which wraps to 0 in 32 bits
  // and would look like a pair that fits.
  const uint32_t lengths[] = {0x7fffffff, 0x7ffffffe, 0x40000000, 0x3fffffff,
                              0x3ffffffe, 0x20000,    65536,      131071};
  std::vector<std::string> labels;
  for (uint32_t name : lengths)
    for (uint32_t value : lengths) {
      labels.push_back("lengths " + std::to_string(name) + " and " +
                       std::to_string(value));
      // Only "ab" follows the lengths and no empty record ends the parameters, so the refusal has
      // to come from the lengths alone. The label stays null until the loop below sets it.
      cases.push_back({nullptr,
                       BEGIN(1, false) + RECORD(fcgi::PARAMS, 1,
                                                LENGTH(name, true) +
                                                    LENGTH(value, true) + "ab"),
                       LINES({"close"}), refusal});
    }
  // The pointers are taken only once the label list is complete, because growing the vector moves
  // its strings and would leave earlier pointers dangling. The first three cases have labels of
  // their own, hence the offset of 3.
  for (size_t i = 3; i < cases.size(); ++i)
    cases[i].label = labels[i - 3].c_str();
  RUN_CASES(cases);
}

TEST(FastcgiProtocol, FramingOfTheStreams) {
  // This length would need four records, the last with 10 bytes, but the arrays below have room
  // for two: each record takes one piece for its header and one for its data.
  const std::string data(3 * 65535 + 10, 'd');
  uint8_t headers[2][8];
  iovec pieces[4];
  size_t used = 0;
  // The pieces run out after two records.
  EXPECT_EQ(fcgi::FRAME_STREAM(fcgi::STDERR, 513, data.data(), data.size(),
                               pieces, 4, headers, &used),
            2u * 65535);
  // The pieces indexed below are filled only if this holds, so the test stops here if it does not.
  ASSERT_EQ(used, 4u);
  const std::string first(static_cast<const char *>(pieces[0].iov_base), 8);
  // Version 1, type 7, the id, the content length 65535, and no padding. The id 513 is 0x0201,
  // whose two bytes differ, so swapped byte order would show.
  EXPECT_EQ(ESCAPED_BYTES(first),
            ESCAPED_BYTES(std::string("\x01\x07\x02\x01\xff\xff\0\0", 8)));
  // The data pieces point into the caller's buffer instead of a copy, so that buffer has to
  // outlive the write. The second record continues at byte 65535, right where the first one ends.
  EXPECT_EQ(pieces[1].iov_base, data.data());
  EXPECT_EQ(pieces[3].iov_base, data.data() + 65535);
  EXPECT_EQ(pieces[3].iov_len, 65535u);
  // Nothing to frame: no record at all (an empty one would end the stream).
  EXPECT_EQ(fcgi::FRAME_STREAM(fcgi::STDOUT, 1, data.data(), 0, pieces, 4,
                               headers, &used),
            0u);
  // The count was 4 after the first call, so this also checks that it is reset when there is
  // nothing to frame.
  EXPECT_EQ(used, 0u);
}

}  // namespace
}  // namespace cgibind::fastcgi_session
