// The FastCGI protocol (version 1, the responder role) as pure routines:
// the bytes of one connection go in, the requests on it and the records the
// worker owes in reply come out. No descriptor, no clock and no allocation:
// host/fastcgi.cpp reads and writes the socket and gives this module its
// memory once.
//
// One connection carries one request at a time (FCGI_MAX_CONNS 1,
// FCGI_MAX_REQS 1, FCGI_MPXS_CONNS 0). Every record is read as a stream of
// bytes in any cut: its header may arrive a byte at a time, and a length is
// never used before it is checked against what it may be.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace cgibind::fastcgi {

// ---------------------------------------------------------------------------
// Record layout.

inline constexpr uint8_t VERSION_1 = 1;
inline constexpr uint32_t HEADER_SIZE = 8;
inline constexpr uint32_t MAX_CONTENT = 65535;  // content bytes of a record

// Record types.
inline constexpr uint8_t BEGIN_REQUEST = 1;
inline constexpr uint8_t ABORT_REQUEST = 2;
inline constexpr uint8_t END_REQUEST = 3;
inline constexpr uint8_t PARAMS = 4;
inline constexpr uint8_t STDIN = 5;
inline constexpr uint8_t STDOUT = 6;
inline constexpr uint8_t STDERR = 7;
inline constexpr uint8_t DATA = 8;
inline constexpr uint8_t GET_VALUES = 9;
inline constexpr uint8_t GET_VALUES_RESULT = 10;
inline constexpr uint8_t UNKNOWN_TYPE = 11;

inline constexpr uint16_t ROLE_RESPONDER = 1;
inline constexpr uint8_t FLAG_KEEP_CONN = 1;

// Protocol statuses of END_REQUEST.
inline constexpr uint8_t REQUEST_COMPLETE = 0;
inline constexpr uint8_t CANT_MPX_CONN = 1;
inline constexpr uint8_t OVERLOADED = 2;
inline constexpr uint8_t UNKNOWN_ROLE = 3;

// The bound on one request's parameters: at most PARAMETER_LIMIT of them,
// whose texts NAME=VALUE, each with a terminating NUL, take at most
// PARAMETER_ROOM bytes. A request over it is refused.
inline constexpr uint32_t PARAMETER_ROOM = 128 * 1024;
inline constexpr uint32_t PARAMETER_LIMIT = 2048;

// The 8-byte header of a record of TYPE for request ID with LENGTH bytes of
// content (at most MAX_CONTENT) and no padding, into OUT.
void PUT_HEADER(uint8_t *out, uint8_t type, uint16_t id, uint32_t length);

// The 16 bytes of an END_REQUEST record for ID with application status 0.
void PUT_END_REQUEST(uint8_t *out, uint16_t id, uint8_t protocol_status);

// ---------------------------------------------------------------------------
// Reading a connection.

// What FEED stopped at.
enum class Event : uint8_t {
  NEED_INPUT,    // every byte given was taken; more are needed
  REQUEST,       // a request's parameters are complete: serve it
  BODY,          // bytes of the request's body (BODY_AT, BODY_LENGTH)
  BODY_END,      // the request's body is complete (also after a drain)
  ABORTED,       // the server aborted the request being served; its end
                 // record is queued
  REPLIES_FULL,  // write the queued replies before giving more input
  CLOSE,         // close the connection once the queued replies are written
};

// Where the connection's request stands.
enum class Phase : uint8_t {
  IDLE,       // no request
  HEAD,       // begun; its parameters are being read
  SERVING,    // handed out; its body is being read
  BODY_READ,  // handed out; its body is complete
  ABORTED,    // handed out, then aborted by the server: its end record is
              // queued, its body ends, its output goes nowhere
  DRAINING,   // served; the end record has gone, the rest of the body is
              // read and dropped before the connection closes
};

// The stage of the record being read.
enum class Stage : uint8_t { HEADER, CONTENT, PADDING };

// Decoding of one name-value pair: a length of 1 byte (below 128) or of 4
// (the first with its high bit set, 31 bits in all) for the name, then one
// for the value, then the name's and the value's bytes.
struct PairReader {
  uint8_t STEP;         // 0: name length, 1: value length, 2: name,
                        // 3: value
  uint8_t LENGTH_HAVE;  // bytes of the length being read
  uint8_t LENGTH_BYTES[4];
  uint32_t NAME_LENGTH;
  uint32_t VALUE_LENGTH;
  uint32_t LEFT;  // bytes left of the name or the value
};

// Room for the replies to queue: the largest one (a refusal of parameters
// over the bound, with its line on the error stream) fits REPLY_MAX.
inline constexpr uint32_t REPLY_MAX = 192;
inline constexpr uint32_t REPLY_ROOM = 4 * REPLY_MAX;

struct Connection {
  // Set up once by SET_UP_CONNECTION.
  char *ROOM;  // the parameters' texts
  uint32_t ROOM_SIZE;
  char **TABLE;         // the parameters, then a null entry
  uint32_t TABLE_SIZE;  // entries, the null one included

  // The record being read.
  Stage STAGE;
  uint8_t HEADER[HEADER_SIZE];
  uint8_t HEADER_HAVE;
  uint8_t TYPE;
  uint16_t ID;
  uint32_t CONTENT_LEFT;
  uint8_t PADDING_LEFT;
  uint8_t USE;            // what its content is for (fastcgi_protocol.cpp)
  uint8_t BEGIN_BODY[8];  // the first 8 content bytes of a BEGIN_REQUEST
  uint8_t BEGIN_HAVE;

  // The request.
  Phase PHASE;
  uint16_t REQUEST_ID;
  bool KEEP_CONN;  // the server keeps the connection after the request
  bool CLOSING;    // the connection closes: no more input is taken

  // The parameters read so far: TABLE[0, COUNT) point into ROOM[0, USED).
  PairReader PAIR;
  uint32_t COUNT;
  uint32_t USED;
  uint32_t PAIR_AT;  // where the pair being read starts in ROOM

  // An FCGI_GET_VALUES record's pairs (a record of their own, which may
  // come between two of the parameters'), and its names as far as they
  // are known.
  PairReader VALUE_PAIR;
  char VALUE_NAME[16];
  uint8_t VALUE_NAME_HAVE;
  uint8_t VALUES_ASKED;  // bits: the variables asked for

  // Replies the worker owes, in order.
  uint8_t REPLY[REPLY_ROOM];
  uint32_t REPLY_LENGTH;
};

// Gives C its memory for parameters: ROOM_SIZE bytes at ROOM, TABLE_SIZE
// entries at TABLE (at least 2). Then C is a connection not yet begun.
void SET_UP_CONNECTION(Connection &c, char *room, uint32_t room_size,
                       char **table, uint32_t table_size);

// Puts C back to the start of a new connection; its memory stays.
void BEGIN_CONNECTION(Connection &c);

// Takes input bytes DATA[0, LENGTH) until an event: *TAKEN says how many
// were taken (all of them for NEED_INPUT). While a request is served, BODY
// gives at most BODY_ROOM of the body's bytes, at *BODY_AT (inside DATA)
// and *BODY_LENGTH; they count as taken. BODY_ROOM must be above 0 while
// the phase is SERVING. After CLOSE every call gives CLOSE again.
//
// On REQUEST the request's parameters are TABLE[0, COUNT), each "NAME=VALUE"
// ended by a NUL, with TABLE[COUNT] null. A parameter whose name is empty or
// holds '=' or NUL can be no environment variable and is left out.
Event FEED(Connection &c, const uint8_t *data, size_t length, size_t *taken,
           size_t body_room, const uint8_t **body_at, size_t *body_length);

// The end of the request handed out: what the worker then does.
struct Finish {
  bool SEND_END;  // write the END_REQUEST record (with the last output)
  bool DRAIN;     // then read the rest of the body (FEED until BODY_END)
                  // and drop it, before the connection closes
  bool KEEP;      // keep the connection for the next request
};
Finish FINISH_REQUEST(Connection &c);

// ---------------------------------------------------------------------------
// Writing.

// Frames up to LENGTH bytes of DATA as records of TYPE for request ID, of
// at most MAX_CONTENT bytes each: for every record its header (into
// HEADERS, one a record) and its content, as pieces of a gathered write
// into PIECES, two a record, at most PIECE_ROOM of them. *PIECES_USED gets
// the pieces filled; the result is the bytes framed, less than LENGTH when
// the pieces ran out. No byte of DATA is copied.
size_t FRAME_STREAM(uint8_t type, uint16_t id, const char *data, size_t length,
                    iovec *pieces, size_t piece_room, uint8_t (*headers)[8],
                    size_t *pieces_used);

}  // namespace cgibind::fastcgi
