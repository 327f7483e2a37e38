// Request input: acquiring the raw request once per process, and cutting
// form text and cookie text into decoded name/value pairs.
#pragma once

#include <cstdint>

namespace cgibind {

// Empties NAME_BUFFER: NAME_USED becomes 0, so that all of it reads as
// spaces. Nothing reads the bytes past NAME_USED, so none is written.
void CLEAR_NAME_BUFFER();

// Environment fetch into TARGET (SIZE bytes), a buffer that reads as spaces
// past its count: the value left-justified and cut, *STORED its length.
// The bytes past it are not written: nothing reads them. An unset variable
// leaves the target and *STORED untouched and gives false.
bool FETCH_ENV(const char *name, char *target, uint32_t size, uint32_t *stored);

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

// Decides BODY_KIND from CONTENT_TYPE, once, for the body path: multipart/
// form-data with a boundary parameter of 1 to 70 bytes is BODY_MULTIPART,
// with "--" and the boundary in BOUNDARY and its length in BOUNDARY_LENGTH;
// anything else, or no CONTENT_TYPE, is BODY_FORM_TEXT with BOUNDARY_LENGTH
// 0. The media type and parameter names match in any letter case; the value
// may be quoted. A new kind is one BODY_* value, one test here and one case
// in the accept's walk.
void TAKE_CONTENT_TYPE();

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

// The routine behind cgibind_value_length: the length of occurrence
// OCCURRENCE (from 1) of the form value named FIRST_ARGUMENT (TEXT_LENGTH
// bytes, cut at 4096 as a sent name is; trailing spaces do not count) as
// it arrived, after decoding and before any cut; NO_SUCH_VALUE when the
// request has fewer values of that name. Acquires the request when no
// accept has; builds the value index (VALUE_INDEX, one block) at the first
// ask of a request. Values of more than INT32_MAX bytes give INT32_MAX.
inline constexpr int32_t NO_SUCH_VALUE = -1;

// The routine behind cgibind_body_status: BODY_OUTCOME's status, and for a
// JSON body read whole BODY_STATUS_MALFORMED when it is not well-formed (a
// body no accept has checked yet is checked now). BODY_STATUS_UNKNOWN
// before the request is acquired.
int32_t BODY_STATUS();
int32_t VALUE_LENGTH_OF();

// True when the pair's name in NAME_BUFFER, without trailing spaces, ends
// in ".filename" or ".type": a part's content never goes under such a name,
// so that those fields hold only what a file part's own headers say.
bool PART_NAMES_A_FILE_FIELD();

}  // namespace cgibind
