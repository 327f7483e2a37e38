// The check of a CGI response (RFC 3875, section 6): header lines up to an
// empty line, at least one of the three fields a server acts on, then the
// body.
#include <cstdio>
#include <cstring>

#include "request_tool.h"

namespace cgibind::request_tool {

namespace {

bool TOKEN_CHAR(unsigned char c) {
  return c > 32 && c < 127 && std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
}

bool SAME_NAME(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A line as a message shows it: printable ASCII, the rest as \xHH, at
// most 60 bytes of it.
std::string SHOWN(const std::string &line) {
  std::string out;
  for (size_t i = 0; i < line.size() && i < 60; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (line.size() > 60) out += "...";
  return "'" + out + "'";
}

// The problem with header line NUMBER (its text LINE, without its line
// end), or "" when it is a header line; NAME and VALUE set then.
std::string CHECK_LINE(const std::string &line, size_t number,
                       std::string &name, std::string &value) {
  const std::string where = "header line " + std::to_string(number) + " ";
  if (line[0] == ' ' || line[0] == '\t')
    return where + "starts with a space (a folded line): " + SHOWN(line);
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0)
    return where + "is not NAME: VALUE: " + SHOWN(line);
  name = line.substr(0, colon);
  for (char c : name)
    if (!TOKEN_CHAR(static_cast<unsigned char>(c)))
      return where + "is not NAME: VALUE: " + SHOWN(line);
  size_t start = line.find_first_not_of(" \t", colon + 1);
  value = start == std::string::npos ? "" : line.substr(start);
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127)
      return where + "holds a control byte: " + SHOWN(line);
  }
  return "";
}

// The header lines of OUTPUT up to the empty line that ends them: how
// many of the three fields came, and the Status line's value. Returns the
// bytes up to and with the empty line, or 0 with PROBLEM set.
struct HEAD {
  int content_types = 0, locations = 0, statuses = 0;
  std::string status_value;
};

size_t READ_HEAD(const std::string &output, HEAD &head, std::string &problem) {
  size_t at = 0, number = 0;
  while (at < output.size()) {
    size_t lf = output.find('\n', at);
    if (lf == std::string::npos) break;  // a last line without its end
    std::string line = output.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = lf + 1;
    if (line.empty()) return at;
    std::string name, value;
    problem = CHECK_LINE(line, ++number, name, value);
    if (!problem.empty()) return 0;
    if (SAME_NAME(name, "Content-Type")) ++head.content_types;
    if (SAME_NAME(name, "Location")) ++head.locations;
    if (SAME_NAME(name, "Status")) {
      ++head.statuses;
      head.status_value = value;
    }
  }
  problem = "no end of the header (no empty line after its lines)";
  return 0;
}

// The status of a Status line's value, or 0 when it has no three digits.
int STATUS_OF(const std::string &v) {
  bool digits = v.size() >= 3 && v[0] >= '1' && v[0] <= '5' && v[1] >= '0' &&
                v[1] <= '9' && v[2] >= '0' && v[2] <= '9' &&
                (v.size() == 3 || v[3] == ' ');
  return digits ? (v[0] - '0') * 100 + (v[1] - '0') * 10 + (v[2] - '0') : 0;
}

}  // namespace

RESPONSE_CHECK CHECK_RESPONSE(const std::string &output) {
  RESPONSE_CHECK r;
  r.head_length = output.size();
  if (output.empty()) {
    r.problem = "the program wrote nothing";
    return r;
  }
  HEAD head;
  const size_t end = READ_HEAD(output, head, r.problem);
  if (end == 0) return r;
  r.head_length = end;
  if (head.content_types + head.locations + head.statuses == 0) {
    r.problem = "no Content-Type, Location or Status line in the header";
    return r;
  }
  const char *twice = head.content_types > 1 ? "Content-Type"
                      : head.locations > 1   ? "Location"
                      : head.statuses > 1    ? "Status"
                                             : nullptr;
  if (twice != nullptr) {
    r.problem = std::string("two ") + twice + " lines in the header";
    return r;
  }
  r.status = head.statuses == 1    ? STATUS_OF(head.status_value)
             : head.locations == 1 ? 302
                                   : 200;
  if (r.status == 0) {
    r.problem = "the Status line has no three-digit status: " +
                SHOWN(head.status_value);
    return r;
  }
  if (head.content_types == 0 && end < output.size()) {
    r.problem = "a body of " + std::to_string(output.size() - end) +
                " bytes without a Content-Type line";
    return r;
  }
  r.well_formed = true;
  return r;
}

}  // namespace cgibind::request_tool
