// The two copybooks of a table: the FIELD-TABLE for WORKING-STORAGE and
// its paragraphs for the PROCEDURE DIVISION. Their text lies in columns 8
// to 72 and their comments begin with "*>" in column 7, so that they read
// the same in fixed and in free format; the same table gives the same
// bytes, whatever machine or directory it was written in.
#pragma once

#include <string>

#include "table.h"

namespace cgibind_table {

struct Heading {
  std::string SOURCE;  // the file name of SOURCE, without directories
  std::string TABLE;   // the file names of the two copybooks
  std::string PROCEDURE;
  std::string OPTIONS;  // the options that shape the table, or empty
};

std::string TABLE_COPYBOOK(const Table &table, const Heading &heading);
std::string PROCEDURE_COPYBOOK(const Table &table, const Heading &heading);

}  // namespace cgibind_table
