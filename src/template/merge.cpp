// MERGE_LINE: one template line, its markers replaced by field values.
//
// A marker is "%%", optionally "!" and an option word ended by a space
// ("s" strips the value's trailing spaces, "e" HTML-escapes it, "se" and
// "es" do both), then the field name up to the next "%%" or the end of the
// line. Text that a value brings in is never scanned for markers.
#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "frame/frame.h"
#include "frame/notes.h"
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

// Past the "%%" and an optional "!word ": sets the two option flags.
// NOTED: with the note of a word that is none of the four.
template <bool NOTED>
void READ_MARKER_OPTIONS(const char *line, uint32_t length, MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  m.CONSUMED += 2;
  s.MARKER_STRIP = 0;
  s.MARKER_ESCAPE = 0;
  if (m.CONSUMED >= length || line[m.CONSUMED] != '!') return;
  ++m.CONSUMED;
  const char *word = line + m.CONSUMED;
  // Words are short: a plain loop finds the space sooner than a library
  // search starts.
  uint32_t word_length = 0;
  while (m.CONSUMED + word_length < length && word[word_length] != ' ')
    ++word_length;
  m.CONSUMED += word_length + 1;  // the one space after the word goes with it
  const bool strip_and_escape =
      word_length == 2 &&
      (std::memcmp(word, "se", 2) == 0 || std::memcmp(word, "es", 2) == 0);
  s.MARKER_STRIP = strip_and_escape || (word_length == 1 && word[0] == 's');
  s.MARKER_ESCAPE = strip_and_escape || (word_length == 1 && word[0] == 'e');
  if constexpr (NOTED)
    if (s.MARKER_STRIP == 0 && s.MARKER_ESCAPE == 0)
      NOTE_OPTION_WORD(word, word_length);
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

// Drops the value's trailing spaces from the working length.
void STRIP_VALUE() {
  ModuleState &s = MODULE_STATE;
  s.FIELD_LENGTH = TRIMMED_LENGTH(
      reinterpret_cast<const char *>(s.FIELD_ADDRESS), s.FIELD_LENGTH);
}

// The value unchanged, in pieces: whenever the buffer fills and some of the
// value remains, the buffer is written and filling starts again.
void COPY_VALUE_PLAIN(MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  const unsigned char *value = s.FIELD_ADDRESS;
  uint32_t remaining = s.FIELD_LENGTH;
  for (;;) {
    const uint32_t room = BUFFER_SIZE - m.FILL;
    const uint32_t piece = remaining < room ? remaining : room;
    if (piece > 0) std::memcpy(s.OUTPUT_BUFFER + m.FILL, value, piece);
    m.FILL += piece;
    m.KEPT = m.FILL;
    value += piece;
    remaining -= piece;
    if (remaining == 0) return;
    FLUSH_STAGED(m.FILL);
  }
}

void COPY_VALUE_ESCAPED(MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  m.FILL = ESCAPED_COPY(s.FIELD_ADDRESS, s.FIELD_LENGTH, m.FILL);
  m.KEPT = m.FILL;
}

void HANDLE_MARKER(const char *line, uint32_t length, MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  READ_MARKER_OPTIONS<false>(line, length, m);
  READ_MARKER_NAME(line, length, m);
  LOOKUP_FIELD();
  if (s.FIELD_FOUND == 0) return;  // nothing written, KEPT stays
  if (s.MARKER_STRIP) STRIP_VALUE();
  if (s.MARKER_ESCAPE)
    COPY_VALUE_ESCAPED(m);
  else
    COPY_VALUE_PLAIN(m);
}

// The line feed at KEPT; when the kept part fills the buffer, the buffer goes
// first and the line feed alone after it.
void END_LINE(MergePosition &m) {
  if (m.KEPT == BUFFER_SIZE) FLUSH_STAGED(m.KEPT);
  MODULE_STATE.OUTPUT_BUFFER[m.KEPT++] = '\n';
  FLUSH_STAGED(m.KEPT);
}

// ---------------------------------------------------------------------------
// The byte-stream merge: the records of a view merged where they lie, with
// one pass that finds "%" and the line feed and copies the text between.

constexpr uint32_t NO_END = UINT32_MAX;

#if defined(CGIBIND_SSE2)
// Bits of the bytes of V that are "%" or a line feed.
inline uint32_t STOP_MASK(__m128i v) {
  return MASK_OF(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('%')),
                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
}
#endif

// Copies LINE[i, bound) to OUTPUT_BUFFER at o (the fill) until a "%" or a line
// feed, BOUND or a full buffer; returns where it stopped (o moves with it). The
// bytes are copied 16 at a time, found or not; the last block reads up to
// 15 bytes past BOUND (the view's slack). Inline in both merges of a view,
// as it is in one.
[[gnu::always_inline]] inline uint32_t SCAN_TEXT(const char *line, uint32_t i,
                                                 uint32_t bound, uint32_t &o) {
  char *const out = MODULE_STATE.OUTPUT_BUFFER;
#if defined(CGIBIND_SSE2)
  const uint32_t by_text = (bound - i) / 16;
  const uint32_t by_room = (BUFFER_SIZE - o) / 16;
  const char *from = line + i;
  char *to = out + o;
  const char *const last = from + 16 * (by_text < by_room ? by_text : by_room);
  for (; from != last; from += 16, to += 16) {
    const __m128i v = LOAD16(from);
    STORE16(to, v);
    const uint32_t m = STOP_MASK(v);
    if (m != 0) {
      const uint32_t t = FIRST_BIT(m);
      o = static_cast<uint32_t>(to - out) + t;
      return static_cast<uint32_t>(from - line) + t;
    }
  }
  i = static_cast<uint32_t>(from - line);
  o = static_cast<uint32_t>(to - out);
  if (i < bound && o + 16 <= BUFFER_SIZE) {
    // Fewer than 16 bytes before BOUND: one block, a stop at BOUND.
    const __m128i v = LOAD16(from);
    STORE16(to, v);
    const uint32_t t = FIRST_BIT(STOP_MASK(v) | 1u << (bound - i));
    o += t;
    return i + t;
  }
#endif
  while (i < bound && o < BUFFER_SIZE && line[i] != '%' && line[i] != '\n')
    out[o++] = line[i++];
  return i;
}

// Position of the next "%%" at or after FROM whose two signs are both
// before END, or END; as FIND_MARKER, 16 bytes at a time (reading up to 15
// bytes past END, the view's slack).
uint32_t FIND_CLOSING(const char *line, uint32_t from, uint32_t end) {
#if defined(CGIBIND_SSE2)
  for (uint32_t at = from; at < end; at += 16) {
    uint32_t m = MASK_OF(_mm_cmpeq_epi8(LOAD16(line + at), _mm_set1_epi8('%')));
    if (end - at < 16) m &= (1u << (end - at)) - 1;
    for (; m != 0; m &= m - 1) {
      const uint32_t p = at + FIRST_BIT(m);
      if (p + 1 < end && line[p + 1] == '%') return p;
    }
  }
  return end;
#else
  return FIND_MARKER(line, from, end);
#endif
}

// HANDLE_MARKER for a line in a view: the name is looked up where it lies.
// NOTED: with the notes of a name not found and a marker not closed.
template <bool NOTED>
void HANDLE_VIEW_MARKER(const char *line, uint32_t end, MergePosition &m) {
  ModuleState &s = MODULE_STATE;
  READ_MARKER_OPTIONS<NOTED>(line, end, m);
  const uint32_t from = m.CONSUMED;
  uint32_t length = 0;
  if (from < end) {
    const uint32_t close = FIND_CLOSING(line, from, end);
    length = close - from;
    m.CONSUMED = close;
  }
  m.CONSUMED += 2;
  if constexpr (NOTED)
    if (m.CONSUMED > end) NOTE_MARKER_NOT_CLOSED(line + from, length);
  LOOKUP_NAME(line + from, TRIMMED_LENGTH(line + from, length));
  if (s.FIELD_FOUND == 0) {  // nothing written, KEPT stays
    if constexpr (NOTED)
      NOTE_MARKER_NOT_FOUND(line + from, TRIMMED_LENGTH(line + from, length));
    return;
  }
  if (s.MARKER_STRIP) STRIP_VALUE();
  if (s.MARKER_ESCAPE)
    COPY_VALUE_ESCAPED(m);
  else
    COPY_VALUE_PLAIN(m);
}

// KEPT past the last byte of OUTPUT_BUFFER[from, FILL) that is not a space.
void KEEP_TEXT(uint32_t from, MergePosition &m) {
  const char *out = MODULE_STATE.OUTPUT_BUFFER;
  if (m.FILL == from) return;
  if (out[m.FILL - 1] != ' ') {
    m.KEPT = m.FILL;
    return;
  }
  const uint32_t kept = TRIMMED_LENGTH(out + from, m.FILL - from);
  if (kept > 0) m.KEPT = from + kept;
}

// The buffer is full in the middle of a line: what the line keeps so far
// is written, and the line goes on. Nothing of a template line is ever
// dropped: the file handler cuts lines at 4096 bytes, so only a value can
// make the buffer fill before the line ends, and a value must not decide
// which template text follows it. The spaces after what is kept may still
// be dropped at the end of the line: they stay, moved to the front.
void WRITE_FULL_BUFFER(MergePosition &m) {
  const uint32_t pending = m.FILL - m.KEPT;
  FLUSH_STAGED(m.KEPT);
  FILL_SPACES(MODULE_STATE.OUTPUT_BUFFER, pending);
  m.FILL = pending;
  m.KEPT = 0;
}

// The line feed at KEPT, staged with the line for the next line or the
// end of the reading (OUTPUT_LENGTH); when the buffer is full, what it
// holds is written first.
void STAGE_LINE_END(MergePosition &m) {
  if (m.KEPT == BUFFER_SIZE) FLUSH_STAGED(m.KEPT);
  MODULE_STATE.OUTPUT_BUFFER[m.KEPT++] = '\n';
  MODULE_STATE.OUTPUT_LENGTH = m.KEPT;
}

// Merges the record at AT of VIEW as MERGE_LINE merges it; false when no
// record starts there (nothing written then). *NEXT: where the next one
// starts. The record's end is known once a marker, a full buffer, the
// 4096th byte or the end of the view needs it, or when its line feed is
// met. NOTED: with the notes of the record and its markers.
template <bool NOTED>
bool MERGE_RECORD(const TemplateView &view, uint32_t at, uint32_t *next) {
  const char *line = view.DATA + at;
  const uint32_t available = view.LENGTH - at;
  uint32_t end = NO_END;
  // Before the end is known: up to the 4097th byte, a line feed there
  // ends 4096 bytes of content.
  uint32_t bound = available < RECORD_SIZE + 1 ? available : RECORD_SIZE + 1;
  const uint32_t window =
      available < VIEW_LOOKAHEAD ? available : VIEW_LOOKAHEAD;
  // The line is staged after the lines before it.
  const uint32_t staged = MODULE_STATE.OUTPUT_LENGTH;
  MergePosition m{0, staged, staged};
  for (;;) {
    const uint32_t text_from = m.FILL;
    uint32_t q = SCAN_TEXT(line, m.CONSUMED, bound, m.FILL);
    const bool full = m.FILL == BUFFER_SIZE;
    if (end == NO_END) {
      const bool percent = q < bound && !full && line[q] == '%';
      if (percent && q < RECORD_SIZE &&
          !(q + 1 < bound && line[q + 1] == '%')) {
        // A lone "%" within the content: an ordinary character.
        KEEP_TEXT(text_from, m);
        MODULE_STATE.OUTPUT_BUFFER[m.FILL++] = '%';
        m.KEPT = m.FILL;
        m.CONSUMED = q + 1;
        continue;
      }
      // The line feed: met here, or after a marker (within the bytes that
      // decide the record); else the record ends by the view's rules.
      uint32_t lf = NO_END;
      if (!full && q < bound && line[q] == '\n') {
        lf = q;
      } else if (percent && q + 2 < window) {
        const void *hit = std::memchr(line + q + 2, '\n', window - q - 2);
        if (hit != nullptr)
          lf = static_cast<uint32_t>(static_cast<const char *>(hit) - line);
      }
      if (lf != NO_END) {
        const uint32_t content = lf > 0 && line[lf - 1] == '\r' ? lf - 1 : lf;
        end = content < RECORD_SIZE ? content : RECORD_SIZE;
        *next = content <= RECORD_SIZE ? lf + 1 : RECORD_SIZE;
      } else if (!FIND_RECORD(view, at, q, &end, next)) {
        return false;
      }
      if (q > end) {
        m.FILL -= q - end;  // a CR, or bytes past the 4096th
        q = end;
      }
      bound = end;
    }
    m.CONSUMED = q;
    KEEP_TEXT(text_from, m);
    if (q == end) break;
    if (m.FILL == BUFFER_SIZE) {
      WRITE_FULL_BUFFER(m);
      if (m.FILL == BUFFER_SIZE) break;  // spaces only: the line has no more
      continue;
    }
    if (q + 1 < end && line[q + 1] == '%') {
      HANDLE_VIEW_MARKER<NOTED>(line, end, m);
      if (m.CONSUMED >= end) break;  // the marker took the rest of the line
      continue;
    }
    MODULE_STATE.OUTPUT_BUFFER[m.FILL++] = '%';
    m.KEPT = m.FILL;
    m.CONSUMED = q + 1;
  }
  STAGE_LINE_END(m);
  if constexpr (NOTED) NOTE_LINE_MERGED(end);
  return true;
}

template <bool NOTED>
uint32_t MERGE_RECORDS(const TemplateView &view) {
  uint32_t at = 0;
  while (at < view.LENGTH && at < view.STOP &&
         (view.FINAL || view.LENGTH - at >= VIEW_LOOKAHEAD)) {
    uint32_t next = 0;
    if (!MERGE_RECORD<NOTED>(view, at, &next)) break;
    at += next;
  }
  return at;
}

}  // namespace

uint32_t MERGE_VIEW(const TemplateView &view) {
  return MERGE_RECORDS<false>(view);
}

uint32_t MERGE_VIEW_NOTED(const TemplateView &view) {
  return MERGE_RECORDS<true>(view);
}

// The line's text and values in order, written whenever the buffer fills
// (by WRITE_FULL_BUFFER, or by a value copy that runs past it) and at the
// end of the line with its line feed; only the line's trailing spaces, and
// spaces before a marker that finds nothing at the line's end, are left
// out. The reference for the byte-stream merge above.
void MERGE_LINE() {
  ModuleState &s = MODULE_STATE;
  const char *line = s.TEMPLATE_RECORD;
  const uint32_t length = s.LINE_LENGTH;
  MergePosition m{0, 0, 0};
  while (m.CONSUMED < length) {
    if (m.FILL == BUFFER_SIZE) WRITE_FULL_BUFFER(m);
    const uint32_t marker = FIND_MARKER(line, m.CONSUMED, length);
    COPY_TEXT(line, marker, m);
    if (m.CONSUMED == marker && marker < length) HANDLE_MARKER(line, length, m);
  }
  END_LINE(m);
}

}  // namespace cgibind
