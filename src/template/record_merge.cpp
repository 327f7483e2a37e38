// The record path: MERGE_LINE merges one template line read by the file
// handler's record reads. It is the reference that the merge by record views
// (merge.cpp) is tested against: the unit tests and the fuzz targets are
// built with it; the library reads templates by views only.
#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "frame/frame.h"
#include "frame/notes.h"
#include "output/output.h"
#include "template/template.h"

namespace cgibind {
namespace {

#include "template/view_merge.inc"

// Position of the next "%%" at or after FROM whose two signs are both in
// the line, or L.
uint32_t FIND_MARKER(const char *line, uint32_t from, uint32_t length) {
  while (from < length) {
    const void *hit = std::memchr(line + from, '%', length - from);
    if (hit == nullptr) return length;
    const uint32_t p =
        static_cast<uint32_t>(static_cast<const char *>(hit) - line);
    if (p + 1 < length && line[p + 1] == '%') return p;
    from = p + 1;
  }
  return length;
}

// Copies the line's ordinary characters up to END, as many as the buffer
// takes; KEPT moves past the last one that is not a space. Long runs go
// through the C library's vector copy.
void COPY_TEXT(const char *line, uint32_t end, MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  const uint32_t room = BUFFER_SIZE - m.FILL;
  const uint32_t take = end - m.CONSUMED < room ? end - m.CONSUMED : room;
  std::memcpy(s.OUTPUT_BUFFER + m.FILL, line + m.CONSUMED, take);
  const uint32_t kept = TRIMMED_LENGTH(line + m.CONSUMED, take);
  if (kept > 0) m.KEPT = m.FILL + kept;
  m.CONSUMED += take;
  m.FILL += take;
}

// Past the "%%" and an optional "!word ": sets MARKER_FORMAT.
void READ_MARKER_OPTIONS(const char *line, uint32_t length, MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  m.CONSUMED += 2;
  s.MARKER_FORMAT = 0;
  if (m.CONSUMED >= length || line[m.CONSUMED] != '!') return;
  ++m.CONSUMED;
  const char *word = line + m.CONSUMED;
  // Words are short: a plain loop finds the space sooner than a library
  // search starts.
  uint32_t word_length = 0;
  while (m.CONSUMED + word_length < length && word[word_length] != ' ')
    ++word_length;
  m.CONSUMED += word_length + 1;  // the one space after the word goes with it
  SET_MARKER_FORMAT<false>(word, word_length);
}

// The name, up to the closing "%%" (consumed) or the end of the line, into
// NAME_BUFFER.
void READ_MARKER_NAME(const char *line, uint32_t length, MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  uint32_t name_length = 0;
  if (m.CONSUMED < length) {
    const uint32_t end = FIND_MARKER(line, m.CONSUMED, length);
    name_length = end - m.CONSUMED;
    std::memcpy(s.NAME_BUFFER, line + m.CONSUMED, name_length);
    m.CONSUMED = end;
  }
  // Spaces after the name, where an earlier name left other bytes.
  if (s.NAME_USED > name_length)
    FILL_SPACES(s.NAME_BUFFER + name_length, s.NAME_USED - name_length);
  s.NAME_USED = name_length;
  m.CONSUMED += 2;
}

void HANDLE_MARKER(const char *line, uint32_t length, MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  READ_MARKER_OPTIONS(line, length, m);
  READ_MARKER_NAME(line, length, m);
  LOOKUP_FIELD();
  if (s.FIELD_FOUND == 0) return;  // nothing written, KEPT stays
  m.FILL = m.KEPT = COPY_FOUND_VALUE(m.FILL);
}

// The line feed at KEPT; when the kept part fills the buffer, the buffer goes
// first and the line feed alone after it.
void END_LINE(MergePosition &m) {
  if (m.KEPT == BUFFER_SIZE) FLUSH_STAGED(m.KEPT);
  MODULE_STATE.OUTPUT_BUFFER[m.KEPT++] = '\n';
  FLUSH_STAGED(m.KEPT);
}

}  // namespace

// The line's text and values in order, written whenever the buffer fills
// (by WRITE_FULL_BUFFER, or by a value copy that runs past it) and at the
// end of the line with its line feed; only the line's trailing spaces, and
// spaces before a marker that finds nothing at the line's end, are left
// out. The reference for the merge by views.
void MERGE_LINE() {
  ModuleState &s = MODULE_STATE;
  const char *line = s.TEMPLATE_RECORD;
  const uint32_t length = s.LINE_LENGTH;
  MergePosition m{0, 0, 0};
  while (m.CONSUMED < length) {
    if (m.FILL == BUFFER_SIZE) m = WRITE_FULL_BUFFER(m);
    const uint32_t marker = FIND_MARKER(line, m.CONSUMED, length);
    COPY_TEXT(line, marker, m);
    if (m.CONSUMED != marker || marker == length) continue;
    // A value goes after what the line keeps so far, as the merge by views
    // places it: a buffer the text filled is written first.
    if (m.FILL == BUFFER_SIZE) m = WRITE_FULL_BUFFER(m);
    HANDLE_MARKER(line, length, m);
  }
  END_LINE(m);
}

// Every line through MERGE_LINE up to the end of the file or a failed read.
void READ_TEMPLATE_RECORDS() {
  ModuleState &s = MODULE_STATE;
  for (;;) {
    RUN_FILE_HANDLER(EXTFH_READ_NEXT);
    if (s.FILE_STATUS[0] != '0') return END_READING();
    s.LINE_LENGTH = s.TEMPLATE_FILE.RECORD_LENGTH < RECORD_SIZE
                        ? s.TEMPLATE_FILE.RECORD_LENGTH
                        : RECORD_SIZE;
    MERGE_LINE();
  }
}

}  // namespace cgibind
