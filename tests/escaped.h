// Bytes as failure messages show them: \\, \" and \n escaped, and \xHH for
// every byte that is not printable ASCII. Shared by the unit, process and
// fuzz tests.
#pragma once

#include <string>

namespace cgibind {

inline std::string ESCAPED_BYTES(const std::string &bytes) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

}  // namespace cgibind
