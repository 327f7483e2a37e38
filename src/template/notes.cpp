// Notes of a display (CGIBIND_DEBUG): the table and the template name at
// the start, then what a line's merge found wrong. They only read.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): the diagnostics run
// only when asked for.
#include "frame/notes.h"
#include "binding/binding.h"
#include "binding/name_index.h"
#include "bytes.h"
#include "frame/state.h"
#include "template/template.h"

namespace cgibind {
namespace {

// The start of a note on the line being merged: the one after the
// NOTE_LINE_NUMBER lines merged so far.
template <class... Parts>
void LINE_NOTE(const Parts &...parts) {
  NOTE("display: line ", MODULE_STATE.NOTE_LINE_NUMBER + 1, ": ", parts...);
}

}  // namespace

void NOTE_DISPLAY_START() {
  ModuleState &s = MODULE_STATE;
  CHECK_FIELD_TABLE();
  const int32_t given = CALL_FRAME.TEMPLATE_NAME_LENGTH;
  if (given < 0)
    NOTE("display: template name length ", given,
         " is negative: the name is empty");
  else if (given > static_cast<int32_t>(FILE_NAME_SIZE))
    NOTE("display: template name length ", given,
         " is above 265: only the first 265 bytes are used");
  const uint32_t used = given < 0     ? 0
                        : given > 265 ? 265
                                      : static_cast<uint32_t>(given);
  NOTE("display: template ", Quoted{CALL_FRAME.TEMPLATE_NAME, used},
       " is the file ",
       Shown{s.TEMPLATE_NAME, TRIMMED_LENGTH(s.TEMPLATE_NAME, FILE_NAME_SIZE)});
  if (s.REQUEST_BUFFER == nullptr)
    NOTE(
        "display: no accept has acquired a request in this process: the "
        "fields show what the program put in them");
  s.NOTE_LINE_NUMBER = 0;
}

void NOTE_LINE_MERGED(uint32_t length) {
  if (length == RECORD_SIZE)
    LINE_NOTE(
        "4096 bytes, the most a line holds: a longer line goes on as "
        "the next line");
  ++MODULE_STATE.NOTE_LINE_NUMBER;
}

void NOTE_MARKER_NOT_FOUND(const char *name, uint32_t length) {
  const Quoted shown{name, length};
  const unsigned char *entry = FIND_NAMED_ENTRY(FIELD_TABLE(), name, length);
  if (entry == nullptr)
    LINE_NOTE("marker ", shown, " names no entry");
  else
    LINE_NOTE("marker ", shown, ": no occurrence left (counter ",
              ENTRY_COUNTER(entry), ", maximum ", ENTRY_MAXIMUM(entry), ")");
}

void NOTE_MARKER_NOT_CLOSED(const char *name, uint32_t length) {
  LINE_NOTE("marker ", Quoted{name, length}, " is not closed on its line");
}

void NOTE_OPTION_WORD(const char *word, uint32_t length) {
  LINE_NOTE("option word ", Quoted{word, length},
            " is not s, e, se or es: no option is set");
}

}  // namespace cgibind
