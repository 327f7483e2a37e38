// MODULE_STATE, the one record of everything the library keeps for the
// life of the process, and CALL_FRAME, the arguments of the entry call now
// running. These two, in one object (LIBRARY_STATE), are the library's only
// globals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace cgibind {

// ---------------------------------------------------------------------------
// Constants.

inline constexpr uint32_t BUFFER_SIZE = 4096;  // OUTPUT_BUFFER, NAME_BUFFER,
                                               // COOKIE_BUFFER, query string
inline constexpr uint8_t INIT_DONE_MARK = 255;

inline constexpr char HEADER_LINE[] = "Content-type: text/html\n";  // 24 bytes
inline constexpr uint32_t HEADER_LINE_LENGTH = sizeof HEADER_LINE - 1;
inline constexpr char JSON_HEADER_LINE[] =
    "Content-Type: application/json; charset=utf-8\n";

inline constexpr char ALLOC_REQUEST_FAILED[] = "alloc mem failed";
inline constexpr char ALLOC_VALUE_FAILED[] =
    "alloc mem failed for option-value";

inline constexpr char ERROR_WORD[] = "Error ";
inline constexpr char OPEN_ERROR_TEXT[] =
    "  - cannot open CGI Display template file ";
inline constexpr char READ_ERROR_TEXT[] =
    "  - cannot read CGI Display template file \n";

inline constexpr char STDIN_NAME[] = ":CI:";
inline constexpr char DEFAULT_EXTENSION[] = "htm";
inline constexpr char ARGUMENT_ZERO[] = "0000";

// Longest multipart boundary (without the "--" of its delimiter).
inline constexpr uint32_t MAX_BOUNDARY_LENGTH = 70;

// The per-call name index of LOOKUP_FIELD (binding/name_index.cpp). A
// table is indexed in a power of 2 of slots, at least twice its entries and
// at least INDEX_MIN_SLOTS: the first slots of NEAR for a table of up to
// INDEX_NEAR_CAPACITY entries, which lie beside the fields every call reads,
// the first of NAME_INDEX_SLOT for one of up to INDEX_CAPACITY entries, a
// block sized to it for a larger one; so that a small table touches little
// memory.
inline constexpr uint32_t INDEX_NEAR_CAPACITY = 64;  // entries of NEAR
inline constexpr uint32_t INDEX_NEAR_SLOTS = 128;    // a power of 2
inline constexpr uint32_t INDEX_CAPACITY = 1024;  // entries of the fixed slots
inline constexpr uint32_t INDEX_SLOTS = 2048;     // fixed slots, a power of 2
inline constexpr uint32_t INDEX_MIN_SLOTS = 16;   // slots of the least index

struct IndexSlot {
  uint32_t TAG;     // 0: empty; else bits of the name's hash and its length
  uint32_t OFFSET;  // of the entry in the table
};

struct NameIndex {
  unsigned char *TABLE;  // the table indexed in this call; null: none
  IndexSlot *SLOTS;      // its slots: NEAR, NAME_INDEX_SLOT or GROWN
  uint32_t MASK;         // number of its slots, less 1
  uint32_t SHIFT;        // 32 less log2 of that: a hash's first slot is
                         // hash >> SHIFT
  uint32_t REST_AT;      // offset of the first entry not indexed: the
                         // table's end unless a block could not be had
  IndexSlot *GROWN;      // heap block for large tables; null: none yet
  uint32_t GROWN_SLOTS;  // its number of slots (a power of 2)
  IndexSlot NEAR[INDEX_NEAR_SLOTS];
};

// The response header lines a program gives through cgibind_header: fixed
// room for them, and the entry's results.
inline constexpr uint32_t HEADER_ROOM = 8192;     // bytes, line feeds counted
inline constexpr uint32_t HEADER_LINES_MAX = 64;  // lines
inline constexpr char CONTENT_TYPE_NAME[] = "content-type";  // any case
inline constexpr int32_t HEADER_TAKEN = 0;
inline constexpr int32_t HEADER_ALREADY_SENT = 1;  // nothing taken
inline constexpr int32_t HEADER_NOT_A_LINE = 2;    // nothing taken
inline constexpr int32_t HEADER_NO_ROOM = 3;       // nothing taken

// Diagnostics on standard error (frame/notes.h).
inline constexpr char DEBUG_SWITCH[] = "CGIBIND_DEBUG";
inline constexpr uint32_t NOTE_LIMIT = 100;  // diagnostic lines per call
inline constexpr uint32_t TABLE_CHECK_BOUND = 65536;  // table bytes checked

// What became of the request body (cgibind_body_status).
inline constexpr int32_t BODY_STATUS_UNKNOWN = -1;
inline constexpr int32_t BODY_STATUS_WHOLE = 0;      // read whole, or none sent
inline constexpr int32_t BODY_STATUS_TOO_LONG = 1;   // over CGIBIND_MAX_BODY
inline constexpr int32_t BODY_STATUS_MALFORMED = 2;  // refused: not well-formed
inline constexpr int32_t BODY_STATUS_SHORT = 3;  // shorter than CONTENT_LENGTH
inline constexpr int32_t BODY_STATUS_NO_ROOM = 4;  // CONTENT_LENGTH refused
inline constexpr int32_t BODY_STATUS_READ_FAILED = 5;
inline constexpr char MAX_BODY_SETTING[] = "CGIBIND_MAX_BODY";

// The outcome of the last display (cgibind_display_status).
inline constexpr int32_t DISPLAY_NONE = -1;  // no display yet
inline constexpr int32_t DISPLAY_WHOLE = 0;
inline constexpr int32_t DISPLAY_NOT_OPENED = 1;
inline constexpr int32_t DISPLAY_NOT_READ = 2;
inline constexpr int32_t DISPLAY_STILL_OPEN = 3;  // a failed read's template

// BODY_KIND values: how an accept cuts the form text into pairs.
inline constexpr uint8_t BODY_FORM_TEXT = 0;  // name=value pairs: a query
                                              // string, or a body of any
                                              // type but the ones below
inline constexpr uint8_t BODY_MULTIPART = 1;  // multipart/form-data parts
inline constexpr uint8_t BODY_JSON = 2;       // a JSON object (request/json.h)

// A JSON request body (request/json.h, binding/json_rows.cpp): the deepest
// nesting taken, and the arrays of objects open at once, each inside an
// object inside an array below the top-level object.
inline constexpr uint32_t JSON_MAX_DEPTH = 64;
inline constexpr uint32_t JSON_MAX_ROW_LEVELS = JSON_MAX_DEPTH / 2;

// One open object or array of the JSON walk.
struct JsonFrame {
  uint16_t NAME_LENGTH;  // object: bytes of its members' name prefix ("a.b.")
                         // in NAME_BUFFER; array: of its values' name
  uint8_t FLAGS;         // JSON_FRAME_* (request/json.cpp)
  uint8_t GROUP;         // array: the frame of the member's array it lies in
};

// An array of objects whose elements the JSON accept counts
// (binding/json_rows.cpp).
struct JsonRowLevel {
  uint32_t FIRST;    // its first record
  uint32_t COUNT;    // its records
  uint32_t ELEMENT;  // the object element now open, from 0
  uint32_t CURSOR;   // the record after the one last used
};

// PROCESS_MODE values.
inline constexpr uint8_t MODE_ACCEPTING = 0;
inline constexpr uint8_t MODE_ACCEPTED = 1;
inline constexpr uint8_t MODE_DISPLAYING = 2;

// ---------------------------------------------------------------------------
// MODULE_STATE. Every field starts as zero bytes, so that the record lives
// in zero-initialised memory: none of it is in the library's file, and a
// page of it that a process never uses is never mapped. The fields whose
// fixed value is not zero (the byte-stream arguments, the template's file
// description, the spaces of STATUS_DISPLAY) get it from INIT_ONCE, and
// OS_INFO_BLOCK from GET_OS_INFO_ONCE, before anything reads them. A character
// buffer with a count of what it holds reads as spaces past the count and is
// never read there; every other one is written before it is read. A field that
// a routine passes to the host by address stays in the record even where that
// routine alone uses it.

struct ModuleState {
  TemplateFile TEMPLATE_FILE{};  // the template's file description
  // Fixed arguments of the byte-stream routines, passed by address; set by
  // INIT_ONCE, never changed.
  uint8_t READ_FLAGS = 0;
  uint8_t ACCESS_MODE = 0;  // 1: read
  uint8_t DEVICE = 0;       // 2
  uint8_t DENY_MODE = 0;    // 3

  // The byte-stream routines' parameter blocks.
  uint8_t READ_COUNT[4]{};    // bytes asked of CBL_READ_FILE, big-endian;
                              // then the bytes it placed
  uint32_t STDIN_HANDLE = 0;  // handle from CBL_OPEN_FILE
  uint8_t READ_OFFSET[8]{};   // file offset of the read: 0

  char FILE_STATUS[2]{};     // copy of the template file's status
  char STATUS_DISPLAY[7]{};  // status as an error line shows it; spaces
                             // from INIT_ONCE on

  // Working counters.
  uint32_t PAIR_CURSOR = 0;     // next input position of a pair walk
  uint32_t VALUE_LENGTH = 0;    // bytes of the value in VALUE_BUFFER
  uint32_t OUTPUT_LENGTH = 0;   // bytes of OUTPUT_BUFFER the next flush
                                // writes
  uint32_t REQUEST_LENGTH = 0;  // request bytes at the start of
                                // REQUEST_BUFFER

  uint8_t PROCESS_MODE = MODE_ACCEPTING;  // 0 accepting, 1 accepted,
                                          // 2 displaying
  uint8_t HEADER_SENT = 0;    // 1 once the response header has gone out
  uint8_t MARKER_FORMAT = 0;  // format flags (FORMAT_*) of the current
                              // marker's value, from its option word
  uint8_t WRITE_FORMAT = 0;   // format flags of CBL_WRITE_BROWSER, from
                              // its mode

  // Results of the last LOOKUP_FIELD.
  uint32_t FIELD_LENGTH = 0;               // field length (working copy)
  unsigned char *FIELD_ADDRESS = nullptr;  // the occurrence found
  uint8_t FIELD_FOUND = 0;  // non-zero when an occurrence was found

  char *REQUEST_BUFFER = nullptr;  // heap block of the request; null until
                                   // got
  char *VALUE_BUFFER = nullptr;    // heap block for one decoded value
  uint32_t VALUE_BUFFER_SIZE = 0;  // its size

  uint32_t COOKIE_USED = 0;    // COOKIE_BUFFER bytes past this
                               // are spaces, and never read
  uint32_t COOKIE_LENGTH = 0;  // bytes the cookie walk covers

  // CBL_GET_OS_INFO parameter block: function 0, the block's length, then
  // spaces, as GET_OS_INFO_ONCE hands it over.
  uint8_t OS_INFO_BLOCK[OS_INFO_SIZE]{};
  uint8_t DBCS_ACTIVE = 0;  // 1: the host uses a double-byte character set
  uint8_t UTF8_ACTIVE = 0;  // 1: the host's character set is UTF-8
  uint8_t TRIM_CUTS = 0;    // 1: either of the two: cut values are trimmed
  // 1: the processor runs the merge's 32-byte vector code
  uint8_t WIDE_VECTORS = 0;
  uint8_t SKIP_CONSOLE_PREP = 0;  // 1: the console needs no preparation
  uint8_t OS_INFO_FETCHED = 0;    // 1 once CBL_GET_OS_INFO has been asked
  uint8_t LEAD_TEST_CODE = 0;     // IS_DBCS_LEAD function code and result

  int32_t RETURN_CODE = 0;   // result of every entry
  uint8_t INIT_DONE = 0;     // 255 once INIT_ONCE has run
  uint8_t BODY_TO_END = 0;   // 1: no CONTENT_LENGTH, the body is all of stdin
  uint8_t BODY_OUTCOME = 0;  // 0 until the request is acquired, then 1 +
                             // its BODY_* status (cgibind_body_status)
  uint8_t DISPLAY_OUTCOME = 0;  // 0 before a display, then 1 + the last
                                // one's DISPLAY_* status
  char ARGUMENT_NUMBER[4]{};    // "0000" when argument 0 is fetched

  // Diagnostics (frame/notes.h).
  uint8_t NOTES_ON = 0;           // 1: CGIBIND_DEBUG is set and not "0"
  uint32_t NOTES_WRITTEN = 0;     // diagnostic lines written in this call
  uint32_t NOTES_HELD_BACK = 0;   // lines of this call past NOTE_LIMIT
  uint32_t NOTE_LINE_NUMBER = 0;  // template lines a display has merged
  uint8_t IN_COOKIE_WALK = 0;     // 1 while an accept walks the cookies

  // Header lines taken by cgibind_header (HEADER_LINES, below).
  uint32_t HEADER_LINES_USED = 0;  // bytes of HEADER_LINES taken
  uint32_t HEADER_LINE_COUNT = 0;  // lines taken
  uint8_t CONTENT_TYPE_GIVEN = 0;  // 1: a taken line is a Content-Type
                                   // line, sent in place of HEADER_LINE

  uint8_t BODY_KIND = BODY_FORM_TEXT;  // the form text's kind (BODY_*),
                                       // from TAKE_CONTENT_TYPE

  // multipart/form-data: the delimiter (BOUNDARY, below), and the part the
  // walk is at. Offsets are into REQUEST_BUFFER.
  uint32_t BOUNDARY_LENGTH = 0;       // bytes of BOUNDARY; 0: not multipart
  uint32_t PART_NAME_AT = 0;          // the name parameter's value
  uint32_t PART_FILENAME_AT = 0;      // the filename parameter's value
  uint32_t PART_HEADER_END = 0;       // end of the Content-Disposition value
  uint32_t PART_TYPE_AT = 0;          // the Content-Type header's value
  uint32_t PART_TYPE_LENGTH = 0;      // its length; 0 without one
  uint32_t PART_CONTENT_AT = 0;       // the part's content
  uint32_t PART_CONTENT_LENGTH = 0;   // its length
  uint8_t PART_DISPOSITION_SEEN = 0;  // 1 once a Content-Disposition was read
  uint8_t PART_NAMED = 0;             // 1: the part gives pairs
  uint8_t PART_IS_FILE = 0;           // 1: it also has a filename

  // The value index of cgibind_value_length (request/value_index.cpp).
  char *VALUE_INDEX = nullptr;      // heap block; null until the first ask
  uint32_t VALUE_INDEX_VALUES = 0;  // the form's values
  uint32_t VALUE_INDEX_MASK = 0;    // its slots, less 1 (a power of 2)
  uint32_t BODY_FILL = 0;  // spaces at the end of the request that stand
                           // for bytes a body did not bring: not walked

  uint32_t NAME_USED = 0;  // NAME_BUFFER bytes past this are spaces, and
                           // never read

  // The fields every request reads end here. The slots of a small table's
  // name index and the buffer of a pair's name follow them, then the
  // response text: with CALL_FRAME before the record (frame/state.cpp), a
  // small request's calls touch two pages of it. The larger buffers come
  // after.
  NameIndex NAME_INDEX{};             // built by the first lookup of an
                                      // entry call
  char NAME_BUFFER[BUFFER_SIZE]{};    // one space-padded name
  char OUTPUT_BUFFER[BUFFER_SIZE]{};  // response text staged for a flush

  // The template's name and the record last read, and the cookie header.
  char TEMPLATE_NAME[FILE_NAME_SIZE]{};   // template name, then ":CI:", then
                                          // the resolved file name
  char TEMPLATE_RECORD[RECORD_SIZE]{};    // the template line last read
  char DIRECTORY_PART[DIRECTORY_SIZE]{};  // directory of the template name
  char COOKIE_BUFFER[BUFFER_SIZE]{};      // the cookie header, space-padded

  // The name index of a table of more than INDEX_NEAR_CAPACITY entries.
  IndexSlot NAME_INDEX_SLOT[INDEX_SLOTS]{};

  // Arrays that only some requests use come last; their counts stand
  // above, among the fields that every request reads. The header lines
  // taken by cgibind_header, in the order taken, each ended by a line feed;
  // they go out with the header. Bytes past HEADER_LINES_USED are never
  // read.
  char HEADER_LINES[HEADER_ROOM]{};
  char BOUNDARY[MAX_BOUNDARY_LENGTH + 2]{};  // "--" and the boundary

  // A JSON body: its verdict and the walk's place (BODY_JSON, its kind,
  // stands with the multipart fields).
  uint8_t JSON_VERDICT = 0;        // JSON_UNCHECKED, JSON_TAKEN or JSON_REFUSED
  uint8_t JSON_REASON = 0;         // why refused (JsonReason)
  uint8_t JSON_ROW_FIRST = 0;      // 1: the row begun is its array's first
  uint8_t JSON_NAME_CHANGED = 0;   // 1: the value's name is not the last one's
  uint32_t JSON_ERROR_AT = 0;      // byte offset of the fault that refused it
  uint32_t JSON_DEPTH = 0;         // open objects and arrays of the reading
  uint32_t JSON_NAME_LENGTH = 0;   // a long member name's whole length
  uint32_t JSON_TAPE_LENGTH = 0;   // VALUE_BUFFER bytes of decoded values
  uint32_t JSON_VALUE_AT = 0;      // the value's offset in VALUE_BUFFER
  uint32_t JSON_RECORD_COUNT = 0;  // records of the open row levels
  uint32_t JSON_LEVEL_COUNT = 0;   // open row levels
  uint32_t JSON_GROUP_COUNT = 0;   // groups with rows open in the replay
  JsonFrame JSON_FRAME[JSON_MAX_DEPTH]{};  // the JSON walk's open frames
  JsonRowLevel JSON_LEVEL[JSON_MAX_ROW_LEVELS]{};   // its open row levels
  uint16_t JSON_GROUP_NAME[JSON_MAX_ROW_LEVELS]{};  // the replay's open
                                                    // groups' names' lengths
};

// ---------------------------------------------------------------------------
// CALL_FRAME: what belongs to the entry call now running. An entry binds
// only its own fields; the others keep what an earlier call left.

struct CallFrame {
  const void *FIRST_ARGUMENT;  // FIELD_TABLE, data, the ext block, or the
                               // text of cgibind_header or _url_encode
  uint32_t WRITE_LENGTH;       // CBL_WRITE_BROWSER length
  int32_t WRITE_MODE;          // CBL_WRITE_BROWSER mode
  const char *TEMPLATE_NAME;   // CBL_DISPLAY_EXTERNAL name
  int32_t TEMPLATE_NAME_LENGTH;
  uint32_t TEXT_LENGTH;    // cgibind_header length, cgibind_url_encode
                           // source length
  uint32_t OCCURRENCE;     // cgibind_value_length occurrence
  char *TARGET;            // cgibind_url_encode target
  uint32_t TARGET_LENGTH;  // its length
};

// ---------------------------------------------------------------------------
// The two records in one object: the call frame, then the record. Aligned
// to half the smallest memory page, the frame and the first HOT_SPAN bytes
// of the record after it never straddle a page boundary, so that their first
// touch in a process is one page fault. The language keeps the members in
// this order; the rest of the library names the two records by their own
// names, references that the compiler resolves to the object's members.

inline constexpr size_t HOT_ALIGNMENT = 2048;
inline constexpr size_t HOT_SPAN = HOT_ALIGNMENT - 64;

struct alignas(HOT_ALIGNMENT) LibraryState {
  CallFrame FRAME;
  ModuleState STATE;
};

extern LibraryState LIBRARY_STATE;

inline CallFrame &CALL_FRAME = LIBRARY_STATE.FRAME;
inline ModuleState &MODULE_STATE = LIBRARY_STATE.STATE;

// Sets MODULE_STATE to its initial values, all zero bytes (the host asks
// for this; see HOST_STATE_MARKED).
void INITIALISE_STATE();

}  // namespace cgibind
