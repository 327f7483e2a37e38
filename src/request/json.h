// JSON request bodies: the media types that name one, the check of a whole
// body, and the walk that yields its values one at a time under their
// dotted names.
#pragma once

#include <cstdint>

namespace cgibind {

// JSON_VERDICT.
inline constexpr uint8_t JSON_UNCHECKED = 0;
inline constexpr uint8_t JSON_TAKEN = 1;  // well-formed: its values are stored
inline constexpr uint8_t JSON_REFUSED = 2;  // no form field is filled

// JSON_REASON: why a body is refused. JSON_ERROR_AT is the byte offset of
// the fault from the body's first byte (0 for the charset).
enum JsonReason : uint8_t {
  JSON_NO_FAULT = 0,
  JSON_CHARSET_NOT_UTF8,
  JSON_NOT_AN_OBJECT,
  JSON_EXPECTED_NAME,
  JSON_EXPECTED_COLON,
  JSON_EXPECTED_VALUE,
  JSON_EXPECTED_COMMA_OR_BRACE,
  JSON_EXPECTED_COMMA_OR_BRACKET,
  JSON_BAD_NUMBER,
  JSON_BAD_LITERAL,
  JSON_UNTERMINATED_STRING,
  JSON_CONTROL_CHARACTER,
  JSON_BAD_ESCAPE,
  JSON_BAD_UNICODE_ESCAPE,
  JSON_LONE_SURROGATE,
  JSON_BAD_UTF8,
  JSON_TOO_DEEP,
  JSON_TEXT_AFTER_OBJECT,
  JSON_NO_ROOM,
  JSON_REASON_COUNT
};

// The reason's text, as the refusal line gives it.
const char *JSON_REASON_TEXT(uint8_t reason);

// Whether the media type TEXT[0, length) names a JSON body:
// application/json or application/SUBTYPE+json, in any letter case.
bool IS_JSON_MEDIA_TYPE(const char *text, uint32_t length);

// What JSON_NEXT found.
enum JsonEvent : uint8_t {
  JSON_END = 0,    // the top-level object is done
  JSON_VALUE,      // a value: its name in NAME_BUFFER (NAME_USED bytes), the
                   // value in VALUE_BUFFER (VALUE_LENGTH bytes)
  JSON_ROW,        // an object element of a member's array begins (its
                   // arrays inside arrays flattened); JSON_ROW_FIRST is 1
                   // for the array's first
  JSON_ROWS_END,   // a member's array that held object elements has ended
  JSON_LONG_NAME,  // a member's whole name (JSON_NAME_LENGTH bytes, the
                   // first of them in NAME_BUFFER) is longer than a table
                   // entry's can be: nothing in it gives a value
};

// Reads the body in REQUEST_BUFFER (REQUEST_LENGTH bytes) as JSON: RFC
// 8259 with a top-level object, UTF-8 (a leading byte order mark is
// skipped), no lone surrogate, no raw control character in a string, at
// most JSON_MAX_DEPTH objects and arrays open. A well-formed body is
// decoded into VALUE_BUFFER for JSON_NEXT (its first JSON_TAPE_LENGTH
// bytes) and JSON_VERDICT becomes JSON_TAKEN; a malformed one sets
// JSON_REFUSED, JSON_REASON and JSON_ERROR_AT, and so does one whose
// values do not fit VALUE_BUFFER, or that has arrays of objects when
// VALUE_BUFFER is smaller than JSON_VALUE_ROOM (its offset: the body's
// length). A body refused already (its charset) is not read. False unless
// taken. Each accept reads it anew: the cookie walk reuses VALUE_BUFFER.
bool TAKE_JSON_BODY();

// The record at TAPE[P] (TAPE_LENGTH bytes of tape) when it is a value
// whose head is one or two bytes, the record of nearly every value: true,
// with the offset of its bytes *AT and their *LENGTH; false for any other.
inline bool SHORT_VALUE_AT(const char *tape, uint32_t tape_length, uint32_t p,
                           uint32_t *at, uint32_t *length) {
  if (p >= tape_length) return false;
  const auto *u = reinterpret_cast<const unsigned char *>(tape);
  const uint32_t b0 = u[p];
  if ((b0 & 0x83u) == 0) {
    *length = b0 >> 2;
    *at = p + 1;
    return true;
  }
  // A head byte that says more follows has its next byte on the tape.
  if ((b0 & 0x83u) != 0x80u || u[p + 1] >= 0x80u) return false;
  *length = (b0 & 0x7Fu) >> 2 | static_cast<uint32_t>(u[p + 1]) << 5;
  *at = p + 2;
  return true;
}

// The room the tape of a JSON body of LENGTH bytes takes at most
// (json_tape.h tells why), and the value buffer such a body needs: the
// tape, and from the buffer's other end the records of the walk's arrays
// of objects (binding/json_rows.cpp: 8 bytes for each entry that a value
// inside an element of such an array reaches, and each needs a member of
// its own of at least 6 bytes, "{"a":1" or ","a":1", or is the array's
// own name; an empty name has its object's "}" as well). READ_REQUEST
// allocates no less unless held at the 32-bit limit.
uint64_t JSON_TAPE_ROOM(uint32_t length);
uint64_t JSON_VALUE_ROOM(uint32_t length);

// The next event of the body TAKE_JSON_BODY took, from PAIR_CURSOR (0 for
// the first). A value is VALUE_LENGTH bytes at JSON_VALUE_AT in
// VALUE_BUFFER: strings decoded, numbers as their text, true and false as
// those words; null gives nothing. Its name is its member's after its
// objects' ("a.b.c"), or its array's. JSON_NAME_CHANGED is set when the
// name is not that of the value before: never for a value that
// SHORT_VALUE_AT finds, which a walk may take itself.
JsonEvent JSON_NEXT();

}  // namespace cgibind
