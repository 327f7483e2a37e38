// A template file description set up as the library sets up its own (line
// sequential, closed, the 265-byte name, records of up to 4096 bytes), over
// name and record buffers of exactly those sizes. Shared by the host tests
// and the fuzz target over the POSIX host.
#pragma once

#include "host/host.h"

namespace cgibind {

inline TemplateFile TEMPLATE_FILE_OVER(char *name, char *record) {
  TemplateFile file;
  TEMPLATE_FILE_SET_UP(&file, name, record);
  return file;
}

}  // namespace cgibind
