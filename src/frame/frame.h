// The one-time set-up that every entry call runs (library frame).
#pragma once

#include <cstdint>

namespace cgibind {

// Completes the set-up on the first entry call: the read offset, the
// template file's two addresses and the diagnostic switch. Later calls
// return at once.
void INIT_ONCE();

// Asks the host for its operating-system information, once per
// initialisation of the state: sets RETURN_CODE, DBCS_ACTIVE, UTF8_ACTIVE,
// TRIM_CUTS and SKIP_CONSOLE_PREP. OS_INFO_FETCHED is set first, so a
// failed ask is not repeated.
void GET_OS_INFO_ONCE();

// Results of NEXT_REQUEST.
inline constexpr int32_t REQUEST_READY = 0;
inline constexpr int32_t NO_REQUEST = 1;

// The routine behind cgibind_next_request: finishes the request being
// served and puts the library back as a fresh process finds it, then
// waits for the next request. REQUEST_READY or NO_REQUEST.
int32_t NEXT_REQUEST();

}  // namespace cgibind

namespace cgibind {

// Fills NAME_BUFFER with spaces. Only the NAME_USED bytes that may hold
// something else are written; NAME_USED becomes 0.
void CLEAR_NAME_BUFFER();

// Environment fetch into TARGET (SIZE bytes) whose bytes from *DIRTY on
// are spaces already: the value left-justified and cut, spaces after it;
// *DIRTY becomes the length stored. An unset variable leaves the target
// and *DIRTY untouched and gives false.
bool FETCH_ENV(const char *name, char *target, uint32_t size, uint32_t *dirty);

// Asks the host whether *C is the lead byte of a double-byte character,
// through the lead-byte test code of MODULE_STATE.
bool IS_LEAD_BYTE(const unsigned char *c);

}  // namespace cgibind
