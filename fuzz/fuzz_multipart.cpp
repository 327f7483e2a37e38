// Fuzz target: a multipart/form-data body through CBL_ACCEPT_EXTERNAL,
// checked against a plain model of the multipart rules written with string
// operations: the body split into lines, delimiter lines picked out, each
// part between two of them cut into headers and content.
//
// Input: one byte of flags, then CONTENT_TYPE, the byte 0x1E, and the body.
//   flag 0x01  CONTENT_LENGTH unset (the body is read to its end, and one
//              under 4096 bytes is followed by spaces); else its size
//   flag 0x02  CONTENT_TYPE is "multipart/form-data; boundary=XyZ" and the
//              text before 0x1E is ignored
//
// Checked: the request text, every field and the table, guard bytes, and
// that nothing is written to standard output or standard error.
#include <cstdint>
#include <string>
#include <vector>

#include "cgibind.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

Table &FIELDS() {
  static Table table({
      {"a", 8, 1, 8, {}},
      {"b", 3, 1, 3, {}},
      {"r", 6, 3, 9, {}},
      {"f", 24, 1, 24, {}},
      {"f.filename", 20, 1, 20, {}},
      {"f.type", 12, 1, 12, {}},
      {"a\"b", 4, 1, 4, {}},
      {"long", 5000, 1, 5000, {}},
      {"long.filename", 300, 1, 300, {}},
  });
  return table;
}

std::string LOWER(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool BLANK(char c) {
  return c == ' ' || c == '\t';
}

std::string TRIM(const std::string &s) {
  size_t from = 0, to = s.size();
  while (from < to && BLANK(s[from])) ++from;
  while (to > from && BLANK(s[to - 1])) --to;
  return s.substr(from, to - from);
}

// A quoted string's value as a part's Content-Disposition holds it: the
// bytes as they are, but %22, %0D and %0A.
std::string FORM_DATA_UNESCAPED(const std::string &quoted) {
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    const std::string three = quoted.substr(i, 3);
    const char c = three == "%22"   ? '"'
                   : three == "%0D" ? '\r'
                   : three == "%0A" ? '\n'
                                    : 0;
    if (c == 0) {
      out += quoted[i];
    } else {
      out += c;
      i += 2;
    }
  }
  return out;
}

// A header value's parameters: after its first token, each ";" that is
// not inside a quoted string (one opens at any '"' past a parameter's "=")
// starts NAME, optional "=", VALUE (a quoted string without its quotes, or
// a token up to a blank or ";"). HTTP quoting (CONTENT_TYPE): a backslash
// in a quoted string takes the byte after it and is dropped. Else (a part's
// Content-Disposition) a backslash is an ordinary byte and a quoted value
// is FORM_DATA_UNESCAPED.
std::vector<std::pair<std::string, std::string>> PARAMETERS(
    const std::string &v, bool http) {
  std::vector<std::pair<std::string, std::string>> list;
  const size_t n = v.size();
  size_t i = 0;
  while (i < n && BLANK(v[i])) ++i;
  while (i < n && v[i] != ';' && !BLANK(v[i])) ++i;
  for (;;) {
    while (i < n && v[i] != ';') {
      if (v[i] != '"') {
        ++i;
        continue;
      }
      for (++i; i < n && v[i] != '"'; ++i)
        if (http && v[i] == '\\') ++i;
      if (i < n) ++i;
    }
    if (i >= n) return list;
    ++i;
    while (i < n && BLANK(v[i])) ++i;
    std::string name;
    while (i < n && v[i] != '=' && v[i] != ';' && !BLANK(v[i])) name += v[i++];
    while (i < n && BLANK(v[i])) ++i;
    if (i < n && v[i] == '=') ++i;
    while (i < n && BLANK(v[i])) ++i;
    std::string value;
    if (i < n && v[i] == '"') {
      for (size_t j = i + 1; j < n && v[j] != '"'; ++j) {
        if (http && v[j] == '\\' && j + 1 < n) ++j;
        value += v[j];
      }
      if (!http) value = FORM_DATA_UNESCAPED(value);
    } else {
      for (size_t j = i; j < n && v[j] != ';' && !BLANK(v[j]); ++j)
        value += v[j];
    }
    list.emplace_back(LOWER(name), value);
  }
}

// The first token of TEXT after blanks, up to a blank or ";".
std::string FIRST_TOKEN(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && BLANK(text[i])) ++i;
  size_t j = i;
  while (j < text.size() && !BLANK(text[j]) && text[j] != ';') ++j;
  return text.substr(i, j - i);
}

// The boundary, when CONTENT_TYPE (its first 4096 bytes) names one.
bool BOUNDARY(const std::string &content_type, std::string *boundary) {
  if (LOWER(FIRST_TOKEN(content_type)) != "multipart/form-data") return false;
  for (const auto &[name, value] : PARAMETERS(content_type, true)) {
    if (name != "boundary") continue;
    *boundary = value;
    return !value.empty() && value.size() <= 70;
  }
  return false;
}

struct Line {
  size_t at;   // first byte
  size_t end;  // the LF, or the end of the body
  bool has_lf;
};

std::vector<Line> LINES(const std::string &body) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < body.size()) {
    const size_t lf = body.find('\n', at);
    if (lf == std::string::npos) {
      lines.push_back({at, body.size(), false});
      break;
    }
    lines.push_back({at, lf, true});
    at = lf + 1;
  }
  return lines;
}

// 0: not a delimiter line; 1: a delimiter; 2: the close delimiter.
int DELIMITER(const std::string &body, const Line &l, const std::string &d) {
  const std::string line = body.substr(l.at, l.end - l.at);
  if (line.compare(0, d.size(), d) != 0 || line.size() < d.size()) return 0;
  std::string rest = line.substr(d.size());
  if (rest.compare(0, 2, "--") == 0) return 2;
  if (!l.has_lf) return 0;
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return TRIM(rest).empty() ? 1 : 0;
}

// The pairs of the parts of BODY, in order.
std::vector<Pair> PART_PAIRS(const std::string &body, const std::string &d) {
  std::vector<Pair> pairs;
  const std::vector<Line> lines = LINES(body);
  std::vector<size_t> delimiters;  // indexes into LINES
  for (size_t i = 0; i < lines.size(); ++i) {
    const int kind = DELIMITER(body, lines[i], d);
    if (kind == 0) continue;
    delimiters.push_back(i);
    if (kind == 2) break;
  }
  for (size_t k = 0; k + 1 < delimiters.size(); ++k) {
    if (DELIMITER(body, lines[delimiters[k]], d) == 2) break;
    // Header lines up to the empty one, all before the next delimiter.
    size_t i = delimiters[k] + 1;
    const size_t next = delimiters[k + 1];
    bool ended = false, disposition_seen = false, form_data = false;
    bool has_name = false, has_file = false;
    std::string name, filename, type;
    for (; i < next; ++i) {
      std::string text = body.substr(lines[i].at, lines[i].end - lines[i].at);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty()) {
        ended = true;
        break;
      }
      const size_t colon = text.find(':');
      if (colon == std::string::npos) continue;
      std::string header = text.substr(0, colon);
      while (!header.empty() && BLANK(header.back())) header.pop_back();
      header = LOWER(header);
      const std::string value = TRIM(text.substr(colon + 1));
      if (header == "content-type") type = value;
      if (header != "content-disposition" || disposition_seen) continue;
      disposition_seen = true;
      form_data = LOWER(FIRST_TOKEN(value)) == "form-data";
      for (const auto &[n, v] : PARAMETERS(value, false)) {
        if (n == "name" && !has_name) {
          has_name = true;
          name = v;
        }
        if (n == "filename" && !has_file) {
          has_file = true;
          filename = v;
        }
      }
    }
    if (!ended || !form_data || !has_name) continue;
    const size_t content_at = lines[i].end + 1;
    std::string content = body.substr(content_at, lines[next].at - content_at);
    if (!content.empty()) content.pop_back();  // the delimiter's LF
    if (!content.empty() && content.back() == '\r') content.pop_back();
    const auto named = [&](const std::string &suffix) {
      return (name.substr(0, BUFFER) + suffix).substr(0, BUFFER);
    };
    // Content never goes under a name that ends in .filename or .type.
    std::string kept = named("");
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    const auto ends_in = [&kept](const std::string &suffix) {
      return kept.size() >= suffix.size() &&
             kept.compare(kept.size() - suffix.size(), suffix.size(), suffix) ==
                 0;
    };
    if (!ends_in(".filename") && !ends_in(".type"))
      pairs.push_back({named(""), content});
    if (!has_file) continue;
    pairs.push_back({named(".filename"), filename});
    pairs.push_back({named(".type"), type});
  }
  return pairs;
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size == 0) return 0;
  BEGIN_INPUT("fuzz_multipart", data, size);
  const uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  const size_t cut = rest.find('\x1e');
  std::string content_type =
      cut == std::string::npos ? "" : rest.substr(0, cut);
  const std::string body =
      cut == std::string::npos ? rest : rest.substr(cut + 1);
  if ((flags & 0x02) != 0) content_type = "multipart/form-data; boundary=XyZ";
  const bool no_length = (flags & 0x01) != 0;

  Table &table = FIELDS();
  table.RESET();
  FRESH_LIBRARY(false);
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_TYPE", content_type);
  if (!no_length)
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
  test_host::SET_STDIN(body);

  const std::string form =
      no_length && body.size() < BUFFER ? PADDED(body, BUFFER) : body;
  std::string boundary;
  if (BOUNDARY(content_type.substr(0, BUFFER), &boundary))
    STORE_PAIRS(table, PART_PAIRS(form, "--" + boundary), false);
  else
    STORE_PAIRS(table, FORM_PAIRS(form), false);
  STORE_PAIRS(table, COOKIE_PAIRS(std::string(BUFFER, ' ')), false);

  CHECK_NUMBER("return code",
               static_cast<uint32_t>(CBL_ACCEPT_EXTERNAL(table.ENTRIES())), 0);
  const ModuleState &s = MODULE_STATE;
  CHECK_TRUE(s.REQUEST_BUFFER != nullptr && s.VALUE_BUFFER != nullptr,
             "both buffers allocated");
  CHECK_BYTES("request text", std::string(s.REQUEST_BUFFER, s.REQUEST_LENGTH),
              form);
  table.CHECK_MEMORY("accept");
  CHECK_BYTES("standard output", test_host::STDOUT(), "");
  CHECK_BYTES("standard error", test_host::STDERR(), "");
  test_host::RESET();
  return 0;
}
