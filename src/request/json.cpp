// The JSON body in two steps. TAKE_JSON_BODY reads the whole body once,
// validates it and decodes every value into VALUE_BUFFER as a stream of
// records (the tape, below); a malformed body stops it with its fault, and
// no field has been touched. JSON_NEXT then replays the tape one event at a
// time for the accept to store. Nothing is allocated: the open objects and
// arrays are frames of MODULE_STATE, names are rebuilt in NAME_BUFFER.
// Strings and whitespace are scanned 16 bytes at a time where the machine
// has SSE2.
//
// The tape: each record starts with a varint (7 bits a byte, low first)
// whose low 2 bits are its kind and the rest its argument:
//   0 VALUE   argument: length; the value's bytes follow
//   1 NAME    argument: length of a member's name; a varint KEEP follows,
//             then the name: the value's name becomes NAME_BUFFER's first
//             KEEP bytes (an object's prefix, ending in "."), then this
//   2 EVENT   argument: ROW_FIRST, ROW_NEXT, ROWS_END or LONG_NAME; a long
//             name is followed by varints of its whole length, KEEP and N,
//             then its first N bytes
//   3 RESTORE argument: the name's length becomes this (an array's values
//             after an object element)
// A record takes no more bytes than the text it comes from, give or take
// a few for very long values and names: the tape fits in the buffer
// (read_request.cpp sizes it).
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
constexpr uint32_t SHOWN_NAME = 300;  // bytes of a long name kept for its note

// JsonFrame FLAGS.
constexpr uint8_t FRAME_ARRAY = 1;  // an array; else an object
constexpr uint8_t FRAME_MUTE = 2;   // nothing in it gives a value
constexpr uint8_t FRAME_GROUP = 4;  // an array that is a member's value
constexpr uint8_t FRAME_ROWS = 8;   // a member's array that has had an
                                    // object element

// Tape record kinds and events.
constexpr uint32_t TAPE_VALUE = 0;
constexpr uint32_t TAPE_NAME = 1;
constexpr uint32_t TAPE_EVENT = 2;
constexpr uint32_t TAPE_RESTORE = 3;
constexpr uint32_t EVENT_ROW_FIRST = 0;
constexpr uint32_t EVENT_ROW_NEXT = 1;
constexpr uint32_t EVENT_ROWS_END = 2;
constexpr uint32_t EVENT_LONG_NAME = 3;

// What comes next in the body.
enum Expect : uint8_t {
  AT_VALUE,         // a value (after a member's ":" or an array's ",")
  AT_OBJECT_START,  // a member or "}" (after "{")
  AT_MEMBER,        // a member (after ",")
  AT_ARRAY_START,   // a value or "]" (after "[")
  AFTER_VALUE,      // "," or the close of the open frame
};

// Byte classes.
struct JsonTables {
  uint8_t HEX[256];     // digit value, or 0xFF
  char UNESCAPED[256];  // what "\" and the byte stand for; 0: not a
                        // one-byte escape ("u" included)
  uint8_t SPACE[256];   // 1: JSON whitespace
  uint8_t NUMBER[256];  // 1: a byte a number may hold
};

constexpr JsonTables MAKE_TABLES() {
  JsonTables t{};
  for (int c = 0; c < 256; ++c) t.HEX[c] = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t.HEX[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    t.HEX[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    t.HEX[c] = static_cast<uint8_t>(c - 'A' + 10);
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

// The body being read, and the tape being written: bytes of VALUE_BUFFER
// from USED on are free, up to CAPACITY.
struct Body {
  const char *TEXT;
  uint32_t LENGTH;
};

struct Tape {
  char *AT;
  uint32_t USED;
  uint32_t CAPACITY;
};

// Records the fault (its reason and offset); false.
bool FAULT(JsonReason reason, uint32_t at) {
  ModuleState &s = MODULE_STATE;
  s.JSON_VERDICT = JSON_REFUSED;
  s.JSON_REASON = reason;
  s.JSON_ERROR_AT = at;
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
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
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
// The tape's varints.

inline uint32_t VARINT_SIZE(uint32_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes V at AT; returns its size.
inline uint32_t PUT_VARINT(char *at, uint32_t v) {
  uint32_t n = 0;
  while (v >= 0x80) {
    at[n++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  at[n++] = static_cast<char>(v);
  return n;
}

inline uint32_t GET_VARINT(const char *tape, uint32_t *at) {
  uint32_t i = *at;
  uint32_t v = AT(tape, i) & 0x7Fu;
  uint32_t shift = 7;
  while (AT(tape, i++) >= 0x80) {
    v |= (AT(tape, i) & 0x7Fu) << shift;
    shift += 7;
  }
  *at = i;
  return v;
}

// Room for N more bytes; false after recording the fault when there is
// none (a body of gigabytes whose buffer was held at the 32-bit limit).
inline bool ROOM(const Tape &t, uint32_t n, uint32_t at) {
  if (t.CAPACITY - t.USED >= n) return true;
  return FAULT(JSON_NO_ROOM, at);
}

// A record of KIND with ARGUMENT and no payload.
bool PUT_RECORD(Tape &t, uint32_t kind, uint32_t argument, uint32_t at) {
  if (!ROOM(t, 5, at)) return false;
  t.USED += PUT_VARINT(t.AT + t.USED, argument << 2 | kind);
  return true;
}

// ---------------------------------------------------------------------------
// Strings: checked and decoded in one pass.

// The four hex digits at TEXT[i, i + 4) as a number, or above 0xFFFF when
// one is not a digit. Requires I + 4 <= LENGTH.
inline uint32_t HEX4(const char *text, uint32_t i) {
  const uint32_t a = TABLES.HEX[AT(text, i)], b = TABLES.HEX[AT(text, i + 1)],
                 c = TABLES.HEX[AT(text, i + 2)],
                 d = TABLES.HEX[AT(text, i + 3)];
  if ((a | b | c | d) > 15) return 0x10000;
  return a << 12 | b << 8 | c << 4 | d;
}

// A code point as UTF-8 at OUT (room for 4 bytes); returns its length.
inline uint32_t PUT_CODE_POINT(char *out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The escape "\" at I: checked, and its bytes written at OUT (room for 4).
// Returns its length in the body, or 0 after recording the fault; *WRITTEN
// takes the bytes written.
uint32_t DECODE_ESCAPE(const Body &b, uint32_t i, char *out,
                       uint32_t *written) {
  if (b.LENGTH - i < 2) return FAULT(JSON_UNTERMINATED_STRING, i), 0;
  const unsigned char c = AT(b.TEXT, i + 1);
  if (c != 'u') {
    if (TABLES.UNESCAPED[c] == 0) return FAULT(JSON_BAD_ESCAPE, i), 0;
    out[0] = TABLES.UNESCAPED[c];
    *written = 1;
    return 2;
  }
  if (b.LENGTH - i < 6) return FAULT(JSON_BAD_UNICODE_ESCAPE, i), 0;
  const uint32_t unit = HEX4(b.TEXT, i + 2);
  if (unit > 0xFFFF) return FAULT(JSON_BAD_UNICODE_ESCAPE, i), 0;
  if (unit < 0xD800 || unit > 0xDFFF) {
    *written = PUT_CODE_POINT(out, unit);
    return 6;
  }
  // A high surrogate needs a low one right after it.
  if (unit >= 0xDC00 || b.LENGTH - i < 12 || b.TEXT[i + 6] != '\\' ||
      b.TEXT[i + 7] != 'u')
    return FAULT(JSON_LONE_SURROGATE, i), 0;
  const uint32_t low = HEX4(b.TEXT, i + 8);
  if (low > 0xFFFF) return FAULT(JSON_BAD_UNICODE_ESCAPE, i + 6), 0;
  if (low < 0xDC00 || low > 0xDFFF) return FAULT(JSON_LONE_SURROGATE, i), 0;
  *written =
      PUT_CODE_POINT(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  return 12;
}

// A byte of a string that is neither plain ASCII nor a quote, at I: an
// escape, a control character (refused) or a UTF-8 sequence (checked).
// Writes what it stands for at OUT (room for 4); returns its length in the
// body, or 0 after recording the fault.
uint32_t DECODE_SPECIAL(const Body &b, uint32_t i, char *out,
                        uint32_t *written) {
  const unsigned char c = AT(b.TEXT, i);
  if (c == '\\') return DECODE_ESCAPE(b, i, out, written);
  if (c < 0x20) return FAULT(JSON_CONTROL_CHARACTER, i), 0;
  const uint32_t n = UTF8_SEQUENCE_LENGTH(
      reinterpret_cast<const unsigned char *>(b.TEXT) + i, b.LENGTH - i);
  if (n == 0) return FAULT(JSON_BAD_UTF8, i), 0;
  for (uint32_t k = 0; k < n; ++k) out[k] = b.TEXT[i + k];
  *written = n;
  return n;
}

#if defined(CGIBIND_SSE2)
// The escape at P for DECODE_BLOCKS, of one byte or a \u of the basic
// plane that is no surrogate, written at *Q (which moves on): its length
// in the body, or 0 for any other (the byte by byte path checks it).
inline uint32_t ESCAPE_IN_BLOCK(const char *p, char **q) {
  const char u = TABLES.UNESCAPED[static_cast<unsigned char>(p[1])];
  if (u != 0) {
    *(*q)++ = u;
    return 2;
  }
  if (p[1] != 'u') return 0;
  const uint32_t cp = HEX4(p, 2);
  if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *q += PUT_CODE_POINT(*q, cp);
  return 6;
}

// The blocks of a string from *I on, decoded to *O, while 32 bytes of the
// body and 16 of the room are left. A block is stored as it is and the
// output moves on to its first special byte: a quote, a backslash, a byte
// below 0x20 or one from 0x80 on (the last two are below 0x20 as signed
// bytes: one compare finds both). An escape of one byte or a \u of the
// basic plane that is no surrogate is written there, and the next block
// starts after it. Returns 1 at the closing quote, *I past it; 0 at a byte
// it leaves to the caller (*I at it) or near the end.
uint32_t DECODE_BLOCKS(const Body &b, const Tape &t, uint32_t *i_io,
                       uint32_t *o_io) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i low = _mm_set1_epi8(0x20);
  const char *p = b.TEXT + *i_io;
  const char *const p_last = b.TEXT + b.LENGTH - 32;
  char *q = t.AT + *o_io;
  char *const q_last = t.AT + t.CAPACITY - 16;
  uint32_t result = 0;
  for (;;) {
    const __m128i v = LOAD16(p);
    STORE16(q, v);
    const uint32_t m = MASK_OF(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
        _mm_cmplt_epi8(v, low)));
    if (m == 0) {
      p += 16;
      q += 16;
    } else {
      const uint32_t k = FIRST_BIT(m);
      p += k;
      q += k;
      if (*p == '"') {
        ++p;
        result = 1;
        break;
      }
      const uint32_t taken = *p == '\\' ? ESCAPE_IN_BLOCK(p, &q) : 0;
      if (taken == 0) break;
      p += taken;
    }
    if (p > p_last || q > q_last) break;
  }
  *i_io = static_cast<uint32_t>(p - b.TEXT);
  *o_io = static_cast<uint32_t>(q - t.AT);
  return result;
}
#endif

// The string whose opening quote is at *AT, checked and decoded onto the
// tape from its USED on; *AT moves past the closing quote and *LENGTH
// takes the decoded length. Nothing of the tape is committed: the caller
// moves USED. False after recording the fault.
//
// A block of 16 bytes is stored as it is and the output moves on to its
// first quote, backslash, byte below 0x20 or byte from 0x80 on (the last
// two are below 0x20 as signed bytes: one compare finds both). What the
// special byte stands for is written over the stored block, and the next
// block starts after it.
bool DECODE_STRING(const Body &b, Tape &t, uint32_t *at, uint32_t *length) {
  uint32_t i = *at + 1;
  char *const out = t.AT;
  uint32_t o = t.USED;
  for (;;) {
#if defined(CGIBIND_SSE2)
    if (b.LENGTH - i >= 32 && t.CAPACITY - o >= 16) {
      const uint32_t done = DECODE_BLOCKS(b, t, &i, &o);
      if (done != 0) {
        *at = i;
        *length = o - t.USED;
        return true;
      }
    }
#endif
    // A byte that the blocks leave, or the rest byte by byte near the end
    // of the body or of the room.
    if (i >= b.LENGTH) return FAULT(JSON_UNTERMINATED_STRING, *at);
    const unsigned char c = AT(b.TEXT, i);
    if (c == '"') {
      *at = i + 1;
      *length = o - t.USED;
      return true;
    }
    if (t.CAPACITY - o < 4) return FAULT(JSON_NO_ROOM, i);
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      out[o++] = static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t written = 0;
    const uint32_t n = DECODE_SPECIAL(b, i, out + o, &written);
    if (n == 0) return false;
    i += n;
    o += written;
  }
}

// A string value: a VALUE record. Values below 4096 bytes have a header of
// two bytes, reserved before the string is decoded; a longer one moves its
// bytes on for a larger header. KEEP: false for a string that gives no
// value (it is checked all the same).
bool TAKE_STRING(const Body &b, Tape &t, uint32_t *at, bool keep) {
  const uint32_t start = *at;
  if (!ROOM(t, 2, start)) return false;
  const uint32_t header = t.USED;
  t.USED += 2;
  uint32_t length = 0;
  if (!DECODE_STRING(b, t, at, &length)) return false;
  if (!keep) {
    t.USED = header;
    return true;
  }
  const uint32_t v = length << 2 | TAPE_VALUE;
  if (length < 4096) {
    t.AT[header] = static_cast<char>(v | 0x80);
    t.AT[header + 1] = static_cast<char>(v >> 7);
    t.USED += length;
    return true;
  }
  const uint32_t size = length < (1u << 30) ? VARINT_SIZE(v) : 0;
  if (size == 0 || t.CAPACITY - t.USED - length < size - 2)
    return FAULT(JSON_NO_ROOM, start);
  std::memmove(t.AT + header + size, t.AT + header + 2, length);
  PUT_VARINT(t.AT + header, v);
  t.USED = header + size + length;
  return true;
}

// ---------------------------------------------------------------------------
// Numbers and literals.

uint32_t DIGITS_FROM(const Body &b, uint32_t i) {
  while (i < b.LENGTH && IS_DIGIT(AT(b.TEXT, i))) ++i;
  return i;
}

// The number at *AT by RFC 8259: -? (0 | [1-9][0-9]*) (. [0-9]+)?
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

// The literal WORD (N bytes) at I.
bool IS_LITERAL(const Body &b, uint32_t i, const char *word, uint32_t n) {
  return b.LENGTH - i >= n && std::memcmp(b.TEXT + i, word, n) == 0;
}

// A number's text or a literal, TEXT[from, to), as a VALUE record.
bool TAKE_TEXT(const Body &b, Tape &t, uint32_t from, uint32_t to) {
  const uint32_t n = to - from;
  if (!ROOM(t, 5, from) || t.CAPACITY - t.USED - 5 < n)
    return FAULT(JSON_NO_ROOM, from);
  t.USED += PUT_VARINT(t.AT + t.USED, n << 2 | TAPE_VALUE);
  std::memcpy(t.AT + t.USED, b.TEXT + from, n);
  t.USED += n;
  return true;
}

// ---------------------------------------------------------------------------
// Frames.

// What the reading of the body keeps besides MODULE_STATE's frames.
struct Reading {
  uint32_t NAME_LENGTH;  // the member's whole name, uncut
  uint32_t TAPE_NAME;    // the name's length the replay holds
  bool MEMBER_MUTE;      // the member's name is too long
};

JsonFrame &TOP() {
  ModuleState &s = MODULE_STATE;
  return s.JSON_FRAME[s.JSON_DEPTH - 1];
}

// Opens a frame; false after recording the fault when JSON_MAX_DEPTH are
// open.
bool PUSH(uint32_t at, uint32_t name_length, uint8_t flags, uint8_t group) {
  ModuleState &s = MODULE_STATE;
  if (s.JSON_DEPTH == JSON_MAX_DEPTH) return FAULT(JSON_TOO_DEEP, at);
  s.JSON_FRAME[s.JSON_DEPTH] =
      JsonFrame{static_cast<uint16_t>(name_length), flags, group};
  ++s.JSON_DEPTH;
  return true;
}

// Whether the value about to be read gives nothing: its frame is mute, or
// its member's name is too long.
bool VALUE_MUTE(const Reading &r) {
  const JsonFrame &f = TOP();
  if ((f.FLAGS & FRAME_MUTE) != 0) return true;
  return (f.FLAGS & FRAME_ARRAY) == 0 && r.MEMBER_MUTE;
}

// The name of the value about to be read: the member's, or the array's.
uint32_t VALUE_NAME_LENGTH(const Reading &r) {
  const JsonFrame &f = TOP();
  return (f.FLAGS & FRAME_ARRAY) != 0 ? f.NAME_LENGTH : r.NAME_LENGTH;
}

// Before an array's value: the replay's name back to the array's, when an
// object element changed it.
bool NAME_FOR_VALUE(Tape &t, Reading &r, uint32_t at) {
  const uint32_t name = VALUE_NAME_LENGTH(r);
  if (r.TAPE_NAME == name) return true;
  r.TAPE_NAME = name;
  return PUT_RECORD(t, TAPE_RESTORE, name, at);
}

// Opens the object whose "{" is at I. An object that is an array's element
// (arrays in arrays flattened) is a row of the member's array.
bool OPEN_OBJECT(Tape &t, const Reading &r, uint32_t i) {
  ModuleState &s = MODULE_STATE;
  const bool mute = VALUE_MUTE(r);
  const JsonFrame parent = TOP();
  const uint32_t prefix = mute ? 0 : VALUE_NAME_LENGTH(r) + 1;
  if (!PUSH(i, prefix, mute ? FRAME_MUTE : 0, 0)) return false;
  if ((parent.FLAGS & FRAME_ARRAY) == 0 || mute) return true;
  JsonFrame &group = s.JSON_FRAME[parent.GROUP];
  const bool first = (group.FLAGS & FRAME_ROWS) == 0;
  group.FLAGS |= FRAME_ROWS;
  return PUT_RECORD(t, TAPE_EVENT, first ? EVENT_ROW_FIRST : EVENT_ROW_NEXT, i);
}

// Opens the array whose "[" is at I: a member's array is a group of its
// own, an array's element belongs to its parent's group.
bool OPEN_ARRAY(const Reading &r, uint32_t i) {
  ModuleState &s = MODULE_STATE;
  const bool mute = VALUE_MUTE(r);
  const JsonFrame parent = TOP();
  const uint8_t muted = mute ? FRAME_MUTE : 0;
  if ((parent.FLAGS & FRAME_ARRAY) != 0)
    return PUSH(i, parent.NAME_LENGTH, FRAME_ARRAY | muted, parent.GROUP);
  return PUSH(i, mute ? 0 : r.NAME_LENGTH, FRAME_ARRAY | FRAME_GROUP | muted,
              static_cast<uint8_t>(s.JSON_DEPTH));
}

// Closes the open array; a member's array whose elements were rows ends
// with a ROWS_END record.
bool CLOSE_ARRAY(Tape &t, uint32_t at) {
  ModuleState &s = MODULE_STATE;
  const uint8_t flags = TOP().FLAGS;
  --s.JSON_DEPTH;
  if ((flags & (FRAME_GROUP | FRAME_ROWS | FRAME_MUTE)) !=
      (FRAME_GROUP | FRAME_ROWS))
    return true;
  return PUT_RECORD(t, TAPE_EVENT, EVENT_ROWS_END, at);
}

// A member's name at *AT (its quote): a NAME record, or for a name longer
// than an entry's can be a LONG_NAME event, after which nothing in the
// member gives a value. In a mute frame only checked.
bool TAKE_MEMBER_NAME(const Body &b, Tape &t, Reading &r, uint32_t *at) {
  const uint32_t start = *at;
  const JsonFrame &f = TOP();
  const bool mute = (f.FLAGS & FRAME_MUTE) != 0;
  const uint32_t keep = f.NAME_LENGTH;
  r.MEMBER_MUTE = false;
  if (!ROOM(t, 4, start)) return false;
  const uint32_t header = t.USED;
  const uint32_t keep_size = VARINT_SIZE(keep);
  t.USED += 2 + keep_size;
  uint32_t length = 0;
  if (!DECODE_STRING(b, t, at, &length)) return false;
  const uint32_t name_at = t.USED;
  t.USED = header;
  if (mute) return true;
  r.NAME_LENGTH = keep + length;
  if (r.NAME_LENGTH <= LONGEST_NAME) {
    const uint32_t v = length << 2 | TAPE_NAME;
    t.AT[header] = static_cast<char>(v | 0x80);
    t.AT[header + 1] = static_cast<char>(v >> 7);
    PUT_VARINT(t.AT + header + 2, keep);
    t.USED = name_at + length;
    r.TAPE_NAME = r.NAME_LENGTH;
    return true;
  }
  // The long name's first bytes stay for the note.
  r.MEMBER_MUTE = true;
  const uint32_t shown = length < SHOWN_NAME ? length : SHOWN_NAME;
  char fields[20];
  uint32_t n = PUT_VARINT(fields, EVENT_LONG_NAME << 2 | TAPE_EVENT);
  n += PUT_VARINT(fields + n, r.NAME_LENGTH);
  n += PUT_VARINT(fields + n, keep);
  n += PUT_VARINT(fields + n, shown);
  if (t.CAPACITY - header < n + shown) return FAULT(JSON_NO_ROOM, start);
  std::memmove(t.AT + header + n, t.AT + name_at, shown);
  std::memcpy(t.AT + header, fields, n);
  t.USED = header + n + shown;
  r.TAPE_NAME = keep + shown;
  return true;
}

// The value at I (after whitespace): a string, number or literal becomes a
// VALUE record, an object or array opens a frame. *NEXT takes what comes
// after it.
bool TAKE_VALUE(const Body &b, Tape &t, Reading &r, uint32_t *at,
                Expect *next) {
  uint32_t i = *at;
  const char c = b.TEXT[i];
  const bool keep = !VALUE_MUTE(r);
  *next = AFTER_VALUE;
  if (c == '"') {
    if (keep && !NAME_FOR_VALUE(t, r, i)) return false;
    return TAKE_STRING(b, t, at, keep);
  }
  if (c == '{') {
    *next = AT_OBJECT_START;
    *at = i + 1;
    return OPEN_OBJECT(t, r, i);
  }
  if (c == '[') {
    *next = AT_ARRAY_START;
    *at = i + 1;
    return OPEN_ARRAY(r, i);
  }
  uint32_t end = i;
  if (c == '-' || IS_DIGIT(static_cast<unsigned char>(c))) {
    if (!CHECK_NUMBER(b, &end)) return false;
  } else if (IS_LITERAL(b, i, "true", 4)) {
    end = i + 4;
  } else if (IS_LITERAL(b, i, "false", 5)) {
    end = i + 5;
  } else if (IS_LITERAL(b, i, "null", 4)) {
    *at = i + 4;  // no value: the field keeps what it holds
    return true;
  } else {
    return FAULT(c == 't' || c == 'f' || c == 'n' ? JSON_BAD_LITERAL
                                                  : JSON_EXPECTED_VALUE,
                 i);
  }
  *at = end;
  if (!keep) return true;
  return NAME_FOR_VALUE(t, r, i) && TAKE_TEXT(b, t, i, end);
}

// The body from its top-level object's "{" (at I) to its end.
bool READ_BODY_TEXT(const Body &b, Tape &t, uint32_t i) {
  ModuleState &s = MODULE_STATE;
  Reading r{0, 0, false};
  s.JSON_DEPTH = 0;
  PUSH(i, 0, 0, 0);
  ++i;
  Expect expect = AT_OBJECT_START;
  for (;;) {
    i = NEXT_TOKEN(b, i);
    const char c = i < b.LENGTH ? b.TEXT[i] : 0;
    switch (expect) {
      case AT_VALUE:
        if (i >= b.LENGTH) return FAULT(JSON_EXPECTED_VALUE, i);
        if (!TAKE_VALUE(b, t, r, &i, &expect)) return false;
        break;
      case AT_OBJECT_START:
        if (c == '}') {
          ++i;
          --s.JSON_DEPTH;
          expect = AFTER_VALUE;
          break;
        }
        [[fallthrough]];
      case AT_MEMBER:
        if (c != '"') return FAULT(JSON_EXPECTED_NAME, i);
        if (!TAKE_MEMBER_NAME(b, t, r, &i)) return false;
        i = NEXT_TOKEN(b, i);
        if (i >= b.LENGTH || b.TEXT[i] != ':')
          return FAULT(JSON_EXPECTED_COLON, i);
        ++i;
        expect = AT_VALUE;
        break;
      case AT_ARRAY_START:
        if (c == ']') {
          ++i;
          if (!CLOSE_ARRAY(t, i - 1)) return false;
          expect = AFTER_VALUE;
          break;
        }
        expect = AT_VALUE;
        break;
      case AFTER_VALUE: {
        if (s.JSON_DEPTH == 0) {
          // The top-level object is done: only whitespace may follow.
          if (i < b.LENGTH) return FAULT(JSON_TEXT_AFTER_OBJECT, i);
          return true;
        }
        const bool in_array = (TOP().FLAGS & FRAME_ARRAY) != 0;
        if (c == ',') {
          ++i;
          expect = in_array ? AT_VALUE : AT_MEMBER;
        } else if (!in_array) {
          if (c != '}') return FAULT(JSON_EXPECTED_COMMA_OR_BRACE, i);
          ++i;
          --s.JSON_DEPTH;
        } else {
          if (c != ']') return FAULT(JSON_EXPECTED_COMMA_OR_BRACKET, i);
          ++i;
          if (!CLOSE_ARRAY(t, i - 1)) return false;
        }
        break;
      }
    }
  }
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
  const Body b{s.REQUEST_BUFFER, s.REQUEST_LENGTH};
  Tape t{s.VALUE_BUFFER, 0, s.VALUE_BUFFER_SIZE};
  s.JSON_TAPE_LENGTH = 0;
  s.PAIR_CURSOR = 0;
  uint32_t i = 0;
  if (IS_LITERAL(b, 0, "\xEF\xBB\xBF", 3)) i = 3;  // a byte order mark
  i = NEXT_TOKEN(b, i);
  if (i >= b.LENGTH || b.TEXT[i] != '{') return FAULT(JSON_NOT_AN_OBJECT, i);
  if (!READ_BODY_TEXT(b, t, i)) return false;
  s.JSON_VERDICT = JSON_TAKEN;
  s.JSON_TAPE_LENGTH = t.USED;
  return true;
}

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
        const uint32_t keep = GET_VARINT(tape, &p);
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
      case TAPE_RESTORE:
        s.NAME_USED = argument;
        s.JSON_NAME_CHANGED = 1;
        break;
      default: {
        s.PAIR_CURSOR = p;
        if (argument == EVENT_ROWS_END) return JSON_ROWS_END;
        if (argument != EVENT_LONG_NAME) {
          s.JSON_ROW_FIRST = argument == EVENT_ROW_FIRST;
          return JSON_ROW;
        }
        s.JSON_NAME_LENGTH = GET_VARINT(tape, &p);
        const uint32_t keep = GET_VARINT(tape, &p);
        const uint32_t shown = GET_VARINT(tape, &p);
        if (keep > 0) s.NAME_BUFFER[keep - 1] = '.';
        std::memcpy(s.NAME_BUFFER + keep, tape + p, shown);
        s.NAME_USED = keep + shown;
        s.JSON_NAME_CHANGED = 1;
        s.PAIR_CURSOR = p + shown;
        return JSON_LONG_NAME;
      }
    }
  }
  s.PAIR_CURSOR = p;
  return JSON_END;
}

}  // namespace cgibind
