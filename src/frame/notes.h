// Diagnostic lines on standard error, through the host's error-message
// display, each prefixed "cgibind:".
//
// Two kinds. The template failure line is always written: a template that
// cannot be opened or read is named, with the reason, beside its error line
// in the page. The notes are written only when CGIBIND_DEBUG is set and not
// "0" (NOTES_ON, read once by INIT_ONCE): what an accept or a display found
// wrong or worth knowing, at most NOTE_LIMIT lines a call, then one line
// that says how many more there were. Notes only read: the table, the
// fields and standard output are the same with them as without.
//
// Everything here is out of line. The call paths test NOTES_ON where a note
// may be due, mostly in branches that a correct program never takes.
#pragma once

#include <cstdint>
#include <type_traits>

namespace cgibind {

inline constexpr uint32_t NOTE_SIZE = 2048;   // longest line, line feed out
inline constexpr uint32_t QUOTE_LIMIT = 300;  // bytes of a quoted text shown

struct NoteLine {
  char TEXT[NOTE_SIZE];
  uint32_t LENGTH;
};

// Bytes shown in a line: printable ASCII as it is, '\' and '"' with a
// backslash, a line feed as \n, every other byte as \xNN. Quoted: between
// double quotes, and cut after QUOTE_LIMIT bytes with "..." after the closing
// quote.
struct Shown {
  const void *BYTES;
  uint32_t LENGTH;
};
struct Quoted {
  const void *BYTES;
  uint32_t LENGTH;
};

// Pieces of a line; a line that would pass NOTE_SIZE is cut there.
void ADD_TO_NOTE(NoteLine &line, const char *text);
void ADD_TO_NOTE(NoteLine &line, Shown text);
void ADD_TO_NOTE(NoteLine &line, Quoted text);
void ADD_NUMBER_TO_NOTE(NoteLine &line, uint64_t magnitude, bool negative);

template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
void ADD_TO_NOTE(NoteLine &line, T value) {
  if constexpr (std::is_signed_v<T>)
    ADD_NUMBER_TO_NOTE(line,
                       value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value),
                       value < 0);
  else
    ADD_NUMBER_TO_NOTE(line, value, false);
}

// "accept: " or "display: ", by PROCESS_MODE, which each sets before its
// first note: the start of the call's notes.
const char *NOTE_CALL();

// Sets NOTES_ON from CGIBIND_DEBUG: set, and not "0".
void READ_DEBUG_SWITCH();

// Writes LINE while fewer than NOTE_LIMIT notes went out in this call;
// counts it as held back otherwise.
void SEND_NOTE(const NoteLine &line);

// One note of the PARTS in turn (texts, numbers, Shown and Quoted bytes),
// after "cgibind: ".
template <class... Parts>
void NOTE(const Parts &...parts) {
  NoteLine line;
  line.LENGTH = 0;
  ADD_TO_NOTE(line, "cgibind: ");
  (ADD_TO_NOTE(line, parts), ...);
  SEND_NOTE(line);
}

// Writes LINE whatever the switch, not counted against the bound: the
// lines the library always writes.
void WRITE_REPORT_LINE(const NoteLine &line);

// One such line of the PARTS in turn, after "cgibind: ".
template <class... Parts>
void REPORT(const Parts &...parts) {
  NoteLine line;
  line.LENGTH = 0;
  ADD_TO_NOTE(line, "cgibind: ");
  (ADD_TO_NOTE(line, parts), ...);
  WRITE_REPORT_LINE(line);
}

// At the end of a call: the line "N more lines not shown" when notes were
// held back; the count starts again for the next call.
[[gnu::cold]] void END_NOTES();

// The line for a template that cannot be opened or read: the resolved name
// in TEMPLATE_NAME and the file handler's reason. Always written.
[[gnu::cold]] void REPORT_TEMPLATE_FAILURE(bool open_failed);

}  // namespace cgibind
