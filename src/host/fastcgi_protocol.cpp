// The FastCGI protocol as pure routines (fastcgi_protocol.h).
#include "host/fastcgi_protocol.h"

#include <cstring>

namespace cgibind::fastcgi {
namespace {

// What the content of the record being read is for.
enum Use : uint8_t {
  SKIP,        // nothing: read past it
  BEGIN,       // the body of a BEGIN_REQUEST
  PARAMETERS,  // the request's parameters
  BODY,        // the request's body
  VALUES,      // the names of an FCGI_GET_VALUES
};

// The variables FCGI_GET_VALUES may ask for, with this worker's values.
struct Variable {
  const char *NAME;
  const char *VALUE;
};
constexpr Variable VARIABLES[] = {
    {"FCGI_MAX_CONNS", "1"},
    {"FCGI_MAX_REQS", "1"},
    {"FCGI_MPXS_CONNS", "0"},
};
constexpr uint32_t VARIABLE_COUNT = sizeof VARIABLES / sizeof VARIABLES[0];

// The line on the request's error stream when its parameters are refused.
constexpr char REFUSAL_TEXT[] =
    "cgibind: request refused: its parameters pass the bound of 2048 "
    "parameters and 131072 bytes";
static_assert(PARAMETER_LIMIT == 2048 && PARAMETER_ROOM == 131072,
              "the refusal names the bound");
static_assert(2 * HEADER_SIZE + sizeof REFUSAL_TEXT - 1 + 16 <= REPLY_MAX,
              "a refusal fits REPLY_MAX");

void PUT_BE16(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

// ---------------------------------------------------------------------------
// Replies. Each record read queues at most one, and FEED takes no record
// unless REPLY_MAX bytes are free: QUEUE never runs out of room.

void QUEUE(Connection &c, const void *bytes, uint32_t length) {
  std::memcpy(c.REPLY + c.REPLY_LENGTH, bytes, length);
  c.REPLY_LENGTH += length;
}

void QUEUE_END(Connection &c, uint16_t id, uint8_t protocol_status) {
  uint8_t record[16];
  PUT_END_REQUEST(record, id, protocol_status);
  QUEUE(c, record, sizeof record);
}

void QUEUE_UNKNOWN_TYPE(Connection &c, uint8_t type) {
  uint8_t record[HEADER_SIZE + 8] = {};
  PUT_HEADER(record, UNKNOWN_TYPE, 0, 8);
  record[HEADER_SIZE] = type;
  QUEUE(c, record, sizeof record);
}

// The variables asked for, in their fixed order, each once.
void QUEUE_VALUES_RESULT(Connection &c) {
  uint8_t record[REPLY_MAX];
  uint32_t n = HEADER_SIZE;
  for (uint32_t v = 0; v < VARIABLE_COUNT; ++v) {
    if ((c.VALUES_ASKED & (1u << v)) == 0) continue;
    const auto name_length =
        static_cast<uint32_t>(std::strlen(VARIABLES[v].NAME));
    const auto value_length =
        static_cast<uint32_t>(std::strlen(VARIABLES[v].VALUE));
    record[n++] = static_cast<uint8_t>(name_length);
    record[n++] = static_cast<uint8_t>(value_length);
    std::memcpy(record + n, VARIABLES[v].NAME, name_length);
    n += name_length;
    std::memcpy(record + n, VARIABLES[v].VALUE, value_length);
    n += value_length;
  }
  PUT_HEADER(record, GET_VALUES_RESULT, 0, n - HEADER_SIZE);
  QUEUE(c, record, n);
}

// Parameters over the bound: a line on the request's error stream, the
// stream's end, and the end record; then the connection closes.
Event REFUSE_PARAMETERS(Connection &c) {
  const uint32_t text = sizeof REFUSAL_TEXT - 1;
  uint8_t header[HEADER_SIZE];
  PUT_HEADER(header, STDERR, c.REQUEST_ID, text);
  QUEUE(c, header, HEADER_SIZE);
  QUEUE(c, REFUSAL_TEXT, text);
  PUT_HEADER(header, STDERR, c.REQUEST_ID, 0);
  QUEUE(c, header, HEADER_SIZE);
  QUEUE_END(c, c.REQUEST_ID, OVERLOADED);
  c.PHASE = Phase::IDLE;
  c.CLOSING = true;
  return Event::CLOSE;
}

// ---------------------------------------------------------------------------
// Name-value pairs, read in any cut. SINK takes them: BEGIN with both
// lengths (false stops the reading), the name's bytes, the name's end,
// the value's bytes, the pair's end.

template <class Sink>
bool READ_PAIRS(PairReader &r, const uint8_t *p, size_t n, Sink &sink) {
  size_t i = 0;
  for (;;) {
    // A name or value of no bytes (left) ends without waiting for input.
    if (r.STEP == 2 && r.LEFT == 0) {
      sink.NAME_END();
      r.STEP = 3;
      r.LEFT = r.VALUE_LENGTH;
      continue;
    }
    if (r.STEP == 3 && r.LEFT == 0) {
      sink.PAIR_END();
      r = PairReader{};
      continue;
    }
    if (i == n) return true;
    if (r.STEP < 2) {
      r.LENGTH_BYTES[r.LENGTH_HAVE++] = p[i++];
      const uint8_t *b = r.LENGTH_BYTES;
      const bool four = (b[0] & 0x80) != 0;
      if (four && r.LENGTH_HAVE < 4) continue;
      const uint32_t length = four ? (static_cast<uint32_t>(b[0] & 0x7F) << 24 |
                                      static_cast<uint32_t>(b[1]) << 16 |
                                      static_cast<uint32_t>(b[2]) << 8 | b[3])
                                   : b[0];
      r.LENGTH_HAVE = 0;
      if (r.STEP == 0) {
        r.NAME_LENGTH = length;
        r.STEP = 1;
        continue;
      }
      r.VALUE_LENGTH = length;
      r.STEP = 2;
      r.LEFT = r.NAME_LENGTH;
      if (!sink.BEGIN(r.NAME_LENGTH, r.VALUE_LENGTH)) return false;
      continue;
    }
    const size_t k = n - i < r.LEFT ? n - i : r.LEFT;
    if (r.STEP == 2)
      sink.NAME_BYTES(p + i, k);
    else
      sink.VALUE_BYTES(p + i, k);
    i += k;
    r.LEFT -= static_cast<uint32_t>(k);
  }
}

// The request's parameters into ROOM and TABLE as "NAME=VALUE" and a NUL.
// The bound is checked as soon as both lengths are known, before a byte of
// the pair is stored.
struct ParameterSink {
  Connection &c;
  bool BEGIN(uint32_t name_length, uint32_t value_length) {
    const uint64_t need = uint64_t{name_length} + value_length + 2;
    if (c.COUNT + 1 >= c.TABLE_SIZE || need > c.ROOM_SIZE - c.USED)
      return false;
    c.PAIR_AT = c.USED;
    return true;
  }
  void NAME_BYTES(const uint8_t *p, size_t k) { PUT(p, k); }
  void NAME_END() { c.ROOM[c.USED++] = '='; }
  void VALUE_BYTES(const uint8_t *p, size_t k) { PUT(p, k); }
  void PAIR_END() {
    c.ROOM[c.USED++] = 0;
    const char *name = c.ROOM + c.PAIR_AT;
    const uint32_t n = c.PAIR.NAME_LENGTH;
    if (n == 0 || std::memchr(name, '=', n) != nullptr ||
        std::memchr(name, 0, n) != nullptr) {
      c.USED = c.PAIR_AT;  // no environment variable: left out
      return;
    }
    c.TABLE[c.COUNT++] = c.ROOM + c.PAIR_AT;
  }
  void PUT(const uint8_t *p, size_t k) {
    std::memcpy(c.ROOM + c.USED, p, k);
    c.USED += static_cast<uint32_t>(k);
  }
};

// The names of an FCGI_GET_VALUES, each compared once it is complete; a
// name longer than VALUE_NAME is none of the variables.
struct ValueSink {
  Connection &c;
  bool BEGIN(uint32_t, uint32_t) {
    c.VALUE_NAME_HAVE = 0;
    return true;
  }
  void NAME_BYTES(const uint8_t *p, size_t k) {
    const size_t room = sizeof c.VALUE_NAME;
    for (size_t i = 0; i < k && c.VALUE_NAME_HAVE <= room; ++i) {
      if (c.VALUE_NAME_HAVE < room)
        c.VALUE_NAME[c.VALUE_NAME_HAVE] = static_cast<char>(p[i]);
      ++c.VALUE_NAME_HAVE;
    }
  }
  void NAME_END() {}
  void VALUE_BYTES(const uint8_t *, size_t) {}
  void PAIR_END() {
    for (uint32_t v = 0; v < VARIABLE_COUNT; ++v) {
      const size_t n = std::strlen(VARIABLES[v].NAME);
      if (c.VALUE_NAME_HAVE == n &&
          std::memcmp(c.VALUE_NAME, VARIABLES[v].NAME, n) == 0)
        c.VALUES_ASKED = static_cast<uint8_t>(c.VALUES_ASKED | 1u << v);
    }
  }
};

// ---------------------------------------------------------------------------
// Records.

Event ABORT(Connection &c) {
  switch (c.PHASE) {
    case Phase::HEAD:
      QUEUE_END(c, c.REQUEST_ID, REQUEST_COMPLETE);
      c.PHASE = Phase::IDLE;
      if (c.KEEP_CONN) return Event::NEED_INPUT;
      c.CLOSING = true;
      return Event::CLOSE;
    case Phase::SERVING:
    case Phase::BODY_READ:
      QUEUE_END(c, c.REQUEST_ID, REQUEST_COMPLETE);
      c.PHASE = Phase::ABORTED;
      return Event::ABORTED;
    case Phase::DRAINING:
      c.PHASE = Phase::IDLE;
      return Event::BODY_END;
    case Phase::IDLE:
    case Phase::ABORTED:
      break;
  }
  return Event::NEED_INPUT;
}

// The end of the parameters: a pair they cut off is left out.
Event PARAMETERS_END(Connection &c) {
  if (c.PAIR.STEP >= 2) c.USED = c.PAIR_AT;
  c.PAIR = PairReader{};
  c.TABLE[c.COUNT] = nullptr;
  c.PHASE = Phase::SERVING;
  return Event::REQUEST;
}

// A record of the request on the connection, or of another one, once its
// header is read: what its content is for, and what an empty one ends.
Event APPLICATION_RECORD(Connection &c) {
  const bool ours = c.PHASE != Phase::IDLE && c.ID == c.REQUEST_ID;
  const bool empty = c.CONTENT_LEFT == 0;
  switch (c.TYPE) {
    case BEGIN_REQUEST:
      c.USE = BEGIN;
      c.BEGIN_HAVE = 0;
      return Event::NEED_INPUT;
    case ABORT_REQUEST:
      return ours ? ABORT(c) : Event::NEED_INPUT;
    case PARAMS:
      if (!ours || c.PHASE != Phase::HEAD) return Event::NEED_INPUT;
      if (empty) return PARAMETERS_END(c);
      c.USE = PARAMETERS;
      return Event::NEED_INPUT;
    case STDIN:
      if (!ours) return Event::NEED_INPUT;
      if (c.PHASE == Phase::SERVING) {
        if (!empty) {
          c.USE = BODY;
          return Event::NEED_INPUT;
        }
        c.PHASE = Phase::BODY_READ;
        return Event::BODY_END;
      }
      if (c.PHASE == Phase::DRAINING && empty) {
        c.PHASE = Phase::IDLE;
        return Event::BODY_END;
      }
      return Event::NEED_INPUT;
    default:  // DATA (a filter's), and types the server does not send
      return Event::NEED_INPUT;
  }
}

// A BEGIN_REQUEST whose 8 bytes are read: a new request, or its refusal.
Event BEGIN_DONE(Connection &c) {
  if (c.BEGIN_HAVE < 8) {  // no room for its role and flags
    c.CLOSING = true;
    return Event::CLOSE;
  }
  const uint32_t role =
      static_cast<uint32_t>(c.BEGIN_BODY[0]) << 8 | c.BEGIN_BODY[1];
  const bool keep = (c.BEGIN_BODY[2] & FLAG_KEEP_CONN) != 0;
  if (c.PHASE != Phase::IDLE) {
    if (c.ID != c.REQUEST_ID) QUEUE_END(c, c.ID, CANT_MPX_CONN);
    return Event::NEED_INPUT;
  }
  if (role != ROLE_RESPONDER) {
    QUEUE_END(c, c.ID, UNKNOWN_ROLE);
    if (keep) return Event::NEED_INPUT;
    c.CLOSING = true;
    return Event::CLOSE;
  }
  c.PHASE = Phase::HEAD;
  c.REQUEST_ID = c.ID;
  c.KEEP_CONN = keep;
  c.COUNT = 0;
  c.USED = 0;
  c.PAIR_AT = 0;
  c.PAIR = PairReader{};
  return Event::NEED_INPUT;
}

// The record's content has been read: then its padding, or the next
// header.
Event CONTENT_DONE(Connection &c) {
  Event event = Event::NEED_INPUT;
  if (c.USE == BEGIN) event = BEGIN_DONE(c);
  if (c.USE == VALUES) QUEUE_VALUES_RESULT(c);
  c.USE = SKIP;
  c.STAGE = c.PADDING_LEFT > 0 ? Stage::PADDING : Stage::HEADER;
  return event;
}

// The header is complete: the record's lengths, and what it asks for now.
Event HEADER_DONE(Connection &c) {
  const uint8_t *h = c.HEADER;
  c.HEADER_HAVE = 0;
  if (h[0] != VERSION_1) {  // no framing to go by
    c.CLOSING = true;
    return Event::CLOSE;
  }
  c.TYPE = h[1];
  c.ID = static_cast<uint16_t>(h[2] << 8 | h[3]);
  c.CONTENT_LEFT = static_cast<uint32_t>(h[4] << 8 | h[5]);
  c.PADDING_LEFT = h[6];
  c.USE = SKIP;
  c.STAGE = Stage::CONTENT;
  Event event = Event::NEED_INPUT;
  if (c.ID != 0) {
    event = APPLICATION_RECORD(c);
  } else if (c.TYPE == GET_VALUES) {  // management records
    c.USE = VALUES;
    c.VALUE_PAIR = PairReader{};
    c.VALUES_ASKED = 0;
  } else {
    QUEUE_UNKNOWN_TYPE(c, c.TYPE);
  }
  if (c.CONTENT_LEFT == 0 && !c.CLOSING) {
    const Event done = CONTENT_DONE(c);
    if (event == Event::NEED_INPUT) event = done;
  }
  return event;
}

// Content bytes from DATA[*at, length).
Event TAKE_CONTENT(Connection &c, const uint8_t *data, size_t length,
                   size_t *at, size_t body_room, const uint8_t **body_at,
                   size_t *body_length) {
  size_t n = length - *at;
  if (n > c.CONTENT_LEFT) n = c.CONTENT_LEFT;
  const uint8_t *p = data + *at;
  Event event = Event::NEED_INPUT;
  switch (c.USE) {
    case BEGIN:
      for (size_t i = 0; i < n && c.BEGIN_HAVE < 8; ++i)
        c.BEGIN_BODY[c.BEGIN_HAVE++] = p[i];
      break;
    case PARAMETERS: {
      ParameterSink sink{c};
      // The pair reader works on the connection's own record: the sink
      // reads its lengths there.
      if (!READ_PAIRS(c.PAIR, p, n, sink)) return REFUSE_PARAMETERS(c);
      break;
    }
    case VALUES: {
      ValueSink sink{c};
      READ_PAIRS(c.VALUE_PAIR, p, n, sink);
      break;
    }
    case BODY:
      if (n > body_room) n = body_room;
      *body_at = p;
      *body_length = n;
      event = Event::BODY;
      break;
    default:
      break;
  }
  *at += n;
  c.CONTENT_LEFT -= static_cast<uint32_t>(n);
  if (c.CONTENT_LEFT == 0) {
    const Event done = CONTENT_DONE(c);
    if (event == Event::NEED_INPUT) event = done;
  }
  return event;
}

}  // namespace

void PUT_HEADER(uint8_t *out, uint8_t type, uint16_t id, uint32_t length) {
  out[0] = VERSION_1;
  out[1] = type;
  PUT_BE16(out + 2, id);
  PUT_BE16(out + 4, length);
  out[6] = 0;
  out[7] = 0;
}

void PUT_END_REQUEST(uint8_t *out, uint16_t id, uint8_t protocol_status) {
  PUT_HEADER(out, END_REQUEST, id, 8);
  std::memset(out + HEADER_SIZE, 0, 8);
  out[HEADER_SIZE + 4] = protocol_status;
}

void SET_UP_CONNECTION(Connection &c, char *room, uint32_t room_size,
                       char **table, uint32_t table_size) {
  c.ROOM = room;
  c.ROOM_SIZE = room_size;
  c.TABLE = table;
  c.TABLE_SIZE = table_size;
  BEGIN_CONNECTION(c);
}

void BEGIN_CONNECTION(Connection &c) {
  char *room = c.ROOM;
  char **table = c.TABLE;
  const uint32_t room_size = c.ROOM_SIZE;
  const uint32_t table_size = c.TABLE_SIZE;
  std::memset(static_cast<void *>(&c), 0, sizeof c);
  c.ROOM = room;
  c.ROOM_SIZE = room_size;
  c.TABLE = table;
  c.TABLE_SIZE = table_size;
  c.TABLE[0] = nullptr;
}

Event FEED(Connection &c, const uint8_t *data, size_t length, size_t *taken,
           size_t body_room, const uint8_t **body_at, size_t *body_length) {
  size_t at = 0;
  Event event = Event::NEED_INPUT;
  while (event == Event::NEED_INPUT) {
    if (c.CLOSING) {
      event = Event::CLOSE;
      break;
    }
    if (at == length) break;
    switch (c.STAGE) {
      case Stage::HEADER: {
        if (c.HEADER_HAVE == 0 && REPLY_ROOM - c.REPLY_LENGTH < REPLY_MAX) {
          event = Event::REPLIES_FULL;
          break;
        }
        size_t n = HEADER_SIZE - c.HEADER_HAVE;
        if (n > length - at) n = length - at;
        std::memcpy(c.HEADER + c.HEADER_HAVE, data + at, n);
        c.HEADER_HAVE = static_cast<uint8_t>(c.HEADER_HAVE + n);
        at += n;
        if (c.HEADER_HAVE == HEADER_SIZE) event = HEADER_DONE(c);
        break;
      }
      case Stage::CONTENT:
        event =
            TAKE_CONTENT(c, data, length, &at, body_room, body_at, body_length);
        break;
      case Stage::PADDING: {
        size_t n = c.PADDING_LEFT;
        if (n > length - at) n = length - at;
        at += n;
        c.PADDING_LEFT = static_cast<uint8_t>(c.PADDING_LEFT - n);
        if (c.PADDING_LEFT == 0) c.STAGE = Stage::HEADER;
        break;
      }
    }
  }
  *taken = at;
  return event;
}

Finish FINISH_REQUEST(Connection &c) {
  Finish f{false, false, false};
  const bool keep = c.KEEP_CONN && !c.CLOSING;
  switch (c.PHASE) {
    case Phase::ABORTED:
      c.PHASE = Phase::IDLE;
      f.KEEP = keep;
      break;
    case Phase::BODY_READ:
      f.SEND_END = true;
      c.PHASE = Phase::IDLE;
      f.KEEP = keep;
      break;
    case Phase::SERVING:
      // The rest of the body is not the program's any more: a record of
      // it being read is read past.
      f.SEND_END = true;
      if (c.USE == BODY) c.USE = SKIP;
      f.KEEP = keep;
      f.DRAIN = !keep && !c.CLOSING;
      c.PHASE = f.DRAIN ? Phase::DRAINING : Phase::IDLE;
      break;
    case Phase::IDLE:
    case Phase::HEAD:
    case Phase::DRAINING:
      break;
  }
  return f;
}

size_t FRAME_STREAM(uint8_t type, uint16_t id, const char *data, size_t length,
                    iovec *pieces, size_t piece_room, uint8_t (*headers)[8],
                    size_t *pieces_used) {
  size_t framed = 0;
  size_t used = 0;
  while (framed < length && used + 2 <= piece_room) {
    const size_t left = length - framed;
    const auto n =
        static_cast<uint32_t>(left < MAX_CONTENT ? left : MAX_CONTENT);
    uint8_t *header = headers[used / 2];
    PUT_HEADER(header, type, id, n);
    pieces[used].iov_base = header;
    pieces[used].iov_len = HEADER_SIZE;
    pieces[used + 1].iov_base = const_cast<char *>(data + framed);
    pieces[used + 1].iov_len = n;
    used += 2;
    framed += n;
  }
  *pieces_used = used;
  return framed;
}

}  // namespace cgibind::fastcgi
