// Line-sequential record reader.
#include "host/line_reader.h"

#include <cstring>

#include "host/host.h"

namespace cgibind {
namespace {

// Bytes that decide a record: 4096 of content, a CR and the LF.
constexpr uint32_t LOOKAHEAD = RECORD_SIZE + 2;

// Keeps at least LOOKAHEAD unread bytes in the buffer, or all that the
// source has left.
bool FILL(LineReader &r, ReadSource read, void *source, int *error) {
  while (r.END - r.START < LOOKAHEAD && !r.AT_END) {
    if (r.START > 0) {
      std::memmove(r.BUFFER, r.BUFFER + r.START, r.END - r.START);
      r.END -= r.START;
      r.START = 0;
    }
    const long got = read(source, r.BUFFER + r.END, sizeof r.BUFFER - r.END,
                          error);
    if (got < 0) return false;
    if (got == 0) r.AT_END = true;
    r.END += static_cast<uint32_t>(got);
  }
  return true;
}

}  // namespace

void RESET_READER(LineReader &reader) {
  reader.START = 0;
  reader.END = 0;
  reader.AT_END = false;
}

RecordResult NEXT_RECORD(LineReader &r, ReadSource read, void *source,
                         char *record, uint16_t *length, int *error) {
  if (!FILL(r, read, source, error)) return RecordResult::ERROR;
  const uint32_t available = r.END - r.START;
  if (available == 0) return RecordResult::END_OF_FILE;

  const char *at = r.BUFFER + r.START;
  const uint32_t window = available < LOOKAHEAD ? available : LOOKAHEAD;
  const void *lf = std::memchr(at, '\n', window);
  uint32_t content = available;  // a last line without LF
  uint32_t consumed = available;
  if (lf != nullptr) {
    const uint32_t end = static_cast<uint32_t>(static_cast<const char *>(lf) - at);
    content = end > 0 && at[end - 1] == '\r' ? end - 1 : end;
    consumed = end + 1;
  }
  if (content > RECORD_SIZE) {
    // A long line: this piece, and the rest as the next record(s).
    content = RECORD_SIZE;
    consumed = RECORD_SIZE;
  }
  std::memcpy(record, at, content);
  *length = static_cast<uint16_t>(content);
  r.START += consumed;
  return RecordResult::RECORD;
}

}  // namespace cgibind
