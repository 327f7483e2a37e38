// Request input: acquiring the raw request once per process, and cutting
// form text and cookie text into decoded name/value pairs.
#pragma once

#include <cstdint>

namespace cgibind {

// Obtains the request: the query string (GET) or CONTENT_LENGTH bytes of
// standard input (any other method) into REQUEST_BUFFER with
// REQUEST_LENGTH, allocates VALUE_BUFFER and takes HTTP_COOKIE into
// COOKIE_BUFFER. The body path leaves the close's status in RETURN_CODE.
void READ_REQUEST();

// Parses the next form pair of REQUEST_BUFFER from PAIR_CURSOR: the
// decoded name into NAME_BUFFER (at most its 4096 bytes; the rest of a
// longer name is consumed and dropped), the decoded value into VALUE_BUFFER
// with VALUE_LENGTH. Bytes of VALUE_BUFFER past VALUE_LENGTH are not
// meaningful. Requires PAIR_CURSOR < REQUEST_LENGTH.
void FORM_PAIR();

// The same over COOKIE_BUFFER: names are stored unchanged, values decoded;
// a value ends at ";" (which also skips the next byte) or at a space.
void COOKIE_PAIR();

}  // namespace cgibind
