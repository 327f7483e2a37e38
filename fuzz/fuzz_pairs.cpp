// Fuzz target: the form walk and the cookie walk of CBL_ACCEPT_EXTERNAL
// over arbitrary bytes, into a fixed table of single and repeating fields
// (one of them named by spaces only), in single- and double-byte mode.
//
// The input is run three times, each in a fresh process: as QUERY_STRING of
// a GET (the environment fetch keeps its first 4096 bytes, the query path
// the bytes before the first space), as the body of a POST whose
// CONTENT_LENGTH is its size, and as HTTP_COOKIE. Every run must leave the
// table and every field's memory, guard bytes included, exactly as the
// pair rules say, and write nothing to standard output or standard error.
#include <cstdint>
#include <string>

#include "cgibind.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

Table &FIELDS() {
  static Table table({
      {"a", 8, 1, 8, {}},
      {"r", 6, 3, 9, {}},   // repeating, three guard bytes between occurrences
      {"  ", 4, 1, 4, {}},  // spaces only: the field of the empty name
      {"b c", 3, 1, 3, {}},
      {"x+y", 2, 2, 2, {}},
      {"a", 4, 1, 4, {}},    // the first "a" decides: never filled
      {"z", 5, 0, 5, {}},    // no occurrence at all
      {" a", 3, 1, 3, {}},   // a leading space counts
      {"%41", 3, 1, 3, {}},  // as a cookie name arrives, undecoded
      {"q", 1, 2, 1, {}},
      {"e", 0, 2, 0, {}},  // occurrences of no bytes
      {"long", 4100, 1, 4100, {}},
  });
  return table;
}

// Runs one accept and checks it against the pair rules applied to FORM
// (the request text the accept must have taken) and COOKIE (the 4096-byte
// cookie buffer).
template <typename Setup>
void CHECK_ACCEPT(const std::string &label, bool dbcs, Setup setup,
                  const std::string &form, const std::string &cookie) {
  const std::string what = label + (dbcs ? " (double-byte)" : "");
  Table &table = FIELDS();
  table.RESET();
  FRESH_LIBRARY(dbcs);
  setup();

  STORE_PAIRS(table, FORM_PAIRS(form), dbcs);
  STORE_PAIRS(table, COOKIE_PAIRS(cookie), dbcs);

  CHECK_NUMBER(what + ": return code",
               static_cast<uint32_t>(CBL_ACCEPT_EXTERNAL(table.ENTRIES())), 0);
  const ModuleState &s = MODULE_STATE;
  CHECK_TRUE(s.REQUEST_BUFFER != nullptr && s.VALUE_BUFFER != nullptr,
             what + ": both buffers allocated");
  CHECK_BYTES(what + ": request text",
              std::string(s.REQUEST_BUFFER, s.REQUEST_LENGTH), form);
  CHECK_NUMBER(what + ": COOKIE_LENGTH", s.COOKIE_LENGTH, BUFFER);
  CHECK_BYTES(what + ": COOKIE_BUFFER", COOKIE_TEXT(), cookie);
  table.CHECK_MEMORY(what);
  CHECK_BYTES(what + ": standard output", test_host::STDOUT(), "");
  CHECK_BYTES(what + ": standard error", test_host::STDERR(), "");
  CHECK_NUMBER(what + ": PROCESS_MODE", s.PROCESS_MODE, MODE_ACCEPTED);
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  BEGIN_INPUT("fuzz_pairs", data, size);
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::string spaces(BUFFER, ' ');

  const std::string query = PADDED(input, BUFFER);
  const std::string query_form = query.substr(0, query.find(' '));
  const std::string cookie = PADDED(input, BUFFER);

  for (const bool dbcs : {false, true}) {
    CHECK_ACCEPT(
        "GET, input as QUERY_STRING", dbcs,
        [&] {
          test_host::SET_ENV("REQUEST_METHOD", "GET");
          test_host::SET_ENV("QUERY_STRING", input);
        },
        query_form, spaces);
    CHECK_ACCEPT(
        "POST, input as body", dbcs,
        [&] {
          test_host::SET_ENV("REQUEST_METHOD", "POST");
          test_host::SET_ENV("CONTENT_LENGTH", std::to_string(size));
          test_host::SET_STDIN(input);
        },
        input, spaces);
    CHECK_ACCEPT(
        "GET, input as HTTP_COOKIE", dbcs,
        [&] {
          test_host::SET_ENV("REQUEST_METHOD", "GET");
          test_host::SET_ENV("HTTP_COOKIE", input);
        },
        "", cookie);
  }
  test_host::RESET();
  return 0;
}
