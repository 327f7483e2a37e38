// A template file description set up as the library sets up its own (line
// sequential, closed, the 265-byte name, records of up to 4096 bytes), over
// name and record buffers of exactly those sizes. Shared by the host tests
// and the fuzz target over the POSIX host.
#pragma once

#include "host/host.h"

namespace cgibind {

inline TemplateFile TEMPLATE_FILE_OVER(char *name, char *record) {
  TemplateFile file{};
  file.OPEN_STATE = OPEN_STATE_CLOSED;
  file.ORGANIZATION = 1;
  file.NAME_LENGTH = FILE_NAME_SIZE;
  file.MAX_RECORD_LENGTH = RECORD_SIZE;
  file.RECORD_AREA = record;
  file.FILE_NAME = name;
  file.HANDLE = -1;
  return file;
}

}  // namespace cgibind
