// Byte primitives of the library's text code and both hosts: word loads,
// the big-endian numbers of the parameter blocks and the field table, and
// the scans and fills that the parsers and writers share (16 bytes at a
// time where the machine has SSE2, one byte at a time otherwise). None
// reads or writes outside the bytes it is given, except where a comment
// says what lies there.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define CGIBIND_SSE2 1
#endif

namespace cgibind {

// Native-order words at any address.
inline uint64_t LOAD64(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t LOAD32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Binary numbers as the parameter blocks and the field table hold them:
// most significant byte first.
inline uint32_t LOAD_BE32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void STORE_BE32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint64_t LOAD_BE64(const uint8_t *p) {
  return static_cast<uint64_t>(LOAD_BE32(p)) << 32 | LOAD_BE32(p + 4);
}

// 16-byte blocks.
#if defined(CGIBIND_SSE2)
inline __m128i LOAD16(const char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void STORE16(char *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
inline uint32_t MASK_OF(__m128i v) {
  return static_cast<uint32_t>(_mm_movemask_epi8(v));
}
inline uint32_t FIRST_BIT(uint32_t mask) {
  return static_cast<uint32_t>(__builtin_ctz(mask));
}
#endif

// First position in [from, to) holding A or B, or TO; reads only [from, to).
inline uint32_t FIND_EITHER(const char *text, uint32_t from, uint32_t to,
                            char a, char b) {
#if defined(CGIBIND_SSE2)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (from + 16 <= to) {
    const __m128i v = LOAD16(text + from);
    const uint32_t m =
        MASK_OF(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (m != 0) return from + FIRST_BIT(m);
    from += 16;
  }
#endif
  while (from < to && text[from] != a && text[from] != b) ++from;
  return from;
}

// TEXT[0, length) equals WORD, a lower-case C string, in any letter case
// (ASCII letters only).
inline bool IS_WORD(const char *text, uint32_t length, const char *word) {
  for (uint32_t i = 0; i < length; ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z'
                       ? static_cast<char>(text[i] + ('a' - 'A'))
                       : text[i];
    if (word[i] == 0 || c != word[i]) return false;
  }
  return word[length] == 0;
}

// Length of TEXT[0, length) without its trailing spaces.
inline uint32_t TRIMMED_LENGTH(const char *text, uint32_t length) {
#if defined(CGIBIND_SSE2)
  const __m128i spaces = _mm_set1_epi8(' ');
  while (length >= 16) {
    const uint32_t m =
        MASK_OF(_mm_cmpeq_epi8(LOAD16(text + length - 16), spaces)) ^ 0xFFFFu;
    if (m != 0)
      return length - 16 + 32 - static_cast<uint32_t>(__builtin_clz(m));
    length -= 16;
  }
#endif
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// Copies FROM[0, n) to TO, 0 < n <= 64, reading and writing nothing past
// either: 16-byte moves, the last one overlapping the one before it, or
// for fewer than 16 bytes two overlapping moves of the largest size that
// fits. Cheaper than a call of the C library's copy for a short value.
inline void COPY_SHORT(void *to, const void *from, uint32_t n) {
  auto *t = static_cast<char *>(to);
  const auto *f = static_cast<const char *>(from);
#if defined(CGIBIND_SSE2)
  if (n >= 16) {
    STORE16(t, LOAD16(f));
    if (n > 32) {
      STORE16(t + 16, LOAD16(f + 16));
      if (n > 48) STORE16(t + 32, LOAD16(f + 32));
    }
    STORE16(t + n - 16, LOAD16(f + n - 16));
    return;
  }
#else
  if (n > 16) return static_cast<void>(std::memcpy(t, f, n));
#endif
  if (n >= 8) {
    std::memcpy(t, f, 8);
    std::memcpy(t + n - 8, f + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(t, f, 4);
    std::memcpy(t + n - 4, f + n - 4, 4);
  } else {
    t[0] = f[0];
    t[n / 2] = f[n / 2];
    t[n - 1] = f[n - 1];
  }
}

// Fills TEXT[0, length) with spaces. Short fills are done with at most
// two overlapping 8-byte stores.
inline void FILL_SPACES(char *text, uint32_t length) {
  constexpr uint64_t SPACES = 0x2020202020202020ull;
  if (length >= 8 && length <= 16) {
    std::memcpy(text, &SPACES, 8);
    std::memcpy(text + length - 8, &SPACES, 8);
  } else if (length > 0) {
    std::memset(text, ' ', length);
  }
}

// FILL_SPACES for the padding of a field, often some tens of bytes: up to
// 64 bytes with overlapping 16-byte stores. The other fills keep the
// shorter FILL_SPACES: with this test in it, the form walk costs about 2 %
// more instructions.
inline void PAD_WITH_SPACES(char *text, uint32_t length) {
#if defined(CGIBIND_SSE2)
  if (length > 16 && length <= 64) {
    const __m128i spaces = _mm_set1_epi8(' ');
    STORE16(text, spaces);
    STORE16(text + length - 16, spaces);
    if (length > 32) {
      STORE16(text + 16, spaces);
      STORE16(text + length - 32, spaces);
    }
    return;
  }
#endif
  FILL_SPACES(text, length);
}

}  // namespace cgibind
