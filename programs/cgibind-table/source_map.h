// Where the listed items come from: the files and lines of the source as
// cobc -E gives it, COPY and REPLACING done, each stretch of lines after a
// line '#line N "FILE"'. The listing gives an item's line within whichever
// file defines it, and names cut at 30 characters; the preprocessed text
// has the file and the whole name.
#pragma once

#include <string>
#include <vector>

#include "listing.h"

namespace cgibind_table {

struct SourceLine {
  std::string FILE;  // as cobc named it
  int LINE;
  std::string TEXT;
};

// The lines of TEXT, the output of cobc -E, each with its file and line.
std::vector<SourceLine> READ_PREPROCESSED(const std::string &text);

// Where each item of LISTING stands: for item i, LOCATIONS[i] is the line
// with the item's line number that holds its name as a word, searched
// from where the item before was found, then from the start; a cut name
// matches a word that begins with it. Empty FILE when not found.
struct Location {
  std::string FILE;
  std::string FULL_NAME;  // the whole data name, or the listed one
};
std::vector<Location> LOCATE_ITEMS(const Listing &listing,
                                   const std::vector<SourceLine> &source);

// The files the preprocessed text came from, in the order first seen.
std::vector<std::string> SOURCE_FILES(const std::vector<SourceLine> &source);

}  // namespace cgibind_table
