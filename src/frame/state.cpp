// The library's two globals, and the initial values of MODULE_STATE.
#include "frame/state.h"

#include <cstring>
#include <type_traits>

namespace cgibind {

// Every field's initial value is zero bytes: the record is placed in
// zero-initialised memory, and a re-initialisation (each request of a
// FastCGI process) is one clear.
ModuleState MODULE_STATE;
CallFrame CALL_FRAME;

static_assert(std::is_trivially_copyable<ModuleState>::value,
              "MODULE_STATE is cleared as bytes");

void INITIALISE_STATE() {
  std::memset(static_cast<void *>(&MODULE_STATE), 0, sizeof MODULE_STATE);
}

}  // namespace cgibind
