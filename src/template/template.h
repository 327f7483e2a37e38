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
// line feed. Whenever OUTPUT_BUFFER fills, it is written and the line goes
// on, so nothing of the template line is dropped and an output line may be
// longer than 4096 bytes. Nothing is left pending in OUTPUT_BUFFER.
void MERGE_LINE();

// The byte-stream merge: every record of VIEW that it can take, each
// merged as MERGE_LINE merges it, except that a line whose values fill
// OUTPUT_BUFFER goes on after the buffer is written. The lines are staged
// one after the other (OUTPUT_LENGTH bytes of OUTPUT_BUFFER) and written
// when the buffer fills; the caller writes the rest. Returns the bytes of
// the records taken; it stops at a record that needs bytes past the view,
// and where no record starts.
uint32_t MERGE_VIEW(const TemplateView &view);

// The display's reading of the template: by record views (the one the
// entry uses), or one record at a time through MERGE_LINE (the reference
// the views are tested against).
void READ_TEMPLATE();
void READ_TEMPLATE_RECORDS();

// DISPLAY_TEMPLATE with the reading given.
void DISPLAY_TEMPLATE_READING(void (*read)());

}  // namespace cgibind
