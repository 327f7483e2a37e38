// A FastCGI connection run through the protocol routines
// (host/fastcgi_protocol.h) the way the POSIX host's responder runs them,
// without a socket: the connection's bytes in pieces of chosen sizes, a
// program that reads each request's body in reads of a chosen size and
// writes a chosen output, and a transcript of what happened. For the unit
// tests and the fuzz target.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/fastcgi_protocol.h"

namespace cgibind::fastcgi_session {

namespace fcgi = cgibind::fastcgi;

// Bytes of a record of TYPE for ID with CONTENT and PADDING bytes of
// padding (their value: 'p').
inline std::string RECORD(uint8_t type, uint16_t id, const std::string &content,
                          uint8_t padding = 0) {
  std::string r(fcgi::HEADER_SIZE, '\0');
  fcgi::PUT_HEADER(reinterpret_cast<uint8_t *>(&r[0]), type, id,
                   static_cast<uint32_t>(content.size()));
  r[6] = static_cast<char>(padding);
  return r + content + std::string(padding, 'p');
}

inline std::string BEGIN(uint16_t id, bool keep,
                         uint16_t role = fcgi::ROLE_RESPONDER) {
  std::string body(8, '\0');
  body[0] = static_cast<char>(role >> 8);
  body[1] = static_cast<char>(role);
  body[2] = keep ? static_cast<char>(fcgi::FLAG_KEEP_CONN) : '\0';
  return RECORD(fcgi::BEGIN_REQUEST, id, body);
}

// A length as a name-value pair writes it: 1 byte below 128, else 4.
inline std::string LENGTH(uint32_t n, bool four = false) {
  if (n < 128 && !four) return std::string(1, static_cast<char>(n));
  return {static_cast<char>(0x80 | n >> 24), static_cast<char>(n >> 16),
          static_cast<char>(n >> 8), static_cast<char>(n)};
}

inline std::string PAIR(const std::string &name, const std::string &value) {
  return LENGTH(static_cast<uint32_t>(name.size())) +
         LENGTH(static_cast<uint32_t>(value.size())) + name + value;
}

// A whole request: its begin record, its parameters in one record and the
// empty one, its body in one record and the empty one.
inline std::string REQUEST(uint16_t id, bool keep,
                           const std::vector<std::string> &pairs,
                           const std::string &body = "") {
  std::string params;
  for (const std::string &p : pairs) {
    const size_t eq = p.find('=');
    params += PAIR(p.substr(0, eq), p.substr(eq + 1));
  }
  std::string r = BEGIN(id, keep) + RECORD(fcgi::PARAMS, id, params) +
                  RECORD(fcgi::PARAMS, id, "");
  if (!body.empty()) r += RECORD(fcgi::STDIN, id, body);
  return r + RECORD(fcgi::STDIN, id, "");
}

inline std::string END(uint16_t id, uint8_t status) {
  std::string r(16, '\0');
  fcgi::PUT_END_REQUEST(reinterpret_cast<uint8_t *>(&r[0]), id, status);
  return r;
}

// How the connection is run.
struct Plan {
  std::vector<size_t> PIECES{0};  // input piece sizes, in turn (0: all)
  size_t BODY_READ = 4096;        // the program reads its body in these
  size_t BODY_LIMIT = SIZE_MAX;   // and stops after this many bytes
  size_t OUTPUT = 0;              // then writes this many bytes ('o')
  uint32_t ROOM = fcgi::PARAMETER_ROOM;
  uint32_t TABLE = fcgi::PARAMETER_LIMIT + 1;
};

// What happened: one line an event, and every byte the worker wrote.
struct Transcript {
  std::string EVENTS;
  std::string WRITTEN;
};

class Session {
 public:
  Session(const std::string &input, const Plan &plan)
      : input_(input),
        plan_(plan),
        room_(plan.ROOM),
        table_(plan.TABLE),
        c_(new fcgi::Connection) {
    fcgi::SET_UP_CONNECTION(*c_, room_.data(), plan.ROOM, table_.data(),
                            plan.TABLE);
  }
  ~Session() { delete c_; }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  Transcript RUN() {
    while (HEAD()) {
      SERVE();
      if (!FINISH()) break;
    }
    return t_;
  }

 private:
  // The next input piece into the unread bytes; false at the end.
  bool MORE() {
    if (at_ == input_.size()) return false;
    size_t n = plan_.PIECES[piece_++ % plan_.PIECES.size()];
    if (n == 0 || n > input_.size() - at_) n = input_.size() - at_;
    unread_ = input_.substr(at_, n);
    unread_at_ = 0;
    at_ += n;
    return true;
  }

  fcgi::Event STEP(size_t body_room, std::string *body) {
    size_t taken = 0;
    const uint8_t *body_at = nullptr;
    size_t body_length = 0;
    const auto *data = reinterpret_cast<const uint8_t *>(unread_.data());
    const fcgi::Event e =
        fcgi::FEED(*c_, data + unread_at_, unread_.size() - unread_at_, &taken,
                   body_room, &body_at, &body_length);
    unread_at_ += taken;
    if (e == fcgi::Event::BODY && body != nullptr)
      body->append(reinterpret_cast<const char *>(body_at), body_length);
    t_.WRITTEN.append(reinterpret_cast<const char *>(c_->REPLY),
                      c_->REPLY_LENGTH);
    c_->REPLY_LENGTH = 0;
    return e;
  }

  void SAY(const std::string &line) { t_.EVENTS += line + "\n"; }

  // Up to a request; false when the connection ended first.
  bool HEAD() {
    for (;;) {
      switch (STEP(0, nullptr)) {
        case fcgi::Event::REQUEST: {
          std::string line = "request " + std::to_string(c_->REQUEST_ID) +
                             (c_->KEEP_CONN ? " keep" : "") + ":";
          for (uint32_t i = 0; i < c_->COUNT; ++i)
            line += std::string(" [") + c_->TABLE[i] + "]";
          if (c_->TABLE[c_->COUNT] != nullptr) line += " (no end entry)";
          SAY(line);
          return true;
        }
        case fcgi::Event::NEED_INPUT:
          if (!MORE()) {
            SAY("end of input");
            return false;
          }
          break;
        case fcgi::Event::CLOSE:
          SAY("close");
          return false;
        case fcgi::Event::REPLIES_FULL:
          break;
        default:
          SAY("unexpected event before a request");
          return false;
      }
    }
  }

  // The body, as the program reads it, and its output.
  void SERVE() {
    std::string body;
    bool ended = false;
    while (!ended && body.size() < plan_.BODY_LIMIT &&
           c_->PHASE == fcgi::Phase::SERVING) {
      size_t want = plan_.BODY_READ;
      if (want > plan_.BODY_LIMIT - body.size())
        want = plan_.BODY_LIMIT - body.size();
      switch (STEP(want, &body)) {
        case fcgi::Event::BODY_END:
          SAY("body end");
          break;
        case fcgi::Event::ABORTED:
          SAY("aborted");
          break;
        case fcgi::Event::NEED_INPUT:
          if (!MORE()) {
            SAY("end of input in the body");
            ended = true;
          }
          break;
        case fcgi::Event::CLOSE:
          SAY("close in the body");
          ended = true;
          break;
        default:
          break;
      }
    }
    broken_ = ended;
    SAY("body " + std::to_string(body.size()) + ": " + body.substr(0, 64));
  }

  // The request's end; false when the connection closes.
  bool FINISH() {
    const fcgi::Finish f = fcgi::FINISH_REQUEST(*c_);
    SAY(std::string("finish") + (f.SEND_END ? " end" : "") +
        (f.DRAIN ? " drain" : "") + (f.KEEP ? " keep" : ""));
    if (broken_) return false;
    if (f.SEND_END) {
      const std::string out(plan_.OUTPUT, 'o');
      size_t done = 0;
      do {
        iovec pieces[8];
        uint8_t headers[4][8];
        size_t used = 0;
        done +=
            fcgi::FRAME_STREAM(fcgi::STDOUT, c_->REQUEST_ID, out.data() + done,
                               out.size() - done, pieces, 8, headers, &used);
        for (size_t i = 0; i < used; ++i)
          t_.WRITTEN.append(static_cast<const char *>(pieces[i].iov_base),
                            pieces[i].iov_len);
      } while (done < out.size());
      t_.WRITTEN += RECORD(fcgi::STDOUT, c_->REQUEST_ID, "") +
                    END(c_->REQUEST_ID, fcgi::REQUEST_COMPLETE);
    }
    if (f.DRAIN) {
      for (bool draining = true; draining;) {
        switch (STEP(SIZE_MAX, nullptr)) {
          case fcgi::Event::NEED_INPUT:
            if (!MORE()) {
              SAY("end of input in the drain");
              draining = false;
            }
            break;
          case fcgi::Event::REPLIES_FULL:
            break;
          default:
            SAY("drained");
            draining = false;
            break;
        }
      }
    }
    return f.KEEP;
  }

  const std::string input_;
  const Plan plan_;
  std::vector<char> room_;
  std::vector<char *> table_;
  fcgi::Connection *c_;
  size_t at_ = 0, piece_ = 0;
  std::string unread_;
  size_t unread_at_ = 0;
  bool broken_ = false;
  Transcript t_;
};

inline Transcript RUN_SESSION(const std::string &input, const Plan &plan) {
  Session s(input, plan);
  return s.RUN();
}

}  // namespace cgibind::fastcgi_session
