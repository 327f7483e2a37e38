// FORM_PAIR and COOKIE_PAIR: one name/value pair per call from PAIR_CURSOR,
// URL-decoded ("+" is a space, "%" and two hex digits a byte).
#include <cstring>

#include "bytes.h"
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

// Value of a hexadecimal digit; 0 for any other byte.
uint8_t HEX_DIGIT(unsigned char c) {
  return HEX.VALUE[c];
}

// The input a walk covers and where decoded bytes go.
struct Input {
  const char *TEXT;
  uint32_t LENGTH;
  uint32_t USED;  // bytes past this read as spaces; they are never read
};

struct Output {
  char *TARGET;
  uint32_t CAPACITY;  // bytes past it are consumed and dropped
  uint32_t COUNT;     // bytes produced so far, stored or dropped
};

void PUT(Output &out, char byte) {
  if (out.COUNT < out.CAPACITY) out.TARGET[out.COUNT] = byte;
  ++out.COUNT;
}

// DECODE_CHAR for a "%" just read (PAIR_CURSOR past it): the byte that the
// next two characters give. Both are consumed whatever they are; a digit
// past the end of the input counts as 0 and is not read. The positions are
// compared by the bytes left and the cursor stops at the largest 32-bit
// position, so that at the end of a body of 4 GiB it cannot wrap to the
// start of the input: any position at or past the end ends the walk.
uint8_t DECODE_PERCENT(const Input &in) {
  uint32_t &cursor = MODULE_STATE.PAIR_CURSOR;
  const uint32_t left = in.LENGTH - cursor;
  const uint8_t high =
      left > 0 ? HEX_DIGIT(static_cast<unsigned char>(in.TEXT[cursor])) : 0;
  const uint8_t low =
      left > 1 ? HEX_DIGIT(static_cast<unsigned char>(in.TEXT[cursor + 1])) : 0;
  cursor = cursor < UINT32_MAX - 2 ? cursor + 2 : UINT32_MAX;
  return static_cast<uint8_t>(high * 16 + low);
}

// DECODE_CHAR for any other character: "+" is a space.
uint8_t DECODE_CHAR(const Input &in, char c) {
  if (c == '%') return DECODE_PERCENT(in);
  return static_cast<uint8_t>(c == '+' ? ' ' : c);
}

#if defined(CGIBIND_SSE2)
// The input positions below which DECODE_BLOCKS may start a block: the
// block and the two digits of a "%" at its last byte lie in the input, and
// the block fits the output. Decoding never makes more bytes than it reads,
// so a bound on the input position bounds the output position too.
uint32_t BLOCKS_END(uint32_t i, uint32_t length, uint32_t o,
                    uint32_t capacity) {
  if (length < 18 || uint64_t{o} + 16 > capacity) return 0;
  const uint32_t by_input = length - 17;
  const uint64_t by_output = uint64_t{capacity} - 15 - o + i;
  return by_output < by_input ? static_cast<uint32_t>(by_output) : by_input;
}

// The decoding loop 16 bytes at a time: every block is stored with "+"
// made a space, and the output moves on to the first "%" or terminator in
// it. Returns the terminator, or 0 when the caller goes on byte by byte.
// Positions are kept in locals: the byte stores could otherwise alias them.
template <char STOP_A, char STOP_B>
char DECODE_BLOCKS(const Input &in, Output &out) {
  constexpr bool TWO_STOPS = STOP_A != STOP_B;
  uint32_t i = MODULE_STATE.PAIR_CURSOR;
  uint32_t o = out.COUNT;
  const uint32_t end = BLOCKS_END(i, in.LENGTH, o, out.CAPACITY);
  if (i >= end) return 0;
  const __m128i va = _mm_set1_epi8(STOP_A);
  const __m128i vb = _mm_set1_epi8(STOP_B);
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i flip = _mm_set1_epi8('+' ^ ' ');
  // The input is walked by pointer; the output lies at a fixed distance
  // from it that shrinks by 2 with every escape and by 1 at the stop, so
  // one pointer moves per step (an output pointer of its own costs about
  // 2 % more instructions on a large form body). The distance is kept as
  // an address difference: the two buffers are unrelated arrays.
  const char *const text = in.TEXT;
  char *const target = out.TARGET;
  const char *p = text + i;
  const char *const p_end = text + end;
  uintptr_t gap =
      reinterpret_cast<uintptr_t>(target + o) - reinterpret_cast<uintptr_t>(p);
  const auto at = [&gap](const char *from) {
    return reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(from) + gap);
  };
  char stop = 0;
  do {
    const __m128i v = LOAD16(p);
    // "+" ^ " " is 0x0B: flipping those bits makes each "+" a space.
    STORE16(at(p),
            _mm_xor_si128(v, _mm_and_si128(_mm_cmpeq_epi8(v, plus), flip)));
    __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, percent));
    if (TWO_STOPS) special = _mm_or_si128(special, _mm_cmpeq_epi8(v, vb));
    const uint32_t m = MASK_OF(special);
    if (m == 0) {
      p += 16;
      continue;
    }
    p += FIRST_BIT(m);
    const char c = *p;
    if (c != '%') {
      stop = c;
      ++p;
      gap -= 1;
      break;
    }
    // The end keeps both digits in the input.
    *at(p) =
        static_cast<char>(HEX.VALUE[static_cast<unsigned char>(p[1])] << 4 |
                          HEX.VALUE[static_cast<unsigned char>(p[2])]);
    p += 3;
    gap -= 2;
  } while (p < p_end);
  MODULE_STATE.PAIR_CURSOR = static_cast<uint32_t>(p - text);
  out.COUNT = static_cast<uint32_t>(at(p) - target);
  return stop;
}
#endif

// Decodes from PAIR_CURSOR into OUT up to the first STOP_A or STOP_B that
// is not one of the two digits of a "%" escape, and consumes it. Returns the
// terminator, or 0 when the input ran out first.
template <char STOP_A, char STOP_B>
char DECODE_UNTIL(const Input &in, Output &out) {
  uint32_t &cursor = MODULE_STATE.PAIR_CURSOR;
#if defined(CGIBIND_SSE2)
  if (const char stop = DECODE_BLOCKS<STOP_A, STOP_B>(in, out)) return stop;
#endif
  while (cursor < in.LENGTH) {
    const char c = in.TEXT[cursor++];
    if (c == STOP_A || c == STOP_B) return c;
    PUT(out, static_cast<char>(DECODE_CHAR(in, c)));
  }
  return 0;
}

// A cookie name: stored unchanged up to "=" or "&", which is consumed.
// Its trailing spaces need not be copied: NAME_BUFFER reads as spaces past
// the name. Only the stored part of the input is scanned: past it there
// are only spaces, and then the end.
char COPY_COOKIE_NAME(const Input &in, Output &out) {
  uint32_t &cursor = MODULE_STATE.PAIR_CURSOR;
  const uint32_t used = in.USED > cursor ? in.USED : cursor;
  uint32_t stop = FIND_EITHER(in.TEXT, cursor, used, '=', '&');
  const uint32_t kept = TRIMMED_LENGTH(in.TEXT + cursor, stop - cursor);
  if (stop == used) stop = in.LENGTH;
  const uint32_t stored = kept < out.CAPACITY ? kept : out.CAPACITY;
  std::memcpy(out.TARGET, in.TEXT + cursor, stored);
  out.COUNT = stored;
  cursor = stop;
  if (stop == in.LENGTH) return 0;
  ++cursor;
  return in.TEXT[stop];
}

// NAME_BUFFER takes the name in place. What the decoding wrote past the
// name is left: NAME_BUFFER is never read past NAME_USED.
Output NAME_OUTPUT() {
  return Output{MODULE_STATE.NAME_BUFFER, BUFFER_SIZE, 0};
}

void KEEP_NAME(const Output &name) {
  MODULE_STATE.NAME_USED = name.COUNT < BUFFER_SIZE ? name.COUNT : BUFFER_SIZE;
}

// A cookie value: decoded up to ";" or a space, from the stored part of
// the input only. Past it the input reads as spaces, so a value that runs
// to the stored part's end ends at the space that follows, which is
// consumed, as long as that space lies inside the input.
char DECODE_COOKIE_VALUE(const Input &in, Output &out) {
  const Input stored{in.TEXT, in.USED, in.USED};
  const char stop = DECODE_UNTIL<';', ' '>(stored, out);
  uint32_t &cursor = MODULE_STATE.PAIR_CURSOR;
  if (stop != 0 || cursor >= in.LENGTH) return stop;
  ++cursor;
  return ' ';
}

// VALUE_BUFFER bytes past VALUE_LENGTH are not meaningful: nothing reads
// them, so they are not cleared.
Output VALUE_OUTPUT() {
  return Output{MODULE_STATE.VALUE_BUFFER, MODULE_STATE.VALUE_BUFFER_SIZE, 0};
}

void KEEP_VALUE(const Output &value) {
  MODULE_STATE.VALUE_LENGTH =
      value.COUNT < value.CAPACITY ? value.COUNT : value.CAPACITY;
}

}  // namespace

void FORM_PAIR() {
  ModuleState &s = MODULE_STATE;
  const Input in{s.REQUEST_BUFFER, s.REQUEST_LENGTH, s.REQUEST_LENGTH};
  Output name = NAME_OUTPUT();
  const char name_end = DECODE_UNTIL<'=', '&'>(in, name);
  KEEP_NAME(name);

  Output value = VALUE_OUTPUT();
  if (name_end == '=') DECODE_UNTIL<'&', '&'>(in, value);
  KEEP_VALUE(value);
}

void COOKIE_PAIR() {
  ModuleState &s = MODULE_STATE;
  const Input in{
      s.COOKIE_BUFFER, s.COOKIE_LENGTH,
      s.COOKIE_USED < s.COOKIE_LENGTH ? s.COOKIE_USED : s.COOKIE_LENGTH};
  Output name = NAME_OUTPUT();
  const char name_end = COPY_COOKIE_NAME(in, name);
  KEEP_NAME(name);

  Output value = VALUE_OUTPUT();
  if (name_end == '=' && DECODE_COOKIE_VALUE(in, value) == ';')
    ++s.PAIR_CURSOR;  // the byte after ";" is skipped unread
  KEEP_VALUE(value);
}

}  // namespace cgibind
