// One template line through MERGE_LINE, as a display runs it, for the
// merge tests.
#pragma once

#include <cstring>
#include <string>

#include "binding/name_index.h"
#include "fixture.h"
#include "frame/frame.h"
#include "template/template.h"

namespace cgibind::testing {

// Merges LINE as DISPLAY_TEMPLATE does, after scratch that earlier work may
// leave in the two shared buffers.
inline void MERGE(const std::string &line, FieldTable &table) {
  ModuleState &s = MODULE_STATE;
  ASSERT_LE(line.size(), RECORD_SIZE);
  s.PROCESS_MODE = MODE_DISPLAYING;
  CALL_FRAME.FIRST_ARGUMENT = table.table();
  FORGET_NAME_INDEX();  // as every entry call does
  std::memset(s.OUTPUT_BUFFER, '#', BUFFER_SIZE);
  std::memset(s.NAME_BUFFER, 'q', BUFFER_SIZE);
  s.NAME_USED = BUFFER_SIZE;
  std::memcpy(s.TEMPLATE_RECORD, line.data(), line.size());
  s.LINE_LENGTH = static_cast<uint32_t>(line.size());
  MERGE_LINE();
}

}  // namespace cgibind::testing
