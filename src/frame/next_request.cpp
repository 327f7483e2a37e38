// NEXT_REQUEST: one request after another in one process. Between two
// requests the library goes back to what a freshly started process holds,
// so that each response has exactly the bytes the same request gets from a
// process of its own.
#include "frame/frame.h"
#include "frame/state.h"
#include "template/template.h"

namespace cgibind {
namespace {

// The state as the load of the library sets it: the request acquired anew,
// the header sent anew, RETURN_CODE 0, every flag and buffer initial. The
// template a failed read left open is closed and the request's heap blocks
// are given back, so that a large body's buffers do not outlive its
// request. What the host decided for the process (the character set)
// stays with the host.
void RESET_STATE() {
  ModuleState &s = MODULE_STATE;
  CLOSE_TEMPLATE_IF_OPEN();
  CBL_FREE_MEM(s.REQUEST_BUFFER);
  CBL_FREE_MEM(s.VALUE_BUFFER);
  INITIALISE_STATE();
}

}  // namespace

int32_t NEXT_REQUEST() {
  if (HOST_END_REQUEST()) RESET_STATE();
  return HOST_NEXT_REQUEST() ? REQUEST_READY : NO_REQUEST;
}

}  // namespace cgibind
