// The entry layer: the entry points (entries.cpp) and what only they run,
// above every room.
#pragma once

#include <cstdint>

namespace cgibind {

// Results of NEXT_REQUEST.
inline constexpr int32_t REQUEST_READY = 0;
inline constexpr int32_t NO_REQUEST = 1;

// The routine behind cgibind_next_request: finishes the request being
// served and puts the library back as a fresh process finds it, then
// waits for the next request. REQUEST_READY or NO_REQUEST.
int32_t NEXT_REQUEST();

}  // namespace cgibind
