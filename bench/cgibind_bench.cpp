// Benchmarks of the hot paths against the test host, each beside a memcpy
// of the same bytes measured in the same run: the counter x_memcpy is the
// path's time divided by that of the memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../tests/field_table.h"
#include "../tests/line_view.h"
#include "binding/binding.h"
#include "cgibind.h"
#include "frame/state.h"
#include "host/test_host.h"
#include "template/template.h"
#include "workloads.h"

namespace cgibind::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds of one memcpy of BYTES bytes, measured once per size.
double MEMCPY_NS(size_t bytes) {
  static std::map<size_t, double> measured;
  const auto it = measured.find(bytes);
  if (it != measured.end()) return it->second;
  std::vector<char> from(bytes, 'a'), to(bytes);
  size_t reps = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 16; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
    }
    reps += 16;
    now = Clock::now();
  } while (now - start < std::chrono::milliseconds(50));
  const double ns =
      std::chrono::duration<double, std::nano>(now - start).count() /
      static_cast<double>(reps);
  measured[bytes] = ns;
  return ns;
}

// Times the benchmark loop itself for the ratio to memcpy.
class Timing {
 public:
  explicit Timing(benchmark::State &state, size_t bytes)
      : state_(state), bytes_(bytes), start_(Clock::now()) {}
  ~Timing() {
    const double ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start_).count();
    const auto n = static_cast<double>(state_.iterations());
    state_.SetBytesProcessed(state_.iterations() *
                             static_cast<int64_t>(bytes_));
    state_.counters["x_memcpy"] = ns / n / MEMCPY_NS(bytes_);
  }

 private:
  benchmark::State &state_;
  size_t bytes_;
  Clock::time_point start_;
};

void FRESH_LIBRARY() {
  test_host::RESET();
  test_host::SET_RECORDING(false);
  INITIALISE_STATE();
}

// N fields named by NAME_OF, each LENGTH bytes with MAXIMUM occurrences
// STRIDE bytes apart.
template <typename NameOf>
std::vector<FieldTable::Field> FIELDS(size_t n, NameOf name_of, uint32_t length,
                                      uint32_t maximum, uint32_t stride) {
  std::vector<FieldTable::Field> fields;
  for (size_t i = 0; i < n; ++i)
    fields.push_back({name_of(i), length, maximum, stride});
  return fields;
}

// Accepts of the request already set up into TABLE, its counters back to
// 0 before each, as a program does; BYTES the request's size. The first
// accept, which acquires the request, is not timed.
void TIME_ACCEPTS(benchmark::State &state, FieldTable &table, size_t bytes) {
  CBL_ACCEPT_EXTERNAL(table.table());
  Timing timing(state, bytes);
  for (auto _ : state) {
    table.reset_counters();
    CBL_ACCEPT_EXTERNAL(table.table());
  }
}

void BM_Memcpy(benchmark::State &state) {
  const auto bytes = static_cast<size_t>(state.range(0));
  std::vector<char> from(bytes, 'a'), to(bytes);
  Timing t(state, bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy)->Arg(4000)->Arg(102400)->Arg(1 << 20);

// CBL_WRITE_BROWSER of 1 MiB, plain (mode 0) and escaped (mode 2).
void BM_Write(benchmark::State &state) {
  FRESH_LIBRARY();
  const auto bytes = static_cast<size_t>(state.range(0));
  const auto mode = static_cast<int32_t>(state.range(1));
  const std::string data = ESCAPE_TEXT(bytes, 5);
  Timing t(state, bytes);
  for (auto _ : state)
    CBL_WRITE_BROWSER(data.data(), static_cast<uint32_t>(bytes), mode);
}
BENCHMARK(BM_Write)->Args({1 << 20, 0})->Args({1 << 20, 2})->Args({2 << 20, 2});

// An accept of a query string: 4000 bytes, 50 single fields.
void BM_AcceptQuery(benchmark::State &state) {
  FRESH_LIBRARY();
  const std::string query = FORM_TEXT(4000, 50, 50, 1);
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", query);
  FieldTable table(FIELDS(50, FIELD_NAME, 80, 1, 80));
  TIME_ACCEPTS(state, table, query.size());
}
BENCHMARK(BM_AcceptQuery);

// An accept of a body: BYTES bytes in PAIRS pairs over 20 repeating fields.
void BM_AcceptBody(benchmark::State &state) {
  FRESH_LIBRARY();
  const auto bytes = static_cast<size_t>(state.range(0));
  const auto pairs = static_cast<size_t>(state.range(1));
  const std::string body = FORM_TEXT(bytes, pairs, 20, 2);
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
  test_host::SET_STDIN(body);
  FieldTable table(
      FIELDS(20, FIELD_NAME, 128, static_cast<uint32_t>(pairs / 20), 128));
  TIME_ACCEPTS(state, table, bytes);
}
BENCHMARK(BM_AcceptBody)->Args({1 << 20, 10000})->Args({2 << 20, 20000});

// An accept of a JSON body: BYTES bytes of 20 arrays of strings with
// escapes into 20 repeating fields.
void BM_AcceptJson(benchmark::State &state) {
  FRESH_LIBRARY();
  const auto bytes = static_cast<size_t>(state.range(0));
  const std::string body = JSON_TEXT(bytes, 20, 6);
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_TYPE", "application/json");
  test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
  test_host::SET_STDIN(body);
  FieldTable table(
      FIELDS(20, FIELD_NAME, 128, static_cast<uint32_t>(bytes / 20 / 64), 128));
  TIME_ACCEPTS(state, table, body.size());
}
BENCHMARK(BM_AcceptJson)->Arg(1 << 20)->Arg(2 << 20);

// cgibind_json_write of a table of BYTES bytes of field data (occurrences
// of 1024 bytes, one byte in twenty " & < or >), beside BM_Write's escaped
// write of the same bytes.
void BM_JsonWrite(benchmark::State &state) {
  FRESH_LIBRARY();
  const auto bytes = static_cast<size_t>(state.range(0));
  const std::string data = ESCAPE_TEXT(bytes, 5);
  FieldTable table({{"d", 1024, static_cast<uint32_t>(bytes / 1024), 1024}});
  for (size_t k = 0; k < bytes / 1024; ++k)
    table.set_value(0, data.substr(k * 1024, 1024), static_cast<uint32_t>(k));
  Timing t(state, bytes);
  for (auto _ : state) cgibind_json_write(table.table());
}
BENCHMARK(BM_JsonWrite)->Arg(1 << 20)->Arg(2 << 20);

// The cookie walk: a 4000-byte header of 100 cookies (no form).
void BM_AcceptCookies(benchmark::State &state) {
  FRESH_LIBRARY();
  const std::string cookies = COOKIE_TEXT(4000, 100, 3);
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("HTTP_COOKIE", cookies);
  FieldTable table(FIELDS(
      100, [](size_t i) { return "c" + std::to_string(i); }, 40, 1, 40));
  TIME_ACCEPTS(state, table, cookies.size());
}
BENCHMARK(BM_AcceptCookies);

// LOOKUP_FIELD of every name of a table of N fields in turn.
void BM_Lookup(benchmark::State &state) {
  FRESH_LIBRARY();
  const auto n = static_cast<size_t>(state.range(0));
  FieldTable table(FIELDS(n, FIELD_NAME, 16, 1, 0));
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back(FIELD_NAME(i));
  CALL_FRAME.FIRST_ARGUMENT = table.table();
  ModuleState &s = MODULE_STATE;
  s.PROCESS_MODE = MODE_DISPLAYING;
  size_t name_bytes = 0;
  for (const std::string &name : names) name_bytes += name.size();
  Timing timing(state, name_bytes);
  for (auto _ : state) {
    for (const std::string &name : names) {
      std::memset(s.NAME_BUFFER, ' ', s.NAME_USED);
      std::memcpy(s.NAME_BUFFER, name.data(), name.size());
      s.NAME_USED = static_cast<uint32_t>(name.size());
      LOOKUP_FIELD();
    }
    benchmark::DoNotOptimize(s.FIELD_ADDRESS);
  }
}
BENCHMARK(BM_Lookup)->Arg(10)->Arg(50)->Arg(200);

// CBL_DISPLAY_EXTERNAL of a 100 KiB template with 500 markers over 50
// fields, half of them escaped.
void BM_DisplayTemplate(benchmark::State &state) {
  FRESH_LIBRARY();
  const std::string text = TEMPLATE_TEXT(102400, 500, 50, 4);
  test_host::ADD_FILE("/srv/cgi-bin/page.htm", text);
  FieldTable table(FIELDS(50, FIELD_NAME, 40, 1, 0));
  Random r(9);
  for (size_t i = 0; i < 50; ++i) {
    std::string v = "Value <" + std::to_string(i) + "> & \"more\"";
    while (v.size() < 30) v += static_cast<char>('a' + r.below(26));
    table.set_value(i, v);
  }
  void *t = table.table();
  Timing timing(state, text.size());
  for (auto _ : state) CBL_DISPLAY_EXTERNAL(t, "page", 4);
}
BENCHMARK(BM_DisplayTemplate);

// The merge of one 4000-byte line (the one record of a view), without
// markers and with 20.
void BM_MergeLine(benchmark::State &state) {
  FRESH_LIBRARY();
  const bool markers = state.range(0) != 0;
  FieldTable table({{"name", 20, 1, 0}});
  table.set_value(0, "Ann <b> & co");
  CALL_FRAME.FIRST_ARGUMENT = table.table();
  ModuleState &s = MODULE_STATE;
  s.PROCESS_MODE = MODE_DISPLAYING;
  s.WIDE_VECTORS = HOST_WIDE_VECTORS() ? 1 : 0;
  std::string line;
  Random r(7);
  while (line.size() < 4000) {
    if (markers && line.size() % 200 < 10 && line.size() > 10)
      line += line.size() % 400 < 200 ? "%%!e name%%" : "%%name%%";
    line += static_cast<char>('a' + r.below(26));
  }
  line.resize(4000);
  const LineView view(line);
  Timing timing(state, line.size());
  for (auto _ : state) view.MERGE();
}
BENCHMARK(BM_MergeLine)->Arg(0)->Arg(1);

}  // namespace
}  // namespace cgibind::bench

BENCHMARK_MAIN();
