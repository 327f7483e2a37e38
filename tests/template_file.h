// A template file description set up as the library sets up its own (line
// sequential, closed, the 265-byte name, records of up to 4096 bytes), over
// name and record buffers of exactly those sizes, and the records of its
// views one at a time. Shared by the host tests and the fuzz target over the
// POSIX host.
#pragma once

#include <cstdlib>
#include <string>

#include "host/host.h"

namespace cgibind {

inline TemplateFile TEMPLATE_FILE_OVER(char *name, char *record) {
  TemplateFile file;
  TEMPLATE_FILE_SET_UP(&file, name, record);
  return file;
}

// The record that a view of status "00" starts with, as a reading of one
// record at a time gets it: its content; *NEXT the bytes to take as read
// with the next view.
inline std::string FIRST_RECORD(const TemplateView &view, uint32_t *next) {
  uint32_t end = 0;
  if (!FIND_RECORD(view, 0, 0, &end, next)) std::abort();  // "00": one starts
  return std::string(view.DATA, end);
}

}  // namespace cgibind
