// Diagnostic lines: building them, the bound per call, the switch, and the
// template failure line.
#include "frame/notes.h"

#include <cstring>

#include "frame/state.h"
#include "host/host.h"

namespace cgibind {
namespace {

// Every ADD_TO_NOTE overload ends here, so this one test keeps LENGTH within TEXT; bytes past the
// end are dropped without a sign.
void ADD_BYTE(NoteLine &line, char c) {
  if (line.LENGTH < NOTE_SIZE) line.TEXT[line.LENGTH++] = c;
}

void ADD_ESCAPED(NoteLine &line, const void *bytes, uint32_t length) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  // Read as unsigned, so that a byte of 0x80 or more gives a nibble index from 0 to 15 below: 0xE9
  // takes DIGITS[14] and DIGITS[9] and shows as \xe9.
  const auto *p = static_cast<const unsigned char *>(bytes);
  for (uint32_t i = 0; i < length; ++i) {
    const unsigned char c = p[i];
    if (c == '\n') {
      ADD_TO_NOTE(line, "\\n");
    } else if (c == '\\' || c == '"') {
      ADD_BYTE(line, '\\');
      ADD_BYTE(line, static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      ADD_BYTE(line, static_cast<char>(c));
    } else {
      ADD_TO_NOTE(line, "\\x");
      ADD_BYTE(line, DIGITS[c >> 4]);
      ADD_BYTE(line, DIGITS[c & 15]);
    }
  }
}

// The line as it stands, one write, not counted against the bound.
void WRITE_LINE(const NoteLine &line) {
  HOST_ERROR_MESSAGE(line.TEXT, line.LENGTH);
}

}  // namespace

void ADD_TO_NOTE(NoteLine &line, const char *text) {
  for (; *text != 0; ++text) ADD_BYTE(line, *text);
}

void ADD_TO_NOTE(NoteLine &line, Shown text) {
  ADD_ESCAPED(line, text.BYTES, text.LENGTH);
}

void ADD_TO_NOTE(NoteLine &line, Quoted text) {
  // The limit counts source bytes, before escaping: 300 unprintable ones take 1200 characters of
  // the line.
  const bool cut = text.LENGTH > QUOTE_LIMIT;
  ADD_BYTE(line, '"');
  ADD_ESCAPED(line, text.BYTES, cut ? QUOTE_LIMIT : text.LENGTH);
  ADD_BYTE(line, '"');
  if (cut) ADD_TO_NOTE(line, "...");
}

void ADD_NUMBER_TO_NOTE(NoteLine &line, uint64_t magnitude, bool negative) {
  // Room for the largest 64-bit value, 18446744073709551615, which has 20 digits; the sign never
  // enters the array.
  char digits[20];
  uint32_t n = 0;
  // The body runs once even for 0, which gives "0". Digits come out lowest first, 305 as 5, 0, 3,
  // so the second loop walks back.
  do digits[n++] = static_cast<char>('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (negative) ADD_BYTE(line, '-');
  while (n > 0) ADD_BYTE(line, digits[--n]);
}

const char *NOTE_CALL() {
  return MODULE_STATE.PROCESS_MODE == MODE_DISPLAYING ? "display: "
                                                      : "accept: ";
}

void READ_DEBUG_SWITCH() {
  const char *value;
  uint32_t length;
  const bool set = HOST_ENV_VALUE(DEBUG_SWITCH, &value, &length);
  // VALUE and LENGTH have no initial values and are read only when SET is true. Just the single
  // character 0 switches off; "00" switches on.
  MODULE_STATE.NOTES_ON = set && !(length == 1 && value[0] == '0');
}

void SEND_NOTE(const NoteLine &line) {
  ModuleState &s = MODULE_STATE;
  if (s.NOTES_WRITTEN >= NOTE_LIMIT) {
    ++s.NOTES_HELD_BACK;
    return;
  }
  ++s.NOTES_WRITTEN;
  WRITE_LINE(line);
}

void WRITE_REPORT_LINE(const NoteLine &line) {
  WRITE_LINE(line);
}

void END_NOTES() {
  ModuleState &s = MODULE_STATE;
  // Goes out through WRITE_LINE, because SEND_NOTE, already at its limit, would only count this
  // line as held back too. After 103 notes, 100 were written and this says 3.
  if (s.NOTES_HELD_BACK > 0) {
    NoteLine line;
    line.LENGTH = 0;
    ADD_TO_NOTE(line, "cgibind: ");
    ADD_TO_NOTE(line, s.NOTES_HELD_BACK);
    ADD_TO_NOTE(line, s.NOTES_HELD_BACK == 1 ? " more line not shown"
                                             : " more lines not shown");
    WRITE_LINE(line);
  }
  s.NOTES_WRITTEN = 0;
  s.NOTES_HELD_BACK = 0;
}

// "cgibind: cannot open template NAME: REASON", or "cannot read"; without
// a reason from the handler, its status.
void REPORT_TEMPLATE_FAILURE(bool open_failed) {
  ModuleState &s = MODULE_STATE;
  NoteLine line;
  line.LENGTH = 0;
  ADD_TO_NOTE(line, open_failed ? "cgibind: cannot open template "
                                : "cgibind: cannot read template ");
  ADD_TO_NOTE(line, Shown{s.TEMPLATE_NAME,
                          TRIMMED_LENGTH(s.TEMPLATE_NAME, FILE_NAME_SIZE)});
  ADD_TO_NOTE(line, ": ");
  const char *reason = HOST_FILE_ERROR_TEXT(&s.TEMPLATE_FILE);
  if (reason != nullptr) {
    ADD_TO_NOTE(line, reason);
  } else if (s.FILE_STATUS[0] == '9') {
    ADD_TO_NOTE(line, "error number ");
    // The second status byte is a binary number here, not a digit: '9' then 0x0D prints 13. The
    // cast keeps values above 127 from printing as negative where char is signed.
    ADD_TO_NOTE(line, static_cast<uint8_t>(s.FILE_STATUS[1]));
  } else {
    ADD_TO_NOTE(line, "file status ");
    ADD_TO_NOTE(line, Shown{s.FILE_STATUS, 2});
  }
  WRITE_LINE(line);
}

}  // namespace cgibind
