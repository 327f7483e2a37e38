// The merge of a template line (the one record of a view) against a plain
// character-by-character model of the merge: output bytes and console write
// sizes for generated lines that put "%%", "!" option words and spaces at
// every offset of the 16- and 32-character blocks the merge scans, and
// values that fill the 4096-byte buffer with template text still to come;
// on the machine's widest blocks and on 16-byte blocks.
#include <string>
#include <vector>

#include "fixture.h"
#include "merge_run.h"

namespace cgibind::testing {
namespace {

struct Value {
  std::string name;
  std::string text;
};

struct Written {
  std::string bytes;
  std::vector<uint32_t> sizes;
};

// The merge, one character at a time, over fields that always show their
// one value (maximum 1, stride 0).
Written MODEL(const std::string &line, const std::vector<Value> &fields) {
  Written w;
  std::string buffer(BUFFER_SIZE, ' ');
  size_t o = 0, k = 0;
  auto flush = [&](size_t n) {
    if (n > 0) {
      w.bytes += buffer.substr(0, n);
      w.sizes.push_back(static_cast<uint32_t>(n));
    }
  };
  const size_t length = line.size();
  auto pair_at = [&](size_t j) {
    return j + 1 < length && line[j] == '%' && line[j + 1] == '%';
  };
  size_t i = 0;
  while (i < length) {
    // A full buffer is written and the line goes on: no template text is
    // ever dropped. The spaces staged past k start the buffer again.
    if (o == BUFFER_SIZE) {
      flush(k);
      buffer.replace(0, o - k, o - k, ' ');
      o -= k;
      k = 0;
    }
    if (!pair_at(i)) {
      buffer[o++] = line[i];
      if (line[i++] != ' ') k = o;
      continue;
    }
    i += 2;
    bool strip = false, escape = false;
    if (i < length && line[i] == '!') {
      ++i;
      size_t end = line.find(' ', i);
      if (end == std::string::npos) end = length;
      const std::string word = line.substr(i, end - i);
      strip = word == "s" || word == "se" || word == "es";
      escape = word == "e" || word == "se" || word == "es";
      i = end + 1;
    }
    std::string name;
    while (i < length && !pair_at(i)) name += line[i++];
    i += 2;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const Value *found = nullptr;
    for (const Value &f : fields)
      if (f.name == name) {
        found = &f;
        break;
      }
    if (found == nullptr) continue;
    std::string v = found->text;
    if (strip)
      while (!v.empty() && v.back() == ' ') v.pop_back();
    std::vector<std::string> pieces;
    for (char c : v) {
      std::string piece(1, c);
      if (escape && c == '<') piece = "&lt;";
      if (escape && c == '>') piece = "&gt;";
      if (escape && c == '&') piece = "&amp;";
      if (escape && c == '"') piece = "&quot;";
      pieces.push_back(piece);
    }
    for (size_t p = 0; p < pieces.size(); ++p) {
      const bool fits =
          escape ? o + pieces[p].size() <= BUFFER_SIZE : o < BUFFER_SIZE;
      if (!fits) {
        flush(o);
        o = 0;
      }
      buffer.replace(o, pieces[p].size(), pieces[p]);
      o += pieces[p].size();
    }
    k = o;
  }
  if (k == BUFFER_SIZE) {
    flush(BUFFER_SIZE);
    k = 0;
  }
  buffer[k] = '\n';
  flush(k + 1);
  return w;
}

Written LIBRARY(const std::string &line, const std::vector<Value> &fields,
                bool narrow) {
  FRESH_PROCESS();
  std::vector<FieldTable::Field> entries;
  for (const Value &f : fields)
    entries.push_back({f.name, static_cast<uint32_t>(f.text.size()), 1, 0});
  FieldTable table(entries);
  for (size_t i = 0; i < fields.size(); ++i) table.set_value(i, fields[i].text);
  MERGE(line, table, narrow);
  return Written{test_host::STDOUT(), test_host::WRITE_SIZES()};
}

// Values of every length up to 70 (a short value is copied in pieces
// that overlap), each byte telling its place.
constexpr size_t SHORT_VALUES = 70;
std::string SHORT_VALUE(size_t n) {
  std::string v;
  for (size_t i = 0; i < n; ++i) v += static_cast<char>('0' + (i * 7 + n) % 75);
  return v;
}

std::vector<Value> FIELDS() {
  std::vector<Value> fields = {{"n", "Val  "},
                               {"e", "<a & \"b\">"},
                               {"blank", "   "},
                               {"long", std::string(4090, 'L') + "<>"},
                               {"%x", "P"}};
  for (size_t n = 1; n <= SHORT_VALUES; ++n)
    fields.push_back({"v" + std::to_string(n), SHORT_VALUE(n)});
  return fields;
}

std::vector<std::string> LINES() {
  std::vector<std::string> lines;
  const std::vector<std::string> markers = {
      "%%n%%",    "%%!s n%%", "%%!e e%%",  "%%!se e%%", "%%blank%%",
      "%%none%%", "%%%x%%",   "%%!s  n%%", "%%n",       "%",
      "%%!",      "%%!e",     "%% ",       "%%long%%",  "%%!e long%%"};
  for (size_t lead = 0; lead < 34; ++lead)
    for (const std::string &marker : markers) {
      lines.push_back(std::string(lead, 'a') + marker + "  b  ");
      lines.push_back(std::string(lead, ' ') + marker + std::string(lead, ' '));
    }
  for (size_t n = 1; n <= SHORT_VALUES; ++n)
    for (size_t lead : {size_t{0}, size_t{3}, size_t{4050}})
      lines.push_back(std::string(lead, 'a') + "%%v" + std::to_string(n) +
                      "%%|%%v" + std::to_string(n) + "%%");
  // Lines that reach the end of the buffer around a marker, cut to the
  // longest record the file handler gives (the cut ones end inside it).
  for (size_t at = 4060; at <= 4096; ++at) {
    lines.push_back((std::string(at, 'c') + "%%n%%dd").substr(0, RECORD_SIZE));
    lines.push_back(
        (std::string(at - 3, 'c') + "   %%!e e%%").substr(0, RECORD_SIZE));
  }
  Random r(7);
  const std::string alphabet = "ab %%%!sen";
  for (size_t k = 0; k < 1500; ++k)
    lines.push_back(RANDOM_TEXT(r, alphabet, (k * 37) % 300));
  return lines;
}

using MergeModelTest = HostTest;

TEST_F(MergeModelTest, LinesMatchTheModel) {
  const std::vector<Value> fields = FIELDS();
  for (const std::string &line : LINES()) {
    const Written want = MODEL(line, fields);
    for (const bool narrow : {false, true}) {
      const Written got = LIBRARY(line, fields, narrow);
      ASSERT_EQ(ESCAPED(got.bytes), ESCAPED(want.bytes))
          << "line " << ESCAPED(line.substr(0, 120))
          << (narrow ? " (16-byte blocks)" : "");
      ASSERT_EQ(got.sizes, want.sizes)
          << "line " << ESCAPED(line.substr(0, 120))
          << (narrow ? " (16-byte blocks)" : "");
    }
  }
}

}  // namespace
}  // namespace cgibind::testing
