// Small text builders shared by the unit, host and process tests and the
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cgibind {

// A small deterministic generator (xorshift): the same numbers on every
// machine and run.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t below(uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ % n);
  }

 private:
  uint64_t state_;
};

// LENGTH bytes drawn from ALPHABET.
inline std::string RANDOM_TEXT(Random &r, const std::string &alphabet,
                               size_t length) {
  std::string s(length, ' ');
  for (char &c : s)
    c = alphabet[r.below(static_cast<uint32_t>(alphabet.size()))];
  return s;
}

// TEXT cut or padded with spaces to LENGTH bytes, as a COBOL field holds it.
inline std::string PADDED(std::string text, size_t length) {
  text.resize(length, ' ');
  return text;
}

// PIECE, TIMES times over.
inline std::string REPEAT(const std::string &piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// The value of a hex digit; 0 for any other byte, as the decoder counts it.
inline int HEX_VALUE(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// How the display's error lines show a two-character file status: the
// first character and three spaces, then the second character's value as
// three digits after a "9", else two spaces and the second character.
inline std::string STATUS_SHOWN(const std::string &status) {
  std::string out = status.substr(0, 1) + "   ";
  if (status[0] == '9') {
    const unsigned v = static_cast<unsigned char>(status[1]);
    out += static_cast<char>('0' + v / 100);
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  } else {
    out += "  ";
    out += status[1];
  }
  return out;
}

// The display's error lines, the status as they show it ("3     5"); the
// open line names the resolved file, cut or padded to 265 bytes.
inline std::string OPEN_ERROR_LINE(const std::string &shown,
                                   const std::string &name) {
  return "Error " + shown + "  - cannot open CGI Display template file " +
         PADDED(name, 265) + "\n";
}

inline std::string READ_ERROR_LINE(const std::string &shown) {
  return "Error " + shown + "  - cannot read CGI Display template file \n";
}

// The reason a file handler gives for status 41.
inline const std::string STILL_OPEN =
    "still open after a failed read (cgibind_cancel closes it)";

// The line on standard error beside an error line: the resolved name and
// the reason.
inline std::string TEMPLATE_FAILURE(bool open, const std::string &name,
                                    const std::string &reason) {
  return std::string("cgibind: cannot ") + (open ? "open" : "read") +
         " template " + name + ": " + reason + "\n";
}

}  // namespace cgibind
