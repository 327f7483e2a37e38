// The pair walks as the accept runs them, over input that ends where an
// inaccessible page begins: what every call left, for the pair tests.
#pragma once

#include <string>
#include <vector>

#include "fixture.h"
#include "request/request.h"

namespace cgibind::testing {

// What one call left: the name without the spaces that pad NAME_BUFFER,
// the value (VALUE_LENGTH bytes) and PAIR_CURSOR.
struct Pair {
  std::string name;
  std::string value;
  uint32_t cursor;
};

inline std::string SHOW(const std::vector<Pair> &pairs) {
  std::string out;
  for (const Pair &p : pairs)
    out += "[" + ESCAPED(p.name) + " = " + ESCAPED(p.value) + " @" +
           std::to_string(p.cursor) + "]";
  return out;
}

// NAME_BUFFER reads as spaces past NAME_USED.
inline std::string NAME_TEXT() {
  const ModuleState &s = MODULE_STATE;
  return std::string(s.NAME_BUFFER, TRIMMED_LENGTH(s.NAME_BUFFER, s.NAME_USED));
}

// A byte that no walk would take for padding.
inline constexpr char NOT_SPACE = '\xA5';

// Fills NAME_BUFFER past NAME_USED with NOT_SPACE: nothing may read those
// bytes, so the next pair must come out as if they were spaces.
inline void SCRIBBLE_PAST_NAME() {
  ModuleState &s = MODULE_STATE;
  ASSERT_LE(s.NAME_USED, BUFFER_SIZE);
  std::memset(s.NAME_BUFFER + s.NAME_USED, NOT_SPACE,
              BUFFER_SIZE - s.NAME_USED);
}

// Runs PARSE the way the accept's walk does, from cursor 0 while the cursor
// is below LENGTH, and records every pair.
template <typename Parse>
std::vector<Pair> WALK(Parse parse, uint32_t length) {
  ModuleState &s = MODULE_STATE;
  std::vector<Pair> pairs;
  s.PAIR_CURSOR = 0;
  while (s.PAIR_CURSOR < length) {
    const uint32_t before = s.PAIR_CURSOR;
    parse();
    pairs.push_back({NAME_TEXT(), std::string(s.VALUE_BUFFER, s.VALUE_LENGTH),
                     s.PAIR_CURSOR});
    SCRIBBLE_PAST_NAME();
    if (s.PAIR_CURSOR <= before) {
      ADD_FAILURE() << "cursor did not move from " << before;
      break;
    }
  }
  return pairs;
}

// The form walk over TEXT as REQUEST_BUFFER, with a VALUE_BUFFER sized as
// the acquisition sizes it; both end at a guard page.
inline std::vector<Pair> FORM_WALK(const std::string &text) {
  ModuleState &s = MODULE_STATE;
  const auto length = static_cast<uint32_t>(text.size());
  const uint32_t value_size = length > BUFFER_SIZE ? length : BUFFER_SIZE;
  GuardedBytes input(text);
  GuardedBytes value(std::string(value_size, '?'));
  s.REQUEST_BUFFER = input.data();
  s.REQUEST_LENGTH = length;
  s.VALUE_BUFFER = value.data();
  s.VALUE_BUFFER_SIZE = value_size;
  std::vector<Pair> pairs = WALK(FORM_PAIR, length);
  s.REQUEST_BUFFER = nullptr;
  s.VALUE_BUFFER = nullptr;
  return pairs;
}

// The cookie walk over TEXT in COOKIE_BUFFER, as the acquisition leaves it.
// COOKIE_USED, how much of the buffer the walk may read, is the text's
// length unless USED says; the buffer reads as spaces past it, and holds
// NOT_SPACE there, which the walk must never see. Up to USED, the bytes
// past the text are spaces.
inline std::vector<Pair> COOKIE_WALK(const std::string &text,
                                     uint32_t used = UINT32_MAX) {
  ModuleState &s = MODULE_STATE;
  HOST_MOVE_ALNUM(text.data(), static_cast<uint32_t>(text.size()),
                  s.COOKIE_BUFFER, BUFFER_SIZE);
  s.COOKIE_USED =
      used != UINT32_MAX
          ? used
          : static_cast<uint32_t>(text.size() < BUFFER_SIZE ? text.size()
                                                            : BUFFER_SIZE);
  if (s.COOKIE_USED < BUFFER_SIZE)
    std::memset(s.COOKIE_BUFFER + s.COOKIE_USED, NOT_SPACE,
                BUFFER_SIZE - s.COOKIE_USED);
  s.COOKIE_LENGTH = BUFFER_SIZE;
  GuardedBytes value(std::string(BUFFER_SIZE, '?'));
  s.VALUE_BUFFER = value.data();
  s.VALUE_BUFFER_SIZE = BUFFER_SIZE;
  std::vector<Pair> pairs = WALK(COOKIE_PAIR, BUFFER_SIZE);
  s.VALUE_BUFFER = nullptr;
  return pairs;
}

}  // namespace cgibind::testing
