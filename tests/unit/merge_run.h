// One template line through the merge of record views, as a display runs
// it, for the merge tests.
#pragma once

#include <cstring>
#include <string>

#include "../line_view.h"
#include "binding/name_index.h"
#include "fixture.h"
#include "frame/frame.h"
#include "template/template.h"

namespace cgibind::testing {

// Merges LINE as DISPLAY_TEMPLATE does, after scratch that earlier work may
// leave in the two shared buffers; on the machine's widest blocks, or on
// 16-byte blocks when NARROW.
inline void MERGE(const std::string &line, FieldTable &table,
                  bool narrow = false) {
  ModuleState &s = MODULE_STATE;
  ASSERT_LE(line.size(), RECORD_SIZE);
  s.PROCESS_MODE = MODE_DISPLAYING;
  s.WIDE_VECTORS = !narrow && HOST_WIDE_VECTORS() ? 1 : 0;
  CALL_FRAME.FIRST_ARGUMENT = table.table();
  FORGET_NAME_INDEX();  // as every entry call does
  std::memset(s.OUTPUT_BUFFER, '#', BUFFER_SIZE);
  std::memset(s.NAME_BUFFER, 'q', BUFFER_SIZE);
  s.NAME_USED = BUFFER_SIZE;
  LineView(line).MERGE();
}

}  // namespace cgibind::testing
