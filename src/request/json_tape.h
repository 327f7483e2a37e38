// The tape: what the reading of a JSON body leaves in VALUE_BUFFER for the
// replay (request/json.cpp), and what both of the reading's builds share.
//
// Each record starts with a varint (7 bits a byte, low first) whose low 2
// bits are its kind and the rest its argument:
//   0 VALUE  argument: length; the value's bytes follow
//   1 NAME   argument: length of a member's name; one byte KEEP follows,
//            then the name: the value's name becomes NAME_BUFFER's first
//            KEEP bytes (an object's prefix, ending in "."), then this
//   2 EVENT  argument: ROW_FIRST (the first object element of a member's
//            array, the group: the name it holds is the group's), ROW_NEXT
//            (another), ROWS_END (the group's end), NAME_BACK (the name
//            becomes the group's again: an array's values after an object
//            element) or LONG_NAME, followed by varints of the whole
//            length and of the member's own part, then the first
//            SHOWN_NAME bytes (at most) of that part
// A string value below 4096 bytes and a name have a head of two bytes,
// reserved before the string is decoded (the varint may have a second
// byte of 0).
//
// No record is longer than the text it comes from, but for the head of a
// value of 2^19 bytes or more (a byte or two more) and of a number or
// literal of 32 bytes or more (a byte more): each value and each name owns
// the byte before it ("{", "[", ":" or ","), and an object or an array
// owns that byte and its closing bracket. A name's record takes its byte,
// quotes and bytes; a value's its byte and bytes (a number's head of one
// byte, a string's head of two its quotes); a long name's the value it
// mutes too; ROW_FIRST and ROW_NEXT the byte of their element, NAME_BACK
// its closing brace (one for each element after which it comes), ROWS_END
// the group's byte. JSON_TAPE_ROOM (json.h) is that room.
#pragma once

#include <cstdint>

namespace cgibind {

inline constexpr uint32_t TAPE_VALUE = 0;
inline constexpr uint32_t TAPE_NAME = 1;
inline constexpr uint32_t TAPE_EVENT = 2;
inline constexpr uint32_t EVENT_ROW_FIRST = 0;
inline constexpr uint32_t EVENT_ROW_NEXT = 1;
inline constexpr uint32_t EVENT_ROWS_END = 2;
inline constexpr uint32_t EVENT_LONG_NAME = 3;
inline constexpr uint32_t EVENT_NAME_BACK = 4;

// An entry's name is at most 255 bytes (its length is one byte): a longer
// member name can match none.
inline constexpr uint32_t LONGEST_NAME = 255;
inline constexpr uint32_t SHOWN_NAME = 300;  // bytes of a long name kept
                                             // for its note

inline uint32_t VARINT_SIZE(uint32_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes V at AT; returns its size.
inline uint32_t PUT_VARINT(char *at, uint32_t v) {
  uint32_t n = 0;
  while (v >= 0x80) {
    at[n++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  at[n++] = static_cast<char>(v);
  return n;
}

// Reads the varint at TAPE[*AT]; *AT moves past it.
inline uint32_t GET_VARINT(const char *tape, uint32_t *at) {
  const auto *u = reinterpret_cast<const unsigned char *>(tape);
  uint32_t i = *at;
  uint32_t v = u[i] & 0x7Fu;
  uint32_t shift = 7;
  while (u[i++] >= 0x80) {
    v |= (u[i] & 0x7Fu) << shift;
    shift += 7;
  }
  *at = i;
  return v;
}

// Byte classes of the reading (json.cpp).
struct JsonTables {
  uint32_t HEX[4][256];  // [n]: a digit's value times 16 to the n, or
                         // all ones
  char UNESCAPED[256];   // what "\" and the byte stand for; 0: not a
                         // one-byte escape ("u" included)
  uint8_t SPACE[256];    // 1: JSON whitespace
  uint8_t NUMBER[256];   // 1: a byte a number may hold
};
extern const JsonTables JSON_TABLES;

// The reading of the body TEXT[0, LENGTH) from its top-level object's "{"
// at P onto the tape TAPE[0, CAPACITY): true when it is well-formed, the
// tape ending at *TAPE_END and *ROWS telling whether some array had object
// elements; else JSON_REFUSED with the fault. In 16-byte blocks
// (json.cpp), and in 32-byte blocks for processors with AVX2
// (json_wide.cpp, where the build has it).
bool READ_JSON_TEXT(const char *text, uint32_t length, const char *p,
                    char *tape, uint32_t capacity, char **tape_end, bool *rows);
bool READ_JSON_TEXT_WIDE(const char *text, uint32_t length, const char *p,
                         char *tape, uint32_t capacity, char **tape_end,
                         bool *rows);

}  // namespace cgibind
