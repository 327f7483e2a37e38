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

// CONTENT_TYPE: when it is multipart/form-data with a boundary parameter
// of 1 to 70 bytes, BOUNDARY takes "--" and the boundary and
// BOUNDARY_LENGTH its length; otherwise BOUNDARY_LENGTH is 0. Parameter
// names and the media type match in any letter case; the value may be
// quoted. Uses NAME_BUFFER.
void TAKE_BOUNDARY();

// The multipart walk over REQUEST_BUFFER. MULTIPART_START finds the first
// delimiter (the preamble before it is skipped) and sets PAIR_CURSOR past
// it; false when there is none. MULTIPART_PART takes the next complete
// part from PAIR_CURSOR: PART_NAMED when its Content-Disposition is
// form-data with a name and its headers end before the next delimiter,
// PART_IS_FILE when it also has a filename; PAIR_CURSOR moves past the
// next delimiter. False at the close delimiter or when no delimiter ends
// the part; each true result moves PAIR_CURSOR on.
bool MULTIPART_START();
bool MULTIPART_PART();

// The pairs of a named part into NAME_BUFFER and VALUE_BUFFER with
// VALUE_LENGTH: its name and content as they are; NAME.filename and the
// filename parameter; NAME.type and the Content-Type header's value.
void PART_CONTENT_PAIR();
void PART_FILENAME_PAIR();
void PART_TYPE_PAIR();

// True when the pair's name in NAME_BUFFER, without trailing spaces, ends
// in ".filename" or ".type": a part's content never goes under such a name,
// so that those fields hold only what a file part's own headers say.
bool PART_NAMES_A_FILE_FIELD();

}  // namespace cgibind
