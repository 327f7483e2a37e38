// The response header with the lines a program gives for it
// (cgibind_header).
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): the header goes out
// once a request.
#include <cstring>

#include "output/output.h"

namespace cgibind {
namespace {

// An HTTP token character (what a field name is made of): a letter, a
// digit, or one of ! # $ % & ' * + - . ^ _ ` | ~
constexpr bool IS_TOKEN_CHAR(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9'))
    return true;
  for (const char *p = "!#$%&'*+-.^_`|~"; *p != 0; ++p)
    if (c == static_cast<unsigned char>(*p)) return true;
  return false;
}

// A byte a header line may hold: a tab, or any byte from the space on but
// DEL. So CR, LF and NUL never reach the header.
constexpr bool IS_LINE_BYTE(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7F);
}

// The length of the line's field name, the bytes before its first colon;
// 0 when there is no colon, nothing before it, or a byte of it that is not
// a token character.
uint32_t FIELD_NAME_LENGTH(const unsigned char *line, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (line[i] == ':') return i;
    if (!IS_TOKEN_CHAR(line[i])) return 0;
  }
  return 0;
}

// The header with TYPE_LINE (LENGTH bytes) as its content type unless a
// taken line is one.
void SEND_HEADER_WITH(const char *type_line, uint32_t length) {
  ModuleState &s = MODULE_STATE;
  // A write before any accept is the process's first use of the console.
  if (s.PROCESS_MODE == MODE_ACCEPTING) PREPARE_CONSOLE();
  if (s.HEADER_LINES_USED > 0)
    HOST_CONSOLE_WRITE(s.HEADER_LINES, s.HEADER_LINES_USED);
  if (s.CONTENT_TYPE_GIVEN == 0) HOST_CONSOLE_WRITE(type_line, length);
  HOST_CONSOLE_WRITE("\n", 1);
  s.HEADER_SENT = 1;
}

}  // namespace

void SEND_HEADER() {
  SEND_HEADER_WITH(HEADER_LINE, HEADER_LINE_LENGTH);
}

void SEND_JSON_HEADER() {
  SEND_HEADER_WITH(JSON_HEADER_LINE, sizeof JSON_HEADER_LINE - 1);
}

int32_t TAKE_HEADER_LINE() {
  ModuleState &s = MODULE_STATE;
  if (s.HEADER_SENT != 0) return HEADER_ALREADY_SENT;
  const auto *line =
      static_cast<const unsigned char *>(CALL_FRAME.FIRST_ARGUMENT);
  // COBOL fields are space-padded: the padding is not part of the line.
  const uint32_t n = TRIMMED_LENGTH(reinterpret_cast<const char *>(line),
                                    CALL_FRAME.TEXT_LENGTH);

  const uint32_t name_length = FIELD_NAME_LENGTH(line, n);
  if (name_length == 0) return HEADER_NOT_A_LINE;
  bool blank = true;  // nothing after the colon but spaces and tabs
  for (uint32_t i = name_length + 1; i < n; ++i) {
    if (!IS_LINE_BYTE(line[i])) return HEADER_NOT_A_LINE;
    if (line[i] != ' ' && line[i] != '\t') blank = false;
  }
  const bool content_type = IS_WORD(reinterpret_cast<const char *>(line),
                                    name_length, CONTENT_TYPE_NAME);
  // An empty content type would take the place of the library's and leave
  // the response without one.
  if (content_type && blank) return HEADER_NOT_A_LINE;

  // The line and its line feed must fit in what is left of the room.
  if (s.HEADER_LINE_COUNT == HEADER_LINES_MAX ||
      n >= HEADER_ROOM - s.HEADER_LINES_USED)
    return HEADER_NO_ROOM;
  std::memcpy(s.HEADER_LINES + s.HEADER_LINES_USED, line, n);
  s.HEADER_LINES[s.HEADER_LINES_USED + n] = '\n';
  s.HEADER_LINES_USED += n + 1;
  ++s.HEADER_LINE_COUNT;
  if (content_type) s.CONTENT_TYPE_GIVEN = 1;
  return HEADER_TAKEN;
}

}  // namespace cgibind
