// CBL_WRITE_BROWSER: the caller's text to the browser, unchanged, trimmed,
// HTML-escaped or both, staged in OUTPUT_BUFFER by the value formatter.
#include "frame/frame.h"
#include "output/output.h"

namespace cgibind {
namespace {

// Mode decoding: the modes 0 to 3 are the format flags (1 trim, 2 escape)
// and set both; any other mode keeps the format of the call before.
static_assert(FORMAT_TRIM == 1 && FORMAT_ESCAPE == 2,
              "write modes 0 to 3 are the format flags");

void DECODE_WRITE_MODE() {
  const int32_t mode = CALL_FRAME.WRITE_MODE;
  if (mode < 0 || mode > 3) return;
  MODULE_STATE.WRITE_FORMAT = static_cast<uint8_t>(mode);
}

}  // namespace

void WRITE_BROWSER_DATA() {
  ModuleState &s = MODULE_STATE;
  if (s.OS_INFO_FETCHED == 0) GET_OS_INFO_ONCE();
  DECODE_WRITE_MODE();
  const uint32_t length = CALL_FRAME.WRITE_LENGTH;
  if (length == 0) return;  // no header, no text
  if (s.HEADER_SENT == 0) SEND_HEADER();

  const auto *data =
      static_cast<const unsigned char *>(CALL_FRAME.FIRST_ARGUMENT);
  uint32_t fill = STAGE_VALUE(data, length, s.WRITE_FORMAT, 0);
  FLUSH_STAGED(fill);
}

}  // namespace cgibind
