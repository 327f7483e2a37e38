// The response header, the flush of OUTPUT_BUFFER and the console
// preparation.
#include "output/output.h"

namespace cgibind {

void PREPARE_CONSOLE() {
  if (MODULE_STATE.SKIP_CONSOLE_PREP == 1) return;
  const uint8_t function = CONSOLE_PREP_FUNCTION;
  const uint8_t parameter = CONSOLE_PREP_PARAMETER;
  HOST_PREPARE_CONSOLE(&function, &parameter);
}

void SEND_HEADER() {
  ModuleState &s = MODULE_STATE;
  // A write before any accept is the process's first use of the console.
  if (s.PROCESS_MODE == MODE_ACCEPTING) PREPARE_CONSOLE();
  HOST_CONSOLE_WRITE(HEADER_LINE, HEADER_LINE_LENGTH);
  HOST_CONSOLE_WRITE("\n", 1);
  s.HEADER_SENT = 1;
}

void FLUSH_OUTPUT() {
  ModuleState &s = MODULE_STATE;
  if (s.OUTPUT_LENGTH == 0) return;
  HOST_CONSOLE_WRITE(s.OUTPUT_BUFFER, s.OUTPUT_LENGTH);
}

}  // namespace cgibind
