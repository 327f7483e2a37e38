// The library's two globals.
#include "frame/state.h"

namespace cgibind {

ModuleState MODULE_STATE;
CallFrame CALL_FRAME;

void INITIALISE_STATE() {
  MODULE_STATE = ModuleState();
}

}  // namespace cgibind
