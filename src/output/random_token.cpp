// cgibind_random_token: characters a program can trust for a session id or
// a form token, from the operating system's random source.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs only when a
// program asks for it.
#include <cstdint>

#include "bytes.h"
#include "frame/state.h"
#include "output/output.h"

namespace cgibind {
namespace {

// 64 characters, safe in a cookie value, a query string, a path segment and
// an HTML attribute: each random byte's low 6 bits pick one, so every
// character is equally likely.
constexpr char TOKEN_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof TOKEN_ALPHABET - 1 == 64, "6 bits a character");

constexpr uint32_t RANDOM_BLOCK = 256;  // bytes asked of the host at a time

}  // namespace

int32_t RANDOM_TOKEN() {
  char *target = CALL_FRAME.TARGET;
  const uint32_t length = CALL_FRAME.TARGET_LENGTH;
  unsigned char bytes[RANDOM_BLOCK];
  for (uint32_t done = 0; done < length;) {
    const uint32_t n =
        length - done < RANDOM_BLOCK ? length - done : RANDOM_BLOCK;
    if (!HOST_RANDOM_BYTES(bytes, n)) {
      // Never a token that could be guessed: all of it spaces.
      FILL_SPACES(target, length);
      return TOKEN_NOT_HAD;
    }
    for (uint32_t i = 0; i < n; ++i)
      target[done + i] = TOKEN_ALPHABET[bytes[i] & 63];
    done += n;
  }
  return TOKEN_MADE;
}

}  // namespace cgibind
