// Template merge: CBL_DISPLAY_EXTERNAL locates, reads and merges a template.
#pragma once

#include "frame/state.h"

namespace cgibind {

// The routine behind CBL_DISPLAY_EXTERNAL: the header, the name resolved
// (the program's directory and the extension htm by default), the template
// read line by line through MERGE_LINE, or one error line.
void DISPLAY_TEMPLATE();

// Closes the template file when a failed read left it open.
void CLOSE_TEMPLATE_IF_OPEN();

// Writes the template line TEMPLATE_RECORD (LINE_LENGTH bytes) with its
// markers replaced by field values, without its trailing spaces, ended by a
// line feed. Nothing is left pending in OUTPUT_BUFFER.
void MERGE_LINE();

}  // namespace cgibind
