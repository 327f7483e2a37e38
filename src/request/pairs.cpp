// FORM_PAIR and COOKIE_PAIR: one name/value pair per call from PAIR_CURSOR,
// URL-decoded ("+" is a space, "%" and two hex digits a byte).
#include <cstring>

#include "frame/frame.h"
#include "frame/state.h"
#include "request/request.h"

namespace cgibind {
namespace {

struct HexTable {
  uint8_t VALUE[256];
};

constexpr HexTable MAKE_HEX_TABLE() {
  HexTable t{};
  for (int c = '0'; c <= '9'; ++c) t.VALUE[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c)
    t.VALUE[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c)
    t.VALUE[c] = static_cast<uint8_t>(c - 'a' + 10);
  return t;
}

constexpr HexTable HEX = MAKE_HEX_TABLE();

// The input a walk covers and where decoded bytes go.
struct Input {
  const char *TEXT;
  uint32_t LENGTH;
};

struct Output {
  char *TARGET;
  uint32_t CAPACITY;  // bytes past it are consumed and dropped
  uint32_t COUNT;     // bytes produced so far, stored or dropped
};

void PUT(Output &out, const char *bytes, uint32_t n) {
  if (out.COUNT < out.CAPACITY) {
    const uint32_t room = out.CAPACITY - out.COUNT;
    std::memcpy(out.TARGET + out.COUNT, bytes, n < room ? n : room);
  }
  out.COUNT += n;
}

// First position in [from, to) holding A or B, or TO.
uint32_t FIND_EITHER(const Input &in, uint32_t from, uint32_t to, char a,
                     char b) {
  while (from < to && in.TEXT[from] != a && in.TEXT[from] != b) ++from;
  return from;
}

// DECODE_CHAR for a "%" just read (PAIR_CURSOR past it): the byte that the
// next two characters give. Both are consumed whatever they are; a digit
// past the end of the input counts as 0 and is not read.
uint8_t DECODE_PERCENT(const Input &in) {
  uint32_t &cursor = MODULE_STATE.PAIR_CURSOR;
  const uint8_t high = cursor < in.LENGTH
                           ? HEX_DIGIT(static_cast<unsigned char>(in.TEXT[cursor]))
                           : 0;
  const uint8_t low =
      cursor + 1 < in.LENGTH
          ? HEX_DIGIT(static_cast<unsigned char>(in.TEXT[cursor + 1]))
          : 0;
  cursor += 2;
  return static_cast<uint8_t>(high * 16 + low);
}

// Decodes from PAIR_CURSOR into OUT up to the first STOP_A or STOP_B that
// is not one of the two digits of a "%" escape, and consumes it. Returns the
// terminator, or 0 when the input ran out first.
char DECODE_UNTIL(const Input &in, Output &out, char stop_a, char stop_b) {
  ModuleState &s = MODULE_STATE;
  uint32_t &cursor = s.PAIR_CURSOR;
  while (cursor < in.LENGTH) {
    const uint32_t stop = FIND_EITHER(in, cursor, in.LENGTH, stop_a, stop_b);
    while (cursor < stop) {
      // A run of bytes that stand for themselves.
      const uint32_t special = FIND_EITHER(in, cursor, stop, '+', '%');
      PUT(out, in.TEXT + cursor, special - cursor);
      cursor = special;
      if (cursor == stop) break;
      s.CURRENT_CHAR = static_cast<uint8_t>(in.TEXT[cursor++]);
      s.DECODED_CHAR = s.CURRENT_CHAR == '+' ? ' ' : DECODE_PERCENT(in);
      PUT(out, reinterpret_cast<const char *>(&s.DECODED_CHAR), 1);
    }
    if (cursor == stop) {
      if (stop == in.LENGTH) return 0;
      ++cursor;
      return in.TEXT[stop];
    }
    // An escape took the terminator as a digit: look for the next one.
  }
  return 0;
}

// A cookie name: stored unchanged up to "=" or "&", which is consumed.
char COPY_COOKIE_NAME(const Input &in, Output &out) {
  uint32_t &cursor = MODULE_STATE.PAIR_CURSOR;
  const uint32_t stop = FIND_EITHER(in, cursor, in.LENGTH, '=', '&');
  PUT(out, in.TEXT + cursor, stop - cursor);
  cursor = stop;
  if (stop == in.LENGTH) return 0;
  ++cursor;
  return in.TEXT[stop];
}

Output NAME_OUTPUT() {
  CLEAR_NAME_BUFFER();
  return Output{MODULE_STATE.NAME_BUFFER, BUFFER_SIZE, 0};
}

void KEEP_NAME(const Output &name) {
  MODULE_STATE.NAME_USED = name.COUNT < BUFFER_SIZE ? name.COUNT : BUFFER_SIZE;
}

Output VALUE_OUTPUT() {
  return Output{MODULE_STATE.VALUE_BUFFER, MODULE_STATE.VALUE_BUFFER_SIZE, 0};
}

void KEEP_VALUE(const Output &value) {
  MODULE_STATE.VALUE_LENGTH =
      value.COUNT < value.CAPACITY ? value.COUNT : value.CAPACITY;
}

}  // namespace

uint8_t HEX_DIGIT(unsigned char c) { return HEX.VALUE[c]; }

void FORM_PAIR() {
  ModuleState &s = MODULE_STATE;
  const Input in{s.REQUEST_BUFFER, s.REQUEST_LENGTH};
  Output name = NAME_OUTPUT();
  const char name_end = DECODE_UNTIL(in, name, '=', '&');
  KEEP_NAME(name);

  Output value = VALUE_OUTPUT();
  if (name_end == '=') DECODE_UNTIL(in, value, '&', '&');
  KEEP_VALUE(value);
}

void COOKIE_PAIR() {
  ModuleState &s = MODULE_STATE;
  const Input in{s.COOKIE_BUFFER, s.COOKIE_LENGTH};
  Output name = NAME_OUTPUT();
  const char name_end = COPY_COOKIE_NAME(in, name);
  KEEP_NAME(name);

  Output value = VALUE_OUTPUT();
  if (name_end == '=' && DECODE_UNTIL(in, value, ';', ' ') == ';')
    ++s.PAIR_CURSOR;  // the byte after ";" is skipped unread
  KEEP_VALUE(value);
}

}  // namespace cgibind
