// The record layout as cobc lists it: the symbol table and the
// cross-reference of a listing written with
//   cobc -fsyntax-only -t FILE -ftsymbols -Xref --tlines=0 -fno-tsource
//        -fno-tmessages
// read into a tree of items. Nothing here reads COBOL source: every size,
// level, picture, OCCURS and REDEFINES is the compiler's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cgibind_table {

// One row of the symbol table.
struct ListedItem {
  std::string NAME;     // as listed: cut at 30 characters, FILLER
  int LEVEL = 0;        // 1 to 49, 66, 77
  std::string TYPE;     // GROUP, ALPHANUMERIC, NUMERIC, POINTER, ...
  std::string PICTURE;  // the picture and usage column, or empty
  bool SIZE_KNOWN = false;
  uint64_t SIZE = 0;  // bytes; of all occurrences for a group with OCCURS
  bool OCCURS = false;
  bool DEPENDING = false;  // OCCURS n TO m
  bool UNBOUNDED = false;  // OCCURS n TO UNBOUNDED
  uint32_t OCCURS_MAX = 0;
  std::string REDEFINES;  // the item it redefines (a 66 shows so too)
  std::vector<std::string> CONDITIONS;  // its level-88 names
  int LINE = 0;         // where it is defined (cross-reference), or 0
  std::string SECTION;  // "FILE", "WORKING-STORAGE", "LINKAGE", ...
  std::string PROGRAM;  // the program's name when the listing has several
  int PARENT = -1;      // index of the group that holds it
  std::vector<int> CHILDREN;
};

struct Listing {
  std::string COMPILER;  // the title of the listing, "GnuCOBOL 3.1.2.0"
  std::vector<ListedItem> ITEMS;  // in the order of the listing
};

// Reads TEXT into LISTING. False with PROBLEM set (the line and what was
// expected of it) when TEXT is not such a listing.
bool READ_LISTING(const std::string &text, Listing *listing,
                  std::string *problem);

// True when NAME as listed may have been cut: the listing shows the first
// 30 characters of a longer name before a picture or an OCCURS.
bool MAY_BE_CUT(const std::string &name);

}  // namespace cgibind_table
