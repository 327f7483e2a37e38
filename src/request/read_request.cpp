// READ_REQUEST: the request text, the value buffer and the cookie header,
// acquired once per process.
#include <cstring>

#include "frame/frame.h"
#include "frame/state.h"
#include "output/output.h"
#include "request/json.h"
#include "request/request.h"

namespace cgibind {
namespace {

// Asks the host for SIZE bytes into *FIELD; shows MESSAGE when it cannot.
// A failed allocation leaves *FIELD null.
void ALLOCATE(char **field, uint32_t size, const char *message,
              uint32_t message_length) {
  void *block = nullptr;
  if (CBL_ALLOC_MEM(&block, size, 0) != 0) {
    *field = nullptr;
    HOST_ERROR_MESSAGE(message, message_length);
    return;
  }
  *field = static_cast<char *>(block);
}

void ALLOCATE_REQUEST_BUFFER(uint32_t size) {
  ALLOCATE(&MODULE_STATE.REQUEST_BUFFER, size, ALLOC_REQUEST_FAILED,
           sizeof ALLOC_REQUEST_FAILED - 1);
}

// Number of bytes before the first space of TEXT, or LENGTH when none.
uint32_t LENGTH_BEFORE_SPACE(const char *text, uint32_t length) {
  const void *space = std::memchr(text, ' ', length);
  return space ? static_cast<uint32_t>(static_cast<const char *>(space) - text)
               : length;
}

void READ_QUERY_STRING() {
  ModuleState &s = MODULE_STATE;
  s.REQUEST_LENGTH = BUFFER_SIZE;
  ALLOCATE_REQUEST_BUFFER(BUFFER_SIZE);
  if (s.REQUEST_BUFFER == nullptr) return;
  // A space first, so that an unset QUERY_STRING gives REQUEST_LENGTH 0.
  // The bytes past the query are not filled: nothing past REQUEST_LENGTH
  // is ever read.
  s.REQUEST_BUFFER[0] = ' ';
  uint32_t stored = 0;
  if (!FETCH_ENV("QUERY_STRING", s.REQUEST_BUFFER, BUFFER_SIZE, &stored))
    stored = 1;
  s.REQUEST_LENGTH = LENGTH_BEFORE_SPACE(s.REQUEST_BUFFER, stored);
}

// CONTENT_LENGTH into REQUEST_LENGTH: its digits up to the first space, or
// 4096 when it is unset, empty or not all digits. Unset or empty, the body
// is all of standard input (BODY_TO_END). Returns false when the digits do
// not fit in 32 bits.
bool TAKE_CONTENT_LENGTH() {
  ModuleState &s = MODULE_STATE;
  CLEAR_NAME_BUFFER();
  s.BODY_TO_END =
      !FETCH_ENV("CONTENT_LENGTH", s.NAME_BUFFER, BUFFER_SIZE, &s.NAME_USED) ||
      s.NAME_USED == 0;
  // The buffer reads as spaces past NAME_USED.
  const uint32_t digits = LENGTH_BEFORE_SPACE(s.NAME_BUFFER, s.NAME_USED);
  s.REQUEST_LENGTH = BUFFER_SIZE;
  if (!HOST_IS_NUMERIC(s.NAME_BUFFER, digits)) return true;
  return HOST_DIGITS_VALUE(s.NAME_BUFFER, digits, &s.REQUEST_LENGTH);
}

// Reads up to COUNT bytes of standard input into AT; returns how many came.
// The status lands in RETURN_CODE.
uint32_t READ_INPUT(char *at, uint32_t count) {
  ModuleState &s = MODULE_STATE;
  std::memset(s.READ_OFFSET, 0, sizeof s.READ_OFFSET);
  STORE_BE32(s.READ_COUNT, count);
  s.RETURN_CODE = CBL_READ_FILE(&s.STDIN_HANDLE, s.READ_OFFSET, s.READ_COUNT,
                                &s.READ_FLAGS, at);
  return LOAD_BE32(s.READ_COUNT);
}

// A body without a length, once its first 4096 bytes filled the buffer:
// the buffer doubles, up to the 32-bit limit, for as long as standard input
// fills it. REQUEST_LENGTH ends as the number of bytes that came. A block
// that cannot be had, or a buffer full at the limit, is reported as a
// failed allocation; the bytes already read stay and are parsed.
void READ_REST_OF_BODY() {
  ModuleState &s = MODULE_STATE;
  for (;;) {
    const uint32_t held = s.REQUEST_LENGTH;
    if (held == UINT32_MAX) {
      HOST_ERROR_MESSAGE(ALLOC_REQUEST_FAILED, sizeof ALLOC_REQUEST_FAILED - 1);
      return;
    }
    const uint32_t size = held <= UINT32_MAX / 2 ? held * 2 : UINT32_MAX;
    char *grown = nullptr;
    ALLOCATE(&grown, size, ALLOC_REQUEST_FAILED,
             sizeof ALLOC_REQUEST_FAILED - 1);
    if (grown == nullptr) return;
    std::memcpy(grown, s.REQUEST_BUFFER, held);
    CBL_FREE_MEM(s.REQUEST_BUFFER);
    s.REQUEST_BUFFER = grown;
    const uint32_t got = READ_INPUT(grown + held, size - held);
    s.REQUEST_LENGTH = held + got;
    if (got < size - held) return;
  }
}

// Opens, reads and closes standard input; each status lands in
// RETURN_CODE, whatever the one before was. Without a buffer there is no
// read and the body stays on standard input.
void READ_STANDARD_INPUT() {
  ModuleState &s = MODULE_STATE;
  HOST_MOVE_ALNUM(STDIN_NAME, sizeof STDIN_NAME - 1, s.TEMPLATE_NAME,
                  FILE_NAME_SIZE);
  s.RETURN_CODE = CBL_OPEN_FILE(s.TEMPLATE_NAME, &s.ACCESS_MODE, &s.DENY_MODE,
                                &s.DEVICE, &s.STDIN_HANDLE);
  if (s.REQUEST_BUFFER != nullptr) {
    const uint32_t got = READ_INPUT(s.REQUEST_BUFFER, s.REQUEST_LENGTH);
    // A body shorter than CONTENT_LENGTH reads as spaces after its end:
    // the buffer never shows what the block held before.
    if (got < s.REQUEST_LENGTH)
      FILL_SPACES(s.REQUEST_BUFFER + got, s.REQUEST_LENGTH - got);
    else if (s.BODY_TO_END != 0) {
      READ_REST_OF_BODY();
      // The count of the whole body, as one read of it would leave it.
      STORE_BE32(s.READ_COUNT, s.REQUEST_LENGTH);
    }
  }
  s.RETURN_CODE = CBL_CLOSE_FILE(&s.STDIN_HANDLE);
}

void READ_BODY() {
  ModuleState &s = MODULE_STATE;
  if (TAKE_CONTENT_LENGTH()) {
    ALLOCATE_REQUEST_BUFFER(s.REQUEST_LENGTH);
  } else {
    // A length beyond 32 bits is refused like a failed allocation: nothing
    // of the body is read, so nothing of it is lost to a cut.
    s.REQUEST_LENGTH = 0;
    HOST_ERROR_MESSAGE(ALLOC_REQUEST_FAILED, sizeof ALLOC_REQUEST_FAILED - 1);
  }
  READ_STANDARD_INPUT();
  TAKE_BOUNDARY();
}

// A JSON body's value buffer (request/json.h), held at the 32-bit limit;
// pages never written are never touched.
uint32_t JSON_VALUE_BUFFER_SIZE() {
  const uint64_t size = JSON_VALUE_ROOM(MODULE_STATE.REQUEST_LENGTH);
  return size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
}

}  // namespace

void READ_REQUEST() {
  ModuleState &s = MODULE_STATE;
  PREPARE_CONSOLE();

  // The method decides the path: "GET" and whatever follows it, space-padded
  // as it is; an unset one finds the buffer cleared and takes the body path.
  CLEAR_NAME_BUFFER();
  FETCH_ENV("REQUEST_METHOD", s.NAME_BUFFER, BUFFER_SIZE, &s.NAME_USED);
  if (s.NAME_USED >= 3 && std::memcmp(s.NAME_BUFFER, "GET", 3) == 0)
    READ_QUERY_STRING();
  else
    READ_BODY();

  // A retry after a failed request buffer keeps a value buffer that is
  // large enough: the blocks are never freed, so a new one would be lost.
  const uint32_t value_size = s.BODY_JSON != 0 ? JSON_VALUE_BUFFER_SIZE()
                              : s.REQUEST_LENGTH > BUFFER_SIZE
                                  ? s.REQUEST_LENGTH
                                  : BUFFER_SIZE;
  if (s.VALUE_BUFFER == nullptr || s.VALUE_BUFFER_SIZE < value_size) {
    s.VALUE_BUFFER_SIZE = value_size;
    ALLOCATE(&s.VALUE_BUFFER, s.VALUE_BUFFER_SIZE, ALLOC_VALUE_FAILED,
             sizeof ALLOC_VALUE_FAILED - 1);
  }

  // COOKIE_BUFFER is not cleared: an unset HTTP_COOKIE leaves it as it was.
  // It reads as spaces past COOKIE_USED; the walk covers all 4096 bytes.
  FETCH_ENV("HTTP_COOKIE", s.COOKIE_BUFFER, BUFFER_SIZE, &s.COOKIE_USED);
  s.COOKIE_LENGTH = BUFFER_SIZE;
}

}  // namespace cgibind
