/*
 * Turns preprocessed text into rows tagged with file and line number, then looks up listed items
 * in those rows to recover their files and uncut names. READ_PREPROCESSED comes first, since both
 * LOCATE_ITEMS and SOURCE_FILES work on the rows it returns. Nothing is kept between calls.
 */
#include "source_map.h"

#include <cstddef>
#include <cstdlib>

namespace cgibind_table {
namespace {

// A character of a COBOL word: letters, digits, '-', '_', and the bytes of
// a character beyond ASCII.
bool WORD_CHARACTER(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80;
}

char UPPER(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool SAME_LETTERS(const std::string &a, size_t a_at, const std::string &b,
                  size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (UPPER(a[a_at + i]) != UPPER(b[i])) return false;
  return true;
}

// The word of TEXT that is NAME, or begins with NAME when CUT; empty when
// none is.
std::string FIND_WORD(const std::string &text, const std::string &name,
                      bool cut) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() &&
           !WORD_CHARACTER(static_cast<unsigned char>(text[at])))
      ++at;
    size_t end = at;
    while (end < text.size() &&
           WORD_CHARACTER(static_cast<unsigned char>(text[end])))
      ++end;
    const size_t length = end - at;
    // The length test runs first, so SAME_LETTERS never reads past the word. For the name AB-C,
    // the word AB-CD matches only when CUT, and is then returned whole.
    if ((length == name.size() || (cut && length > name.size())) &&
        SAME_LETTERS(text, at, name, name.size()))
      return text.substr(at, length);
    at = end;
  }
  return "";
}

}  // namespace

std::vector<SourceLine> READ_PREPROCESSED(const std::string &text) {
  std::vector<SourceLine> lines;
  std::string file;
  int line = 1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(at, end - at);
    // For a last row without a newline this is one past the size, which ends the loop.
    at = end + 1;
    // #line N "FILE": the next line is line N of FILE.
    if (row.compare(0, 6, "#line ") == 0) {
      const size_t quote = row.find('"');
      const size_t last = row.rfind('"');
      // Needs two separate quotes; otherwise the row is kept and counted as source.
      if (quote != std::string::npos && last > quote) {
        file = row.substr(quote + 1, last - quote - 1);
        line = std::atoi(row.c_str() + 6);
        continue;
      }
    }
    lines.push_back({file, line++, row});
  }
  return lines;
}

std::vector<Location> LOCATE_ITEMS(const Listing &listing,
                                   const std::vector<SourceLine> &source) {
  std::vector<Location> found(listing.ITEMS.size());
  size_t from = 0;
  for (size_t i = 0; i < listing.ITEMS.size(); ++i) {
    const ListedItem &item = listing.ITEMS[i];
    found[i].FULL_NAME = item.NAME;
    if (item.LINE == 0 || item.NAME == "FILLER") continue;
    const bool cut = MAY_BE_CUT(item.NAME);
    // A line number can occur in several files, so the search resumes near the previous item
    // before trying the whole text.
    for (size_t start : {from, size_t{0}}) {
      for (size_t k = start; k < source.size(); ++k) {
        if (source[k].LINE != item.LINE) continue;
        const std::string word = FIND_WORD(source[k].TEXT, item.NAME, cut);
        if (word.empty()) continue;
        found[i].FILE = source[k].FILE;
        found[i].FULL_NAME = word;
        // Stays on this row, not the next, because two items can share a line. A miss leaves it
        // unchanged.
        from = k;
        break;
      }
      if (!found[i].FILE.empty()) break;
    }
  }
  return found;
}

std::vector<std::string> SOURCE_FILES(const std::vector<SourceLine> &source) {
  std::vector<std::string> files;
  for (const SourceLine &line : source) {
    if (line.FILE.empty()) continue;
    bool seen = false;
    for (const std::string &f : files) seen = seen || f == line.FILE;
    if (!seen) files.push_back(line.FILE);
  }
  return files;
}

}  // namespace cgibind_table
