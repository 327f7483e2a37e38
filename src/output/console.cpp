// The console: its preparation before the first input or output, and the
// flush of OUTPUT_BUFFER to it.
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
