// Line-sequential records from a byte source, as record views, for the
// template file handler of the POSIX host.
//
// A record ends at LF; a CR right before the LF is dropped; a last line
// without LF is a record; a line longer than 4096 bytes comes as successive
// records of at most 4096 bytes (FIND_RECORD cuts them). Every other byte
// passes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace cgibind {

// Reads up to N bytes into BUFFER: the count, 0 at the end, -1 on error
// with *ERROR set.
using ReadSource = long (*)(void *source, char *buffer, size_t n, int *error);

struct LineReader {
  char BUFFER[65536 + VIEW_SLACK];  // the slack is never filled
  uint32_t START;                   // unread bytes are BUFFER[START, END)
  uint32_t END;
  bool AT_END;  // the source has no more bytes, or has failed
  int ERROR;    // error number of the source's failed read, or 0
};

// Starts reading a new file.
void RESET_READER(LineReader &reader);

// The unread bytes as a view, after CONSUMED more of them are taken as
// read and the buffer is filled again; the status a view gives (see
// EXTFH_VIEW) into STATUS. The records read whole before a failure of the
// source come first; a line that the failure cut short is not a record.
void VIEW_RECORDS(LineReader &reader, ReadSource read, void *source,
                  uint32_t consumed, TemplateView *view, char *status);

}  // namespace cgibind
