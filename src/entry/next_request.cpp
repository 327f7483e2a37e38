// NEXT_REQUEST: one request after another in one process. Between two
// requests the library goes back to what a freshly started process holds,
// so that each response has exactly the bytes the same request gets from a
// process of its own.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs once a
// request.
#include "entry/entry.h"
#include "frame/state.h"
#include "template/template.h"

namespace cgibind {
namespace {

// What a request holds beyond its end: the template a failed read left
// open is closed and the request's heap blocks (its text, its value, the
// name index of a large table) are given back, so that a large request's
// buffers do not outlive it.
void RELEASE_REQUEST() {
  ModuleState &s = MODULE_STATE;
  CLOSE_TEMPLATE_IF_SET_UP();
  CBL_FREE_MEM(s.REQUEST_BUFFER);
  CBL_FREE_MEM(s.VALUE_BUFFER);
  CBL_FREE_MEM(s.NAME_INDEX.GROWN);
  CBL_FREE_MEM(s.VALUE_INDEX);
  s.REQUEST_BUFFER = nullptr;
  s.VALUE_BUFFER = nullptr;
  s.NAME_INDEX.GROWN = nullptr;
  s.NAME_INDEX.GROWN_SLOTS = 0;
  s.VALUE_INDEX = nullptr;  // a later call of this process grows anew
}

}  // namespace

// A new request finds the state as the load of the library sets it: the
// request acquired anew, the header sent anew, RETURN_CODE 0, every flag
// and buffer initial. That holds for a FastCGI worker's first request too:
// what the program did with the library before it (an accept, a header
// line, a display) belonged to no request. A CGI process's own request is
// the one its earlier calls used, and a process with no next request ends
// without the re-initialisation. What the host decided for the process
// (the character set) stays with the host.
int32_t NEXT_REQUEST() {
  const bool ended = HOST_END_REQUEST();
  if (ended) RELEASE_REQUEST();
  const RequestTurn turn = HOST_NEXT_REQUEST();
  if (turn == RequestTurn::NONE) return NO_REQUEST;
  if (turn == RequestTurn::NEW) {
    if (!ended) RELEASE_REQUEST();
    INITIALISE_STATE();
  }
  return REQUEST_READY;
}

}  // namespace cgibind
