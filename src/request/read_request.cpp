// READ_REQUEST: the request text, the value buffer and the cookie header,
// acquired once per process, and the environment fetch it reads them with.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): the request is read
// once a process.
#include <cstring>

#include "frame/notes.h"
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
// is all of standard input (BODY_TO_END). Returns the length announced,
// UINT64_MAX for one beyond 64 bits; REQUEST_LENGTH holds it when it fits
// in 32 bits. NAME_BUFFER is the value's scratch, as it is the method's: no
// pair's name is in it while the request is read.
uint64_t TAKE_CONTENT_LENGTH() {
  ModuleState &s = MODULE_STATE;
  CLEAR_NAME_BUFFER();
  s.BODY_TO_END =
      !FETCH_ENV("CONTENT_LENGTH", s.NAME_BUFFER, BUFFER_SIZE, &s.NAME_USED) ||
      s.NAME_USED == 0;
  // The buffer reads as spaces past NAME_USED.
  const uint32_t digits = LENGTH_BEFORE_SPACE(s.NAME_BUFFER, s.NAME_USED);
  s.REQUEST_LENGTH = BUFFER_SIZE;
  if (!HOST_IS_NUMERIC(s.NAME_BUFFER, digits)) return BUFFER_SIZE;
  uint64_t length = 0;
  for (uint32_t i = 0; i < digits; ++i) {
    const auto digit = static_cast<uint64_t>(s.NAME_BUFFER[i] - '0');
    if (length > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    length = length * 10 + digit;
  }
  if (length <= UINT32_MAX) s.REQUEST_LENGTH = static_cast<uint32_t>(length);
  return length;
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

// No limit on the body: CGIBIND_MAX_BODY unset, or one that is ignored.
constexpr uint64_t NO_LIMIT = UINT64_MAX;

// CGIBIND_MAX_BODY of the process's settings: a decimal byte count. Any
// other text is ignored, with a line that says so.
uint64_t TAKE_BODY_LIMIT() {
  const char *value;
  uint32_t length;
  if (!HOST_SETTING_VALUE(MAX_BODY_SETTING, &value, &length)) return NO_LIMIT;
  uint64_t limit = 0;
  bool decimal = length > 0 && length <= 19;
  for (uint32_t i = 0; decimal && i < length; ++i) {
    decimal = value[i] >= '0' && value[i] <= '9';
    limit = limit * 10 + static_cast<uint64_t>(value[i] - '0');
  }
  if (decimal) return limit;
  REPORT(MAX_BODY_SETTING, " ", Quoted{value, length},
         " ignored: not a decimal byte count");
  return NO_LIMIT;
}

// The bytes of a body without a length that are read at most: one more
// than the limit, so that a longer body shows as one.
uint32_t READ_BOUND(uint64_t limit) {
  return limit < UINT32_MAX ? static_cast<uint32_t>(limit + 1) : UINT32_MAX;
}

// A body without a length, once its first bytes filled the buffer: the
// buffer doubles, up to BOUND bytes, for as long as standard input fills
// it. REQUEST_LENGTH ends as the number of bytes that came. A block that
// cannot be had, or a buffer full at the 32-bit limit, is reported as a
// failed allocation; the bytes already read stay and are parsed.
void READ_REST_OF_BODY(uint32_t bound) {
  ModuleState &s = MODULE_STATE;
  while (s.REQUEST_LENGTH < bound) {
    const uint32_t held = s.REQUEST_LENGTH;
    if (held == UINT32_MAX) break;
    uint32_t size = held <= UINT32_MAX / 2 ? held * 2 : UINT32_MAX;
    if (size > bound) size = bound;
    char *grown = nullptr;
    ALLOCATE(&grown, size, ALLOC_REQUEST_FAILED,
             sizeof ALLOC_REQUEST_FAILED - 1);
    if (grown == nullptr) {
      s.BODY_OUTCOME = 1 + BODY_STATUS_NO_ROOM;
      return;
    }
    std::memcpy(grown, s.REQUEST_BUFFER, held);
    CBL_FREE_MEM(s.REQUEST_BUFFER);
    s.REQUEST_BUFFER = grown;
    const uint32_t got = READ_INPUT(grown + held, size - held);
    s.REQUEST_LENGTH = held + got;
    if (got < size - held) return;
  }
  if (s.REQUEST_LENGTH == UINT32_MAX && bound == UINT32_MAX) {
    HOST_ERROR_MESSAGE(ALLOC_REQUEST_FAILED, sizeof ALLOC_REQUEST_FAILED - 1);
    s.BODY_OUTCOME = 1 + BODY_STATUS_NO_ROOM;
  }
}

// A body without a length longer than the limit: read up to one byte past
// it, then not stored.
void REFUSE_BODY_READ(uint64_t limit) {
  ModuleState &s = MODULE_STATE;
  s.REQUEST_LENGTH = 0;
  s.BODY_OUTCOME = 1 + BODY_STATUS_TOO_LONG;
  REPORT("request body refused: more than ", MAX_BODY_SETTING, " ", limit,
         " bytes");
}

// Reads the body into REQUEST_BUFFER: REQUEST_LENGTH bytes, or with
// BODY_TO_END all of standard input up to one byte past the limit. The
// read's status lands in RETURN_CODE; BODY_OUTCOME says what came.
void READ_BODY_BYTES(uint64_t limit) {
  ModuleState &s = MODULE_STATE;
  const uint32_t bound = s.BODY_TO_END != 0 ? READ_BOUND(limit) : UINT32_MAX;
  const uint32_t asked = s.REQUEST_LENGTH < bound ? s.REQUEST_LENGTH : bound;
  const uint32_t got = READ_INPUT(s.REQUEST_BUFFER, asked);
  if (s.BODY_TO_END != 0 && got == asked) {
    if (got < bound) READ_REST_OF_BODY(bound);
    if (s.REQUEST_LENGTH > limit) return REFUSE_BODY_READ(limit);
    // The count of the whole body, as one read of it would leave it.
    STORE_BE32(s.READ_COUNT, s.REQUEST_LENGTH);
  } else if (got < s.REQUEST_LENGTH) {
    // A body shorter than asked reads as spaces after its end: the buffer
    // never shows what the block held before.
    s.BODY_FILL = s.REQUEST_LENGTH - got;
    FILL_SPACES(s.REQUEST_BUFFER + got, s.BODY_FILL);
  }
  // A short or failed read stays as silent on standard error as it always
  // was (CGIBIND_DEBUG's request note tells the bytes asked and read).
  const int32_t status = s.RETURN_CODE;
  if (s.BODY_OUTCOME != 1 + BODY_STATUS_WHOLE) return;
  if (status != STREAM_OK && status != STREAM_END)
    s.BODY_OUTCOME = 1 + BODY_STATUS_READ_FAILED;
  else if (got < s.REQUEST_LENGTH && s.BODY_TO_END == 0)
    s.BODY_OUTCOME = 1 + BODY_STATUS_SHORT;
}

// Opens, reads and closes standard input; each status lands in
// RETURN_CODE, whatever the one before was. Without a buffer there is no
// read and the body stays on standard input. The file-name field
// TEMPLATE_NAME names standard input for the open: a display resolves its
// template's name afresh.
void READ_STANDARD_INPUT(uint64_t limit) {
  ModuleState &s = MODULE_STATE;
  HOST_MOVE_ALNUM(STDIN_NAME, sizeof STDIN_NAME - 1, s.TEMPLATE_NAME,
                  FILE_NAME_SIZE);
  s.RETURN_CODE = CBL_OPEN_FILE(s.TEMPLATE_NAME, &s.ACCESS_MODE, &s.DENY_MODE,
                                &s.DEVICE, &s.STDIN_HANDLE);
  if (s.REQUEST_BUFFER != nullptr) READ_BODY_BYTES(limit);
  s.RETURN_CODE = CBL_CLOSE_FILE(&s.STDIN_HANDLE);
}

// The request buffer for a body of CONTENT_LENGTH bytes (ANNOUNCED), when
// the length fits in 32 bits and the limit. A body announced longer than
// the limit is not read and gives no form: an empty buffer stands for it,
// so that later accepts do not try again. A length beyond 32 bits is
// refused like a failed allocation: nothing of the body is read, so nothing
// of it is lost to a cut.
void ALLOCATE_BODY(uint64_t announced, uint64_t limit) {
  ModuleState &s = MODULE_STATE;
  const bool fits = announced <= UINT32_MAX;
  // No length is over NO_LIMIT (one beyond 64 bits counts as UINT64_MAX).
  if (s.BODY_TO_END == 0 && announced > limit) {
    REPORT("request body refused: CONTENT_LENGTH over ", MAX_BODY_SETTING, " ",
           limit);
    s.REQUEST_LENGTH = 0;
    s.BODY_OUTCOME = 1 + BODY_STATUS_TOO_LONG;
    ALLOCATE_REQUEST_BUFFER(0);
    return;
  }
  if (!fits) {
    s.REQUEST_LENGTH = 0;
    HOST_ERROR_MESSAGE(ALLOC_REQUEST_FAILED, sizeof ALLOC_REQUEST_FAILED - 1);
    s.BODY_OUTCOME = 1 + BODY_STATUS_NO_ROOM;
    return;
  }
  // A block that cannot be had says "alloc mem failed".
  ALLOCATE_REQUEST_BUFFER(s.REQUEST_LENGTH);
  if (s.REQUEST_BUFFER == nullptr) s.BODY_OUTCOME = 1 + BODY_STATUS_NO_ROOM;
}

void READ_BODY() {
  ModuleState &s = MODULE_STATE;
  s.BODY_OUTCOME = 1 + BODY_STATUS_WHOLE;
  const uint64_t limit = TAKE_BODY_LIMIT();
  ALLOCATE_BODY(TAKE_CONTENT_LENGTH(), limit);
  READ_STANDARD_INPUT(limit);
  TAKE_CONTENT_TYPE();
  // A refused body is an empty form text, whatever its type: its one line
  // is the limit's.
  if (s.BODY_OUTCOME == 1 + BODY_STATUS_TOO_LONG) s.BODY_KIND = BODY_FORM_TEXT;
}

// A JSON body's value buffer (request/json.h), held at the 32-bit limit;
// pages never written are never touched.
uint32_t JSON_VALUE_BUFFER_SIZE() {
  const uint64_t size = JSON_VALUE_ROOM(MODULE_STATE.REQUEST_LENGTH);
  return size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
}

}  // namespace

void CLEAR_NAME_BUFFER() {
  MODULE_STATE.NAME_USED = 0;
}

bool FETCH_ENV(const char *name, char *target, uint32_t size,
               uint32_t *stored) {
  const char *value;
  uint32_t length;
  if (!HOST_ENV_VALUE(name, &value, &length)) return false;
  *stored = length < size ? length : size;
  if (*stored > 0) std::memcpy(target, value, *stored);
  return true;
}

void READ_REQUEST() {
  ModuleState &s = MODULE_STATE;
  PREPARE_CONSOLE();

  // The method decides the path: "GET" and whatever follows it, space-padded
  // as it is; an unset one finds the buffer cleared and takes the body path.
  // NAME_BUFFER is its scratch: the pair walks write their names over it.
  CLEAR_NAME_BUFFER();
  FETCH_ENV("REQUEST_METHOD", s.NAME_BUFFER, BUFFER_SIZE, &s.NAME_USED);
  const bool query =
      s.NAME_USED >= 3 && std::memcmp(s.NAME_BUFFER, "GET", 3) == 0;
  if (query) {
    s.BODY_OUTCOME = 1 + BODY_STATUS_WHOLE;  // no body
    READ_QUERY_STRING();
  } else
    READ_BODY();

  // A retry after a failed request buffer keeps a value buffer that is
  // large enough: the blocks are never freed, so a new one would be lost.
  const uint32_t value_size =
      s.BODY_KIND == BODY_JSON         ? JSON_VALUE_BUFFER_SIZE()
      : s.REQUEST_LENGTH > BUFFER_SIZE ? s.REQUEST_LENGTH
                                       : BUFFER_SIZE;
  if (s.VALUE_BUFFER == nullptr || s.VALUE_BUFFER_SIZE < value_size) {
    s.VALUE_BUFFER_SIZE = value_size;
    ALLOCATE(&s.VALUE_BUFFER, s.VALUE_BUFFER_SIZE, ALLOC_VALUE_FAILED,
             sizeof ALLOC_VALUE_FAILED - 1);
  }
  // A body that came, read whole, gives no value without the buffer.
  if (s.VALUE_BUFFER == nullptr && !query &&
      s.BODY_OUTCOME == 1 + BODY_STATUS_WHOLE && s.REQUEST_LENGTH > s.BODY_FILL)
    s.BODY_OUTCOME = 1 + BODY_STATUS_NO_ROOM;

  // COOKIE_BUFFER is not cleared: an unset HTTP_COOKIE leaves it as it was.
  // It reads as spaces past COOKIE_USED; the walk covers all 4096 bytes.
  FETCH_ENV("HTTP_COOKIE", s.COOKIE_BUFFER, BUFFER_SIZE, &s.COOKIE_USED);
  s.COOKIE_LENGTH = BUFFER_SIZE;
}

// A body read whole may still be refused as not well-formed: a JSON body
// is checked here when no accept has walked it yet.
int32_t BODY_STATUS() {
  ModuleState &s = MODULE_STATE;
  if (s.BODY_OUTCOME == 0) return BODY_STATUS_UNKNOWN;
  const int32_t status = s.BODY_OUTCOME - 1;
  if (status != BODY_STATUS_WHOLE || s.BODY_KIND != BODY_JSON) return status;
  if (s.JSON_VERDICT == JSON_UNCHECKED && s.REQUEST_BUFFER != nullptr &&
      s.VALUE_BUFFER != nullptr)
    TAKE_JSON_BODY();
  return s.JSON_VERDICT == JSON_REFUSED ? BODY_STATUS_MALFORMED : status;
}

}  // namespace cgibind
