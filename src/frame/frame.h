// The one-time set-up that every entry call runs (library frame).
#pragma once

#include <cstdint>

namespace cgibind {

// Completes the set-up on the first entry call: the fields whose fixed
// value is not zero (the template's file description with its two
// addresses, the byte-stream arguments, the spaces of STATUS_DISPLAY) and
// the diagnostic switch. Later calls return at once. Before it has run no
// template can be open.
void INIT_ONCE();

// CLOSE_TEMPLATE_IF_OPEN for the calls that run no INIT_ONCE (the cancel
// entry, the end of a request): before INIT_ONCE the template's description
// is zero bytes, which do not read as closed, and no template is open.
void CLOSE_TEMPLATE_IF_SET_UP();

// Asks the host for its operating-system information, once per
// initialisation of the state: sets OS_INFO_BLOCK up and hands it over,
// then sets RETURN_CODE, DBCS_ACTIVE, UTF8_ACTIVE, TRIM_CUTS and
// SKIP_CONSOLE_PREP. OS_INFO_FETCHED is set first, so a failed ask is not
// repeated.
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

// Empties NAME_BUFFER: NAME_USED becomes 0, so that all of it reads as
// spaces. Nothing reads the bytes past NAME_USED, so none is written.
void CLEAR_NAME_BUFFER();

// Environment fetch into TARGET (SIZE bytes), a buffer that reads as spaces
// past its count: the value left-justified and cut, *STORED its length.
// The bytes past it are not written: nothing reads them. An unset variable
// leaves the target and *STORED untouched and gives false.
bool FETCH_ENV(const char *name, char *target, uint32_t size, uint32_t *stored);

// Asks the host whether *C is the lead byte of a double-byte character,
// through the lead-byte test code of MODULE_STATE.
bool IS_LEAD_BYTE(const unsigned char *c);

}  // namespace cgibind
