// The JSON body in two steps. TAKE_JSON_BODY reads the whole body once,
// validates it and decodes every value into VALUE_BUFFER as a stream of
// records (the tape, json_tape.h); a malformed body stops it with its
// fault, and no field has been touched. JSON_NEXT then replays the tape one
// event at a time for the accept to store. Nothing is allocated: the open
// objects and arrays are frames of MODULE_STATE, names are rebuilt in
// NAME_BUFFER. The reading (json_read.inc) goes 16 bytes at a time where
// the machine has SSE2, 32 where it has AVX2 (json_wide.cpp).
#include "request/json.h"

#include <cstddef>
#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "frame/state.h"
#include "host/host.h"
#include "request/json_tape.h"

namespace cgibind {

namespace {

constexpr JsonTables MAKE_TABLES() {
  JsonTables t{};
  for (uint32_t n = 0; n < 4; ++n) {
    for (int c = 0; c < 256; ++c) {
      uint32_t v = UINT32_MAX;
      if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0');
      if (c >= 'a' && c <= 'f') v = static_cast<uint32_t>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') v = static_cast<uint32_t>(c - 'A' + 10);
      t.HEX[n][c] = v == UINT32_MAX ? v : v << (4 * n);
    }
  }
  t.UNESCAPED['"'] = '"';
  t.UNESCAPED['\\'] = '\\';
  t.UNESCAPED['/'] = '/';
  t.UNESCAPED['b'] = '\b';
  t.UNESCAPED['f'] = '\f';
  t.UNESCAPED['n'] = '\n';
  t.UNESCAPED['r'] = '\r';
  t.UNESCAPED['t'] = '\t';
  t.SPACE[' '] = t.SPACE['\t'] = t.SPACE['\n'] = t.SPACE['\r'] = 1;
  for (int c = '0'; c <= '9'; ++c) t.NUMBER[c] = 1;
  t.NUMBER['-'] = t.NUMBER['+'] = t.NUMBER['.'] = 1;
  t.NUMBER['e'] = t.NUMBER['E'] = 1;
  return t;
}

#include "request/json_read.inc"

}  // namespace

const JsonTables JSON_TABLES = MAKE_TABLES();

bool READ_JSON_TEXT(const char *text, uint32_t length, const char *p,
                    char *tape, uint32_t capacity, char **tape_end,
                    bool *rows) {
  return READ_TEXT(text, length, p, tape, capacity, tape_end, rows);
}

const char *JSON_REASON_TEXT(uint8_t reason) {
  static constexpr const char *TEXTS[JSON_REASON_COUNT] = {
      "no fault",
      "its charset is not UTF-8",
      "the body is not a JSON object",
      "a member name in double quotes was expected",
      "a colon was expected after the member name",
      "a value was expected",
      "a comma or a closing brace was expected",
      "a comma or a closing bracket was expected",
      "a malformed number",
      "a malformed literal (true, false or null)",
      "the body ends inside a string",
      "a control character (below 0x20) in a string",
      "an unknown escape in a string",
      "a malformed \\u escape",
      "a lone surrogate in a \\u escape",
      "bytes that are not UTF-8",
      "objects and arrays nested deeper than 64",
      "text after the top-level object",
      "its values do not fit the value buffer",
  };
  return reason < JSON_REASON_COUNT ? TEXTS[reason] : "unknown";
}

bool IS_JSON_MEDIA_TYPE(const char *text, uint32_t length) {
  constexpr uint32_t TYPE = sizeof "application/" - 1;
  constexpr uint32_t SUFFIX = sizeof "+json" - 1;
  if (IS_WORD(text, length, "application/json")) return true;
  return length > TYPE + SUFFIX && IS_WORD(text, TYPE, "application/") &&
         IS_WORD(text + length - SUFFIX, SUFFIX, "+json");
}

bool TAKE_JSON_BODY() {
  ModuleState &s = MODULE_STATE;
  if (s.JSON_VERDICT == JSON_REFUSED) return false;
  const char *const text = s.REQUEST_BUFFER;
  const uint32_t length = s.REQUEST_LENGTH;
  s.JSON_TAPE_LENGTH = 0;
  s.PAIR_CURSOR = 0;
  s.JSON_GROUP_COUNT = 0;
  uint32_t i = 0;
  if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
    i = 3;  // a byte order mark
  while (i < length && JSON_TABLES.SPACE[static_cast<unsigned char>(text[i])])
    ++i;
  if (i >= length || text[i] != '{') {
    s.JSON_VERDICT = JSON_REFUSED;
    s.JSON_REASON = JSON_NOT_AN_OBJECT;
    s.JSON_ERROR_AT = i;
    return false;
  }
  char *end = nullptr;
  bool rows = false;
  char *const tape = s.VALUE_BUFFER;
  const uint32_t capacity = s.VALUE_BUFFER_SIZE;
#if defined(CGIBIND_WIDE_MERGE)
  const bool read =
      s.WIDE_VECTORS != 0
          ? READ_JSON_TEXT_WIDE(text, length, text + i, tape, capacity, &end,
                                &rows)
          : READ_JSON_TEXT(text, length, text + i, tape, capacity, &end, &rows);
#else
  const bool read =
      READ_JSON_TEXT(text, length, text + i, tape, capacity, &end, &rows);
#endif
  if (!read) return false;
  // A buffer held at the 32-bit limit may leave the walk no room for the
  // records of the arrays of objects: such a body is refused whole.
  if (rows && capacity < JSON_VALUE_ROOM(length)) {
    s.JSON_VERDICT = JSON_REFUSED;
    s.JSON_REASON = JSON_NO_ROOM;
    s.JSON_ERROR_AT = length;
    return false;
  }
  s.JSON_VERDICT = JSON_TAKEN;
  s.JSON_TAPE_LENGTH = static_cast<uint32_t>(end - tape);
  return true;
}

uint64_t JSON_TAPE_ROOM(uint32_t length) {
  return length + uint64_t{length} / 16 + 64;
}

uint64_t JSON_VALUE_ROOM(uint32_t length) {
  constexpr uint64_t RECORD = 8;  // json_rows.cpp
  return JSON_TAPE_ROOM(length) +
         RECORD * (uint64_t{length} / 6 + JSON_MAX_ROW_LEVELS) + BUFFER_SIZE;
}

// Each group with rows lies inside an object inside an array, the
// top-level object aside.
static_assert((JSON_MAX_DEPTH - 1) / 2 <= JSON_MAX_ROW_LEVELS,
              "every group with rows has a name in JSON_GROUP_NAME");

JsonEvent JSON_NEXT() {
  ModuleState &s = MODULE_STATE;
  const char *const tape = s.VALUE_BUFFER;
  uint32_t p = s.PAIR_CURSOR;
  while (p < s.JSON_TAPE_LENGTH) {
    const uint32_t x = GET_VARINT(tape, &p);
    const uint32_t argument = x >> 2;
    switch (x & 3) {
      case TAPE_VALUE:
        s.JSON_VALUE_AT = p;
        s.VALUE_LENGTH = argument;
        s.PAIR_CURSOR = p + argument;
        return JSON_VALUE;
      case TAPE_NAME: {
        const uint32_t keep = static_cast<unsigned char>(tape[p++]);
        if (keep > 0) s.NAME_BUFFER[keep - 1] = '.';
        if (argument > 0 && argument <= 64)
          COPY_SHORT(s.NAME_BUFFER + keep, tape + p, argument);
        else
          std::memcpy(s.NAME_BUFFER + keep, tape + p, argument);
        p += argument;
        s.NAME_USED = keep + argument;
        s.JSON_NAME_CHANGED = 1;
        break;
      }
      default: {
        s.PAIR_CURSOR = p;
        switch (argument) {
          case EVENT_ROW_FIRST:
            // The group's name, for its NAME_BACK events.
            s.JSON_GROUP_NAME[s.JSON_GROUP_COUNT++] =
                static_cast<uint16_t>(s.NAME_USED);
            s.JSON_ROW_FIRST = 1;
            return JSON_ROW;
          case EVENT_ROW_NEXT:
            s.JSON_ROW_FIRST = 0;
            return JSON_ROW;
          case EVENT_ROWS_END:
            --s.JSON_GROUP_COUNT;
            return JSON_ROWS_END;
          case EVENT_NAME_BACK:
            s.NAME_USED = s.JSON_GROUP_NAME[s.JSON_GROUP_COUNT - 1];
            s.JSON_NAME_CHANGED = 1;
            break;
          default: {
            s.JSON_NAME_LENGTH = GET_VARINT(tape, &p);
            const uint32_t own = GET_VARINT(tape, &p);
            const uint32_t keep = s.JSON_NAME_LENGTH - own;
            const uint32_t shown = own < SHOWN_NAME ? own : SHOWN_NAME;
            if (keep > 0) s.NAME_BUFFER[keep - 1] = '.';
            std::memcpy(s.NAME_BUFFER + keep, tape + p, shown);
            s.NAME_USED = keep + shown;
            s.JSON_NAME_CHANGED = 1;
            s.PAIR_CURSOR = p + shown;
            return JSON_LONG_NAME;
          }
        }
      }
    }
  }
  s.PAIR_CURSOR = p;
  return JSON_END;
}

}  // namespace cgibind
