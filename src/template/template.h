// Template merge: CBL_DISPLAY_EXTERNAL locates, reads and merges a template.
#pragma once

#include "frame/state.h"

namespace cgibind {

// The routine behind CBL_DISPLAY_EXTERNAL: the header, the name resolved
// (the program's directory and the extension htm by default), the template
// read and merged by record views, or one error line.
void DISPLAY_TEMPLATE();

// The routine behind cgibind_template_check: resolves the name as
// DISPLAY_TEMPLATE does and opens and closes the file, writing nothing.
// DISPLAY_WHOLE when it opens, DISPLAY_NOT_OPENED when it cannot be opened,
// DISPLAY_STILL_OPEN when a failed read left a template open. Changes
// neither RETURN_CODE nor the last display's outcome.
int32_t CHECK_TEMPLATE();

// Closes the template file when a failed read left it open.
void CLOSE_TEMPLATE_IF_OPEN();

// CLOSE_TEMPLATE_IF_OPEN for the calls that run no INIT_ONCE (the cancel
// entry, the end of a request): before INIT_ONCE the template's description
// is zero bytes, which do not read as closed, and no template is open.
void CLOSE_TEMPLATE_IF_SET_UP();

// The merge of record views: every record of VIEW that it can take, each
// written with its markers replaced by field values, without its trailing
// spaces, ended by a line feed. Whenever OUTPUT_BUFFER fills in the middle
// of a line, it is written and the line goes on, so nothing of the template
// line is dropped and an output line may be longer than 4096 bytes. The
// lines are staged one after the other (OUTPUT_LENGTH bytes of
// OUTPUT_BUFFER) and written when the buffer fills; the caller writes the
// rest. Returns the bytes of the records taken; it stops at a record that
// needs bytes past the view, and where no record starts.
uint32_t MERGE_VIEW(const TemplateView &view);

#if defined(CGIBIND_WIDE_MERGE)
// 32 "%" signs, then 32 line feeds, for the 32-byte scans.
alignas(32) extern const char WIDE_STOP_SIGNS[64];

// MERGE_VIEW on 32-byte blocks, for processors that have them
// (WIDE_VECTORS); MERGE_VIEW chooses it.
uint32_t MERGE_VIEW_WIDE(const TemplateView &view);
#endif

// MERGE_VIEW with the notes of each record and its markers; a display runs
// it instead of MERGE_VIEW while NOTES_ON.
uint32_t MERGE_VIEW_NOTED(const TemplateView &view);

// Notes of a display (frame/notes.h), only while NOTES_ON. They read.
// Cold: the paths that call them are laid out for the calls that do not.
//
// At the start: the table check, the name given and the file name resolved,
// a name length outside 0 to 265, and a display with no request accepted
// before it in the process.
[[gnu::cold]] void NOTE_DISPLAY_START();
// After a record is merged, with its length: counts the line, and notes a
// record of the full 4096 bytes, which a longer line is cut to.
[[gnu::cold]] void NOTE_LINE_MERGED(uint32_t length);
// In the line being merged: the marker NAME (LENGTH bytes, without its
// trailing spaces) found nothing; the marker NAME is not closed on its
// line; the option word of LENGTH bytes at WORD is none of the four.
[[gnu::cold]] void NOTE_MARKER_NOT_FOUND(const char *name, uint32_t length);
[[gnu::cold]] void NOTE_MARKER_NOT_CLOSED(const char *name, uint32_t length);
[[gnu::cold]] void NOTE_OPTION_WORD(const char *word, uint32_t length);

}  // namespace cgibind
