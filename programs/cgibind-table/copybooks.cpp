/*
 * Writes the text of two COBOL copybooks from one Table: the storage with an entry for each form
 * field, and the paragraphs that bind, reset and clear it. The two refer to each other by
 * generated names, numbered from 1 by position in ENTRIES and VARYING, so both have to be written
 * from the same Table in the same order. Comments and statements pass through COMMENT and CODE,
 * which wrap them; the data descriptions are laid out in fixed columns directly. In the generated
 * program BIND has to run before CLEAR, which copies back what BIND saved.
 */
#include "copybooks.h"

#include <cstddef>
#include <vector>

namespace cgibind_table {
namespace {

// Fixed-format COBOL does not read columns 73 and on as code, so text running past this would be
// lost to the compiler.
constexpr size_t LAST_COLUMN = 72;
const std::string AREA_A(7, ' ');      // code begins in column 8
const std::string STATEMENT(11, ' ');  // statements in column 12
const std::string GOES_ON(15, ' ');    // and their continuation lines

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string UPPER(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Comment lines: "*>" in column 7, the words wrapped before column 73; a
// word longer than a line (a long form name) goes on over several.
void COMMENT(std::string *out, const std::string &text) {
  const std::string start = "      *> ";
  // The start takes 9 columns, which leaves 63 for words.
  const size_t room = LAST_COLUMN - start.size();
  std::string line = start;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // With 60 columns filled, a word of 11 still fits (60 + 1 + 11 = 72) and one of 12 starts a
    // new line.
    if (line.size() > start.size() &&
        line.size() + 1 + word.size() > LAST_COLUMN) {
      *out += line + "\n";
      line = start;
    }
    // A word this long has already forced out any line begun before it, so the pieces come in
    // order. One of 130 bytes gives lines of 63 and 63, and the last 4 begin the line that later
    // words join.
    while (word.size() > room) {
      *out += start + word.substr(0, room) + "\n";
      word.erase(0, room);
    }
    if (line.size() > start.size()) line += " ";
    line += word;
  }
  // An empty TEXT gives a comment line of its own.
  if (line.size() == start.size()) line.pop_back();
  *out += line + "\n";
}

// One statement of WORDS: as many words a line as fit before column 73,
// the lines after the first indented further (or from column 8 for a
// word too long for that).
void CODE(std::string *out, const std::vector<std::string> &words,
          const std::string &indent = STATEMENT) {
  std::string line = indent;
  bool first = true;
  for (const std::string &word : words) {
    // The first word of a line is placed without this test, so no line is written with its indent
    // alone.
    if (!first && line.size() + 1 + word.size() > LAST_COLUMN) {
      *out += line + "\n";
      // After 15 columns of indent there is room for a word of 57; a longer one starts in column
      // 8, which gives it 65.
      line = GOES_ON.size() + word.size() <= LAST_COLUMN ? GOES_ON : AREA_A;
      first = true;
    }
    if (!first) line += " ";
    line += word;
    first = false;
  }
  *out += line + "\n";
}

// The words of a reference: "A OF B OF C", with "(1)" after it for the
// first occurrence.
std::vector<std::string> WORDS(const std::string &text, bool first_occurrence) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    // Skips the empty words that leading or doubled spaces would give.
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // COBOL wants the subscript after the last qualifier: "A OF B" becomes A OF B (1), not A (1) OF
  // B.
  if (first_occurrence) words.push_back("(1)");
  return words;
}

std::vector<std::string> JOINED(std::vector<std::string> a,
                                const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string TABLE_NAME(const Table &t) {
  return UPPER(t.RECORD) + "-TABLE";
}

std::vector<std::string> ENTRY_PART(const Table &t, const char *part,
                                    size_t k) {
  // The items have the same names in each entry, so a reference is unique only when qualified by
  // entry and table: k = 0 gives PART OF CGIBIND-ENTRY-1 OF the table's name.
  return {part, "OF", "CGIBIND-ENTRY-" + std::to_string(k + 1), "OF",
          TABLE_NAME(t)};
}

// The form name as a literal: the pieces of at most 40 characters joined
// by &, a quote doubled and never split from its double.
std::vector<std::string> LITERAL_PIECES(const std::string &name) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : name) {
    piece += c == '"' ? std::string("\"\"") : std::string(1, c);
    // Tested after a whole character is added, so a quote that comes when 39 are held makes a
    // piece of 41 instead of being split from its double.
    if (piece.size() >= 40) {
      pieces.push_back("\"" + piece + "\"");
      piece.clear();
    }
  }
  // An empty name still gives one piece, "", so VALUE has an operand and there is a last piece to
  // carry the period.
  if (!piece.empty() || pieces.empty()) pieces.push_back("\"" + piece + "\"");
  return pieces;
}

// What each copybook says of itself: where it comes from and how to have
// it written again.
void HEADING(std::string *out, const std::string &file, const std::string &what,
             const Table &t, const Heading &h) {
  COMMENT(out, file + ": " + what);
  COMMENT(out, "Written by cgibind-table from " + t.RECORD + " in " + h.SOURCE +
                   (h.OPTIONS.empty() ? "" : " (" + h.OPTIONS + ")") +
                   ": write it again when the record changes, rather than "
                   "edit it.");
}

}  // namespace

std::string TABLE_COPYBOOK(const Table &t, const Heading &h) {
  std::string out;
  HEADING(&out, h.TABLE,
          "the FIELD-TABLE " + TABLE_NAME(t) + " of " + t.RECORD +
              ", for WORKING-STORAGE; " + h.PROCEDURE + " has its paragraphs.",
          t, h);
  COMMENT(&out, "");
  COMMENT(&out, "Entry, form name, item:");
  for (size_t k = 0; k < t.ENTRIES.size(); ++k) {
    const Entry &e = t.ENTRIES[k];
    // An item with a STEP shows its count even when that is 1, which tells it from an item that
    // does not repeat.
    COMMENT(&out,
            "  " + std::to_string(k + 1) + " \"" + e.FORM_NAME + "\" " +
                e.REFERENCE +
                (e.MAXIMUM == 1 && e.STEP.empty()
                     ? ""
                     : ", " + std::to_string(e.MAXIMUM) + " occurrences"));
  }
  out += AREA_A + "01 " + TABLE_NAME(t) + ".\n";
  for (size_t k = 0; k < t.ENTRIES.size(); ++k) {
    const Entry &e = t.ENTRIES[k];
    // Counts the bytes of the name itself, not of the literal: A"B has length 3, though it is
    // written with its quote doubled.
    const std::string n = std::to_string(e.FORM_NAME.size());
    const std::string item = "               10 ";
    out += "           05 CGIBIND-ENTRY-" + std::to_string(k + 1) + ".\n";
    out +=
        item + "CGIBIND-NAME-LEN      BINARY-CHAR UNSIGNED VALUE " + n + ".\n";
    out += item + "CGIBIND-NAME          PIC X(" + n + ")\n";
    const std::vector<std::string> pieces = LITERAL_PIECES(e.FORM_NAME);
    for (size_t p = 0; p < pieces.size(); ++p)
      out +=
          (p == 0 ? "                  VALUE " : "                      & ") +
          pieces[p] + (p + 1 == pieces.size() ? "." : "") + "\n";
    // These start at 0 and get their values at run time: BIND fills the length, maximum and
    // stride, and each of the three paragraphs sets the counter to 0.
    for (const char *count : {"CGIBIND-FIELD-LEN ", "CGIBIND-COUNTER   ",
                              "CGIBIND-MAXIMUM   ", "CGIBIND-STRIDE    "})
      out += item + count + "    PIC 9(9) COMP VALUE 0.\n";
    out += item + "CGIBIND-ADDRESS       USAGE POINTER VALUE NULL.\n";
  }
  // Has the type of CGIBIND-NAME-LEN and stands where the next entry's would, so after the last
  // entry a name length of 0 is found.
  out +=
      "           05 FILLER                    BINARY-CHAR UNSIGNED VALUE 0.\n";
  for (size_t v = 0; v < t.VARYING.size(); ++v) {
    const std::string n = std::to_string(v + 1);
    const std::string bytes = std::to_string(t.VARYING[v].BYTES);
    COMMENT(&out, "The occurrences of " + t.VARYING[v].REFERENCE + " as " +
                      UPPER(t.RECORD) + "-BIND found them, which " +
                      UPPER(t.RECORD) +
                      "-CLEAR puts back: INITIALIZE leaves those past the "
                      "count as they are.");
    // SAVED has storage of its own, while AREA is BASED and has none until SET ADDRESS lays it
    // over the record. Both have the same size, so a MOVE between them neither pads nor cuts.
    out += AREA_A + "01 " + UPPER(t.RECORD) + "-ODO-SAVED-" + n + " PIC X(" +
           bytes + ").\n";
    out += AREA_A + "01 " + UPPER(t.RECORD) + "-ODO-AREA-" + n + " PIC X(" +
           bytes + ") BASED.\n";
  }
  return out;
}

std::string PROCEDURE_COPYBOOK(const Table &t, const Heading &h) {
  const std::string record = UPPER(t.RECORD);
  std::string out;
  HEADING(&out, h.PROCEDURE,
          "the paragraphs of " + TABLE_NAME(t) + " (" + h.TABLE +
              "), for the PROCEDURE DIVISION.",
          t, h);
  COMMENT(&out, "");
  COMMENT(&out, "PERFORM " + record +
                    "-BIND once, before the first accept or display: it "
                    "points each entry at its item (address, field length, "
                    "maximum, stride) and sets its counter to 0.");
  COMMENT(&out, "PERFORM " + record +
                    "-RESET before an accept or a display that starts at "
                    "each field's first occurrence: the counters to 0.");
  COMMENT(&out, "PERFORM " + record +
                    "-CLEAR at the start of each request of a FastCGI loop: " +
                    t.RECORD +
                    " back to its VALUE clauses, the rest to spaces and zeros "
                    "as INITIALIZE gives them, and the counters to 0.");
  COMMENT(&out,
          "Copy this after the end of a paragraph: control must not "
          "fall into the paragraphs.");

  // Lays the area over the record from the first occurrence on. BIND and CLEAR both write this
  // statement ahead of their MOVE, which would otherwise go through an address not yet set.
  auto var_area = [&](size_t v) {
    return JOINED(
        {"SET", "ADDRESS", "OF", record + "-ODO-AREA-" + std::to_string(v + 1),
         "TO", "ADDRESS", "OF"},
        WORDS(t.VARYING[v].REFERENCE, true));
  };
  auto counters = [&]() {
    for (size_t k = 0; k < t.ENTRIES.size(); ++k)
      CODE(&out,
           JOINED({"MOVE", "0", "TO"}, ENTRY_PART(t, "CGIBIND-COUNTER", k)));
  };

  out += AREA_A + record + "-BIND.\n";
  for (size_t k = 0; k < t.ENTRIES.size(); ++k) {
    const Entry &e = t.ENTRIES[k];
    // A repeating item is bound by its first occurrence, hence the "(1)" on its references below;
    // a subscript on an item that does not repeat would not compile.
    const bool repeats = !e.STEP.empty();
    CODE(&out,
         JOINED(JOINED({"SET"}, ENTRY_PART(t, "CGIBIND-ADDRESS", k)),
                JOINED({"TO", "ADDRESS", "OF"}, WORDS(e.REFERENCE, repeats))));
    CODE(&out,
         JOINED(JOINED({"MOVE", "LENGTH", "OF"}, WORDS(e.REFERENCE, repeats)),
                JOINED({"TO"}, ENTRY_PART(t, "CGIBIND-FIELD-LEN", k))));
    CODE(&out, JOINED({"MOVE", std::to_string(e.MAXIMUM), "TO"},
                      ENTRY_PART(t, "CGIBIND-MAXIMUM", k)));
    // The stride is the length of the whole STEP item, not of the field: a 10-byte field in a
    // 50-byte row has field length 10 and stride 50.
    if (repeats)
      CODE(&out, JOINED(JOINED({"MOVE", "LENGTH", "OF"}, WORDS(e.STEP, true)),
                        JOINED({"TO"}, ENTRY_PART(t, "CGIBIND-STRIDE", k))));
    else
      CODE(&out,
           JOINED({"MOVE", "0", "TO"}, ENTRY_PART(t, "CGIBIND-STRIDE", k)));
  }
  // Saves the occurrences as they stand when BIND runs. Performed after a request has filled the
  // record, it would save that request's data for CLEAR to put back.
  for (size_t v = 0; v < t.VARYING.size(); ++v) {
    CODE(&out, var_area(v));
    CODE(&out, {"MOVE", record + "-ODO-AREA-" + std::to_string(v + 1), "TO",
                record + "-ODO-SAVED-" + std::to_string(v + 1)});
  }
  counters();
  // The statements above carry no period, so this one ends them all as a single sentence.
  CODE(&out, {"."});

  // Touches the counters alone; addresses, lengths, maximums and strides stay as BIND set them.
  out += AREA_A + record + "-RESET.\n";
  counters();
  CODE(&out, {"."});

  out += AREA_A + record + "-CLEAR.\n";
  // WITH FILLER takes in the unnamed items, which INITIALIZE otherwise passes over. The record's
  // reference gets no subscript.
  CODE(&out, JOINED(JOINED({"INITIALIZE"}, WORDS(t.RECORD_REFERENCE, false)),
                    {"WITH", "FILLER", "ALL", "TO", "VALUE", "THEN", "TO",
                     "DEFAULT"}));
  // Has to come after INITIALIZE: the saved bytes then replace the whole area, the occurrences it
  // has just set as well as those it left alone.
  for (size_t v = 0; v < t.VARYING.size(); ++v) {
    CODE(&out, var_area(v));
    CODE(&out, {"MOVE", record + "-ODO-SAVED-" + std::to_string(v + 1), "TO",
                record + "-ODO-AREA-" + std::to_string(v + 1)});
  }
  counters();
  CODE(&out, {"."});
  return out;
}

}  // namespace cgibind_table
