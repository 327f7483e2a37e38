// The library's two globals, and the initial values of MODULE_STATE.
#include "frame/state.h"

namespace cgibind {

ModuleState MODULE_STATE;
CallFrame CALL_FRAME;

namespace {
// The initial values, made once when the library is loaded: a
// re-initialisation (each request of a FastCGI process) is one copy.
constexpr ModuleState INITIAL_STATE;
}  // namespace

void INITIALISE_STATE() {
  MODULE_STATE = INITIAL_STATE;
}

}  // namespace cgibind
