// The table that the display targets merge against: values that hold
// markup, "%%", Shift_JIS text (a pair whose second byte is "<", a lone
// lead byte as a value's last byte, right before the faulting page), spaces
// only, nothing at all, and 5000 bytes; single fields of stride 0 (shown
// every time), a repeating field, the empty name, a name with "%".
#pragma once

#include <string>

#include "harness.h"

namespace cgibind::fuzz {

inline constexpr size_t REPEATING_FIELD = 5;  // "rep"

inline std::string BIG_VALUE() {
  const std::string piece = "Lorem <b>&amp; \x88\x9f\"q\" x\x82";
  std::string out;
  while (out.size() < 5000) out += piece;
  out.resize(5000);
  return out;
}

inline Table &DISPLAY_FIELDS() {
  static Table table({
      {"name", 10, 1, 0, {"Ann"}},
      {"v", 24, 1, 0, {"<a href=\"x&y\">'</a>"}},
      // 日本<語, a space, a pair whose second byte is "<", a lone lead byte
      // as the value's last byte (the faulting page follows it).
      {"sj", 11, 1, 0, {"\x93\xfa\x96\x7b<\x8c\xea \x81<\x82"}},
      {"sp", 5, 1, 0, {""}},
      {"  ", 6, 1, 0, {"(none)"}},  // the empty name
      {"rep", 4, 3, 6, {"one", "<2>", "\x82\xa0&"}},
      {"%x", 3, 1, 0, {"pct"}},
      {"pp", 8, 1, 0, {"%%name%%"}},  // never scanned for markers
      {"tail", 6, 1, 0, {"ab\x82"}},  // stripped, ends in a lead byte
      {"e", 0, 1, 0, {}},
      {"zero", 4, 0, 4, {}},
      {"name", 3, 1, 0, {"dup"}},  // the first "name" decides
      {"big", 5000, 1, 0, {BIG_VALUE()}},
      {"off", 4, 2, 4, {"50", "%%"}},
      {" off", 3, 1, 0, {"sp!"}},
  });
  return table;
}

}  // namespace cgibind::fuzz
