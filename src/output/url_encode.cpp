// cgibind_url_encode: percent-encoding of a program's text for a cookie
// value, a query string or a path segment. The accept decodes the result
// back to the same bytes.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs only when a
// program asks for it.
#include <cstdint>

#include "output/output.h"

namespace cgibind {
namespace {

// Bytes that stay as they are: the unreserved characters of a URI,
// A-Z a-z 0-9 - . _ ~. Every other byte becomes "%" and two upper-case
// hexadecimal digits.
constexpr bool IS_UNRESERVED(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

struct EncodedLengths {
  uint8_t LENGTH[256];  // 1 for a byte kept, 3 for one encoded
};

constexpr EncodedLengths MAKE_ENCODED_LENGTHS() {
  EncodedLengths t{};
  for (int c = 0; c < 256; ++c)
    t.LENGTH[c] = IS_UNRESERVED(static_cast<unsigned char>(c)) ? 1 : 3;
  return t;
}

inline constexpr EncodedLengths ENCODED_LENGTHS = MAKE_ENCODED_LENGTHS();
inline constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Writes the encoding of SOURCE[0, m), N bytes, into TARGET from its last
// byte back to its first: the encoding of a byte never starts before the
// byte's own position, so a source byte is read before anything is
// written over it when the target is the source.
void WRITE_ENCODING(const unsigned char *source, uint32_t m, uint32_t n,
                    char *target) {
  char *out = target + n;
  for (uint32_t i = m; i > 0; --i) {
    const unsigned char c = source[i - 1];
    if (ENCODED_LENGTHS.LENGTH[c] == 1) {
      *--out = static_cast<char>(c);
    } else {
      *--out = HEX_DIGITS[c & 0x0F];
      *--out = HEX_DIGITS[c >> 4];
      *--out = '%';
    }
  }
}

}  // namespace

uint64_t URL_ENCODE_INTO(const unsigned char *source, uint32_t length,
                         char *out, uint32_t room) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < length; ++i) n += ENCODED_LENGTHS.LENGTH[source[i]];
  if (n <= room) WRITE_ENCODING(source, length, static_cast<uint32_t>(n), out);
  return n;
}

int32_t URL_ENCODE() {
  const auto *source =
      static_cast<const unsigned char *>(CALL_FRAME.FIRST_ARGUMENT);
  const uint32_t m = TRIMMED_LENGTH(reinterpret_cast<const char *>(source),
                                    CALL_FRAME.TEXT_LENGTH);
  const uint32_t room = CALL_FRAME.TARGET_LENGTH;
  const uint64_t n = URL_ENCODE_INTO(source, m, CALL_FRAME.TARGET, room);
  // The padding lies past the encoding, and so past the source's kept
  // bytes when the target is the source.
  if (n <= room)
    PAD_WITH_SPACES(CALL_FRAME.TARGET + n, room - static_cast<uint32_t>(n));
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace cgibind
