// Fuzz target: a JSON request body, read by the library and by an
// independent parser (nlohmann-json's event interface, in this target
// only). Checked: the verdict (well-formed for the library exactly when
// the reference parses it, holds no raw NUL byte, its top level is an
// object and it nests at most 64 deep), and for a well-formed body the pairs in
// order: each value's dotted name (a member's name after its objects', an
// array's name for its elements, nothing beneath a name longer than 255 bytes)
// and its bytes (strings decoded, numbers as sent, true and false). The
// reading in 16-byte blocks and in 32-byte ones give the same verdict,
// fault and tape, and the tape is no longer than its body allows.
//
// Input: the body itself, with CONTENT_TYPE application/json.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cgibind.h"
#include "frame/state.h"
#include "harness.h"
#include "host/host.h"
#include "host/processor.h"
#include "host/test_host.h"
#include "request/json.h"

namespace cgibind::fuzz {
namespace {

struct Pair {
  std::string name;
  std::string value;
};

// The reference: nlohmann's events turned into the library's pairs.
class Reference : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<Pair> pairs;
  bool object_at_top = false;
  uint32_t deepest = 0;

  bool null() override { return true; }
  bool boolean(bool v) override { return Value(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override {
    return Value(std::to_string(v), true);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Value(std::to_string(v), true);
  }
  bool number_float(number_float_t, const string_t &text) override {
    return Value(text);
  }
  bool string(string_t &v) override { return Value(v); }
  bool binary(binary_t &) override { return false; }
  bool start_object(std::size_t) override {
    const Frame parent = Top();
    if (frames_.empty()) object_at_top = true;
    Frame f{false, parent.mute || (!parent.array && member_mute_), ""};
    if (!frames_.empty()) f.prefix = ValueName() + ".";
    Push(f);
    return true;
  }
  bool key(string_t &k) override {
    const Frame &f = frames_.back();
    member_ = f.prefix + k;
    member_mute_ = member_.size() > 255;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    member_mute_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    Frame f{true, Top().mute || (!Top().array && member_mute_),
            frames_.empty() ? "" : ValueName()};
    Push(f);
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  // A number beyond a double's range is an error to the reference (406)
  // and text to the library: such a body is not compared.
  bool parse_error(std::size_t, const std::string &,
                   const nlohmann::detail::exception &e) override {
    out_of_range = e.id == 406;
    return false;
  }
  bool out_of_range = false;

 private:
  struct Frame {
    bool array;
    bool mute;
    std::string prefix;  // object: "a.b."; array: its values' name
  };
  std::vector<Frame> frames_;
  std::string member_;
  bool member_mute_ = false;

  Frame Top() const {
    return frames_.empty() ? Frame{false, false, ""} : frames_.back();
  }
  void Push(const Frame &f) {
    frames_.push_back(f);
    if (frames_.size() > deepest)
      deepest = static_cast<uint32_t>(frames_.size());
  }
  std::string ValueName() const {
    const Frame &f = frames_.back();
    return f.array ? f.prefix : member_;
  }
  bool Mute() const {
    const Frame &f = frames_.back();
    return f.mute || (!f.array && member_mute_);
  }
  bool Value(const std::string &v, bool integer = false) {
    if (frames_.empty() || Mute()) return true;
    pairs.push_back({ValueName(), v});
    integers_.push_back(integer);
    return true;
  }

 public:
  std::vector<bool> integers_;
};

Table &FIELDS() {
  static Table table({{"a", 8, 1, 8, {}}});
  return table;
}

// One reading of the body, in 16-byte blocks or (WIDE) 32-byte ones: the
// verdict, the fault, the tape.
struct Reading {
  bool taken;
  uint8_t reason;
  uint32_t at;
  std::string tape;
};

Reading READ(bool wide) {
  ModuleState &s = MODULE_STATE;
  s.WIDE_VECTORS = wide ? 1 : 0;
  s.JSON_VERDICT = JSON_UNCHECKED;
  const bool taken = TAKE_JSON_BODY();
  if (!taken) return {false, s.JSON_REASON, s.JSON_ERROR_AT, ""};
  return {true, 0, 0, std::string(s.VALUE_BUFFER, s.JSON_TAPE_LENGTH)};
}

// Both readings agree, where the processor has the wider one.
void CHECK_BOTH_WIDTHS() {
  if (!PROCESSOR_HAS_WIDE_VECTORS()) return;
  const uint8_t wide = MODULE_STATE.WIDE_VECTORS;
  const Reading narrow = READ(false);
  const Reading wider = READ(true);
  MODULE_STATE.WIDE_VECTORS = wide;
  CHECK_TRUE(narrow.taken == wider.taken, "16- and 32-byte verdicts differ");
  CHECK_NUMBER("reason (16-byte blocks against 32)", narrow.reason,
               wider.reason);
  CHECK_NUMBER("fault offset (16-byte blocks against 32)", narrow.at, wider.at);
  CHECK_BYTES("tape (16-byte blocks against 32)", narrow.tape, wider.tape);
}

// An integer as the library keeps it: its text, which the reference gives
// as a number ("-0" is 0 there).
bool SAME_INTEGER(const std::string &ours, const std::string &reference) {
  return ours == reference || (ours == "-0" && reference == "0");
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  BEGIN_INPUT("fuzz_json", data, size);
  const std::string body(reinterpret_cast<const char *>(data), size);
  FRESH_LIBRARY(false);
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", std::to_string(size));
  test_host::SET_ENV("CONTENT_TYPE", "application/json");
  test_host::SET_STDIN(body);
  Table &table = FIELDS();
  table.RESET();
  CBL_ACCEPT_EXTERNAL(table.ENTRIES());

  Reference reference;
  const bool parsed = nlohmann::json::sax_parse(body, &reference);
  // The reference ends its input at a NUL byte where a token may start; a
  // raw NUL is never well-formed (a control character in a string, no
  // token outside one).
  const bool want = parsed && reference.object_at_top &&
                    reference.deepest <= JSON_MAX_DEPTH &&
                    body.find('\0') == std::string::npos;
  ModuleState &s = MODULE_STATE;
  CHECK_BOTH_WIDTHS();
  s.JSON_VERDICT = JSON_UNCHECKED;
  const bool got = TAKE_JSON_BODY();
  if (reference.out_of_range) return 0;
  CHECK_TRUE(got == want,
             std::string("verdict: library ") + (got ? "takes" : "refuses") +
                 " the body (" + JSON_REASON_TEXT(s.JSON_REASON) + " at byte " +
                 std::to_string(s.JSON_ERROR_AT) + "), the reference " +
                 (want ? "takes" : "refuses") + " it");
  if (!got) return 0;
  // No record is longer than its text but for a number's head of 32
  // bytes or more (json_tape.h).
  CHECK_TRUE(s.JSON_TAPE_LENGTH <= size + size / 32,
             "a tape of " + std::to_string(s.JSON_TAPE_LENGTH) +
                 " bytes for a body of " + std::to_string(size));
  size_t k = 0;
  for (;;) {
    const JsonEvent e = JSON_NEXT();
    if (e == JSON_END) break;
    if (e != JSON_VALUE) continue;
    CHECK_TRUE(k < reference.pairs.size(), "more values than the reference");
    const std::string name(s.NAME_BUFFER, s.NAME_USED);
    const std::string value(s.VALUE_BUFFER + s.JSON_VALUE_AT, s.VALUE_LENGTH);
    const Pair &p = reference.pairs[k];
    CHECK_BYTES("name of value " + std::to_string(k), name, p.name);
    if (reference.integers_[k] && SAME_INTEGER(value, p.value)) {
      ++k;
      continue;
    }
    CHECK_BYTES("value " + std::to_string(k), value, p.value);
    ++k;
  }
  CHECK_NUMBER("values", k, reference.pairs.size());
  return 0;
}
