// The walk of the form's pairs, by the body's kind: one loop that every
// reader of the form shares (the accept, the value index), each handing
// the pairs to a routine of its own.
#pragma once

#include "frame/state.h"
#include "request/request.h"

namespace cgibind {

// Every form pair of the request in order, each handed to PAIR() with its
// name in NAME_BUFFER (NAME_USED bytes, the rest spaces) and its value in
// VALUE_BUFFER (VALUE_LENGTH bytes): a multipart body's named parts (the
// content, and for a file part its file name and type beside it), or the
// form text's pairs. A part whose own name ends in .filename or .type gives
// no pair (DROPPED() instead): those values come only from a file part's
// headers. Requires REQUEST_BUFFER and VALUE_BUFFER. Inlined into its
// caller's loop, so that a pair costs no call.
template <class Pair, class Dropped>
[[gnu::always_inline]] inline void WALK_FORM_PAIRS(Pair &&pair,
                                                   Dropped &&dropped) {
  ModuleState &s = MODULE_STATE;
  switch (s.BODY_KIND) {
    case BODY_MULTIPART:
      if (!MULTIPART_START()) return;
      while (MULTIPART_PART()) {
        if (s.PART_NAMED == 0) continue;
        PART_CONTENT_PAIR();
        if (!PART_NAMES_A_FILE_FIELD())
          pair();
        else
          dropped();
        if (s.PART_IS_FILE == 0) continue;
        PART_FILENAME_PAIR();
        pair();
        PART_TYPE_PAIR();
        pair();
      }
      return;
    default:  // BODY_FORM_TEXT
      s.PAIR_CURSOR = 0;
      while (s.PAIR_CURSOR < s.REQUEST_LENGTH) {
        FORM_PAIR();
        pair();
      }
      return;
  }
}

// The same, with nothing to do for a dropped part.
template <class Pair>
[[gnu::always_inline]] inline void WALK_FORM_PAIRS(Pair &&pair) {
  WALK_FORM_PAIRS(pair, [] {});
}

}  // namespace cgibind
