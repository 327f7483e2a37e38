// The library's rules restated one byte at a time.
#include "reference.h"

#include <cstring>

namespace cgibind::fuzz {
namespace {

unsigned char AT(const std::string &text, size_t i) {
  return static_cast<unsigned char>(text[i]);
}

int HEX(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The byte that "%" (just read; CURSOR past it) and the next two bytes
// stand for; the two are consumed whatever they are, and a digit past the
// end of the text counts 0 without being read.
char PERCENT(const std::string &text, size_t &cursor) {
  const int high = cursor < text.size() ? HEX(AT(text, cursor)) : 0;
  const int low = cursor + 1 < text.size() ? HEX(AT(text, cursor + 1)) : 0;
  cursor += 2;
  return static_cast<char>(high * 16 + low);
}

char DECODE(const std::string &text, size_t &cursor, char c) {
  if (c == '+') return ' ';
  if (c == '%') return PERCENT(text, cursor);
  return c;
}

void PUT_NAME(std::string &name, char c) {
  if (name.size() < BUFFER) name += c;
}

// The escape of C, or null when C is not escaped.
const char *ESCAPE_OF(unsigned char c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return nullptr;
  }
}

// The escaped copy's pieces of TEXT[0, n): an escape, one byte, or (in
// double-byte mode) a lead byte with the byte after it when that byte lies
// below N and is not one of the four escaped characters. Each piece is staged
// whole; a piece that does not fit flushes what is staged first.
struct Stage {
  std::string buffer;  // staged since the last flush
  Console *console;
  void PIECE(const char *piece, size_t n) {
    if (buffer.size() + n > BUFFER) {
      console->WRITE(buffer);
      buffer.clear();
    }
    buffer.append(piece, n);
  }
};

void ESCAPED_PIECES(const std::string &text, size_t n, bool dbcs,
                    Stage &stage) {
  size_t j = 0;
  while (j < n) {
    const unsigned char c = AT(text, j);
    if (const char *escape = ESCAPE_OF(c)) {
      stage.PIECE(escape, std::strlen(escape));
      ++j;
    } else if (dbcs && LEAD_BYTE(c) && j + 1 < n &&
               ESCAPE_OF(AT(text, j + 1)) == nullptr) {
      stage.PIECE(text.data() + j, 2);
      j += 2;
    } else {
      stage.PIECE(text.data() + j, 1);
      ++j;
    }
  }
}

}  // namespace

bool LEAD_BYTE(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

std::string WITHOUT_TRAILING_SPACES(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<Pair> FORM_PAIRS(const std::string &text) {
  std::vector<Pair> pairs;
  size_t cursor = 0;
  while (cursor < text.size()) {
    Pair p;
    char end = 0;
    while (cursor < text.size()) {
      const char c = text[cursor++];
      if (c == '=' || c == '&') {
        end = c;
        break;
      }
      PUT_NAME(p.name, DECODE(text, cursor, c));
    }
    if (end == '=') {
      while (cursor < text.size()) {
        const char c = text[cursor++];
        if (c == '&') break;
        p.value += DECODE(text, cursor, c);
      }
    }
    pairs.push_back(p);
  }
  return pairs;
}

std::vector<Pair> COOKIE_PAIRS(const std::string &text) {
  std::vector<Pair> pairs;
  size_t cursor = 0;
  while (cursor < text.size()) {
    Pair p;
    char end = 0;
    while (cursor < text.size()) {
      const char c = text[cursor++];
      if (c == '=' || c == '&') {
        end = c;
        break;
      }
      PUT_NAME(p.name, c);
    }
    if (end == '=') {
      while (cursor < text.size()) {
        const char c = text[cursor++];
        if (c == ';') {
          ++cursor;  // the byte after it is skipped unread
          break;
        }
        if (c == ' ') break;
        p.value += DECODE(text, cursor, c);
      }
    }
    pairs.push_back(p);
  }
  return pairs;
}

void STORE_PAIRS(Table &table, const std::vector<Pair> &pairs, bool dbcs) {
  for (const Pair &p : pairs) {
    const Table::Found f = table.LOOKUP(p.name, false);
    if (f.found) table.STORE(f, p.value, dbcs);
  }
}

// ---------------------------------------------------------------------------

void MERGE_LINE(const std::string &line, Table &table, bool dbcs,
                Console &console) {
  const size_t L = line.size();
  std::string buffer(BUFFER, '\0');  // only [0, k) is ever written
  size_t i = 0;
  size_t o = 0;
  size_t k = 0;
  auto marker_at = [&](size_t p) {
    return p + 1 < L && line[p] == '%' && line[p + 1] == '%';
  };
  while (i < L) {
    // A full buffer is written and the line goes on; the spaces past k
    // start the buffer again.
    if (o == BUFFER) {
      console.WRITE(buffer.substr(0, k));
      buffer.replace(0, o - k, o - k, ' ');
      o -= k;
      k = 0;
    }
    if (!marker_at(i)) {
      buffer[o++] = line[i];
      if (line[i] != ' ') k = o;
      ++i;
      continue;
    }
    // Options: "!" and a word up to the next space; the space goes too.
    i += 2;
    bool strip = false;
    bool escape = false;
    if (i < L && line[i] == '!') {
      ++i;
      std::string word;
      while (i < L && line[i] != ' ') word += line[i++];
      i += 1;
      strip = word == "s" || word == "se" || word == "es";
      escape = word == "e" || word == "se" || word == "es";
    }
    // The name, up to the closing "%%" or the end of the line.
    std::string name;
    while (i < L && !marker_at(i)) name += line[i++];
    i += 2;
    const Table::Found found = table.LOOKUP(name, true);
    if (!found.found) continue;
    std::string value = table.VALUE(found);
    if (strip) value = WITHOUT_TRAILING_SPACES(value);
    if (!escape) {
      size_t p = 0;
      for (;;) {
        const size_t piece =
            value.size() - p < BUFFER - o ? value.size() - p : BUFFER - o;
        buffer.replace(o, piece, value, p, piece);
        o += piece;
        k = o;
        p += piece;
        if (p == value.size()) break;
        console.WRITE(buffer.substr(0, k));
        o = 0;
      }
    } else {
      Stage stage{buffer.substr(0, o), &console};
      ESCAPED_PIECES(value, value.size(), dbcs, stage);
      buffer.replace(0, stage.buffer.size(), stage.buffer);
      o = stage.buffer.size();
      k = o;
    }
  }
  if (k == BUFFER) {
    console.WRITE(buffer);
    k = 0;
  }
  buffer[k++] = '\n';
  console.WRITE(buffer.substr(0, k));
}

void WRITE_BROWSER(const std::string &data, int32_t mode, bool dbcs,
                   WriteSettings &settings, Console &console) {
  if (mode >= 0 && mode <= 3) {
    settings.trim = (mode & 1) != 0;
    settings.escape = (mode & 2) != 0;
  }
  if (data.empty()) return;
  if (!settings.header_sent) {
    console.HEADER();
    settings.header_sent = true;
  }
  size_t n = data.size();
  if (settings.trim)
    while (n > 0 && data[n - 1] == ' ') --n;
  if (!settings.escape) {
    for (size_t p = 0; p < n; p += BUFFER)
      console.WRITE(data.substr(p, n - p < BUFFER ? n - p : BUFFER));
    return;
  }
  Stage stage{"", &console};
  ESCAPED_PIECES(data, n, dbcs, stage);
  console.WRITE(stage.buffer);
}

int32_t TAKE_HEADER_LINE(const std::string &line, bool header_sent,
                         HeaderLines &lines) {
  if (header_sent) return 1;
  const std::string kept = WITHOUT_TRAILING_SPACES(line);
  const size_t colon = kept.find(':');
  if (colon == std::string::npos || colon == 0) return 2;
  const std::string name = kept.substr(0, colon);
  const std::string token_punctuation = "!#$%&'*+-.^_`|~";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') ||
                                 (c >= 'a' && c <= 'z') ||
                                 (c >= '0' && c <= '9');
    if (!letter_or_digit && token_punctuation.find(ch) == std::string::npos)
      return 2;
  }
  for (char ch : kept) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return 2;
  }
  std::string lower = name;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool content_type = lower == "content-type";
  // A content type of only blanks is no content type.
  if (content_type &&
      kept.find_first_not_of(" \t", colon + 1) == std::string::npos)
    return 2;
  if (lines.count == HEADER_LINES_MAX ||
      lines.text.size() + kept.size() + 1 > HEADER_ROOM)
    return 3;
  lines.text += kept + "\n";
  ++lines.count;
  if (content_type) lines.content_type = true;
  return 0;
}

void SEND_HEADER(const HeaderLines &lines, Console &console) {
  console.WRITE(lines.text);
  if (!lines.content_type) console.WRITE(HEADER_LINE);
  console.WRITE("\n");
}

std::string UNESCAPE(const std::string &text) {
  static const struct {
    const char *escape;
    char c;
  } ESCAPES[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto &e : ESCAPES) {
        const size_t n = std::strlen(e.escape);
        if (text.compare(i, n, e.escape) == 0) {
          out += e.c;
          i += n;
          replaced = true;
          break;
        }
      }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace cgibind::fuzz
