// Host run-time services: everything the library reaches outside its own
// memory goes through these operations.
//
// Two implementations are linked in alternately: host_posix.cpp for the
// shared library, test_host.cpp (a scripted double) for the unit tests.
// The pure text services at the end of this header need no operating
// system and are the same for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"

namespace cgibind {

// ---------------------------------------------------------------------------
// Parameter blocks shared with the host.

inline constexpr uint32_t OS_INFO_SIZE = 18;     // CBL_GET_OS_INFO block
inline constexpr uint32_t FILE_NAME_SIZE = 265;  // file-name fields
inline constexpr uint32_t DIRECTORY_SIZE = 272;  // split: directory part
inline constexpr uint32_t PART_SIZE = 4096;      // split: base, extension
inline constexpr uint32_t RECORD_SIZE = 4096;    // longest template record

// Open states of a file description.
inline constexpr uint8_t OPEN_STATE_CLOSED = 0x80;
inline constexpr uint8_t OPEN_STATE_INPUT = 0x00;

// File description of the template for the file handler (EXTFH). The
// library sets it up and reads the status, open state and record length;
// the rest is the handler's own. All zero is a description not yet set up
// (TEMPLATE_FILE_SET_UP): it does not read as closed.
struct TemplateFile {
  char FILE_STATUS[2]{};       // status of the last operation, two
                               // characters
  uint8_t OPEN_STATE = 0;      // 0x80 or above: closed; below 0x80: open
  uint8_t ORGANIZATION = 0;    // 1: line sequential
  uint8_t ACCESS_MODE = 0;     // sequential
  uint8_t LOCK_MODE = 0;       // cleared before every open
  uint8_t OPEN_OPTIONS = 0;    // cleared before every open
  uint16_t NAME_LENGTH = 0;    // characters of FILE_NAME
  uint16_t RECORD_LENGTH = 0;  // after a read: length of the record read
  uint16_t MAX_RECORD_LENGTH = 0;
  char *RECORD_AREA = nullptr;  // the record read goes here
  char *FILE_NAME = nullptr;    // the file's name, space-padded
  int32_t HANDLE = 0;           // the handler's own handle; -1 when closed
};

// Sets FILE up as the library's template description before its first
// open: closed, line sequential, the 265-character NAME, records of up to
// 4096 bytes into RECORD.
inline void TEMPLATE_FILE_SET_UP(TemplateFile *file, char *name, char *record) {
  *file = TemplateFile{};
  file->OPEN_STATE = OPEN_STATE_CLOSED;
  file->ORGANIZATION = 1;
  file->NAME_LENGTH = FILE_NAME_SIZE;
  file->RECORD_LENGTH = RECORD_SIZE;
  file->MAX_RECORD_LENGTH = RECORD_SIZE;
  file->RECORD_AREA = record;
  file->FILE_NAME = name;
  file->HANDLE = -1;
}

// EXTFH operation codes.
inline constexpr uint8_t EXTFH_OPEN_INPUT[2] = {0xFA, 0x00};
inline constexpr uint8_t EXTFH_CLOSE[2] = {0xFA, 0x80};

// True when CODE is the operation NAMED.
inline bool IS_OPERATION(const uint8_t *code, const uint8_t (&named)[2]) {
  return code[0] == named[0] && code[1] == named[1];
}

// Statuses of the byte-stream routines.
inline constexpr int32_t STREAM_OK = 0;
inline constexpr int32_t STREAM_END = 10;    // end of file before the count
inline constexpr int32_t STREAM_ERROR = 30;  // any other failure
inline constexpr int32_t STREAM_NOT_FOUND = 35;
inline constexpr int32_t STREAM_NO_ACCESS = 37;

// Record views: the template's unread bytes where the file handler holds
// them, for a merge that reads the records in place instead of one copy a
// record. A view shows at least VIEW_LOOKAHEAD bytes (what decides a
// record: 4096 of content, a CR and the LF) unless it shows all that is
// left; the VIEW_SLACK bytes after it may be read and mean nothing.
inline constexpr uint32_t VIEW_LOOKAHEAD = RECORD_SIZE + 2;
inline constexpr uint32_t VIEW_SLACK = 16;

struct TemplateView {
  const char *DATA;  // the unread bytes
  uint32_t LENGTH;
  uint32_t STOP;  // no record starts at or after this position
  bool FINAL;     // nothing follows the LENGTH bytes
  bool FAILED;    // the file's read failed after them: a last line
                  // without LF is not a record
};

// The record that starts at AT of VIEW (AT < LENGTH, and VIEW_LOOKAHEAD
// bytes from AT or FINAL), cut as line-sequential reading cuts it: the end
// of its content and the position after it. False when no record starts
// there. FROM: the line feed is looked for from there on (none is before).
inline bool FIND_RECORD(const TemplateView &view, uint32_t at, uint32_t from,
                        uint32_t *end, uint32_t *next) {
  if (at >= view.STOP || at >= view.LENGTH) return false;
  const char *line = view.DATA + at;
  const uint32_t available = view.LENGTH - at;
  const uint32_t window =
      available < VIEW_LOOKAHEAD ? available : VIEW_LOOKAHEAD;
  const void *lf =
      from < window ? std::memchr(line + from, '\n', window - from) : nullptr;
  if (lf != nullptr) {
    const auto p = static_cast<uint32_t>(static_cast<const char *>(lf) - line);
    const uint32_t content = p > 0 && line[p - 1] == '\r' ? p - 1 : p;
    *end = content < RECORD_SIZE ? content : RECORD_SIZE;
    *next = content <= RECORD_SIZE ? p + 1 : RECORD_SIZE;
    return true;
  }
  if (available <= RECORD_SIZE && view.FAILED) return false;
  *end = available < RECORD_SIZE ? available : RECORD_SIZE;
  *next = *end;
  return true;
}

// Parameter list registered with the host around each call.
struct ParamList {
  uint8_t COUNT;          // number of parameters
  uint8_t BY_VALUE_MASK;  // bit i set: parameter i+1 is by value, 4 bytes
};

// Result of IS_DBCS_LEAD for a lead byte.
inline constexpr uint8_t DBCS_LEAD_RESULT = 13;
inline constexpr uint8_t DBCS_LEAD_FUNCTION = 1;

// Console preparation codes.
inline constexpr uint8_t CONSOLE_PREP_FUNCTION = 18;
inline constexpr uint8_t CONSOLE_PREP_PARAMETER = 1;

// ---------------------------------------------------------------------------
// Operations that reach the operating system (one implementation per host).

// Fills the 18-byte operating-system information block; returns the status.
int32_t CBL_GET_OS_INFO(uint8_t *block);

// Allocates SIZE bytes into *ADDRESS; status 0 on success. On failure
// *ADDRESS is left as it was. A size of 0 gives a valid block of no usable
// bytes.
uint16_t CBL_ALLOC_MEM(void **address, uint32_t size, uint32_t flags);

// Gives back a block that CBL_ALLOC_MEM handed out; a null address is
// ignored.
void CBL_FREE_MEM(void *address);

// Byte-stream access. The name ":CI:" (space-padded, 265 bytes) is the
// process's standard input. Each returns a status, 0 on success. A failed
// open leaves a handle that the read and close refuse (status 30). The
// read leaves in COUNT_BE (big-endian) the number of bytes it placed in
// the buffer: fewer than asked at the end of the input (status 10) or on an
// error.
int32_t CBL_OPEN_FILE(const char *name, const uint8_t *access,
                      const uint8_t *deny, const uint8_t *device,
                      uint32_t *handle);
int32_t CBL_READ_FILE(const uint32_t *handle, const uint8_t *offset,
                      uint8_t *count_be, const uint8_t *flags, char *buffer);
int32_t CBL_CLOSE_FILE(const uint32_t *handle);

// File handler: open input or close on FILE, by CODE.
void EXTFH(const uint8_t *code, TemplateFile *file);

// File handler, record views of the file open for input: the CONSUMED
// bytes of the last view count as read (every record in them), then VIEW
// shows what follows. The status is "00" when a record starts there; else
// what reading the next record gives now: "10" at the end, the error status
// after a failed read, "47" when the file is not open.
void EXTFH_VIEW(TemplateFile *file, uint32_t consumed, TemplateView *view);

// The value of the environment variable NAME and its length; false when
// it is unset.
bool HOST_ENV_VALUE(const char *name, const char **value, uint32_t *length);

// Argument fetch: argument NUMBER ("0000" for argument 0) into the target,
// space-filled and cut. An argument that cannot be had leaves it untouched,
// and so does an argument 0 longer than the target: a program path cut
// short could name a parent directory of the program's own.
void HOST_GET_ARGUMENT(const char *number, char *target,
                       uint32_t target_length);

// Console write: exactly these bytes to standard output, in order with the
// program's own output, nothing added.
void HOST_CONSOLE_WRITE(const char *data, uint32_t length);

// Error-message display: the text and a line feed on standard error, in
// one write when it is shorter than 4096 bytes.
void HOST_ERROR_MESSAGE(const char *text, uint32_t length);

// Why the last operation of the file handler on FILE failed: the C
// library's text for its error number (strerror), or a short text of the
// handler's own; null when the handler has no reason to give.
const char *HOST_FILE_ERROR_TEXT(const TemplateFile *file);

// The handler's reason for status 41, an open of a file description that a
// failed read left open.
inline constexpr char STILL_OPEN_TEXT[] =
    "still open after a failed read (cgibind_cancel closes it)";

// Console preparation before standard input is read and standard output is
// written. The result is not examined.
void HOST_PREPARE_CONSOLE(const uint8_t *function, const uint8_t *parameter);

// Double-byte lead test: *RESULT becomes 13 when *CHARACTER is the lead byte
// of a double-byte character in the host's character set.
void IS_DBCS_LEAD(const uint8_t *function, uint8_t *result,
                  const uint8_t *character);

// Request turns (cgibind_next_request). HOST_END_REQUEST finishes the
// request being served: its output sent, its streams closed; false when
// none was being served. HOST_NEXT_REQUEST waits for the next request and
// makes it the one that the environment, standard input and output and
// the error messages belong to. It says which: none (a CGI process has
// served its own; a FastCGI server closed the listener or the process was
// asked to end), the process's own (a CGI process's, which what the
// program did before belongs to), or a new one (from a FastCGI server).
enum class RequestTurn : uint8_t { NONE, OWN, NEW };
bool HOST_END_REQUEST();
RequestTurn HOST_NEXT_REQUEST();

// A setting of the library (CGIBIND_MAX_BODY): the value of NAME in the
// process's own environment, as the process was started; while a FastCGI
// request is served, not the request's parameters. False when unset.
bool HOST_SETTING_VALUE(const char *name, const char **value, uint32_t *length);

// LENGTH bytes from the operating system's random source into TARGET;
// false when they cannot be had (TARGET then holds nothing to rely on).
bool HOST_RANDOM_BYTES(void *target, uint32_t length);

// True when the host's character set is UTF-8.
bool HOST_UTF8_LOCALE();

// True when the processor runs the template merge's 32-byte vector code
// (x86-64 with AVX2); false where the build has no such code
// (CGIBIND_WIDE_MERGE, host/processor.h).
bool HOST_WIDE_VECTORS();

// Host linkage around each entry call.
bool HOST_STATE_MARKED();  // true: initialise the state before this call
void HOST_REGISTER_CALL(const ParamList &params);
void HOST_DEREGISTER_CALL();

// ---------------------------------------------------------------------------
// File-name services (POSIX rules, the same for both hosts).

// Splits the 265-character NAME (trailing spaces are padding) into the
// directory part (everything up to and including the last '/'), the base
// name and the extension (after the last '.' of the base name, without the
// dot; a leading '.' starts no extension). Each target is space-filled; a
// missing part is all spaces. A null target is not written.
void HOST_SPLIT_NAME(const char *name, char *directory, char *base,
                     char *extension);

// Joins directory + base + '.' + extension (no '.' when the extension is
// empty) into the 265-character TARGET, space-filled and cut.
void HOST_JOIN_NAME(char *target, const char *directory, const char *base,
                    const char *extension);

// ---------------------------------------------------------------------------
// Text services (no operating system involved).

// Alphanumeric move: copy, fill with spaces, cut.
inline void HOST_MOVE_ALNUM(const char *source, uint32_t source_length,
                            char *target, uint32_t target_length) {
  const uint32_t n =
      source_length < target_length ? source_length : target_length;
  if (n > 0) std::memcpy(target, source, n);
  if (target_length > n) PAD_WITH_SPACES(target + n, target_length - n);
}

// Environment fetch: the value of NAME, left-justified, space-filled and cut
// to TARGET_LENGTH. An unset variable leaves the target untouched.
inline void HOST_GET_ENV(const char *name, char *target,
                         uint32_t target_length) {
  const char *value;
  uint32_t length;
  if (HOST_ENV_VALUE(name, &value, &length))
    HOST_MOVE_ALNUM(value, length, target, target_length);
}

// Numeric test: every byte a decimal digit (an empty text is not numeric).
inline bool HOST_IS_NUMERIC(const char *text, uint32_t length) {
  if (length == 0) return false;
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Digit conversion of a numeric text; false when the value does not fit in
// 32 bits.
inline bool HOST_DIGITS_VALUE(const char *text, uint32_t length,
                              uint32_t *value) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < length; ++i) {
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// Three-digit display of a byte's value, with leading zeros.
inline void HOST_THREE_DIGITS(uint8_t value, char *target) {
  target[0] = static_cast<char>('0' + value / 100);
  target[1] = static_cast<char>('0' + value / 10 % 10);
  target[2] = static_cast<char>('0' + value % 10);
}

}  // namespace cgibind
