// The one-time set-up of the state and the small steps that every room
// shares: the ground the rooms stand on, with the state record itself
// (frame/state.h) and the diagnostics (frame/notes.h). Nothing here calls a
// room; the entries (entry/) stand above them all.
#pragma once

#include <cstdint>

namespace cgibind {

// Completes the set-up on the first entry call: the fields whose fixed
// value is not zero (the template's file description with its two
// addresses, the byte-stream arguments, the spaces of STATUS_DISPLAY) and
// the diagnostic switch. Later calls return at once. Before it has run no
// template can be open.
void INIT_ONCE();

// Asks the host for its operating-system information, once per
// initialisation of the state: sets OS_INFO_BLOCK up and hands it over,
// then sets RETURN_CODE, DBCS_ACTIVE, UTF8_ACTIVE, TRIM_CUTS and
// SKIP_CONSOLE_PREP. OS_INFO_FETCHED is set first, so a failed ask is not
// repeated.
void GET_OS_INFO_ONCE();

// Asks the host whether *C is the lead byte of a double-byte character,
// through the lead-byte test code of MODULE_STATE.
bool IS_LEAD_BYTE(const unsigned char *c);

}  // namespace cgibind
