// READ_LISTING: the symbol table and the cross-reference of a cobc listing.
//
// The symbol table, one row an item, as GnuCOBOL 3.1 writes it:
//
//   SIZE  TYPE           LVL  NAME                           PICTURE
//         WORKING-STORAGE SECTION
//   00026 GROUP          01   CUST-REC
//   00010 ALPHANUMERIC   05   CUST-NAME                      X(10)
//   00003 GROUP          05   LINES                          OCCURS 3
//   00005 ALPHANUMERIC   05   TAGS                           X(5), OCCURS 1 TO
//   4
//         CONDITIONAL    88   FLAG-ON
//   00015 GROUP          05   ADDR2, REDEFINES ADDR
//   00004 FILE                F1
//
// The size has at least five digits ("?????" when it is not fixed); the type
// 14 columns, the level 2; the name is cut at 30 characters when a picture
// or an OCCURS follows it. The cross-reference lists the same items (FILLER
// only when it has level-88 names), their names cut at 30, with the line
// that defines each:
//
//   NAME                           DEFINED                REFERENCES
//   CUST-NAME                      3      not referenced
#include "listing.h"

#include <cctype>
#include <cstddef>

namespace cgibind_table {
namespace {

const char SYMBOL_HEADER[] =
    "SIZE  TYPE           LVL  NAME                           PICTURE";
const char XREF_HEADER[] =
    "NAME                           DEFINED                REFERENCES";
const char LABEL_HEADER[] =
    "LABEL                          DEFINED                REFERENCES";
const char CALL_HEADER[] =
    "FUNCTION                       TYPE                   REFERENCES";
constexpr size_t NAME_COLUMNS = 30;

std::vector<std::string> SPLIT_LINES(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // A page break, where the listing has any, starts its line.
    while (!line.empty() && line[0] == '\f') line.erase(0, 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::string TRIMMED(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

bool STARTS_WITH(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool ENDS_WITH(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ALL_DIGITS(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool READ_NUMBER(const std::string &s, uint64_t *value) {
  if (!ALL_DIGITS(s) || s.size() > 18) return false;
  *value = 0;
  for (char c : s) *value = *value * 10 + static_cast<uint64_t>(c - '0');
  return true;
}

// A data name as the listing shows it: up to the first space or comma.
std::string NAME_AT(const std::string &line, size_t at) {
  size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != ',') ++end;
  return line.substr(at, end - at);
}

// "OCCURS n", "OCCURS n TO m", "OCCURS n TO UNBOUNDED".
bool READ_OCCURS(const std::string &text, ListedItem *item) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty() || words[0] != "OCCURS") return false;
  item->OCCURS = true;
  uint64_t n = 0;
  const bool fixed = words.size() == 2 && READ_NUMBER(words[1], &n);
  const bool ranged = words.size() == 4 && ALL_DIGITS(words[1]) &&
                      words[2] == "TO" &&
                      (words[3] == "UNBOUNDED" || READ_NUMBER(words[3], &n));
  if ((!fixed && !ranged) || n > UINT32_MAX) return false;
  item->DEPENDING = ranged;
  item->UNBOUNDED = ranged && words[3] == "UNBOUNDED";
  item->OCCURS_MAX = static_cast<uint32_t>(n);
  return true;
}

// What follows the name of a data row: the picture and usage, OCCURS,
// EXTERNAL, GLOBAL, BASED and REDEFINES, in the order cobc writes them.
bool READ_ATTRIBUTES(std::string rest, ListedItem *item) {
  const std::string redefines = ", REDEFINES ";
  const size_t r = rest.rfind(redefines);
  if (r != std::string::npos) {
    item->REDEFINES = rest.substr(r + redefines.size());
    if (item->REDEFINES.empty() ||
        item->REDEFINES.find(' ') != std::string::npos)
      return false;
    rest.erase(r);
  }
  for (const char *flag : {" BASED", " GLOBAL", " EXTERNAL"})
    if (ENDS_WITH(rest, flag))
      rest.erase(rest.size() - std::string(flag).size());
  rest = TRIMMED(rest);
  size_t o = std::string::npos;
  if (STARTS_WITH(rest, "OCCURS "))
    o = 0;
  else if (rest.find(", OCCURS ") != std::string::npos)
    o = rest.find(", OCCURS ") + 2;
  if (o != std::string::npos) {
    if (!READ_OCCURS(rest.substr(o), item)) return false;
    rest = TRIMMED(rest.substr(0, o));
    if (!rest.empty() && rest.back() == ',') rest.pop_back();
  }
  item->PICTURE = TRIMMED(rest);
  return true;
}

// A data row: SIZE TYPE LEVEL NAME [attributes]. The size decides where
// the fixed columns after it begin.
bool READ_DATA_ROW(const std::string &line, ListedItem *item) {
  size_t at = 0;
  while (
      at < line.size() &&
      (std::isdigit(static_cast<unsigned char>(line[at])) || line[at] == '?'))
    ++at;
  const std::string size = line.substr(0, at);
  if (size.size() < 5) return false;
  item->SIZE_KNOWN = READ_NUMBER(size, &item->SIZE);
  if (!item->SIZE_KNOWN && size != "?????") return false;
  // " TYPE(14) LL   NAME"
  if (line.size() < at + 21 || line[at] != ' ' || line[at + 15] != ' ' ||
      line.compare(at + 18, 3, "   ") != 0)
    return false;
  item->TYPE = TRIMMED(line.substr(at + 1, 14));
  const std::string level = line.substr(at + 16, 2);
  uint64_t n = 0;
  if (!READ_NUMBER(level, &n)) return false;
  item->LEVEL = static_cast<int>(n);
  const size_t name_at = at + 21;
  item->NAME = NAME_AT(line, name_at);
  if (item->NAME.empty()) return false;
  return READ_ATTRIBUTES(line.substr(name_at + item->NAME.size()), item);
}

// Levels into a tree: 01 and 77 begin a record, 02 to 49 belong to the
// nearest item before them of a lower level, 66 to the record it renames
// within.
bool ATTACH(Listing *listing, std::vector<int> *open, int index,
            std::string *problem) {
  ListedItem &item = listing->ITEMS[static_cast<size_t>(index)];
  const int level = item.LEVEL;
  if (level == 1 || level == 77) {
    open->assign(1, index);
    return true;
  }
  if (level == 66) {
    if (open->empty()) return false;
    item.PARENT = open->front();
  } else if (level >= 2 && level <= 49) {
    while (!open->empty() &&
           listing->ITEMS[static_cast<size_t>(open->back())].LEVEL >= level)
      open->pop_back();
    if (open->empty()) {
      *problem = "a level " + std::to_string(level) + " item outside a record";
      return false;
    }
    item.PARENT = open->back();
    open->push_back(index);
  } else {
    *problem = "level " + std::to_string(level);
    return false;
  }
  listing->ITEMS[static_cast<size_t>(item.PARENT)].CHILDREN.push_back(index);
  return true;
}

// One row of the cross-reference: the name and the line that defines it.
struct XrefRow {
  std::string NAME;
  int LINE;
};

bool READ_XREF_ROW(const std::string &line, XrefRow *row) {
  if (line.size() < NAME_COLUMNS + 2 || line[NAME_COLUMNS] != ' ') return false;
  row->NAME = TRIMMED(line.substr(0, NAME_COLUMNS));
  size_t end = NAME_COLUMNS + 1;
  while (end < line.size() && line[end] != ' ') ++end;
  uint64_t n = 0;
  if (row->NAME.empty() ||
      !READ_NUMBER(line.substr(NAME_COLUMNS + 1, end - NAME_COLUMNS - 1), &n) ||
      n > 99999999)
    return false;
  row->LINE = static_cast<int>(n);
  return true;
}

// The cross-reference's rows of data items, in order, from its field
// sections (after XREF_HEADER); the label and call sections are passed
// over. False when a line is none of these.
bool READ_XREF(const std::vector<std::string> &lines, size_t from,
               std::vector<XrefRow> *rows, std::string *problem) {
  bool in_fields = true;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line == XREF_HEADER) {
      in_fields = true;
      continue;
    }
    if (line == LABEL_HEADER || line == CALL_HEADER) {
      in_fields = false;
      continue;
    }
    if (!in_fields || TRIMMED(line).empty()) continue;
    if (STARTS_WITH(line, "PROGRAM ") || STARTS_WITH(line, "FUNCTION ") ||
        STARTS_WITH(line, std::string(NAME_COLUMNS + 8, ' ')) ||
        TRIMMED(line) == "No fields defined.")
      continue;
    XrefRow row;
    if (!READ_XREF_ROW(line, &row)) {
      *problem =
          "line " + std::to_string(i + 1) + " of the listing: \"" + line + "\"";
      return false;
    }
    rows->push_back(row);
  }
  return true;
}

// The lines of the cross-reference belong to the symbol table's items in
// order: each named item (FILLER only with level-88 names), then its
// level-88 names; a file's row before its records. An item whose row is
// not where it should be keeps line 0.
void TAKE_LINES(Listing *listing, const std::vector<std::string> &files,
                const std::vector<size_t> &file_before,
                const std::vector<XrefRow> &rows) {
  size_t next = 0;
  auto take = [&](const std::string &name) {
    if (next < rows.size() && rows[next].NAME == name.substr(0, NAME_COLUMNS))
      return rows[next++].LINE;
    return 0;
  };
  size_t file = 0;
  for (size_t i = 0; i < listing->ITEMS.size(); ++i) {
    while (file < files.size() && file_before[file] == i) take(files[file++]);
    ListedItem &item = listing->ITEMS[i];
    if (item.NAME != "FILLER" || !item.CONDITIONS.empty())
      item.LINE = take(item.NAME);
    for (const std::string &condition : item.CONDITIONS) take(condition);
  }
}

}  // namespace

bool MAY_BE_CUT(const std::string &name) {
  return name.size() >= NAME_COLUMNS;
}

bool READ_LISTING(const std::string &text, Listing *listing,
                  std::string *problem) {
  const std::vector<std::string> lines = SPLIT_LINES(text);
  if (lines.empty()) {
    *problem = "the listing is empty";
    return false;
  }
  listing->COMPILER = TRIMMED(lines[0].substr(0, 28));
  size_t i = 0;
  while (i < lines.size() && lines[i] != SYMBOL_HEADER) ++i;
  if (i == lines.size()) {
    *problem =
        "no symbol table (a line \"" + std::string(SYMBOL_HEADER) + "\")";
    return false;
  }
  std::string program, section;
  std::vector<int> open;
  std::vector<std::string> files;
  std::vector<size_t> file_before;
  for (++i; i < lines.size() && lines[i] != XREF_HEADER; ++i) {
    const std::string &line = lines[i];
    const std::string bare = TRIMMED(line);
    auto refuse = [&](const std::string &what) {
      *problem = "line " + std::to_string(i + 1) + " of the listing: \"" +
                 line + "\"" + (what.empty() ? "" : " (" + what + ")");
      return false;
    };
    if (bare.empty() || bare == "No fields defined.") continue;
    if (STARTS_WITH(line, "      PROGRAM ") ||
        STARTS_WITH(line, "      FUNCTION ")) {
      program = TRIMMED(line.substr(20));
      open.clear();
      continue;
    }
    if (STARTS_WITH(line, "      ") && ENDS_WITH(bare, " SECTION") &&
        bare.find(' ') == bare.size() - 8) {
      section = bare.substr(0, bare.size() - 8);
      open.clear();
      continue;
    }
    if (STARTS_WITH(line, "      CONDITIONAL    88   ")) {
      if (listing->ITEMS.empty()) return refuse("a level 88 before any item");
      listing->ITEMS.back().CONDITIONS.push_back(NAME_AT(line, 26));
      continue;
    }
    ListedItem item;
    const size_t digits = line.find(' ');
    if (digits != std::string::npos && digits >= 5 &&
        line.compare(digits, 16, " FILE           ") == 0) {
      section = "FILE";
      files.push_back(TRIMMED(line.substr(digits + 21)));
      file_before.push_back(listing->ITEMS.size());
      open.clear();
      continue;
    }
    if (!READ_DATA_ROW(line, &item)) return refuse("");
    if (section.empty()) return refuse("an item before any section");
    item.SECTION = section;
    item.PROGRAM = program;
    listing->ITEMS.push_back(item);
    std::string why;
    if (!ATTACH(listing, &open, static_cast<int>(listing->ITEMS.size() - 1),
                &why))
      return refuse(why);
  }
  if (i == lines.size()) {
    *problem = "no cross-reference (a line \"" + std::string(XREF_HEADER) +
               "\" after the symbol table)";
    return false;
  }
  std::vector<XrefRow> rows;
  if (!READ_XREF(lines, i, &rows, problem)) return false;
  TAKE_LINES(listing, files, file_before, rows);
  return true;
}

}  // namespace cgibind_table
