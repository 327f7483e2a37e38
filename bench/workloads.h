// Deterministic inputs for the benchmarks: form text, cookie headers,
// templates and text to escape, the same bytes on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../tests/text.h"

namespace cgibind::bench {

inline std::string FIELD_NAME(size_t i) {
  static const char *const SECTIONS[] = {"billing", "shipping", "contact",
                                         "account", "extra"};
  static const char *const FIELDS[] = {
      "first_name", "last_name", "street", "city",    "postcode",
      "country",    "phone",     "email",  "company", "note"};
  return std::string(SECTIONS[(i / 10) % 5]) + "_" + FIELDS[i % 10] +
         (i >= 50 ? std::to_string(i / 50) : "");
}

// A URL-encoded value of about N bytes with '+' and %XX escapes.
inline std::string ENCODED_VALUE(Random &r, size_t n) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string v;
  while (v.size() < n) {
    const uint32_t k = r.below(20);
    if (k == 0) {
      v += '+';
    } else if (k == 1) {
      const uint32_t b = 0x21 + r.below(0x5e);
      v += '%';
      v += HEX[b >> 4];
      v += HEX[b & 15];
    } else {
      v += static_cast<char>('a' + r.below(26));
    }
  }
  return v;
}

// Form text of about BYTES bytes: PAIRS pairs over NAMES distinct names.
inline std::string FORM_TEXT(size_t bytes, size_t pairs, size_t names,
                             uint64_t seed) {
  Random r(seed);
  std::string text;
  const size_t per_pair = bytes / pairs;
  for (size_t i = 0; i < pairs; ++i) {
    const std::string name = FIELD_NAME(i % names);
    if (i > 0) text += '&';
    text += name + "=";
    const size_t overhead = name.size() + 2;
    text += ENCODED_VALUE(r, per_pair > overhead ? per_pair - overhead : 1);
  }
  text.resize(bytes, 'x');
  return text;
}

// A JSON body of about BYTES bytes: one object of NAMES arrays (named as
// FIELD_NAME) of strings of about 60 bytes with escapes.
inline std::string JSON_TEXT(size_t bytes, size_t names, uint64_t seed) {
  Random r(seed);
  std::vector<std::string> arrays(names);
  size_t total = 2;
  for (size_t i = 0; total < bytes; ++i) {
    std::string v = "\"";
    while (v.size() < 60) {
      const uint32_t k = r.below(30);
      v += k == 0 ? "\\\"" : k == 1 ? "\\u00e9" : k == 2 ? "\\n" : "";
      if (k > 2) v += static_cast<char>('a' + r.below(26));
    }
    v += "\"";
    std::string &a = arrays[i % names];
    a += a.empty() ? v : "," + v;
    total += v.size() + 1;
  }
  std::string text = "{";
  for (size_t i = 0; i < names; ++i)
    text += (i ? ",\"" : "\"") + FIELD_NAME(i) + "\":[" + arrays[i] + "]";
  return text + "}";
}

// A cookie header of COOKIES "name=value; " pairs.
inline std::string COOKIE_TEXT(size_t bytes, size_t cookies, uint64_t seed) {
  Random r(seed);
  std::string text;
  const size_t per = bytes / cookies;
  for (size_t i = 0; i < cookies; ++i) {
    const std::string name = "c" + std::to_string(i);
    if (i > 0) text += "; ";
    text += name + "=";
    while (text.size() < (i + 1) * per - 2)
      text += static_cast<char>('a' + r.below(26));
  }
  text.resize(bytes < 4096 ? bytes : 4096, 'z');
  return text;
}

// Text of BYTES bytes of which about one in twenty is " & < or >.
inline std::string ESCAPE_TEXT(size_t bytes, uint64_t seed) {
  static const char SPECIALS[] = "\"&<>";
  Random r(seed);
  std::string text(bytes, ' ');
  for (char &c : text)
    c = r.below(20) == 0 ? SPECIALS[r.below(4)]
                         : static_cast<char>('a' + r.below(26));
  return text;
}

// A template of about BYTES bytes in lines of ~120 bytes holding MARKERS
// markers over NAMES fields, every other one "!e".
inline std::string TEMPLATE_TEXT(size_t bytes, size_t markers, size_t names,
                                 uint64_t seed) {
  Random r(seed);
  std::string text;
  size_t placed = 0;
  const size_t every = bytes / (markers + 1);
  size_t next = every;
  while (text.size() < bytes) {
    std::string line = "<tr><td class=\"c\">";
    while (line.size() < 110) {
      if (text.size() + line.size() >= next && placed < markers) {
        line += placed % 2 ? "%%!e " : "%%";
        line += FIELD_NAME(placed % names) + "%%";
        ++placed;
        next += every;
      } else {
        line += static_cast<char>('a' + r.below(26));
        if (r.below(6) == 0) line += ' ';
      }
    }
    text += line + "</td></tr>\n";
  }
  return text;
}

}  // namespace cgibind::bench
