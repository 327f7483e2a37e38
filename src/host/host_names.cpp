// File-name split and join, POSIX rules.
#include <cstring>

#include "host/host.h"

namespace cgibind {
namespace {

// A null target skips its part, so a caller can ask for just some of them.
void PUT_PART(char *target, uint32_t size, const char *text, uint32_t length) {
  if (target != nullptr) HOST_MOVE_ALNUM(text, length, target, size);
}

}  // namespace

// "/a/b.tar.gz" gives "/a/", "b.tar" and "gz": the directory keeps its last slash.
void HOST_SPLIT_NAME(const char *name, char *directory, char *base,
                     char *extension) {
  const uint32_t length = TRIMMED_LENGTH(name, FILE_NAME_SIZE);
  uint32_t base_at = 0;
  for (uint32_t i = 0; i < length; ++i)
    if (name[i] == '/') base_at = i + 1;
  // The extension follows the last '.' of the base name; a leading '.'
  // (a hidden file's name) starts none.
  uint32_t dot = length;
  for (uint32_t i = length; i > base_at + 1; --i)
    if (name[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  PUT_PART(directory, DIRECTORY_SIZE, name, base_at);
  PUT_PART(base, PART_SIZE, name + base_at, dot - base_at);
  // With no dot found the extension is empty, as it is for "a.", whose base is "a".
  const uint32_t ext_at = dot < length ? dot + 1 : length;
  PUT_PART(extension, PART_SIZE, name + ext_at, length - ext_at);
}

// No slash is added: the directory must bring its own, or "tmp" and "a" become "tmpa".
void HOST_JOIN_NAME(char *target, const char *directory, const char *base,
                    const char *extension) {
  const uint32_t dir_length = TRIMMED_LENGTH(directory, DIRECTORY_SIZE);
  const uint32_t base_length = TRIMMED_LENGTH(base, PART_SIZE);
  const uint32_t ext_length = TRIMMED_LENGTH(extension, PART_SIZE);
  // Holds all three parts at full size and the dot, so the copies need no bounds checks.
  char joined[DIRECTORY_SIZE + 2 * PART_SIZE + 1];
  uint32_t n = 0;
  std::memcpy(joined + n, directory, dir_length);
  n += dir_length;
  std::memcpy(joined + n, base, base_length);
  n += base_length;
  if (ext_length > 0) {
    joined[n++] = '.';
    std::memcpy(joined + n, extension, ext_length);
    n += ext_length;
  }
  // The target is written only after every part is read, so it may overlap one.
  HOST_MOVE_ALNUM(joined, n, target, FILE_NAME_SIZE);
}

}  // namespace cgibind
