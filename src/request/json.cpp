// The JSON body: one grammar walked two ways. The check (CHECK true)
// validates the whole body and stores nothing, so that a malformed body
// fills no field; the walk (CHECK false) then runs over a body known to be
// well-formed, decodes each value and hands it out. Nothing is allocated:
// names are built in NAME_BUFFER, values decoded into VALUE_BUFFER, and
// the open objects and arrays are frames of MODULE_STATE. Strings and
// whitespace are scanned 16 bytes at a time where the machine has SSE2.
#include "request/json.h"

#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "frame/state.h"

namespace cgibind {
namespace {

// An entry's name is at most 255 bytes (its length is one byte): a longer
// member name can match none.
constexpr uint32_t LONGEST_NAME = 255;
static_assert(LONGEST_NAME + 1 + LONGEST_NAME < BUFFER_SIZE,
              "a prefix and a member name that may match fit NAME_BUFFER");

// JsonFrame FLAGS.
constexpr uint8_t FRAME_ARRAY = 1;  // an array; else an object
constexpr uint8_t FRAME_MUTE = 2;   // nothing in it gives a value
constexpr uint8_t FRAME_GROUP = 4;  // an array that is a member's value
constexpr uint8_t FRAME_ROWS = 8;   // a member's array that has had an
                                    // object element

// JSON_RESUME: what comes next at PAIR_CURSOR.
enum Resume : uint8_t {
  AT_VALUE,         // a value (after a member's ":" or an array's ",")
  AT_OBJECT_START,  // a member or "}" (after "{")
  AT_MEMBER,        // a member (after ",")
  AT_ARRAY_START,   // a value or "]" (after "[")
  AFTER_VALUE,      // "," or the close of the open frame
  AT_DONE,          // the walk has ended
};

// Byte classes.
struct JsonTables {
  uint8_t HEX[256];      // digit value, or 0xFF
  char UNESCAPED[256];   // what "\" and the byte stand for; 0: not an escape
  uint8_t SPACE[256];    // 1: JSON whitespace
  uint8_t NUMBER[256];   // 1: a byte a number may hold
};

constexpr JsonTables MAKE_TABLES() {
  JsonTables t{};
  for (int c = 0; c < 256; ++c) t.HEX[c] = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t.HEX[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t.HEX[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t.HEX[c] = static_cast<uint8_t>(c - 'A' + 10);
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

constexpr JsonTables TABLES = MAKE_TABLES();

inline unsigned char AT(const char *text, uint32_t i) {
  return static_cast<unsigned char>(text[i]);
}

inline bool IS_DIGIT(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// The body being walked.
struct Body {
  const char *TEXT;
  uint32_t LENGTH;
};

// Records the fault (its reason and offset) and ends the walk; false.
bool FAULT(JsonReason reason, uint32_t at) {
  ModuleState &s = MODULE_STATE;
  s.JSON_VERDICT = JSON_REFUSED;
  s.JSON_REASON = reason;
  s.JSON_ERROR_AT = at;
  s.JSON_RESUME = AT_DONE;
  return false;
}

// ---------------------------------------------------------------------------
// Whitespace.

// The first position from I on that is not whitespace, or the end. Runs of
// whitespace (indentation, the padding after the object) go 16 bytes at a
// time.
uint32_t SKIP_SPACE(const Body &b, uint32_t i) {
  if (i >= b.LENGTH) return i;
#if defined(CGIBIND_SSE2)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (b.LENGTH - i >= 16) {
    const __m128i v = LOAD16(b.TEXT + i);
    const __m128i blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    const uint32_t m = MASK_OF(blank) ^ 0xFFFFu;
    if (m != 0) return i + FIRST_BIT(m);
    i += 16;
  }
#endif
  while (i < b.LENGTH && TABLES.SPACE[AT(b.TEXT, i)] != 0) ++i;
  return i;
}

// SKIP_SPACE where a byte that is not whitespace is the rule.
inline uint32_t NEXT_TOKEN(const Body &b, uint32_t i) {
  if (i < b.LENGTH && TABLES.SPACE[AT(b.TEXT, i)] == 0) return i;
  return SKIP_SPACE(b, i);
}

// ---------------------------------------------------------------------------
// Strings, checked.

// The four hex digits at TEXT[i, i + 4) as a number, or above 0xFFFF when
// one is not a digit. Requires I + 4 <= LENGTH.
inline uint32_t HEX4(const char *text, uint32_t i) {
  const uint32_t a = TABLES.HEX[AT(text, i)], b = TABLES.HEX[AT(text, i + 1)],
                 c = TABLES.HEX[AT(text, i + 2)], d = TABLES.HEX[AT(text, i + 3)];
  if ((a | b | c | d) > 15) return 0x10000;
  return a << 12 | b << 8 | c << 4 | d;
}

// The escape at I (a "\"): its length, or 0 after recording the fault.
uint32_t CHECK_ESCAPE(const Body &b, uint32_t i) {
  if (b.LENGTH - i < 2) return FAULT(JSON_UNTERMINATED_STRING, i), 0;
  const unsigned char c = AT(b.TEXT, i + 1);
  if (c != 'u') {
    if (TABLES.UNESCAPED[c] == 0) return FAULT(JSON_BAD_ESCAPE, i), 0;
    return 2;
  }
  if (b.LENGTH - i < 6) return FAULT(JSON_BAD_UNICODE_ESCAPE, i), 0;
  const uint32_t unit = HEX4(b.TEXT, i + 2);
  if (unit > 0xFFFF) return FAULT(JSON_BAD_UNICODE_ESCAPE, i), 0;
  if (unit < 0xD800 || unit > 0xDFFF) return 6;
  // A high surrogate needs a low one right after it.
  if (unit >= 0xDC00 || b.LENGTH - i < 12 || b.TEXT[i + 6] != '\\' ||
      b.TEXT[i + 7] != 'u')
    return FAULT(JSON_LONE_SURROGATE, i), 0;
  const uint32_t low = HEX4(b.TEXT, i + 8);
  if (low > 0xFFFF) return FAULT(JSON_BAD_UNICODE_ESCAPE, i + 6), 0;
  if (low < 0xDC00 || low > 0xDFFF) return FAULT(JSON_LONE_SURROGATE, i), 0;
  return 12;
}

// The byte at I stops the block scan: a "\", a byte below 0x20 or one
// from 0x80 on. Returns its length (escape, UTF-8 sequence), or 0 after
// recording the fault.
uint32_t CHECK_SPECIAL(const Body &b, uint32_t i) {
  const unsigned char c = AT(b.TEXT, i);
  if (c == '\\') return CHECK_ESCAPE(b, i);
  if (c < 0x20) return FAULT(JSON_CONTROL_CHARACTER, i), 0;
  const uint32_t n = UTF8_SEQUENCE_LENGTH(
      reinterpret_cast<const unsigned char *>(b.TEXT) + i, b.LENGTH - i);
  if (n == 0) return FAULT(JSON_BAD_UTF8, i), 0;
  return n;
}

// The string whose opening quote is at *I: *I moves past its closing one.
// False after recording the fault.
bool CHECK_STRING(const Body &b, uint32_t *at) {
  uint32_t i = *at + 1;
  for (;;) {
#if defined(CGIBIND_SSE2)
    // A byte below 0x20 and one from 0x80 on are both below 0x20 as signed
    // bytes: one compare finds them.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i low = _mm_set1_epi8(0x20);
    while (b.LENGTH - i >= 16) {
      const __m128i v = LOAD16(b.TEXT + i);
      const uint32_t m = MASK_OF(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
          _mm_cmplt_epi8(v, low)));
      if (m == 0) {
        i += 16;
        continue;
      }
      i += FIRST_BIT(m);
      if (b.TEXT[i] == '"') {
        *at = i + 1;
        return true;
      }
      const uint32_t n = CHECK_SPECIAL(b, i);
      if (n == 0) return false;
      i += n;
    }
#endif
    if (i >= b.LENGTH) return FAULT(JSON_UNTERMINATED_STRING, *at);
    const unsigned char c = AT(b.TEXT, i);
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      ++i;
      continue;
    }
    const uint32_t n = CHECK_SPECIAL(b, i);
    if (n == 0) return false;
    i += n;
  }
}

// ---------------------------------------------------------------------------
// Strings, decoded (the body is known to be well-formed).

// Where decoded bytes go: bytes past CAPACITY are counted, not stored.
struct Sink {
  char *TARGET;
  uint32_t CAPACITY;
  uint32_t COUNT;
};

inline void PUT(Sink &out, char c) {
  if (out.COUNT < out.CAPACITY) out.TARGET[out.COUNT] = c;
  ++out.COUNT;
}

// A code point as UTF-8.
void PUT_CODE_POINT(Sink &out, uint32_t cp) {
  if (cp < 0x80) {
    PUT(out, static_cast<char>(cp));
  } else if (cp < 0x800) {
    PUT(out, static_cast<char>(0xC0 | cp >> 6));
    PUT(out, static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    PUT(out, static_cast<char>(0xE0 | cp >> 12));
    PUT(out, static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    PUT(out, static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    PUT(out, static_cast<char>(0xF0 | cp >> 18));
    PUT(out, static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    PUT(out, static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    PUT(out, static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The well-formed escape at I into OUT; returns its length.
uint32_t DECODE_ESCAPE(const Body &b, uint32_t i, Sink &out) {
  const unsigned char c = AT(b.TEXT, i + 1);
  if (c != 'u') {
    PUT(out, TABLES.UNESCAPED[c]);
    return 2;
  }
  uint32_t cp = HEX4(b.TEXT, i + 2);
  if (cp < 0xD800 || cp > 0xDBFF) {
    PUT_CODE_POINT(out, cp);
    return 6;
  }
  const uint32_t low = HEX4(b.TEXT, i + 8);
  cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  PUT_CODE_POINT(out, cp);
  return 12;
}

// The string whose opening quote is at *I, decoded into OUT; *I moves past
// its closing quote. Blocks are stored whole and the output moves on to the
// first quote or backslash in them.
void DECODE_STRING(const Body &b, uint32_t *at, Sink &out) {
  uint32_t i = *at + 1;
  for (;;) {
#if defined(CGIBIND_SSE2)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    char *const target = out.TARGET;
    uint32_t o = out.COUNT;
    while (b.LENGTH - i >= 16 && out.CAPACITY >= 16 &&
           o <= out.CAPACITY - 16) {
      const __m128i v = LOAD16(b.TEXT + i);
      STORE16(target + o, v);
      const uint32_t m = MASK_OF(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (m == 0) {
        i += 16;
        o += 16;
        continue;
      }
      const uint32_t k = FIRST_BIT(m);
      i += k;
      o += k;
      if (b.TEXT[i] == '"') {
        out.COUNT = o;
        *at = i + 1;
        return;
      }
      out.COUNT = o;
      i += DECODE_ESCAPE(b, i, out);
      o = out.COUNT;
    }
    out.COUNT = o;
#endif
    // The rest byte by byte (the check keeps I inside the body).
    if (i >= b.LENGTH) {
      *at = i;
      return;
    }
    const char c = b.TEXT[i];
    if (c == '"') {
      *at = i + 1;
      return;
    }
    if (c == '\\') {
      i += DECODE_ESCAPE(b, i, out);
    } else {
      PUT(out, c);
      ++i;
    }
  }
}

// Moves *I past the string whose opening quote is there, storing nothing.
void SKIP_STRING(const Body &b, uint32_t *at) {
  uint32_t i = *at + 1;
  while (i < b.LENGTH) {
    const char c = b.TEXT[i];
    if (c == '"') break;
    i += c == '\\' ? 2 : 1;
  }
  *at = i < b.LENGTH ? i + 1 : b.LENGTH;
}

// ---------------------------------------------------------------------------
// Numbers and literals.

uint32_t DIGITS_FROM(const Body &b, uint32_t i) {
  while (i < b.LENGTH && IS_DIGIT(AT(b.TEXT, i))) ++i;
  return i;
}

// The number at *I by RFC 8259: -? (0 | [1-9][0-9]*) (. [0-9]+)?
// ([eE] [+-]? [0-9]+)?, not followed by another byte a number may hold.
bool CHECK_NUMBER(const Body &b, uint32_t *at) {
  const uint32_t start = *at;
  uint32_t i = start;
  if (b.TEXT[i] == '-') ++i;
  if (i >= b.LENGTH || !IS_DIGIT(AT(b.TEXT, i)))
    return FAULT(JSON_BAD_NUMBER, start);
  i = b.TEXT[i] == '0' ? i + 1 : DIGITS_FROM(b, i);
  if (i < b.LENGTH && b.TEXT[i] == '.') {
    ++i;
    if (i >= b.LENGTH || !IS_DIGIT(AT(b.TEXT, i)))
      return FAULT(JSON_BAD_NUMBER, start);
    i = DIGITS_FROM(b, i);
  }
  if (i < b.LENGTH && (b.TEXT[i] == 'e' || b.TEXT[i] == 'E')) {
    ++i;
    if (i < b.LENGTH && (b.TEXT[i] == '+' || b.TEXT[i] == '-')) ++i;
    if (i >= b.LENGTH || !IS_DIGIT(AT(b.TEXT, i)))
      return FAULT(JSON_BAD_NUMBER, start);
    i = DIGITS_FROM(b, i);
  }
  if (i < b.LENGTH && TABLES.NUMBER[AT(b.TEXT, i)] != 0)
    return FAULT(JSON_BAD_NUMBER, start);
  *at = i;
  return true;
}

// The end of the well-formed number at I.
uint32_t NUMBER_END(const Body &b, uint32_t i) {
  while (i < b.LENGTH && TABLES.NUMBER[AT(b.TEXT, i)] != 0) ++i;
  return i;
}

// The literal WORD (N bytes) at I.
bool IS_LITERAL(const Body &b, uint32_t i, const char *word, uint32_t n) {
  return b.LENGTH - i >= n && std::memcmp(b.TEXT + i, word, n) == 0;
}

// ---------------------------------------------------------------------------
// The walk.

JsonFrame &TOP() {
  ModuleState &s = MODULE_STATE;
  return s.JSON_FRAME[s.JSON_DEPTH - 1];
}

// Opens a frame; false after recording the fault when JSON_MAX_DEPTH are
// open.
bool PUSH(uint32_t at, uint16_t name_length, uint8_t flags, uint8_t group) {
  ModuleState &s = MODULE_STATE;
  if (s.JSON_DEPTH == JSON_MAX_DEPTH) return FAULT(JSON_TOO_DEEP, at);
  s.JSON_FRAME[s.JSON_DEPTH] = JsonFrame{name_length, flags, group};
  ++s.JSON_DEPTH;
  return true;
}

// Whether the value about to be read gives nothing: its frame is mute, or
// its member's name is too long.
bool VALUE_MUTE() {
  const ModuleState &s = MODULE_STATE;
  const JsonFrame &f = TOP();
  if ((f.FLAGS & FRAME_MUTE) != 0) return true;
  return (f.FLAGS & FRAME_ARRAY) == 0 && s.JSON_MEMBER_MUTE != 0;
}

// The name of the value about to be read: the member's, or the array's.
uint32_t VALUE_NAME_LENGTH() {
  const JsonFrame &f = TOP();
  if ((f.FLAGS & FRAME_ARRAY) != 0) return f.NAME_LENGTH;
  return MODULE_STATE.JSON_NAME_LENGTH;
}

// Opens the object whose "{" is at I. An object that is an array's element
// (arrays in arrays flattened) is a row of the member's array: true when
// the walk reports it.
template <bool CHECK>
bool OPEN_OBJECT(uint32_t i, bool *row) {
  ModuleState &s = MODULE_STATE;
  const bool mute = VALUE_MUTE();
  const JsonFrame parent = TOP();
  *row = false;
  uint32_t prefix = 0;
  if constexpr (!CHECK) {
    if (!mute) {
      prefix = VALUE_NAME_LENGTH();
      s.NAME_BUFFER[prefix++] = '.';
    }
  }
  if (!PUSH(i, static_cast<uint16_t>(prefix), mute ? FRAME_MUTE : 0, 0))
    return false;
  if ((parent.FLAGS & FRAME_ARRAY) != 0 && !mute) {
    JsonFrame &group = s.JSON_FRAME[parent.GROUP];
    s.JSON_ROW_FIRST = (group.FLAGS & FRAME_ROWS) == 0;
    group.FLAGS |= FRAME_ROWS;
    *row = true;
  }
  return true;
}

// Opens the array whose "[" is at I: a member's array is a group of its
// own, an array's element belongs to its parent's group.
bool OPEN_ARRAY(uint32_t i) {
  ModuleState &s = MODULE_STATE;
  const bool mute = VALUE_MUTE();
  const JsonFrame parent = TOP();
  const uint8_t muted = mute ? FRAME_MUTE : 0;
  if ((parent.FLAGS & FRAME_ARRAY) != 0)
    return PUSH(i, parent.NAME_LENGTH, FRAME_ARRAY | muted, parent.GROUP);
  return PUSH(i, static_cast<uint16_t>(mute ? 0 : s.JSON_NAME_LENGTH),
              FRAME_ARRAY | FRAME_GROUP | muted,
              static_cast<uint8_t>(s.JSON_DEPTH));
}

// A member's name at *I (its quote) after the object's prefix. Sets
// JSON_NAME_LENGTH and JSON_MEMBER_MUTE; true when the name is too long
// and the frame is not mute already (the walk reports it).
bool TAKE_MEMBER_NAME(const Body &b, uint32_t *at) {
  ModuleState &s = MODULE_STATE;
  const JsonFrame &f = TOP();
  s.JSON_MEMBER_MUTE = 0;
  if ((f.FLAGS & FRAME_MUTE) != 0) {
    SKIP_STRING(b, at);
    return false;
  }
  const uint32_t prefix = f.NAME_LENGTH;
  Sink name{s.NAME_BUFFER + prefix, BUFFER_SIZE - prefix, 0};
  DECODE_STRING(b, at, name);
  s.JSON_NAME_LENGTH = prefix + name.COUNT;
  if (s.JSON_NAME_LENGTH <= LONGEST_NAME) return false;
  s.JSON_MEMBER_MUTE = 1;
  s.NAME_USED = BUFFER_SIZE < s.JSON_NAME_LENGTH ? BUFFER_SIZE
                                                 : s.JSON_NAME_LENGTH;
  return true;
}

// Closes the open array: true when the walk reports its end, that of a
// member's array whose elements were rows.
template <bool CHECK>
bool CLOSE_ARRAY() {
  ModuleState &s = MODULE_STATE;
  const uint8_t flags = TOP().FLAGS;
  --s.JSON_DEPTH;
  return !CHECK && (flags & (FRAME_GROUP | FRAME_ROWS | FRAME_MUTE)) ==
                       (FRAME_GROUP | FRAME_ROWS);
}

// A value that gives a pair: NAME_USED is its name, VALUE_LENGTH what
// OUT holds of it.
void KEEP_PAIR(const Sink &out) {
  ModuleState &s = MODULE_STATE;
  s.NAME_USED = VALUE_NAME_LENGTH();
  s.VALUE_LENGTH = out.COUNT < out.CAPACITY ? out.COUNT : out.CAPACITY;
}

Sink VALUE_SINK() {
  ModuleState &s = MODULE_STATE;
  return Sink{s.VALUE_BUFFER, s.JSON_VALUE_ROOM, 0};
}

// Copies TEXT[from, to), a number's text or a literal, as the value.
void TAKE_TEXT_VALUE(const Body &b, uint32_t from, uint32_t to) {
  Sink out = VALUE_SINK();
  const uint32_t n = to - from;
  const uint32_t stored = n < out.CAPACITY ? n : out.CAPACITY;
  std::memcpy(out.TARGET, b.TEXT + from, stored);
  out.COUNT = n;
  KEEP_PAIR(out);
}

// The walk from where the last call left it to the next event. CHECK:
// validates, builds no name, stores nothing and runs to the end (or the
// fault).
template <bool CHECK>
JsonEvent WALK() {
  ModuleState &s = MODULE_STATE;
  const Body b{s.REQUEST_BUFFER, s.REQUEST_LENGTH};
  uint32_t i = s.PAIR_CURSOR;
  // Saves the place and reports EVENT.
  const auto report = [&](Resume resume, JsonEvent event) {
    s.PAIR_CURSOR = i;
    s.JSON_RESUME = resume;
    return event;
  };
  for (;;) {
    switch (s.JSON_RESUME) {
      case AT_VALUE: {
        i = NEXT_TOKEN(b, i);
        if (i >= b.LENGTH) return FAULT(JSON_EXPECTED_VALUE, i), JSON_END;
        const char c = b.TEXT[i];
        if (c == '"') {
          if constexpr (CHECK) {
            if (!CHECK_STRING(b, &i)) return JSON_END;
          } else {
            if (VALUE_MUTE()) {
              SKIP_STRING(b, &i);
            } else {
              Sink out = VALUE_SINK();
              DECODE_STRING(b, &i, out);
              KEEP_PAIR(out);
              return report(AFTER_VALUE, JSON_VALUE);
            }
          }
          s.JSON_RESUME = AFTER_VALUE;
        } else if (c == '{') {
          bool row = false;
          if (!OPEN_OBJECT<CHECK>(i, &row)) return JSON_END;
          ++i;
          if (!CHECK && row) return report(AT_OBJECT_START, JSON_ROW);
          s.JSON_RESUME = AT_OBJECT_START;
        } else if (c == '[') {
          if (!OPEN_ARRAY(i)) return JSON_END;
          ++i;
          s.JSON_RESUME = AT_ARRAY_START;
        } else if (c == '-' || IS_DIGIT(AT(b.TEXT, i))) {
          const uint32_t from = i;
          if constexpr (CHECK) {
            if (!CHECK_NUMBER(b, &i)) return JSON_END;
          } else {
            i = NUMBER_END(b, i);
            if (!VALUE_MUTE()) {
              TAKE_TEXT_VALUE(b, from, i);
              return report(AFTER_VALUE, JSON_VALUE);
            }
          }
          s.JSON_RESUME = AFTER_VALUE;
        } else if (IS_LITERAL(b, i, "true", 4) || IS_LITERAL(b, i, "false", 5)) {
          const uint32_t from = i;
          i += c == 't' ? 4 : 5;
          if (!CHECK && !VALUE_MUTE()) {
            TAKE_TEXT_VALUE(b, from, i);
            return report(AFTER_VALUE, JSON_VALUE);
          }
          s.JSON_RESUME = AFTER_VALUE;
        } else if (IS_LITERAL(b, i, "null", 4)) {
          i += 4;  // no value: the field keeps what it holds
          s.JSON_RESUME = AFTER_VALUE;
        } else {
          return FAULT(c == 't' || c == 'f' || c == 'n' ? JSON_BAD_LITERAL
                                                        : JSON_EXPECTED_VALUE,
                       i),
                 JSON_END;
        }
        break;
      }
      case AT_OBJECT_START:
        i = NEXT_TOKEN(b, i);
        if (i < b.LENGTH && b.TEXT[i] == '}') {
          ++i;
          --s.JSON_DEPTH;
          s.JSON_RESUME = AFTER_VALUE;
          break;
        }
        [[fallthrough]];
      case AT_MEMBER: {
        i = NEXT_TOKEN(b, i);
        if (i >= b.LENGTH || b.TEXT[i] != '"')
          return FAULT(JSON_EXPECTED_NAME, i), JSON_END;
        bool too_long = false;
        if constexpr (CHECK) {
          if (!CHECK_STRING(b, &i)) return JSON_END;
        } else {
          too_long = TAKE_MEMBER_NAME(b, &i);
        }
        i = NEXT_TOKEN(b, i);
        if (i >= b.LENGTH || b.TEXT[i] != ':')
          return FAULT(JSON_EXPECTED_COLON, i), JSON_END;
        ++i;
        if (too_long) return report(AT_VALUE, JSON_LONG_NAME);
        s.JSON_RESUME = AT_VALUE;
        break;
      }
      case AT_ARRAY_START:
        i = NEXT_TOKEN(b, i);
        if (i < b.LENGTH && b.TEXT[i] == ']') {
          ++i;
          s.JSON_RESUME = AFTER_VALUE;
          if (CLOSE_ARRAY<CHECK>()) return report(AFTER_VALUE, JSON_ROWS_END);
          break;
        }
        s.JSON_RESUME = AT_VALUE;
        break;
      case AFTER_VALUE: {
        i = NEXT_TOKEN(b, i);
        if (s.JSON_DEPTH == 0) {
          // The top-level object is done: only whitespace may follow.
          if constexpr (CHECK) {
            i = SKIP_SPACE(b, i);
            if (i < b.LENGTH) return FAULT(JSON_TEXT_AFTER_OBJECT, i), JSON_END;
          }
          return report(AT_DONE, JSON_END);
        }
        const bool in_array = (TOP().FLAGS & FRAME_ARRAY) != 0;
        const char c = i < b.LENGTH ? b.TEXT[i] : 0;
        if (c == ',') {
          ++i;
          s.JSON_RESUME = in_array ? AT_VALUE : AT_MEMBER;
        } else if (!in_array) {
          if (c != '}') return FAULT(JSON_EXPECTED_COMMA_OR_BRACE, i), JSON_END;
          ++i;
          --s.JSON_DEPTH;
        } else {
          if (c != ']')
            return FAULT(JSON_EXPECTED_COMMA_OR_BRACKET, i), JSON_END;
          ++i;
          if (CLOSE_ARRAY<CHECK>()) return report(AFTER_VALUE, JSON_ROWS_END);
        }
        break;
      }
      default:
        return JSON_END;
    }
  }
}

// Starts a walk: a byte order mark is skipped, then the top-level object's
// "{" opens the first frame. False after recording the fault.
bool START_WALK() {
  ModuleState &s = MODULE_STATE;
  const Body b{s.REQUEST_BUFFER, s.REQUEST_LENGTH};
  uint32_t i = 0;
  if (IS_LITERAL(b, 0, "\xEF\xBB\xBF", 3)) i = 3;
  i = NEXT_TOKEN(b, i);
  s.JSON_DEPTH = 0;
  s.JSON_MEMBER_MUTE = 0;
  s.JSON_RESUME = AT_DONE;
  if (i >= b.LENGTH || b.TEXT[i] != '{') return FAULT(JSON_NOT_AN_OBJECT, i);
  PUSH(i, 0, 0, 0);
  s.PAIR_CURSOR = i + 1;
  s.JSON_RESUME = AT_OBJECT_START;
  return true;
}

}  // namespace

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

void CHECK_JSON_BODY() {
  ModuleState &s = MODULE_STATE;
  if (s.JSON_VERDICT != JSON_UNCHECKED) return;
  if (!START_WALK()) return;
  WALK<true>();
  if (s.JSON_VERDICT == JSON_UNCHECKED) s.JSON_VERDICT = JSON_TAKEN;
}

void JSON_START() {
  ModuleState &s = MODULE_STATE;
  s.JSON_VALUE_ROOM = s.VALUE_BUFFER_SIZE;
  START_WALK();
}

JsonEvent JSON_NEXT() {
  return WALK<false>();
}

}  // namespace cgibind
