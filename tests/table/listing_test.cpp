// READ_LISTING against listings as GnuCOBOL 3.1 writes them, rows that
// only some records have (a size of six digits, a name of more than 30
// characters, several programs, files), and listings it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing.h"
#include "source_map.h"

namespace cgibind_table {
namespace {

// Feeds hand-written compiler listings to READ_LISTING and checks the items, the compiler name or
// the refusal text that come back. The fixed headers below are joined with rows of each test's
// own, symbol table first and cross-reference after it, because an item's shape comes from the
// first and its line number from the second. DESCRIBE flattens an item to one string, so a test
// compares whole lists, order and count included. The last test builds its items by hand and
// checks how LOCATE_ITEMS uses those line numbers, with the lines from READ_PREPROCESSED, to find
// each item's file and full name.
const std::string TITLE =
    "GnuCOBOL 3.1.2.0             rec.cob                    Mon Jan  4 "
    "17:35:49 2027\n\n";
// The refusal test expects this header quoted word for word in a problem text, and the one in XREF
// too, so the column spacing here matters. The blank line after each header also counts in the
// line numbers that test expects.
const std::string SYMBOLS =
    "SIZE  TYPE           LVL  NAME                           PICTURE\n\n";
const std::string XREF =
    "NAME                           DEFINED                REFERENCES\n\n";
// A label table closes the cross-reference of a program. Its row names no data item, so nothing
// from it appears in the expected lists.
const std::string LABELS =
    "\n\nLABEL                          DEFINED                REFERENCES\n\n"
    "E rec                            9\n";

// One item in the listing's words: level, name, type, picture, occurs,
// redefines, line.
std::string DESCRIBE(const ListedItem &i) {
  // The order and spacing of the parts are fixed by the expected strings in the tests; a change
  // here means changing those too. An empty picture still prints as "[]".
  std::string d = std::to_string(i.LEVEL) + " " + i.NAME + " " + i.TYPE + " [" +
                  i.PICTURE + "]";
  // A size that is not known prints as "?", so whatever SIZE holds in that case is not compared.
  d += i.SIZE_KNOWN ? " size " + std::to_string(i.SIZE) : " size ?";
  // "to" marks a table of variable length: OCCURS 1 TO 4 gives "occurs to 4", while a fixed OCCURS
  // 3 gives "occurs 3". The lower bound is not shown.
  if (i.OCCURS)
    d += std::string(" occurs ") + (i.DEPENDING ? "to " : "") +
         (i.UNBOUNDED ? "unbounded" : std::to_string(i.OCCURS_MAX));
  if (!i.REDEFINES.empty()) d += " redefines " + i.REDEFINES;
  for (const std::string &c : i.CONDITIONS) d += " 88 " + c;
  d += " line " + std::to_string(i.LINE) + " in " + i.SECTION;
  if (!i.PROGRAM.empty()) d += " of " + i.PROGRAM;
  // PARENT is an index into ITEMS, or -1 for an item that stands at the top.
  d += " parent " + std::to_string(i.PARENT);
  return d;
}

// One record carries nearly every row form, so that a row read wrongly also shows up in the
// parents and line numbers of the rows after it.
TEST(Listing, RowsOfEveryKind) {
  const std::string text =
      TITLE + SYMBOLS +
      "      WORKING-STORAGE SECTION\n\n"
      "123456 GROUP          01   REC\n"
      "00010 ALPHANUMERIC   05   CUST-NAME                      X(10)\n"
      "00004 ALPHANUMERIC   05   A-VERY-LONG-DATA-NAME-OF-MORE- X(4)\n"
      "00002 NUMERIC        05   BIN                            9(4) COMP\n"
      "00008 POINTER        05   PTR\n"
      "00001 ALPHANUMERIC   05   FLAG                           X\n"
      "      CONDITIONAL    88   FLAG-ON\n"
      "      CONDITIONAL    88   FLAG-OFF\n"
      "00033 GROUP          05   LINES                          OCCURS 3\n"
      "00011 ALPHANUMERIC   10   ITEM                           X(11)\n"
      "00015 GROUP          05   A-GROUP-NAME-LONGER-THAN-THIRTY-CHARACTERS, "
      "REDEFINES LINES\n"
      "00015 ALPHANUMERIC   10   WHOLE                          X(15)\n"
      "00005 ALPHANUMERIC   05   TAGS                           X(5), OCCURS "
      "1 TO 4\n"
      "????? ALPHANUMERIC   05   ANY-ONE                        X ANY LENGTH\n"
      "00002 ALPHANUMERIC   66   RN, REDEFINES CUST-NAME\n"
      "\n"
      "00005 ALPHANUMERIC   77   EX                             X(5) EXTERNAL\n"
      "\n" +
      XREF +
      "REC                            5      referenced by child\n"
      "CUST-NAME                      6      not referenced\n"
      "A-VERY-LONG-DATA-NAME-OF-MORE- 7      not referenced\n"
      "BIN                            8        9      *20      21      22"
      "      23\n"
      "                                        24                     x6\n"
      "PTR                            9      not referenced\n"
      "FLAG                           10     not referenced\n"
      "FLAG-ON                        11     not referenced\n"
      "FLAG-OFF                       12     not referenced\n"
      "LINES                          13     not referenced\n"
      "ITEM                           14     not referenced\n"
      "A-GROUP-NAME-LONGER-THAN-THIRT 15     not referenced\n"
      "WHOLE                          16     not referenced\n"
      "ANY-ONE                        18     not referenced\n"
      "RN                             19     not referenced\n"
      "EX                             20     not referenced\n" +
      LABELS;
  Listing listing;
  std::string problem;
  // ASSERT ends the test here on a refusal, and the reader's own problem text is printed with it,
  // since the comparisons below would say little about an unread listing.
  ASSERT_TRUE(READ_LISTING(text, &listing, &problem)) << problem;
  // Only the product and version are kept from the title line; the source name and the date are
  // not.
  EXPECT_EQ(listing.COMPILER, "GnuCOBOL 3.1.2.0");
  std::vector<std::string> got;
  for (const ListedItem &i : listing.ITEMS) got.push_back(DESCRIBE(i));
  // The cross-reference has no row for TAGS: its line stays 0, and the
  // rows after it are still taken in order.
  const std::vector<std::string> want = {
      "1 REC GROUP [] size 123456 line 5 in WORKING-STORAGE parent -1",
      "5 CUST-NAME ALPHANUMERIC [X(10)] size 10 line 6 in WORKING-STORAGE "
      "parent 0",
      "5 A-VERY-LONG-DATA-NAME-OF-MORE- ALPHANUMERIC [X(4)] size 4 line 7 in "
      "WORKING-STORAGE parent 0",
      "5 BIN NUMERIC [9(4) COMP] size 2 line 8 in WORKING-STORAGE parent 0",
      "5 PTR POINTER [] size 8 line 9 in WORKING-STORAGE parent 0",
      "5 FLAG ALPHANUMERIC [X] size 1 88 FLAG-ON 88 FLAG-OFF line 10 in "
      "WORKING-STORAGE parent 0",
      "5 LINES GROUP [] size 33 occurs 3 line 13 in WORKING-STORAGE parent 0",
      "10 ITEM ALPHANUMERIC [X(11)] size 11 line 14 in WORKING-STORAGE "
      "parent 6",
      "5 A-GROUP-NAME-LONGER-THAN-THIRTY-CHARACTERS GROUP [] size 15 "
      "redefines LINES line 15 in WORKING-STORAGE parent 0",
      "10 WHOLE ALPHANUMERIC [X(15)] size 15 line 16 in WORKING-STORAGE "
      "parent 8",
      "5 TAGS ALPHANUMERIC [X(5)] size 5 occurs to 4 line 0 in "
      "WORKING-STORAGE parent 0",
      "5 ANY-ONE ALPHANUMERIC [X ANY LENGTH] size ? line 18 in "
      "WORKING-STORAGE parent 0",
      "66 RN ALPHANUMERIC [] size 2 redefines CUST-NAME line 19 in "
      "WORKING-STORAGE parent 0",
      "77 EX ALPHANUMERIC [X(5)] size 5 line 20 in WORKING-STORAGE parent -1",
  };
  EXPECT_EQ(got, want);
  // The first name is exactly 30 characters long, the width at which the listing cuts, so it may
  // be only a beginning; the second has 9.
  EXPECT_TRUE(MAY_BE_CUT("A-VERY-LONG-DATA-NAME-OF-MORE-"));
  EXPECT_FALSE(MAY_BE_CUT("CUST-NAME"));
}

// Files and their records, and the programs of a listing that has
// several: each item knows its section and its program.
TEST(Listing, FilesAndPrograms) {
  // Both programs come first in one symbol table, then each has a cross-reference under its own
  // header and PROGRAM line. The reader has to go on past the first label table to find the lines
  // of g.
  const std::string text =
      TITLE + SYMBOLS +
      "      PROGRAM             f\n\n"
      "00004 FILE                F1\n"
      "00004 GROUP          01   F1-REC\n"
      "00004 ALPHANUMERIC   05   F1-A                           X(4)\n\n"
      "      LINKAGE SECTION\n\n"
      "00001 ALPHANUMERIC   01   LK                             X\n\n"
      "      PROGRAM             g\n\n"
      "      WORKING-STORAGE SECTION\n\n"
      "00001 GROUP          01   R\n"
      "00001 ALPHANUMERIC   05   R-X                            X\n\n\n" +
      XREF +
      "PROGRAM f\n\n"
      "F1                             6        9                       x1\n"
      "F1-REC                         10     not referenced\n"
      "F1-A                           11     not referenced\n\n"
      "LK                             13     not referenced\n" +
      LABELS + "\n" + XREF + "PROGRAM g\n\n" +
      "R                              26     not referenced\n"
      "R-X                            27     not referenced\n" +
      LABELS;
  Listing listing;
  std::string problem;
  ASSERT_TRUE(READ_LISTING(text, &listing, &problem)) << problem;
  std::vector<std::string> got;
  for (const ListedItem &i : listing.ITEMS) got.push_back(DESCRIBE(i));
  const std::vector<std::string> want = {
      "1 F1-REC GROUP [] size 4 line 10 in FILE of f parent -1",
      "5 F1-A ALPHANUMERIC [X(4)] size 4 line 11 in FILE of f parent 0",
      "1 LK ALPHANUMERIC [X] size 1 line 13 in LINKAGE of f parent -1",
      "1 R GROUP [] size 1 line 26 in WORKING-STORAGE of g parent -1",
      "5 R-X ALPHANUMERIC [X] size 1 line 27 in WORKING-STORAGE of g parent 3",
  };
  EXPECT_EQ(got, want);
}

// What another compiler, or another version, could write: each is
// refused, and the problem says where.
TEST(Listing, RefusesWhatItDoesNotKnow) {
  struct Case {
    const char *label;
    std::string text;
    std::string problem;
  };
  const std::string ws = "      WORKING-STORAGE SECTION\n\n";
  // A row that fits no known form is quoted alone; one that fits but breaks a rule gets the reason
  // in brackets after it. Level 55 lies between 49, the highest ordinary level in COBOL, and the
  // special 66, 77 and 88.
  const std::vector<Case> cases = {
      {"empty", "", "the listing is empty"},
      {"no symbol table", TITLE + "nothing else\n",
       "no symbol table (a line \"SIZE  TYPE           LVL  NAME              "
       "             PICTURE\")"},
      {"another column order",
       TITLE + SYMBOLS + ws + "01   REC   GROUP   00010\n" + XREF,
       "line 7 of the listing: \"01   REC   GROUP   00010\""},
      {"a level number out of range",
       TITLE + SYMBOLS + ws +
           "00001 ALPHANUMERIC   55   ODD                            X\n" +
           XREF,
       "line 7 of the listing: \"00001 ALPHANUMERIC   55   ODD          "
       "                  X\" (level 55)"},
      {"a level 05 without a record",
       TITLE + SYMBOLS + ws +
           "00001 ALPHANUMERIC   05   ALONE                          X\n" +
           XREF,
       "line 7 of the listing: \"00001 ALPHANUMERIC   05   ALONE        "
       "                  X\" (a level 5 item outside a record)"},
      {"an OCCURS of another form",
       TITLE + SYMBOLS + ws +
           "00003 GROUP          01   T                              OCCURS "
           "3 TIMES\n" +
           XREF,
       "line 7 of the listing: \"00003 GROUP          01   T            "
       "                  OCCURS 3 TIMES\""},
      {"an item before any section",
       TITLE + SYMBOLS +
           "00001 ALPHANUMERIC   01   X                              X\n" +
           XREF,
       "line 5 of the listing: \"00001 ALPHANUMERIC   01   X            "
       "                  X\" (an item before any section)"},
      {"no cross-reference",
       TITLE + SYMBOLS + ws +
           "00001 ALPHANUMERIC   01   X                              X\n",
       "no cross-reference (a line \"NAME                           DEFINED  "
       "              REFERENCES\" after the symbol table)"},
      {"a cross-reference row without a line number",
       TITLE + SYMBOLS + ws +
           "00001 ALPHANUMERIC   01   X                              X\n\n" +
           XREF + "X                              here   not referenced\n",
       "line 11 of the listing: \"X                              here   "
       "not referenced\""},
  };
  for (const Case &c : cases) {
    // Names the case in the output of a failed check, as the loop goes on to the other cases after
    // a failure.
    SCOPED_TRACE(c.label);
    Listing listing;
    std::string problem;
    EXPECT_FALSE(READ_LISTING(c.text, &listing, &problem));
    // The text is compared in full, so a reworded message in the reader needs the same change in
    // the table above.
    EXPECT_EQ(problem, c.problem);
  }
}

// The preprocessed text: each line with its file and line number after
// '#line'; an item found on its line by its name, a cut name by the word
// it begins, from where the item before was found.
TEST(SourceMap, LocatesItemsAndWholeNames) {
  const std::string text =
      "#line 1 \"prog.cob\"\n"
      " IDENTIFICATION DIVISION.\n"
      " WORKING-STORAGE SECTION.\n"
      "#line 1 \"cpy/rec.cpy\"\n"
      "\n"
      " 01 REC.\n"
      " 05 A-VERY-LONG-DATA-NAME-OF-MORE-THAN-30-CHARS PIC X(4).\n"
      "#line 3 \"prog.cob\"\n"
      " 01 OTHER-REC.\n"
      " 05 rec-b PIC X.\n";
  const std::vector<SourceLine> source = READ_PREPROCESSED(text);
  ASSERT_EQ(source.size(), 7u);
  EXPECT_EQ(source[3].FILE, "cpy/rec.cpy");
  EXPECT_EQ(source[3].LINE, 2);
  EXPECT_EQ(source[5].FILE, "prog.cob");
  EXPECT_EQ(source[5].LINE, 3);
  // Files are listed once each, in order of first appearance, although prog.cob is entered twice.
  EXPECT_EQ(SOURCE_FILES(source),
            (std::vector<std::string>{"prog.cob", "cpy/rec.cpy"}));

  Listing listing;
  // Sets just the name and the line, the two things this test gives LOCATE_ITEMS to work with.
  auto item = [&listing](const std::string &name, int line) {
    ListedItem i;
    i.NAME = name;
    i.LINE = line;
    listing.ITEMS.push_back(i);
  };
  item("REC", 2);
  item("A-VERY-LONG-DATA-NAME-OF-MORE-", 3);
  item("OTHER-REC", 3);
  item("REC-B", 4);
  item("MISSING", 9);
  const std::vector<Location> where = LOCATE_ITEMS(listing, source);
  ASSERT_EQ(where.size(), 5u);
  EXPECT_EQ(where[0].FILE, "cpy/rec.cpy");
  EXPECT_EQ(where[1].FILE, "cpy/rec.cpy");
  EXPECT_EQ(where[1].FULL_NAME, "A-VERY-LONG-DATA-NAME-OF-MORE-THAN-30-CHARS");
  EXPECT_EQ(where[2].FILE, "prog.cob");
  EXPECT_EQ(where[3].FILE, "prog.cob");
  // The match ignores case, and the full name is spelled as in the source, not as in the listing.
  EXPECT_EQ(where[3].FULL_NAME, "rec-b");
  // No source line has number 9, so the item still gets its entry, with an empty file and the
  // listed name as its full name. The result thus keeps one location per item, in the same order.
  EXPECT_EQ(where[4].FILE, "");
  EXPECT_EQ(where[4].FULL_NAME, "MISSING");
}

}  // namespace
}  // namespace cgibind_table
