// cgibind_value_length against a model, over generated bodies of every
// kind: form text (a query or a body, with or without its length, with
// escapes, names that trim alike and names past 4096 bytes), multipart (file
// parts with their NAME.filename and NAME.type) and JSON (nested objects,
// arrays in arrays, arrays of objects whose elements lack members, nulls, long
// names). For every name and occurrence the length is the model's, and an
// accept into fields long enough for every value stores exactly the model's
// bytes there, and leaves the occurrences without a value as they were.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

// Trimmed name -> occurrence -> value.
using Model = std::map<std::string, std::map<uint32_t, std::string>>;

std::string TRIM(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int32_t LENGTH_OF(const std::string &name, uint32_t k) {
  return cgibind_value_length(name.data(), static_cast<uint32_t>(name.size()),
                              k);
}

// The next occurrence of NAME (cut as NAME_BUFFER cuts it) takes VALUE.
void ADD(Model &m, const std::string &name, const std::string &value) {
  auto &values = m[TRIM(name.substr(0, 4096))];
  values[static_cast<uint32_t>(values.size() + 1)] = value;
}

// The request in the host's environment: every length against MODEL, then
// an accept into a field of each name (of at most 255 bytes) against it.
void CHECK(const Model &model) {
  LENGTH_OF("?", 1);  // the request acquired
  for (const auto &[name, values] : model) {
    const uint32_t last = values.empty() ? 0 : values.rbegin()->first;
    for (uint32_t k = 1; k <= last + 1; ++k) {
      const auto it = values.find(k);
      const int32_t want =
          it == values.end() ? -1 : static_cast<int32_t>(it->second.size());
      ASSERT_EQ(LENGTH_OF(name + "  ", k), want) << ESCAPED(name) << " " << k;
    }
  }
  std::vector<FieldTable::Field> fields;
  for (const auto &[name, values] : model) {
    // The spaces after the cookie header are a cookie of no name.
    if (name.empty() || name.size() > 255) continue;
    uint32_t longest = 1;
    for (const auto &[k, v] : values)
      longest = std::max(longest, static_cast<uint32_t>(v.size()));
    fields.push_back({name, longest + 2, values.rbegin()->first + 1});
  }
  if (fields.empty()) return;
  FieldTable t(fields);
  for (size_t i = 0; i < fields.size(); ++i)
    for (uint32_t k = 0; k < fields[i].maximum; ++k)
      t.set_value(i, std::string(fields[i].length, '\x01'), k);
  CBL_ACCEPT_EXTERNAL(t.table());
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string &name = fields[i].name;
    for (uint32_t k = 1; k <= fields[i].maximum; ++k) {
      const auto it = model.at(name).find(k);
      const std::string want = it == model.at(name).end()
                                   ? std::string(fields[i].length, '\x01')
                                   : PADDED(it->second, fields[i].length);
      ASSERT_EQ(ESCAPED(t.value(i, k - 1)), ESCAPED(want))
          << ESCAPED(name) << " " << k;
    }
  }
}

// BODY on standard input, with its CONTENT_LENGTH unless WITHOUT_LENGTH
// (then one of fewer than 4096 bytes reads as spaces after its end).
void SET_BODY(const std::string &body, const char *type,
              bool without_length = false) {
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  if (!without_length)
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
  if (type != nullptr) test_host::SET_ENV("CONTENT_TYPE", type);
  test_host::SET_STDIN(body);
}

const std::vector<std::string> NAMES = {"a", "a ",  " a",       "",    "b.c",
                                        "b", "x y", "\xc3\xa9", "a.b", "z\t"};

// N characters, each a byte or a two-byte UTF-8 one.
std::string SOME_TEXT(std::mt19937 &r, size_t n) {
  static const std::vector<std::string> chars = {
      "a",  "b",  " ",  "c",  "=",    "&",        "%", "+", ";",
      "\"", "\\", "\r", "\n", "\x01", "\xc3\xa9", " ", "Z", "\x7f"};
  std::string s;
  for (size_t i = 0; i < n; ++i) s += chars[r() % chars.size()];
  return s;
}

size_t SOME_LENGTH(std::mt19937 &r, size_t longer) {
  return r() % (r() % 8 != 0 ? 20 : longer);
}

// S percent-encoded where it must be, and elsewhere at random; spaces as
// "+" or as they are.
std::string ENCODED(const std::string &s, std::mt19937 &r) {
  static const char *HEX = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && r() % 2 != 0) {
      out += '+';
    } else if (c == '&' || c == '=' || c == '%' || c == '+' || r() % 4 == 0) {
      out += {'%', HEX[c >> 4], HEX[c & 15]};
    } else {
      out += ch;
    }
  }
  return out;
}

class ValueLengthModelTest : public HostTest {};

TEST_F(ValueLengthModelTest, FormText) {
  std::mt19937 r(1);
  for (int round = 0; round < 300; ++round) {
    FRESH_PROCESS();
    Model m;
    std::string text;
    const int pairs = static_cast<int>(r() % 30);
    for (int i = 0; i < pairs; ++i) {
      std::string name = NAMES[r() % NAMES.size()];
      if (r() % 40 == 0) name = std::string(300 + r() % 4000, 'n');
      const std::string value = SOME_TEXT(r, SOME_LENGTH(r, 3000));
      if (i > 0) text += '&';
      const bool bare = r() % 10 == 0;  // no "=": an empty value
      text += ENCODED(name, r) + (bare ? "" : "=" + ENCODED(value, r));
      // A last "&" ends the text: no pair of no name follows it.
      if (!(bare && name.empty() && i == pairs - 1 && i > 0))
        ADD(m, name, bare ? "" : value);
    }
    if (text.empty()) m.clear();
    SCOPED_TRACE(ESCAPED(text.substr(0, 2000)));
    // A query ends at its first space.
    if (text.size() <= 4096 && text.find(' ') == std::string::npos &&
        r() % 2 != 0) {
      test_host::SET_ENV("REQUEST_METHOD", "GET");
      test_host::SET_ENV("QUERY_STRING", text);
    } else {
      SET_BODY(text, nullptr, r() % 3 == 0);
    }
    CHECK(m);
    if (HasFatalFailure()) return;
  }
}

TEST_F(ValueLengthModelTest, Multipart) {
  std::mt19937 r(2);
  for (int round = 0; round < 300; ++round) {
    FRESH_PROCESS();
    Model m;
    std::string body = r() % 2 != 0 ? "a preamble\r\n" : "";
    const int parts = static_cast<int>(r() % 12);
    for (int i = 0; i < parts; ++i) {
      const std::string name = NAMES[r() % NAMES.size()];
      const std::string content = SOME_TEXT(r, SOME_LENGTH(r, 5000));
      body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
      const bool file = r() % 3 == 0;
      std::string filename, type;
      if (file) {
        // As browsers write a file name: a quote, CR and LF as %22, %0D
        // and %0A, a backslash as it is (the text has no digits, so no %22
        // of its own).
        std::string quoted;
        for (char c : SOME_TEXT(r, r() % 12)) {
          quoted += c == '"'    ? "%22"
                    : c == '\r' ? "%0D"
                    : c == '\n' ? "%0A"
                                : std::string(1, c);
          filename += c;
        }
        body += "; filename=\"" + quoted + "\"";
      }
      body += "\r\n";
      if (r() % 2 != 0) {
        type = r() % 2 != 0 ? "text/plain" : "application/octet-stream";
        body += "Content-Type:  " + type + " \r\n";
      }
      body += "\r\n" + content + "\r\n";
      ADD(m, name, content);
      if (file) {
        ADD(m, name + ".filename", filename);
        ADD(m, name + ".type", type);
      }
    }
    body += "--XyZ--\r\n";
    SCOPED_TRACE(ESCAPED(body.substr(0, 2000)));
    SET_BODY(body, "multipart/form-data; boundary=XyZ");
    CHECK(m);
    if (HasFatalFailure()) return;
  }
}

// A JSON value of the generator.
struct Json {
  enum Kind { STRING, NUMBER, TRUE, NUL, OBJECT, ARRAY } kind;
  std::string text;  // a string's bytes, a number's text
  std::vector<std::pair<std::string, Json>> members;
  std::vector<Json> elements;
};

std::string QUOTED(const std::string &s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += {'\\', ch};
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string TEXT_OF(const Json &j) {
  std::string out;
  switch (j.kind) {
    case Json::STRING:
      return QUOTED(j.text);
    case Json::NUMBER:
      return j.text;
    case Json::TRUE:
      return "true";
    case Json::NUL:
      return "null";
    case Json::OBJECT:
      for (const auto &[name, value] : j.members)
        out += (out.empty() ? "" : ",") + QUOTED(name) + ":" + TEXT_OF(value);
      return "{" + out + "}";
    case Json::ARRAY:
      for (const Json &e : j.elements)
        out += (out.empty() ? "" : ",") + TEXT_OF(e);
      return "[" + out + "]";
  }
  return out;
}

Json MAKE(std::mt19937 &r, int depth) {
  Json j{};
  switch (depth == 0 ? 4 : r() % (depth > 5 ? 4 : 9)) {
    case 0:
      j.kind = Json::STRING;
      j.text = SOME_TEXT(r, SOME_LENGTH(r, r() % 4 != 0 ? 300 : 9000));
      break;
    case 1:
      j.kind = Json::NUMBER;
      j.text = std::to_string(static_cast<int>(r() % 100000) - 500);
      break;
    case 2:
      j.kind = Json::TRUE;
      break;
    case 3:
      j.kind = Json::NUL;
      break;
    case 4:
    case 5:
    case 6:
      j.kind = Json::OBJECT;
      for (auto n = r() % 5; n > 0; --n) {
        std::string name = NAMES[r() % NAMES.size()];
        if (r() % 30 == 0) name = std::string(240 + r() % 30, 'q');
        j.members.emplace_back(name, MAKE(r, depth + 1));
      }
      break;
    default:
      j.kind = Json::ARRAY;
      for (auto n = r() % 5; n > 0; --n)
        j.elements.push_back(MAKE(r, depth + 1));
      break;
  }
  return j;
}

// Where the accept places each value: occurrence k of a member of an array
// of objects comes from element k, a name's counter moving past the
// elements since its last value, and at the array's end past those after
// it; an array of objects inside an element counts by its own elements.
struct JsonModel {
  struct Level {
    std::map<std::string, uint32_t> seen;  // the element after its last value
    uint32_t element = 0;
  };
  std::map<std::string, uint32_t> counter;
  std::vector<Level> levels;
  Model model;

  void EMIT(const std::string &whole, const std::string &value) {
    const std::string name = TRIM(whole);
    uint32_t &c = counter[name];
    if (!levels.empty()) {
      Level &l = levels.back();
      const auto it = l.seen.find(name);
      const uint32_t seen = it == l.seen.end() ? 0 : it->second;
      if (l.element > seen) c += l.element - seen;
      l.seen[name] = l.element + 1;
    }
    model[name][++c] = value;
  }

  void VALUE(const Json &j, const std::string &name) {
    if (name.size() > 255) return;  // nothing in it gives a value
    switch (j.kind) {
      case Json::STRING:
      case Json::NUMBER:
        return EMIT(name, j.text);
      case Json::TRUE:
        return EMIT(name, "true");
      case Json::NUL:
        return;
      case Json::OBJECT:
        for (const auto &[member, value] : j.members)
          VALUE(value, name + "." + member);
        return;
      case Json::ARRAY: {
        bool rows = false;
        ELEMENTS(j, name, &rows);
        if (!rows) return;
        const Level &l = levels.back();
        for (const auto &[n, seen] : l.seen) counter[n] += l.element + 1 - seen;
        levels.pop_back();
        return;
      }
    }
  }

  // Arrays inside arrays are flattened: their object elements are rows of
  // the member's array.
  void ELEMENTS(const Json &j, const std::string &name, bool *rows) {
    for (const Json &e : j.elements) {
      if (e.kind == Json::ARRAY) {
        ELEMENTS(e, name, rows);
      } else if (e.kind == Json::OBJECT) {
        if (*rows) {
          ++levels.back().element;
        } else {
          levels.emplace_back();
          *rows = true;
        }
        for (const auto &[member, value] : e.members)
          VALUE(value, name + "." + member);
      } else {
        VALUE(e, name);
      }
    }
  }
};

TEST_F(ValueLengthModelTest, Json) {
  std::mt19937 r(3);
  for (int round = 0; round < 1500; ++round) {
    FRESH_PROCESS();
    const Json top = MAKE(r, 0);
    JsonModel jm;
    for (const auto &[name, value] : top.members) jm.VALUE(value, name);
    const std::string body = TEXT_OF(top);
    SCOPED_TRACE(ESCAPED(body.substr(0, 3000)));
    SET_BODY(body, "application/json");
    CHECK(jm.model);
    if (HasFatalFailure()) return;
    ASSERT_EQ(cgibind_body_status(), 0);
  }
}

}  // namespace
}  // namespace cgibind::testing
