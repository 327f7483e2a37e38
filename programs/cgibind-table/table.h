// From a listed record to the entries of its FIELD-TABLE: which items get
// an entry, their form names, maxima and strides, and every reason to
// refuse.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "listing.h"
#include "source_map.h"

namespace cgibind_table {

struct Options {
  std::string RECORD;
  bool QUALIFIED = false;   // form names qualified by their groups: a.b
  bool SNAKE_CASE = false;  // '-' in data names as '_'
  bool SKIP_UNSUPPORTED = false;
  std::vector<std::pair<std::string, std::string>> NAMES;  // ITEM, name
  std::vector<std::string> SKIPS;                          // ITEM
};

// One entry: the item, its form name, and the COBOL references the
// paragraphs use (each qualified by the item's groups up to its level-01
// record, so that it names that item alone).
struct Entry {
  std::string ITEM;  // the data name
  std::string FORM_NAME;
  std::string REFERENCE;  // the item, without a subscript
  uint32_t MAXIMUM = 1;
  std::string STEP;  // the item with the OCCURS clause, or empty
};

// An OCCURS DEPENDING ON table of the record, whose occurrences past the
// count INITIALIZE leaves as they are.
struct VaryingTable {
  std::string REFERENCE;  // the item with the clause, without a subscript
  uint64_t BYTES = 0;     // all its occurrences
};

struct Table {
  std::string RECORD;            // as the listing names it
  std::string RECORD_REFERENCE;  // qualified up to its level 01
  std::vector<Entry> ENTRIES;
  std::vector<VaryingTable> VARYING;
};

// What the command line named, for the messages.
struct Naming {
  std::string SOURCE;        // SOURCE as given
  std::string SOURCE_ALIAS;  // the file cobc read for it (a wrapped copy)
};

// Builds TABLE for OPTIONS.RECORD from LISTING. Each refusal is one line
// in ERRORS (nothing is to be written then); each item left out by
// --skip-unsupported one line in SKIPPED.
void BUILD_TABLE(const Listing &listing, const std::vector<Location> &where,
                 const Naming &naming, const Options &options, Table *table,
                 std::vector<std::string> *errors,
                 std::vector<std::string> *skipped);

// The longest form name an entry holds.
inline constexpr size_t FORM_NAME_LIMIT = 255;

}  // namespace cgibind_table
