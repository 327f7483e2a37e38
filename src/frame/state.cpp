// The library's two globals, and the initial values of MODULE_STATE.
#include "frame/state.h"

#include <cstring>
#include <type_traits>

namespace cgibind {

// Every field's initial value is zero bytes: the object is placed in
// zero-initialised memory, and a re-initialisation (each request of a
// FastCGI process) is one clear. The call frame starts a half page and the
// record follows it, so that the frame, the record's fields every call
// reads, a small table's index slots and a short name lie in one page.
LibraryState LIBRARY_STATE{};

static_assert(offsetof(LibraryState, STATE) <= 64 &&
                  offsetof(LibraryState, STATE) +
                          offsetof(ModuleState, NAME_BUFFER) + 256 <=
                      HOT_SPAN,
              "the fields every call reads and a name of 256 bytes fit the "
              "half page");

static_assert(std::is_trivially_copyable<ModuleState>::value,
              "MODULE_STATE is cleared as bytes");

void INITIALISE_STATE() {
  std::memset(static_cast<void *>(&MODULE_STATE), 0, sizeof MODULE_STATE);
}

}  // namespace cgibind
