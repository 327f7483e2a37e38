// Line-sequential record reader.
#include "host/line_reader.h"

#include <errno.h>

#include <cstring>

#include "host/host.h"

namespace cgibind {
namespace {

// Bytes that decide a record: 4096 of content, a CR and the LF.
constexpr uint32_t LOOKAHEAD = RECORD_SIZE + 2;

// Keeps at least LOOKAHEAD unread bytes in the buffer, or all that the
// source gave before its end or its failure.
void FILL(LineReader &r, ReadSource read, void *source) {
  while (r.END - r.START < LOOKAHEAD && !r.AT_END) {
    if (r.START > 0) {
      std::memmove(r.BUFFER, r.BUFFER + r.START, r.END - r.START);
      r.END -= r.START;
      r.START = 0;
    }
    int error = 0;
    const long got = read(source, r.BUFFER + r.END,
                          sizeof r.BUFFER - VIEW_SLACK - r.END, &error);
    if (got <= 0) {
      r.AT_END = true;
      if (got < 0) r.ERROR = error != 0 ? error : EIO;
      break;
    }
    r.END += static_cast<uint32_t>(got);
  }
}

}  // namespace

void RESET_READER(LineReader &reader) {
  reader.START = 0;
  reader.END = 0;
  reader.AT_END = false;
  reader.ERROR = 0;
}

void VIEW_RECORDS(LineReader &r, ReadSource read, void *source,
                  uint32_t consumed, TemplateView *view, char *status) {
  r.START += consumed;
  FILL(r, read, source);
  view->DATA = r.BUFFER + r.START;
  view->LENGTH = r.END - r.START;
  view->FINAL = r.AT_END;
  view->FAILED = r.ERROR != 0;
  view->STOP = r.AT_END ? view->LENGTH : UINT32_MAX;
  uint32_t end, next;
  if (FIND_RECORD(*view, 0, 0, &end, &next)) {
    status[0] = '0';
    status[1] = '0';
  } else if (r.ERROR != 0) {
    status[0] = '9';
    status[1] = static_cast<char>(static_cast<uint8_t>(r.ERROR));
  } else {
    status[0] = '1';
    status[1] = '0';
  }
}

}  // namespace cgibind
