// Fuzz target: the bytes of one FastCGI connection through the responder's
// protocol routines (host/fastcgi_protocol.h), run as the POSIX host runs
// them (tests/fastcgi_session.h: the input in pieces, a program that reads
// each body and writes an output), checked against a plain model of the
// protocol that reads the whole input record by record: the same requests
// handed out with the same parameters and bodies, the same events, and
// every byte the worker writes the same. The routines allocate nothing: a
// connection's memory is the fixed room given to it.
//
// Input: six bytes of settings, then the connection's bytes.
//   bytes 0, 1  the sizes of the input's pieces, in turn (0: all the rest)
//   byte 2      the program reads its body in reads of this many bytes + 1
//   byte 3      and stops after 16 times this many (255: never)
//   byte 4      then writes 1031 times this many bytes
//   byte 5      bit 0: a room of 300 bytes and 4 parameters instead of the
//               library's bound
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/escaped.h"
#include "../tests/fastcgi_session.h"

namespace cgibind::fuzz {
namespace {

using fastcgi_session::Plan;
using fastcgi_session::Transcript;

[[noreturn]] void FASTCGI_FAIL(const std::string &what, const std::string &got,
                               const std::string &want,
                               const std::string &input) {
  std::fprintf(stderr,
               "fuzz_fastcgi: %s\n  input: \"%s\"\n  got:  \"%s\"\n"
               "  want: \"%s\"\n",
               what.c_str(), ESCAPED_BYTES(input.substr(0, 600)).c_str(),
               ESCAPED_BYTES(got.substr(0, 2000)).c_str(),
               ESCAPED_BYTES(want.substr(0, 2000)).c_str());
  std::abort();
}

// ---------------------------------------------------------------------------
// The model.

std::string BYTES_OF_RECORD(unsigned type, unsigned id,
                            const std::string &content) {
  std::string r;
  r += '\1';
  r += static_cast<char>(type);
  r += static_cast<char>(id / 256);
  r += static_cast<char>(id % 256);
  r += static_cast<char>(content.size() / 256);
  r += static_cast<char>(content.size() % 256);
  r += '\0';
  r += '\0';
  return r + content;
}

std::string END_RECORD(unsigned id, unsigned status) {
  std::string body(8, '\0');
  body[4] = static_cast<char>(status);
  return BYTES_OF_RECORD(3, id, body);
}

struct ModelPair {
  std::string name, value;
};

// The pairs of TEXT as far as they go: the complete ones in *PAIRS; for the
// first whose lengths are both there, *NAME_LENGTHS and *VALUE_LENGTHS
// hold them too (so one more entry than *PAIRS when the last is cut).
void PAIRS_OF(const std::string &text, std::vector<ModelPair> *pairs,
              std::vector<uint64_t> *name_lengths,
              std::vector<uint64_t> *value_lengths) {
  size_t at = 0;
  const auto length = [&](uint64_t *n) {
    if (at >= text.size()) return false;
    const auto b = [&](size_t i) {
      return static_cast<uint64_t>(static_cast<unsigned char>(text[at + i]));
    };
    if (b(0) < 128) {
      *n = b(0);
      at += 1;
      return true;
    }
    if (text.size() - at < 4) return false;
    *n = (b(0) - 128) * 16777216 + b(1) * 65536 + b(2) * 256 + b(3);
    at += 4;
    return true;
  };
  for (;;) {
    uint64_t n = 0, v = 0;
    if (!length(&n) || !length(&v)) return;
    name_lengths->push_back(n);
    value_lengths->push_back(v);
    if (text.size() - at < n + v) return;
    // Both fit in the text: size_t holds them.
    const auto name = static_cast<size_t>(n), value = static_cast<size_t>(v);
    pairs->push_back({text.substr(at, name), text.substr(at + name, value)});
    at += name + value;
  }
}

// Whether a pair can be an environment variable.
bool USABLE(const ModelPair &p) {
  return !p.name.empty() && p.name.find('=') == std::string::npos &&
         p.name.find('\0') == std::string::npos;
}

class Model {
 public:
  Model(const std::string &input, const Plan &plan) : in_(input), plan_(plan) {}

  Transcript RUN() {
    while (HEAD()) {
      SERVE();
      if (!FINISH()) break;
    }
    return t_;
  }

 private:
  struct Rec {
    unsigned version = 0, type = 0, id = 0;
    size_t length = 0, padding = 0;
  };

  void SAY(const std::string &line) { t_.EVENTS += line + "\n"; }

  // The next record's header, past what is left of the one before; false
  // at the end of the input.
  bool NEXT(Rec *r) {
    const size_t skip = skip_ < in_.size() - p_ ? skip_ : in_.size() - p_;
    p_ += skip;
    skip_ -= skip;
    if (skip_ > 0 || in_.size() - p_ < 8) {
      p_ = in_.size();
      return false;
    }
    const auto b = [&](size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(in_[p_ + i]));
    };
    r->version = b(0);
    r->type = b(1);
    r->id = b(2) * 256 + b(3);
    r->length = b(4) * 256 + b(5);
    r->padding = b(6);
    p_ += 8;
    skip_ = r->length + r->padding;
    return true;
  }

  // Up to N bytes of the record's content from here on.
  std::string TAKE(size_t n) {
    size_t k = n < skip_ ? n : skip_;
    if (k > in_.size() - p_) k = in_.size() - p_;
    const std::string bytes = in_.substr(p_, k);
    p_ += k;
    skip_ -= k;
    return bytes;
  }

  // The whole content of R; false when the input ends first.
  bool CONTENT(const Rec &r, std::string *content) {
    *content = TAKE(r.length);
    return content->size() == r.length;
  }

  bool OURS(const Rec &r) const {
    return phase_ != fastcgi::Phase::IDLE && r.id == request_id_;
  }

  // A management record: false when the input ends inside one whose content
  // is needed.
  bool MANAGEMENT(const Rec &r) {
    if (r.type != 9) {
      std::string body(8, '\0');
      body[0] = static_cast<char>(r.type);
      t_.WRITTEN += BYTES_OF_RECORD(11, 0, body);
      return true;
    }
    std::string content;
    if (!CONTENT(r, &content)) return false;
    std::vector<ModelPair> pairs;
    std::vector<uint64_t> n, v;
    PAIRS_OF(content, &pairs, &n, &v);
    static const char *const NAMES[] = {"FCGI_MAX_CONNS", "FCGI_MAX_REQS",
                                        "FCGI_MPXS_CONNS"};
    static const char *const VALUES[] = {"1", "1", "0"};
    std::string result;
    for (int k = 0; k < 3; ++k)
      for (const ModelPair &p : pairs)
        if (p.name == NAMES[k]) {
          result += static_cast<char>(std::string(NAMES[k]).size());
          result += '\1';
          result += std::string(NAMES[k]) + VALUES[k];
          break;
        }
    t_.WRITTEN += BYTES_OF_RECORD(10, 0, result);
    return true;
  }

  // A begin record's 8 bytes: 1 a new request, 0 nothing more to do, -1
  // the connection closes, -2 the input ended.
  int BEGIN(const Rec &r) {
    std::string content;
    if (!CONTENT(r, &content)) return -2;
    if (content.size() < 8) return -1;
    const unsigned role = static_cast<unsigned char>(content[0]) * 256u +
                          static_cast<unsigned char>(content[1]);
    const bool keep = (content[2] & 1) != 0;
    if (phase_ != fastcgi::Phase::IDLE) {
      if (r.id != request_id_) t_.WRITTEN += END_RECORD(r.id, 1);
      return 0;
    }
    if (role != 1) {
      t_.WRITTEN += END_RECORD(r.id, 3);
      return keep ? 0 : -1;
    }
    phase_ = fastcgi::Phase::HEAD;
    request_id_ = r.id;
    keep_ = keep;
    parameters_.clear();
    return 1;
  }

  // The parameters so far: false when their bound is passed.
  bool WITHIN_THE_BOUND() const {
    std::vector<ModelPair> pairs;
    std::vector<uint64_t> n, v;
    PAIRS_OF(parameters_, &pairs, &n, &v);
    uint64_t used = 0, count = 0;
    for (size_t i = 0; i < n.size(); ++i) {
      if (count + 1 >= plan_.TABLE || n[i] + v[i] + 2 > plan_.ROOM - used)
        return false;
      if (i < pairs.size() && USABLE(pairs[i])) {
        ++count;
        used += n[i] + v[i] + 2;
      }
    }
    return true;
  }

  void REFUSE() {
    const std::string text =
        "cgibind: request refused: its parameters pass the bound of 2048 "
        "parameters and 131072 bytes";
    t_.WRITTEN += BYTES_OF_RECORD(7, request_id_, text) +
                  BYTES_OF_RECORD(7, request_id_, "") +
                  END_RECORD(request_id_, 2);
  }

  bool HEAD() {
    for (;;) {
      Rec r;
      if (!NEXT(&r)) {
        SAY("end of input");
        return false;
      }
      if (r.version != 1) {
        SAY("close");
        return false;
      }
      if (r.id == 0) {
        if (!MANAGEMENT(r)) {
          SAY("end of input");
          return false;
        }
        continue;
      }
      if (r.type == 1) {
        const int begun = BEGIN(r);
        if (begun == -2) SAY("end of input");
        if (begun == -1) SAY("close");
        if (begun < 0) return false;
        continue;
      }
      if (!OURS(r)) continue;
      if (r.type == 2) {  // an abort before the request is served
        t_.WRITTEN += END_RECORD(request_id_, 0);
        phase_ = fastcgi::Phase::IDLE;
        if (keep_) continue;
        SAY("close");
        return false;
      }
      if (r.type != 4) continue;
      if (r.length == 0) {
        std::vector<ModelPair> pairs;
        std::vector<uint64_t> n, v;
        PAIRS_OF(parameters_, &pairs, &n, &v);
        std::string line = "request " + std::to_string(request_id_) +
                           (keep_ ? " keep" : "") + ":";
        for (const ModelPair &p : pairs) {
          if (!USABLE(p)) continue;
          // The environment's text ends at a NUL of the value.
          line += " [" +
                  (p.name + "=" + p.value)
                      .substr(0, (p.name + "=" + p.value).find('\0')) +
                  "]";
        }
        SAY(line);
        phase_ = fastcgi::Phase::SERVING;
        return true;
      }
      const std::string content = TAKE(r.length);
      parameters_ += content;
      if (!WITHIN_THE_BOUND()) {
        REFUSE();
        phase_ = fastcgi::Phase::IDLE;
        SAY("close");
        return false;
      }
      if (content.size() < r.length) {
        SAY("end of input");
        return false;
      }
    }
  }

  void SERVE() {
    std::string body;
    broken_ = false;
    closing_ = false;
    while (body.size() < plan_.BODY_LIMIT &&
           phase_ == fastcgi::Phase::SERVING) {
      // The rest of a body record the program stopped in.
      if (in_body_ > 0) {
        const std::string more = TAKE(in_body_ < plan_.BODY_LIMIT - body.size()
                                          ? in_body_
                                          : plan_.BODY_LIMIT - body.size());
        body += more;
        in_body_ -= more.size();
        if (in_body_ > 0 && body.size() < plan_.BODY_LIMIT) {
          SAY("end of input in the body");
          broken_ = true;
          break;
        }
        continue;
      }
      Rec r;
      if (!NEXT(&r)) {
        SAY("end of input in the body");
        broken_ = true;
        break;
      }
      if (r.version != 1) {
        SAY("close in the body");
        closing_ = broken_ = true;
        break;
      }
      if (r.id == 0) {
        if (!MANAGEMENT(r)) {
          SAY("end of input in the body");
          broken_ = true;
          break;
        }
        continue;
      }
      if (r.type == 1) {
        const int begun = BEGIN(r);
        if (begun == -2) SAY("end of input in the body");
        if (begun == -1) SAY("close in the body");
        if (begun == -1) closing_ = true;
        if (begun < 0) {
          broken_ = true;
          break;
        }
        continue;
      }
      if (!OURS(r)) continue;
      if (r.type == 2) {
        t_.WRITTEN += END_RECORD(request_id_, 0);
        phase_ = fastcgi::Phase::ABORTED;
        SAY("aborted");
        break;
      }
      if (r.type != 5) continue;
      if (r.length == 0) {
        phase_ = fastcgi::Phase::BODY_READ;
        SAY("body end");
        break;
      }
      in_body_ = r.length;
    }
    // What the program did not read of a body record is read past.
    in_body_ = 0;
    SAY("body " + std::to_string(body.size()) + ": " + body.substr(0, 64));
  }

  bool FINISH() {
    const bool keep = keep_ && !closing_;
    bool end = false, drain = false;
    switch (phase_) {
      case fastcgi::Phase::ABORTED:
        break;
      case fastcgi::Phase::BODY_READ:
        end = true;
        break;
      case fastcgi::Phase::SERVING:
        end = true;
        drain = !keep && !closing_;
        break;
      default:
        break;
    }
    phase_ = drain ? fastcgi::Phase::DRAINING : fastcgi::Phase::IDLE;
    SAY(std::string("finish") + (end ? " end" : "") + (drain ? " drain" : "") +
        (keep ? " keep" : ""));
    if (broken_) return false;
    if (end) {
      for (size_t at = 0; at < plan_.OUTPUT; at += 65535) {
        const size_t n = plan_.OUTPUT - at < 65535 ? plan_.OUTPUT - at : 65535;
        t_.WRITTEN += BYTES_OF_RECORD(6, request_id_, std::string(n, 'o'));
      }
      t_.WRITTEN +=
          BYTES_OF_RECORD(6, request_id_, "") + END_RECORD(request_id_, 0);
    }
    if (drain) DRAIN();
    return keep;
  }

  void DRAIN() {
    for (;;) {
      Rec r;
      if (!NEXT(&r)) {
        SAY("end of input in the drain");
        return;
      }
      if (r.version != 1) break;
      if (r.id == 0) {
        if (!MANAGEMENT(r)) {
          SAY("end of input in the drain");
          return;
        }
        continue;
      }
      if (r.type == 1) {
        const int begun = BEGIN(r);
        if (begun == -2) {
          SAY("end of input in the drain");
          return;
        }
        if (begun == -1) break;
        continue;
      }
      if (!OURS(r)) continue;
      if (r.type == 2 || (r.type == 5 && r.length == 0)) break;
    }
    phase_ = fastcgi::Phase::IDLE;
    SAY("drained");
  }

  const std::string &in_;
  const Plan plan_;
  size_t p_ = 0;        // the next byte of the input
  size_t skip_ = 0;     // bytes left of the record being read
  size_t in_body_ = 0;  // of them, body bytes the program may still read
  fastcgi::Phase phase_ = fastcgi::Phase::IDLE;
  unsigned request_id_ = 0;
  bool keep_ = false;
  bool broken_ = false;
  bool closing_ = false;
  std::string parameters_;
  Transcript t_;
};

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind::fuzz;
  if (size < 6) return 0;
  Plan plan;
  plan.PIECES = {data[0], data[1]};
  plan.BODY_READ = size_t{data[2]} + 1;
  plan.BODY_LIMIT = data[3] == 255 ? SIZE_MAX : size_t{data[3]} * 16;
  plan.OUTPUT = size_t{data[4]} * 1031;
  if ((data[5] & 1) != 0) {
    plan.ROOM = 300;
    plan.TABLE = 5;
  }
  const std::string input(reinterpret_cast<const char *>(data) + 6, size - 6);
  const Transcript got = cgibind::fastcgi_session::RUN_SESSION(input, plan);
  Model model(input, plan);
  const Transcript want = model.RUN();
  if (got.EVENTS != want.EVENTS)
    FASTCGI_FAIL("events", got.EVENTS, want.EVENTS, input);
  if (got.WRITTEN != want.WRITTEN)
    FASTCGI_FAIL("bytes written", got.WRITTEN, want.WRITTEN, input);
  return 0;
}
