// The steps of the merge of record views that do not depend on the width
// of its blocks, shared by its three copies (view_merge.inc): where a line's
// merge stands, a marker's options and value, the record's end as the merge
// learns it, and the line's end. Included before any copy switches an
// instruction set on, so every copy inlines the same baseline code. In an
// unnamed namespace, as the copies are: with external linkage the same
// steps cost the merge 0.8 % more instructions (the kit's W4, 296,690 to
// 299,135), the compiler inlining and allocating them otherwise.
#pragma once

#include <cstdint>
#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "frame/state.h"
#include "output/output.h"
#include "template/template.h"

namespace cgibind {
namespace {

// Where a line's merge stands. The line's trailing spaces and the spaces
// before a marker that finds nothing are staged but not kept.
struct MergePosition {
  uint32_t CONSUMED;  // bytes of the line taken so far
  uint32_t FILL;      // bytes staged in OUTPUT_BUFFER
  uint32_t KEPT;      // bytes of OUTPUT_BUFFER the line keeps
};

// MARKER_FORMAT for the option word of LENGTH bytes at WORD: "s"
// FORMAT_TRIM, "e" FORMAT_ESCAPE, "se" or "es" both; any other word sets
// no flag. NOTED: with the note of such a word.
template <bool NOTED>
void SET_MARKER_FORMAT(const char *word, uint32_t length) {
  ModuleState &s = MODULE_STATE;
  uint8_t format = 0;
  if (length == 1 && word[0] == 's')
    format = FORMAT_TRIM;
  else if (length == 1 && word[0] == 'e')
    format = FORMAT_ESCAPE;
  else if (length == 2 &&
           (std::memcmp(word, "se", 2) == 0 || std::memcmp(word, "es", 2) == 0))
    format = FORMAT_TRIM | FORMAT_ESCAPE;
  s.MARKER_FORMAT = format;
  if constexpr (NOTED)
    if (format == 0) NOTE_OPTION_WORD(word, length);
}

// The value a marker found (FIELD_ADDRESS, FIELD_LENGTH) staged at FILL as
// its option word says. Returns the new fill; the line keeps all of it.
uint32_t COPY_FOUND_VALUE(uint32_t fill) {
  ModuleState &s = MODULE_STATE;
  return STAGE_VALUE(s.FIELD_ADDRESS, s.FIELD_LENGTH, s.MARKER_FORMAT, fill);
}

// The buffer is full in the middle of a line: what the line keeps so far
// is written, and the line goes on. Nothing of a template line is ever
// dropped: the file handler cuts lines at 4096 bytes, so only a value can
// make the buffer fill before the line ends, and a value must not decide
// which template text follows it. The spaces after what is kept may still
// be dropped at the end of the line: they stay, moved to the front.
MergePosition WRITE_FULL_BUFFER(MergePosition m) {
  const uint32_t pending = m.FILL - m.KEPT;
  FLUSH_STAGED(m.KEPT);
  FILL_SPACES(MODULE_STATE.OUTPUT_BUFFER, pending);
  return MergePosition{m.CONSUMED, pending, 0};
}

// A record end not known yet.
inline constexpr uint32_t NO_END = UINT32_MAX;

// The record being merged from a view. Its end is learnt as the merge goes:
// at the line feed that a scan meets, or by FIND_RECORD once a scan reaches
// the bytes that decide it. Until then END is NO_END and the text is
// scanned up to BOUND, the 4097th byte (a line feed there ends 4096 bytes
// of content) or the end of the view; once it is known, BOUND is END.
struct ViewRecord {
  const TemplateView &VIEW;
  uint32_t AT;  // where the record starts in the view
  const char *LINE;
  uint32_t BOUND;
  uint32_t END = NO_END;
  uint32_t NEXT = 0;  // where the next record starts, once END is known
};

// How far a marker's option word and name may reach: END, or while it is
// unknown the 4096th byte or the end of the view. A line feed met before
// it settles the end.
inline uint32_t MARKER_LIMIT(const ViewRecord &r) {
  return r.BOUND < RECORD_SIZE ? r.BOUND : RECORD_SIZE;
}

// The record ends at the line feed at P, within its first 4097 bytes.
[[gnu::always_inline]] inline void END_AT_LINE_FEED(ViewRecord &r, uint32_t p) {
  r.END = p > 0 && r.LINE[p - 1] == '\r' ? p - 1 : p;
  r.NEXT = p + 1;
  r.BOUND = r.END;
}

// The end of the record at AT of VIEW and where the next one starts, by
// the view's rules, once a scan stopped at P with no line feed before it.
// A record is known to start there (MERGE_RECORD makes sure before it
// stages anything). Apart, so that the record's fields stay in registers.
struct RecordEnd {
  uint32_t END;
  uint32_t NEXT;
};

[[gnu::noinline]] RecordEnd FIND_RECORD_END(TemplateView view, uint32_t at,
                                            uint32_t p) {
  RecordEnd e{0, 0};
  FIND_RECORD(view, at, p, &e.END, &e.NEXT);
  return e;
}

// Settles the record's end once a scan stopped at P with no line feed
// before it: at the line feed at P, else by the view's rules.
[[gnu::always_inline]] inline void SETTLE_END(ViewRecord &r, uint32_t p) {
  if (p < r.BOUND && r.LINE[p] == '\n') return END_AT_LINE_FEED(r, p);
  const RecordEnd e = FIND_RECORD_END(r.VIEW, r.AT, p);
  r.END = e.END;
  r.NEXT = e.NEXT;
  r.BOUND = r.END;
}

// A scan of a marker stopped at P (before LIMIT, at a line feed, or at
// LIMIT): while the end is unknown a line feed or LIMIT settles it.
// Returns P, or the record's end when P lies past it (a CR), but not less
// than FROM.
[[gnu::always_inline]] inline uint32_t SETTLE_MARKER_STOP(ViewRecord &r,
                                                          uint32_t from,
                                                          uint32_t p,
                                                          uint32_t limit) {
  if (r.END == NO_END && (p >= limit || r.LINE[p] == '\n')) SETTLE_END(r, p);
  if (p <= r.END) return p;
  return r.END > from ? r.END : from;
}

// Past the "%%" and an optional "!word " (up to the next space, which goes
// with it): sets MARKER_FORMAT.
template <bool NOTED>
[[gnu::always_inline]] inline void READ_VIEW_MARKER_OPTIONS(ViewRecord &r,
                                                            MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  const char *line = r.LINE;
  const uint32_t limit = MARKER_LIMIT(r);
  m.CONSUMED += 2;
  s.MARKER_FORMAT = 0;
  // A "!" here is within the record: it is neither a line feed nor a CR.
  if (m.CONSUMED >= limit || line[m.CONSUMED] != '!') return;
  const uint32_t from = ++m.CONSUMED;
  // Words are short: a plain loop finds the space sooner than a library
  // search starts.
  uint32_t p = from;
  while (p < limit && line[p] != ' ' && line[p] != '\n') ++p;
  p = SETTLE_MARKER_STOP(r, from, p, limit);
  m.CONSUMED = p + 1;  // the one space after the word goes with it
  SET_MARKER_FORMAT<NOTED>(line + from, p - from);
}

// KEPT past the last byte of OUTPUT_BUFFER[from, FILL) that is not a space.
[[gnu::always_inline]] inline void KEEP_TEXT(uint32_t from, MergePosition &m) {
  const char *out = MODULE_STATE.OUTPUT_BUFFER;
  if (m.FILL == from) return;
  if (out[m.FILL - 1] != ' ') {
    m.KEPT = m.FILL;
    return;
  }
  const uint32_t kept = TRIMMED_LENGTH(out + from, m.FILL - from);
  if (kept > 0) m.KEPT = from + kept;
}

// The line feed at KEPT, staged with the line for the next line or the
// end of the reading; when the buffer is full, what it holds is written
// first. Returns the bytes staged.
[[gnu::always_inline]] inline uint32_t STAGE_LINE_END(MergePosition &m) {
  if (m.KEPT == BUFFER_SIZE) FLUSH_STAGED(m.KEPT);
  MODULE_STATE.OUTPUT_BUFFER[m.KEPT++] = '\n';
  return m.KEPT;
}

// Where records may start: before STOP, within the view, and, unless the
// view is the file's last, where VIEW_LOOKAHEAD bytes decide the record.
inline uint32_t RECORDS_END(const TemplateView &view) {
  uint32_t end = view.STOP < view.LENGTH ? view.STOP : view.LENGTH;
  if (!view.FINAL) {
    const uint32_t decided =
        view.LENGTH >= VIEW_LOOKAHEAD ? view.LENGTH - VIEW_LOOKAHEAD + 1 : 0;
    if (decided < end) end = decided;
  }
  return end;
}

}  // namespace
}  // namespace cgibind
