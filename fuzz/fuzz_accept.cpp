// Fuzz target: a whole CBL_ACCEPT_EXTERNAL with an arbitrary request:
// REQUEST_METHOD, QUERY_STRING, the body on standard input, CONTENT_LENGTH
// text and the cookie header, each set or unset; optionally a second accept
// in the same process.
//
// Input: one byte of flags, then the five texts in this order separated by
// the byte 0x1E: method, query string, body, CONTENT_LENGTH, cookie.
//   flag 0x01  REQUEST_METHOD unset      0x10  double-byte mode
//   flag 0x02  QUERY_STRING unset        0x20  a second accept (counters
//   flag 0x04  CONTENT_LENGTH unset            set back to 0 first)
//   flag 0x08  HTTP_COOKIE unset         0x40  CBL_GET_OS_INFO answers 5
//                                        0x80  counters start at 1
// A CONTENT_LENGTH above 1 MiB is refused by the host's allocator here (the
// run must still end as an allocation failure ends).
//
// Checked: the request text, cookie buffer, fields and table, guard bytes,
// the return code, the messages on standard error, the environment fetched,
// the allocations asked and the reads of standard input, against the
// acquisition and pair rules.
#include <cstdint>
#include <string>
#include <vector>

#include "cgibind.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

constexpr char SEPARATOR = '\x1e';
constexpr uint64_t ALLOCATION_LIMIT = 1 << 20;

Table &FIELDS() {
  static Table table({
      {"a", 8, 1, 8, {}},
      {"r", 6, 3, 9, {}},
      {"  ", 4, 1, 4, {}},
      {"name", 12, 1, 12, {}},
      {"v", 3, 4, 5, {}},
      {"sid", 16, 1, 16, {}},
      {"long", 5000, 1, 5000, {}},
  });
  return table;
}

size_t BEFORE_SPACE(const std::string &text) {
  const size_t space = text.find(' ');
  return space == std::string::npos ? text.size() : space;
}

struct Request {
  bool method_set, query_set, length_set, cookie_set;
  std::string method, query, body, content_length, cookie;
  bool dbcs;
};

// What an acquisition takes, by the acquisition rules.
struct Acquired {
  bool request = false;  // REQUEST_BUFFER exists
  bool value = false;    // VALUE_BUFFER exists
  bool body_path = false;
  std::string form;      // REQUEST_LENGTH bytes of request text
  std::string messages;  // standard error
  int reads = 0;         // reads of standard input
  int allocations = 2;   // asked of the host: request and value buffers
  std::vector<std::string> env;
  bool refuse_allocation = false;  // the harness makes the host refuse
};

Acquired ACQUIRE(const Request &r) {
  Acquired a;
  a.env.push_back("REQUEST_METHOD");
  const std::string method =
      r.method_set ? PADDED(r.method, BUFFER) : std::string(BUFFER, ' ');
  uint64_t length = 0;
  if (method.compare(0, 3, "GET") == 0) {
    a.env.push_back("QUERY_STRING");
    const std::string q =
        r.query_set ? PADDED(r.query, BUFFER) : std::string(BUFFER, ' ');
    a.form = q.substr(0, BEFORE_SPACE(q));
    a.request = true;
    length = a.form.size();
  } else {
    a.body_path = true;
    a.env.push_back("CONTENT_LENGTH");
    const std::string cl = r.length_set ? PADDED(r.content_length, BUFFER)
                                        : std::string(BUFFER, ' ');
    const size_t digits = BEFORE_SPACE(cl);
    length = BUFFER;
    bool fits = true;
    bool numeric = digits > 0;
    for (size_t i = 0; i < digits; ++i)
      if (cl[i] < '0' || cl[i] > '9') numeric = false;
    if (numeric) {
      length = 0;
      for (size_t i = 0; i < digits && fits; ++i) {
        length = length * 10 + static_cast<uint64_t>(cl[i] - '0');
        if (length > UINT32_MAX) fits = false;
      }
    }
    if (!fits) {
      // Refused like a failed allocation: nothing of the body is read.
      a.messages += "alloc mem failed\n";
      a.allocations = 1;
      length = 0;
    } else if (length > ALLOCATION_LIMIT) {
      a.refuse_allocation = true;
      a.messages += "alloc mem failed\n";
    } else {
      a.request = true;
      a.form = PADDED(r.body, static_cast<size_t>(length));
      a.reads = 1;
      // No length: all of standard input, the buffer doubling from 4096
      // while the input fills it.
      const bool to_end = !r.length_set || r.content_length.empty();
      for (size_t held = BUFFER; to_end && r.body.size() >= held; held *= 2) {
        a.form = r.body;
        ++a.reads;
        ++a.allocations;
      }
    }
    a.env.push_back("CONTENT_TYPE");
  }
  if (a.refuse_allocation)
    a.messages += "alloc mem failed for option-value\n";
  else
    a.value = true;
  a.env.push_back("HTTP_COOKIE");
  return a;
}

void SET_REQUEST(const Request &r) {
  if (r.method_set) test_host::SET_ENV("REQUEST_METHOD", r.method);
  if (r.query_set) test_host::SET_ENV("QUERY_STRING", r.query);
  if (r.length_set) test_host::SET_ENV("CONTENT_LENGTH", r.content_length);
  if (r.cookie_set) test_host::SET_ENV("HTTP_COOKIE", r.cookie);
  test_host::SET_STDIN(r.body);
}

void WALK(Table &table, const Acquired &a, const std::string &cookie,
          bool dbcs) {
  if (a.request && a.value) STORE_PAIRS(table, FORM_PAIRS(a.form), dbcs);
  if (a.value) STORE_PAIRS(table, COOKIE_PAIRS(cookie), dbcs);
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size == 0) return 0;
  BEGIN_INPUT("fuzz_accept", data, size);
  const uint8_t flags = data[0];
  std::vector<std::string> parts =
      SPLIT(std::string(reinterpret_cast<const char *>(data) + 1, size - 1),
            SEPARATOR);
  parts.resize(5);
  const Request r{(flags & 0x01) == 0,
                  (flags & 0x02) == 0,
                  (flags & 0x04) == 0,
                  (flags & 0x08) == 0,
                  parts[0],
                  parts[1],
                  parts[2],
                  parts[3],
                  parts[4],
                  (flags & 0x10) != 0};
  const bool second = (flags & 0x20) != 0;
  const int32_t os_status = (flags & 0x40) != 0 ? 5 : 0;

  Table &table = FIELDS();
  table.RESET();
  FRESH_LIBRARY(r.dbcs, os_status);
  SET_REQUEST(r);
  if ((flags & 0x80) != 0)
    for (size_t i = 0; i < table.FIELD_COUNT(); ++i) table.SET_COUNTER(i, 1);

  const Acquired a = ACQUIRE(r);
  if (a.refuse_allocation) test_host::FAIL_CALL(test_host::Op::ALLOC_MEM, 0);
  const std::string cookie =
      r.cookie_set ? PADDED(r.cookie, BUFFER) : std::string(BUFFER, ' ');
  WALK(table, a, cookie, r.dbcs);
  const int32_t want_rc = a.body_path ? 0 : os_status;

  const ModuleState &s = MODULE_STATE;
  CHECK_NUMBER("first accept: return code",
               static_cast<uint32_t>(CBL_ACCEPT_EXTERNAL(table.ENTRIES())),
               static_cast<uint32_t>(want_rc));
  CHECK_TRUE((s.REQUEST_BUFFER != nullptr) == a.request,
             "first accept: REQUEST_BUFFER exists as acquisition says");
  CHECK_TRUE((s.VALUE_BUFFER != nullptr) == a.value,
             "first accept: VALUE_BUFFER exists as acquisition says");
  if (a.request)
    CHECK_BYTES("first accept: request text",
                std::string(s.REQUEST_BUFFER, s.REQUEST_LENGTH), a.form);
  CHECK_BYTES("first accept: COOKIE_BUFFER", COOKIE_TEXT(), cookie);
  table.CHECK_MEMORY("first accept");
  CHECK_BYTES("first accept: standard error", test_host::STDERR(), a.messages);
  CHECK_NUMBER(
      "first accept: reads of standard input",
      static_cast<uint32_t>(test_host::COUNT(test_host::Op::READ_FILE)),
      static_cast<uint32_t>(a.reads));
  CHECK_NUMBER(
      "first accept: allocations asked",
      static_cast<uint32_t>(test_host::COUNT(test_host::Op::ALLOC_MEM)),
      static_cast<uint32_t>(a.allocations));
  // The first call of a process reads the diagnostic switch.
  std::vector<std::string> env = {"CGIBIND_DEBUG"};
  env.insert(env.end(), a.env.begin(), a.env.end());
  std::string messages = a.messages;
  int reads = a.reads;
  int allocations = a.allocations;

  if (second) {
    // As a program does before it accepts again: fields and counters back
    // to their first state.
    table.RESET();
    int32_t rc = want_rc;
    Acquired again = a;
    if (!a.request) {
      // Without a request buffer the next accept acquires again.
      again = ACQUIRE(r);
      // The value buffer of the first acquisition is large enough for the
      // same request again: it is kept, not allocated anew.
      if (a.value) again.allocations -= 1;
      env.insert(env.end(), again.env.begin(), again.env.end());
      messages += again.messages;
      reads += again.reads;
      allocations += again.allocations;
      if (again.body_path) rc = 0;
    }
    WALK(table, again, cookie, r.dbcs);
    CHECK_NUMBER("second accept: return code",
                 static_cast<uint32_t>(CBL_ACCEPT_EXTERNAL(table.ENTRIES())),
                 static_cast<uint32_t>(rc));
    table.CHECK_MEMORY("second accept");
    CHECK_BYTES("second accept: standard error", test_host::STDERR(), messages);
    CHECK_NUMBER(
        "second accept: allocations asked",
        static_cast<uint32_t>(test_host::COUNT(test_host::Op::ALLOC_MEM)),
        static_cast<uint32_t>(allocations));
    CHECK_NUMBER(
        "second accept: reads of standard input",
        static_cast<uint32_t>(test_host::COUNT(test_host::Op::READ_FILE)),
        static_cast<uint32_t>(reads));
  }
  std::string env_got;
  for (const std::string &e : test_host::ENV_ASKED()) env_got += e + " ";
  std::string env_want;
  for (const std::string &e : env) env_want += e + " ";
  CHECK_BYTES("environment variables fetched", env_got, env_want);
  CHECK_BYTES("standard output", test_host::STDOUT(), "");
  test_host::RESET();
  return 0;
}
