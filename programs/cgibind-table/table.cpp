// BUILD_TABLE: the record's elementary items in order, each an entry, left
// out or refused.
//
// An entry is made for an alphanumeric, alphabetic, numeric or
// numeric-edited item of USAGE DISPLAY: the library stores a value into
// an occurrence as an alphanumeric MOVE does (left-justified, space-filled,
// cut at the field's end) and shows its bytes as they are, which suits
// every item whose bytes are its characters. Left out without a word:
// FILLER, level 88, an item that redefines another (and a level 66) with
// everything under it. Refused, or left out with --skip-unsupported: any
// other usage, an item without a fixed size, an OCCURS inside an OCCURS,
// an item after an OCCURS DEPENDING ON table (its place moves with the
// count).
#include "table.h"

#include <cstddef>
#include <map>
#include <set>

namespace cgibind_table {
namespace {

char UPPER(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char LOWER(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool SAME_NAME(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UPPER(a[i]) != UPPER(b[i])) return false;
  return true;
}

// The longest word GnuCOBOL takes (its default dialect); the names made
// from RECORD must fit.
constexpr size_t WORD_LIMIT = 63;

class Builder {
 public:
  Builder(const Listing &listing, const std::vector<Location> &where,
          const Naming &naming, const Options &options, Table *table,
          std::vector<std::string> *errors, std::vector<std::string> *skipped)
      : L(listing),
        W(where),
        N(naming),
        O(options),
        T(table),
        E(errors),
        S(skipped) {}

  void RUN();

 private:
  const Listing &L;
  const std::vector<Location> &W;
  const Naming &N;
  const Options &O;
  Table *T;
  std::vector<std::string> *E;
  std::vector<std::string> *S;

  int record_ = -1;
  std::vector<bool> skip_;       // by --skip
  std::vector<int> entry_item_;  // the item of each entry
  int varying_ = -1;             // the last OCCURS DEPENDING ON table seen
  std::set<std::string> record_names_;  // of level 01, in upper case

  const ListedItem &ITEM(int i) const {
    return L.ITEMS[static_cast<size_t>(i)];
  }
  const std::string &FULL(int i) const {
    return W[static_cast<size_t>(i)].FULL_NAME;
  }
  bool FILLER(int i) const { return ITEM(i).NAME == "FILLER"; }

  // "FILE:LINE", "line LINE", or empty when the line is not known.
  std::string PLACE(int i) const {
    const ListedItem &item = ITEM(i);
    if (item.LINE == 0) return "";
    std::string file = W[static_cast<size_t>(i)].FILE;
    if (file.empty()) return "line " + std::to_string(item.LINE);
    if (file == N.SOURCE_ALIAS) file = N.SOURCE;
    return file + ":" + std::to_string(item.LINE);
  }
  // A message about item I: "PLACE: ITEM TEXT".
  std::string ABOUT(int i, const std::string &text) const {
    const std::string place = PLACE(i);
    return (place.empty() ? "" : place + ": ") + FULL(i) + text;
  }
  std::string CALLED(int i) const {
    const std::string place = PLACE(i);
    return FULL(i) + (place.empty() ? "" : " (" + place + ")");
  }

  // The named groups that hold item I, nearest first.
  std::vector<int> QUALIFIERS(int i) const {
    std::vector<int> q;
    for (int p = ITEM(i).PARENT; p >= 0; p = ITEM(p).PARENT)
      if (!FILLER(p)) q.push_back(p);
    return q;
  }
  std::string REFERENCE(int i) const {
    std::string r = FULL(i);
    for (int q : QUALIFIERS(i)) r += " OF " + FULL(q);
    return r;
  }
  bool WITHIN_RECORD(int i) const {
    for (int p = i; p >= 0; p = ITEM(p).PARENT)
      if (p == record_) return true;
    return false;
  }
  // Whether item I is NAMES[0] OF NAMES[1] OF ..., COBOL's way: each
  // qualifier one of the groups above the one before.
  bool MATCHES(int i, const std::vector<std::string> &names) const {
    if (FILLER(i) || !SAME_NAME(FULL(i), names[0])) return false;
    int p = ITEM(i).PARENT;
    for (size_t k = 1; k < names.size(); ++k) {
      while (p >= 0 && (FILLER(p) || !SAME_NAME(FULL(p), names[k])))
        p = ITEM(p).PARENT;
      if (p < 0) return false;
      p = ITEM(p).PARENT;
    }
    return true;
  }

  bool FIND_RECORD();
  bool READ_ITEM_NAME(const std::string &option, const std::string &text,
                      std::vector<std::string> *names);
  int FIND_OPTION_ITEM(const std::string &option, const std::string &text);
  void VISIT(int i, int owner);
  void ADD_ENTRY(int i, int owner);
  bool SUPPORTED(int i, std::string *kind) const;
  void REFUSE_OR_SKIP(int i, const std::string &what, const std::string &rule);
  std::string FORM_NAME(int i) const;
  void APPLY_NAMES();
  void CHECK_FORM_NAMES();
  void CHECK_REFERENCES();
};

bool Builder::FIND_RECORD() {
  std::vector<int> found;
  for (size_t i = 0; i < L.ITEMS.size(); ++i)
    if (!FILLER(static_cast<int>(i)) &&
        SAME_NAME(FULL(static_cast<int>(i)), O.RECORD))
      found.push_back(static_cast<int>(i));
  if (found.empty()) {
    E->push_back(N.SOURCE + " has no data item " + O.RECORD);
    return false;
  }
  if (found.size() > 1) {
    std::string places;
    for (int f : found) places += (places.empty() ? "" : ", ") + CALLED(f);
    E->push_back(O.RECORD + " is the name of " + std::to_string(found.size()) +
                 " data items in " + N.SOURCE + ": " + places +
                 "; give the record a name of its own");
    return false;
  }
  record_ = found[0];
  const ListedItem &r = ITEM(record_);
  if (r.SECTION != "FILE" && r.SECTION != "WORKING-STORAGE" &&
      r.SECTION != "LOCAL-STORAGE" && r.SECTION != "LINKAGE") {
    E->push_back(ABOUT(record_, " is in the " + r.SECTION +
                                    " SECTION: a FIELD-TABLE binds items of "
                                    "the FILE, WORKING-STORAGE, LOCAL-STORAGE "
                                    "or LINKAGE SECTION"));
    return false;
  }
  for (int p = record_; p >= 0; p = ITEM(p).PARENT)
    if (ITEM(p).OCCURS) {
      E->push_back(ABOUT(record_, p == record_
                                      ? " repeats (OCCURS): name the group "
                                        "that holds it"
                                      : " is under the OCCURS of " + CALLED(p) +
                                            ": name the group that holds " +
                                            FULL(p)));
      return false;
    }
  const std::string longest = FULL(record_) + "-TABLE";
  if (longest.size() > WORD_LIMIT) {
    E->push_back(ABOUT(record_, ": the names made from it (" + longest +
                                    ") would be longer than " +
                                    std::to_string(WORD_LIMIT) +
                                    " characters"));
    return false;
  }
  return true;
}

// "ITEM" or "ITEM OF GROUP ..." (IN for OF as well) into NAMES.
bool Builder::READ_ITEM_NAME(const std::string &option, const std::string &text,
                             std::vector<std::string> *names) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  bool ok = words.size() % 2 == 1;
  for (size_t k = 0; ok && k < words.size(); ++k)
    if (k % 2 == 1)
      ok = SAME_NAME(words[k], "OF") || SAME_NAME(words[k], "IN");
    else
      names->push_back(words[k]);
  if (!ok)
    E->push_back(option +
                 ": not a data name, nor one qualified as in ITEM OF GROUP");
  return ok;
}

// The item of RECORD that TEXT names, or -1 with the error noted after
// OPTION, the option as given.
int Builder::FIND_OPTION_ITEM(const std::string &option,
                              const std::string &text) {
  std::vector<std::string> names;
  if (!READ_ITEM_NAME(option, text, &names)) return -1;
  std::vector<int> found;
  for (size_t i = 0; i < L.ITEMS.size(); ++i)
    if (WITHIN_RECORD(static_cast<int>(i)) &&
        MATCHES(static_cast<int>(i), names))
      found.push_back(static_cast<int>(i));
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    E->push_back(option + ": " + FULL(record_) + " holds no item " + text);
  } else {
    std::string places;
    for (int f : found) {
      const std::string place = PLACE(f);
      places +=
          (places.empty() ? "" : ", ") + (place.empty() ? REFERENCE(f) : place);
    }
    E->push_back(option + ": " + FULL(record_) + " holds " +
                 std::to_string(found.size()) + " items " + text + " (" +
                 places + "); qualify it, as in " + names[0] + " OF GROUP");
  }
  return -1;
}

bool Builder::SUPPORTED(int i, std::string *kind) const {
  const ListedItem &item = ITEM(i);
  const std::string &pic = item.PICTURE;
  const bool display_type = item.TYPE == "ALPHANUMERIC" ||
                            item.TYPE == "ALPHABETIC" || item.TYPE == "NUMERIC";
  // A TYPEDEF's items are a record of the listing; a picture column that
  // names one is an item of that type.
  std::string upper = pic;
  for (char &c : upper) c = UPPER(c);
  const bool typedef_name = record_names_.count(upper) > 0;
  if (!item.SIZE_KNOWN) {
    *kind = " has no fixed size";
  } else if (typedef_name) {
    *kind = " is of the type " + pic;
  } else if (item.TYPE == "POINTER" || item.TYPE == "INDEX" ||
             item.TYPE == "NATIONAL") {
    *kind = " is USAGE " + item.TYPE + (pic.empty() ? "" : " (" + pic + ")");
  } else if (item.TYPE == "BOOLEAN") {
    *kind = " is USAGE BIT" + (pic.empty() ? "" : " (" + pic + ")");
  } else if (item.TYPE == "OBJECT REF") {
    *kind = " is USAGE OBJECT REFERENCE";
  } else if (!display_type) {
    *kind = " is " + item.TYPE;
  } else if (pic.empty()) {
    *kind = " is a binary or floating-point number";
  } else if (pic.find(' ') != std::string::npos) {
    *kind = " is " + pic;
  } else {
    return true;
  }
  return false;
}

// WHAT the item is, and the RULE it breaks.
void Builder::REFUSE_OR_SKIP(int i, const std::string &what,
                             const std::string &rule) {
  if (O.SKIP_UNSUPPORTED) {
    S->push_back(ABOUT(i, what + ": left out"));
    return;
  }
  E->push_back(ABOUT(i, what + rule + "; --skip " + FULL(i) +
                            " or --skip-unsupported leaves it out"));
}

void Builder::VISIT(int i, int owner) {
  const ListedItem &item = ITEM(i);
  if (skip_[static_cast<size_t>(i)]) return;
  if (i != record_ && !item.REDEFINES.empty()) return;
  if (item.OCCURS) {
    if (owner >= 0) {
      // Every field under it repeats in two dimensions.
      std::vector<int> under = {i};
      while (!under.empty()) {
        const int u = under.back();
        under.pop_back();
        const ListedItem &x = ITEM(u);
        if (skip_[static_cast<size_t>(u)] || !x.REDEFINES.empty()) continue;
        if (x.CHILDREN.empty()) {
          if (!FILLER(u))
            REFUSE_OR_SKIP(u,
                           (u == i ? " has an OCCURS"
                                   : " is under the OCCURS of " + CALLED(i)) +
                               " inside the OCCURS of " + CALLED(owner),
                           ": an entry repeats at one stride only");
        } else {
          for (auto c = x.CHILDREN.rbegin(); c != x.CHILDREN.rend(); ++c)
            under.push_back(*c);
        }
      }
      return;
    }
    if (item.UNBOUNDED) {
      REFUSE_OR_SKIP(i, " has OCCURS ... TO UNBOUNDED",
                     ": an entry needs a maximum");
      return;
    }
    owner = i;
  }
  if (item.CHILDREN.empty()) {
    if (FILLER(i)) return;
    if (varying_ >= 0 && owner != varying_) {
      REFUSE_OR_SKIP(
          i, " follows the OCCURS DEPENDING ON table " + CALLED(varying_),
          ": its place moves with the count");
      return;
    }
    std::string kind;
    if (!SUPPORTED(i, &kind)) {
      REFUSE_OR_SKIP(i, kind,
                     ": a FIELD-TABLE entry holds USAGE DISPLAY items only "
                     "(alphanumeric, alphabetic, numeric, numeric-edited)");
      return;
    }
    ADD_ENTRY(i, owner);
  } else {
    for (int c : item.CHILDREN) VISIT(c, owner);
  }
  if (i == owner && item.DEPENDING) {
    VaryingTable v;
    v.REFERENCE = REFERENCE(i);
    // A group's size is that of all its occurrences, an elementary
    // item's that of one.
    v.BYTES = item.PICTURE.empty() ? item.SIZE : item.SIZE * item.OCCURS_MAX;
    T->VARYING.push_back(v);
    varying_ = i;
  }
}

void Builder::ADD_ENTRY(int i, int owner) {
  Entry e;
  e.ITEM = FULL(i);
  e.FORM_NAME = FORM_NAME(i);
  e.REFERENCE = REFERENCE(i);
  if (owner >= 0) {
    e.MAXIMUM = ITEM(owner).OCCURS_MAX;
    e.STEP = REFERENCE(owner);
  }
  T->ENTRIES.push_back(e);
  entry_item_.push_back(i);
}

// The data name in lower case, '-' as '_' with --snake-case, after the
// names of the groups between it and the record with --qualified.
std::string Builder::FORM_NAME(int i) const {
  auto shown = [this](int k) {
    std::string s = FULL(k);
    for (char &c : s) {
      c = LOWER(c);
      if (O.SNAKE_CASE && c == '-') c = '_';
    }
    return s;
  };
  std::string name = shown(i);
  if (O.QUALIFIED)
    for (int p = ITEM(i).PARENT; p >= 0 && WITHIN_RECORD(p) && p != record_;
         p = ITEM(p).PARENT)
      if (!FILLER(p)) name = shown(p) + "." + name;
  return name;
}

void Builder::APPLY_NAMES() {
  for (const auto &[item, name] : O.NAMES) {
    const int i = FIND_OPTION_ITEM("--name " + item + "=" + name, item);
    if (i < 0) continue;
    size_t k = 0;
    while (k < entry_item_.size() && entry_item_[k] != i) ++k;
    if (k == entry_item_.size()) {
      E->push_back("--name " + item + "=" + name + ": " + CALLED(i) +
                   " has no entry in the table");
      continue;
    }
    bool printable = !name.empty() && name.front() != ' ' && name.back() != ' ';
    for (char c : name) printable = printable && c >= 0x20 && c < 0x7F;
    if (!printable) {
      E->push_back("--name " + item + "=" + name +
                   ": a form name here is printable ASCII, without spaces "
                   "at either end");
      continue;
    }
    T->ENTRIES[k].FORM_NAME = name;
  }
}

void Builder::CHECK_FORM_NAMES() {
  std::map<std::string, size_t> first;
  for (size_t k = 0; k < T->ENTRIES.size(); ++k) {
    const Entry &e = T->ENTRIES[k];
    const int i = entry_item_[k];
    if (e.FORM_NAME.size() > FORM_NAME_LIMIT)
      E->push_back(ABOUT(i, ": the form name \"" + e.FORM_NAME + "\" has " +
                                std::to_string(e.FORM_NAME.size()) +
                                " bytes, more than the " +
                                std::to_string(FORM_NAME_LIMIT) +
                                " of a FIELD-TABLE entry; --name " + FULL(i) +
                                "=NAME gives it another"));
    const auto [at, fresh] = first.emplace(e.FORM_NAME, k);
    if (!fresh)
      E->push_back(ABOUT(i, " and " + CALLED(entry_item_[at->second]) +
                                " would both have the form name \"" +
                                e.FORM_NAME + "\"" +
                                (O.QUALIFIED ? "" : "; --qualified") +
                                (O.QUALIFIED ? "; " : " or ") + "--name " +
                                FULL(i) + "=NAME tells them apart"));
  }
}

// Each reference must name one item of its program: two items of one
// name under the same groups (FILLER groups give no qualifier) cannot be
// told apart.
void Builder::CHECK_REFERENCES() {
  auto count = [this](int i) {
    std::vector<std::string> names = {FULL(i)};
    for (int q : QUALIFIERS(i)) names.push_back(FULL(q));
    int n = 0;
    for (size_t k = 0; k < L.ITEMS.size(); ++k)
      n += L.ITEMS[k].PROGRAM == ITEM(i).PROGRAM &&
           MATCHES(static_cast<int>(k), names);
    return n;
  };
  std::vector<int> named = {record_};
  named.insert(named.end(), entry_item_.begin(), entry_item_.end());
  for (int i : named)
    if (count(i) > 1)
      E->push_back(ABOUT(i, ": " + REFERENCE(i) +
                                " names more than one item; give it a name "
                                "of its own"));
}

void Builder::RUN() {
  if (!FIND_RECORD()) return;
  T->RECORD = FULL(record_);
  T->RECORD_REFERENCE = REFERENCE(record_);
  skip_.assign(L.ITEMS.size(), false);
  for (const ListedItem &item : L.ITEMS)
    if (item.LEVEL == 1) {
      std::string upper = item.NAME;
      for (char &c : upper) c = UPPER(c);
      record_names_.insert(upper);
    }
  for (const std::string &item : O.SKIPS) {
    const int i = FIND_OPTION_ITEM("--skip " + item, item);
    if (i >= 0) skip_[static_cast<size_t>(i)] = true;
  }
  VISIT(record_, -1);
  APPLY_NAMES();
  CHECK_FORM_NAMES();
  CHECK_REFERENCES();
  if (T->ENTRIES.empty() && E->empty())
    E->push_back(ABOUT(record_,
                       " holds no item that a FIELD-TABLE entry "
                       "can hold"));
}

}  // namespace

void BUILD_TABLE(const Listing &listing, const std::vector<Location> &where,
                 const Naming &naming, const Options &options, Table *table,
                 std::vector<std::string> *errors,
                 std::vector<std::string> *skipped) {
  Builder(listing, where, naming, options, table, errors, skipped).RUN();
}

}  // namespace cgibind_table
