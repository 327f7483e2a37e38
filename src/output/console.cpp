// The console: its preparation before the first input or output, and the
// flush of OUTPUT_BUFFER to it.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): the preparation
// runs once a process, the flush once for every 4096 bytes, its time the
// console write's.
#include "output/output.h"

namespace cgibind {

void PREPARE_CONSOLE() {
  if (MODULE_STATE.SKIP_CONSOLE_PREP == 1) return;
  const uint8_t function = CONSOLE_PREP_FUNCTION;
  const uint8_t parameter = CONSOLE_PREP_PARAMETER;
  HOST_PREPARE_CONSOLE(&function, &parameter);
}

void FLUSH_OUTPUT() {
  ModuleState &s = MODULE_STATE;
  if (s.OUTPUT_LENGTH == 0) return;
  HOST_CONSOLE_WRITE(s.OUTPUT_BUFFER, s.OUTPUT_LENGTH);
}

}  // namespace cgibind
