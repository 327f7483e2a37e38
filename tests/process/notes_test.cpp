// The library's lines on standard error: the template failure line that is
// always written, and the notes that CGIBIND_DEBUG switches on. Every case
// runs twice, without the switch and with CGIBIND_DEBUG=1: standard output,
// the exit status and the driver's own reports (its field dump among them)
// must be the same, and the "cgibind:" lines exactly those given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process_support.h"

namespace cgibind::process_testing {
namespace {

// The lines of TEXT that begin with "cgibind: ", and the others.
void SPLIT_LINES(const std::string &text, std::string *library,
                 std::string *rest) {
  size_t at = 0;
  // Each pass takes one line off the front of TEXT. Empty text leaves both results as they were,
  // and since lines are appended and nothing is cleared, the caller passes empty strings.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The line keeps its newline, so a missing or extra line end shows up in the comparisons. A
    // last line without a newline ends at the end of the text, which also ends the loop.
    end = end == std::string::npos ? text.size() : end + 1;
    // The rfind from position 0 below can match at the start of the line and nowhere else, so
    // "cgibind: " inside a driver report stays with the reports. Order is kept within each result,
    // but not how the two were interleaved.
    const std::string line = text.substr(at, end - at);
    (line.rfind("cgibind: ", 0) == 0 ? library : rest)->append(line);
    at = end;
  }
}

// The cases fill this aggregate by position, so a new or moved member changes the meaning of every
// brace list below.
struct NoteCase {
  std::string label;
  // The request's variables as NAME=VALUE. CGIBIND_DEBUG does not belong here: RUN_CASES adds it
  // for the second run.
  std::vector<std::string> env;
  std::string input;
  // The driver's arguments, carried out in the order given: a table comes before the pokes that
  // alter it and the calls that read it.
  std::vector<std::string> steps;
  // Empty except where a template cannot be opened, the one line written without the switch.
  std::string plain;  // the library's lines without the switch
  // The whole text expected, not just what the switch adds: a template failure line stands here as
  // well as in plain.
  std::string noted;  // and with it
};

// Gives each test a fresh directory for its templates. Expected texts that name a path have to be
// built inside the test body, because the directory's name is chosen at set-up.
class Notes : public TempDirTest {
 protected:
  // Runs each case as two child processes that differ in one environment variable, then compares
  // the runs with each other and the library's lines with the case. Templates must be written
  // before the call. The checks are EXPECTs, so one failing case does not hide the ones after it.
  void RUN_CASES(const std::vector<NoteCase> &cases) {
    for (const NoteCase &c : cases) {
      // Puts the label into every failure of this pass. Without it a message would not tell which
      // case of the table it belongs to.
      SCOPED_TRACE(c.label);
      const Invocation without = DRIVER_RUN(c.steps, c.env, c.input);
      std::vector<std::string> env = c.env;
      env.push_back("CGIBIND_DEBUG=1");
      const Invocation with = DRIVER_RUN(c.steps, env, c.input);
      const Outcome a = RUN(without);
      const Outcome b = RUN(with);
      // Declared inside the loop so that they start empty for each case: SPLIT_LINES appends.
      std::string a_library, a_rest, b_library, b_rest;
      SPLIT_LINES(a.err, &a_library, &a_rest);
      SPLIT_LINES(b.err, &b_library, &b_rest);
      // No fixed status is asked for, just the same one in both runs. An end by a signal counts
      // too, as 128 + its number.
      EXPECT_EQ(b.status, a.status) << DESCRIBE(with);
      // Compared with == inside EXPECT_TRUE so that DIFFERENCE does the reporting: long output is
      // shown around the first difference. The run without the switch takes the place of the
      // wanted text.
      EXPECT_TRUE(b.out == a.out)
          << DIFFERENCE("standard output with the switch", b.out, a.out);
      // The field dump is part of these lines, so a note that changed a counter or a stored value
      // would fail here.
      EXPECT_TRUE(b_rest == a_rest)
          << DIFFERENCE("the driver's reports with the switch", b_rest, a_rest);
      EXPECT_TRUE(a_library == c.plain)
          << DIFFERENCE("lines without the switch", a_library, c.plain);
      // Exact text, so the order and number of the notes count: a surplus note fails the case just
      // as a lacking one does.
      EXPECT_TRUE(b_library == c.noted)
          << DIFFERENCE("lines with the switch", b_library, c.noted);
    }
  }
};

// Turns bare messages into the text the library writes, prefix and newline added to each. An empty
// list gives an empty string, and results can be joined with +.
std::string LINES(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += "cgibind: " + l + "\n";
  return out;
}

// A request without a query string, for the cases that display and do not accept.
const std::vector<std::string> GET = {"REQUEST_METHOD=GET"};

// The notes count the bytes of QUERY alone, without the variable's name: "name=Ann" is reported as
// 8 bytes.
std::vector<std::string> GET_QUERY(const std::string &query) {
  return {"REQUEST_METHOD=GET", "QUERY_STRING=" + query};
}

// Where the entry after entries of the name lengths N begins.
size_t OFFSET_AFTER(const std::vector<size_t> &names) {
  size_t at = 0;
  // An entry is a length byte, the name, four counts of 4 bytes (field length, counter, maximum,
  // stride) and an address. With 8-byte addresses a name of 4 takes 1 + 4 + 16 + 8 = 29 bytes. The
  // pointer size is this test's own and has to be the driver's too.
  for (size_t n : names) at += 1 + n + 16 + sizeof(void *);
  return at;
}
// The offset as text for the notes. The list holds the names before the entry, not its own:
// BYTE_AFTER({1}) is where the second entry begins.
std::string BYTE_AFTER(const std::vector<size_t> &names) {
  return std::to_string(OFFSET_AFTER(names));
}
// The size of a table of such entries, its end byte included.
std::string TABLE_SIZE(const std::vector<size_t> &names) {
  // For names of 4 and 4 on a 64-bit machine this gives 29 + 29 + 1 = 59. A table without entries
  // is its end byte alone, hence the "0 entries, 1 bytes" in later cases.
  return std::to_string(OFFSET_AFTER(names) + 1);
}

// The mistakes a program makes with its table, each in a table of its own.
TEST_F(Notes, MalformedTables) {
  // Stands in the steps as "display:dump" until the loop below puts the test's directory before
  // it.
  const std::string dump_name = "dump";
  // Counts are big-endian: the bytes 0a000000 read as 167772160, and as 10 the other way round.
  // With length byte 5 the name takes in the first zero byte of the field length. The next entry
  // is then read one byte late, as length 1 and name "X", and both readings meet at the same end
  // byte. With length byte 3 the "e" (0x65) slips into the field length, 0x65000000 or 1694498816,
  // and every later count shifts by one byte.
  std::vector<NoteCase> cases = {
      {"a length byte of 5 for the name \"name\" (the entry after it is "
       "\"\\x01X\", so that the misread table still ends at its end byte)",
       GET_QUERY("name=Ann"),
       "",
       {"table:name=10,\x01X=2", "poke:name:size:05", "accept", "dump"},
       "",
       LINES({"accept: table entry 1 \"name\\x00\" at byte 0: name byte 5 is "
              "below 0x20: does the length byte (5) fit the name? The check "
              "stops here",
              "accept: method \"GET\": query string of 8 bytes",
              "accept: form name \"name\" matches no entry"})},
      {"counts declared COMP-5: little-endian",
       GET_QUERY("other=1"),
       "",
       {"table:name=10", "poke:name:length:0a000000",
        "poke:name:maximum:01000000", "poke:name:stride:0a000000", "accept",
        "dump"},
       "",
       LINES({"accept: table entry 1 \"name\" at byte 0: counts look "
              "little-endian: field length 167772160, counter 0, maximum "
              "16777216, stride 167772160 read the other way round are 10, 0, "
              "1, 10",
              "accept: table of 1 entry, " + TABLE_SIZE({4}) + " bytes",
              "accept: method \"GET\": query string of 7 bytes",
              "accept: form name \"other\" matches no entry"})},
      {"a maximum of 8 where the program has room for 4: the table is all "
       "the library knows, the values show where they went",
       GET_QUERY("item=a&item=b&item=c&item=d&item=e"),
       "",
       {"table:item=3*8", "accept", "dump"},
       "",
       LINES({"accept: table of 1 entry, " + TABLE_SIZE({4}) + " bytes",
              "accept: method \"GET\": query string of 34 bytes"})},
      {"counters not reset between the accept and the display",
       GET_QUERY("name=Ann&item=a&item=b"),
       "",
       {"table:name=4,item=3*3", "accept", "display:" + dump_name, "dump"},
       "",
       ""},
      {"a display before any accept",
       GET_QUERY("name=Ann"),
       "",
       {"table:name=4", "set:name:0:Bob", "display:" + dump_name, "dump"},
       "",
       ""},
      {"counter above the maximum, null address, overlapping occurrences, "
       "field length 0",
       GET_QUERY("a=12345&b=1&b=2&z=9"),
       "",
       {"table:a=3*2,b=4*3/2,c=2,z=0", "poke:a:counter:00000009", "nullbase:c",
        "accept", "dump"},
       "",
       LINES({"accept: table entry 1 \"a\" at byte 0: counter 9 is above the "
              "maximum 2",
              "accept: table entry 1 \"a\" at byte 0: counter 9 is not 0 at "
              "the start of the accept",
              "accept: table entry 2 \"b\" at byte " + BYTE_AFTER({1}) +
                  ": stride 2 is shorter than the field length 4: "
                  "occurrences overlap",
              "accept: table entry 3 \"c\" at byte " + BYTE_AFTER({1, 1}) +
                  ": address is null with a maximum of 1",
              "accept: table entry 4 \"z\" at byte " + BYTE_AFTER({1, 1, 1}) +
                  ": field length is 0",
              "accept: table of 4 entries, " + TABLE_SIZE({1, 1, 1, 1}) +
                  " bytes",
              "accept: method \"GET\": query string of 19 bytes",
              "accept: form value for \"a\" dropped: all 2 occurrences are "
              "used (counter 9)",
              "accept: form value for \"z\" cut: 1 bytes into a field of 0"})},
  };
  // A length byte one short: on a 64-bit machine the top byte of the
  // address reads as the end byte.
  if (sizeof(void *) == 8)
    cases.push_back(
        {"a length byte of 3 for the name \"name\"",
         GET_QUERY("name=Ann"),
         "",
         {"table:name=10", "poke:name:size:03", "accept", "dump"},
         "",
         LINES({"accept: table entry 1 \"nam\" at byte 0: counts look "
                "little-endian: field length 1694498816, counter 167772160, "
                "maximum 0, stride 16777216 read the other way round are 101, "
                "10, 0, 1",
                "accept: table of 1 entry, 29 bytes",
                "accept: method \"GET\": query string of 8 bytes",
                "accept: form name \"name\" matches no entry"})});
  // The display cases need their template.
  WRITE_FILE("dump.htm", "%%name%%|%%item%%|%%item%%\n");
  // Taken by reference, so the steps change in place. The whole step must match, which leaves the
  // others alone. This has to come before RUN_CASES.
  for (NoteCase &c : cases)
    for (std::string &step : c.steps)
      if (step == "display:" + dump_name) step = "display:" + PATH("dump");
  // The display step names the template without its extension, and the note reports the file found
  // with .htm added.
  const std::string file = PATH("dump.htm");
  // Index 3 is the case whose counters are not reset, so cases put before it would shift the
  // number; the 64-bit case is appended at the end for that reason. The accept leaves item's
  // counter at 2. The first item marker uses the third occurrence, and the second finds counter 3
  // at the maximum of 3.
  cases[3].noted = LINES(
      {"accept: table of 2 entries, " + TABLE_SIZE({4, 4}) + " bytes",
       "accept: method \"GET\": query string of 22 bytes",
       "display: table entry 1 \"name\" at byte 0: counter 1 is not 0 at the "
       "start of the display",
       "display: table entry 2 \"item\" at byte " + BYTE_AFTER({4}) +
           ": counter 2 is not 0 at the start of the display",
       "display: table of 2 entries, " + TABLE_SIZE({4, 4}) + " bytes",
       "display: template \"" + PATH("dump") + "\" is the file " + file,
       "display: line 1: marker \"item\": no occurrence left (counter 3, "
       "maximum 3)"});
  // Index 4 is the display before any accept. Its table holds just name, and the template has two
  // item markers: the note comes once for each marker, not once for each name.
  cases[4].noted =
      LINES({"display: table of 1 entry, " + TABLE_SIZE({4}) + " bytes",
             "display: template \"" + PATH("dump") + "\" is the file " + file,
             "display: no accept has acquired a request in this process: the "
             "fields show what the program put in them",
             "display: line 1: marker \"item\" names no entry",
             "display: line 1: marker \"item\" names no entry"});
  // Comes last because the steps and the expected lines of cases 3 and 4 are completed above.
  RUN_CASES(cases);
}

// Entries whose storage overlaps, counters left from an earlier call, and
// a field that does not repeat shown twice: each noted where it harms,
// and only there.
TEST_F(Notes, OverlapsAndCounters) {
  // The same marker twice on one line: a repeating field would need two occurrences for it, one
  // with stride 0 shows its single value again without a note.
  WRITE_FILE("twice.htm", "%%name%% and %%name%%\n");
  WRITE_FILE("tags.htm", "%%tag%%|%%name%%\n");
  // Without .htm, as the program passes it. The notes quote this form and then the full file name.
  const std::string twice = PATH("twice");
  const std::string tags = PATH("tags");
  // Room for 3 tags of 10 bytes, the name after them: the table says 5.
  const std::vector<std::string> evil = {"table:tag=10*5,name=20",
                                         "within:name:tag:30"};
  // Tags of 10 bytes begin at 0, 10, 20, 30 and 40, and name covers bytes 30 to 49, so occurrence
  // 4 is the first to meet it. Occurrence 5 does so too, but one note is expected for the pair.
  // The text lacks the call's name because accept and display both report it.
  const std::string evil_note =
      "table entries 1 \"tag\" at byte 0 and 2 \"name\" at byte " +
      BYTE_AFTER({3}) +
      " overlap: occurrence 4 of the first shares bytes with occurrence 1 "
      "of the second";
  const std::string evil_size = TABLE_SIZE({3, 4});
  // Joins the table's set-up steps with those of a case. FIRST is a copy, so evil can serve two
  // cases unchanged.
  auto steps = [](std::vector<std::string> first,
                  const std::vector<std::string> &then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  // In the repeating group a stride of 23 is 3 bytes of qty plus 20 of item, and five strides make
  // the 115 of line. Item starts at byte 3, so the two interleave without touching, and line, its
  // maximum set to 0, has no occurrence to share. In the second accept without a reset, item goes
  // on from counter 2: "a" takes the third place and "b" is dropped.
  RUN_CASES({
      {"a maximum above the room the program has: the fourth tag is the "
       "name's storage",
       GET_QUERY("tag=a&tag=b&tag=c&tag=EVIL"), "",
       steps(evil, {"accept", "dump"}), "",
       LINES({"accept: " + evil_note,
              "accept: table of 2 entries, " + evil_size + " bytes",
              "accept: method \"GET\": query string of 26 bytes"})},
      {"the same table at the display", GET_QUERY("tag=a"), "",
       steps(evil, {"accept", "reset", "display:" + tags}), "",
       LINES({"accept: " + evil_note,
              "accept: table of 2 entries, " + evil_size + " bytes",
              "accept: method \"GET\": query string of 5 bytes",
              "display: " + evil_note,
              "display: table of 2 entries, " + evil_size + " bytes",
              "display: template \"" + tags + "\" is the file " +
                  PATH("tags.htm")})},
      {"two fields of a repeating group, one stride apart, and the group's "
       "own entry without occurrences: nothing overlaps",
       GET_QUERY("qty=1&item=pen&qty=2&item=ink"),
       "",
       {"table:qty=3*5/23,item=20*5/23,line=115", "within:qty:line:0",
        "within:item:line:3", "poke:line:maximum:00000000", "accept", "dump"},
       "",
       LINES({"accept: table of 3 entries, " + TABLE_SIZE({3, 4, 4}) + " bytes",
              "accept: method \"GET\": query string of 29 bytes"})},
      {"a second accept without a reset",
       GET_QUERY("name=Ann&item=a&item=b"),
       "",
       {"table:name=10,item=3*3", "accept", "accept", "dump"},
       "",
       LINES({"accept: table of 2 entries, " + TABLE_SIZE({4, 4}) + " bytes",
              "accept: method \"GET\": query string of 22 bytes",
              "accept: table entry 1 \"name\" at byte 0: counter 1 is not 0 "
              "at the start of the accept",
              "accept: table entry 2 \"item\" at byte " + BYTE_AFTER({4}) +
                  ": counter 2 is not 0 at the start of the accept",
              "accept: table of 2 entries, " + TABLE_SIZE({4, 4}) + " bytes",
              "accept: request acquired by an earlier accept: 22 bytes of "
              "form text",
              "accept: form value for \"name\" dropped: all 1 occurrences "
              "are used (counter 1)",
              "accept: form value for \"item\" dropped: all 3 occurrences "
              "are used (counter 3)"})},
      {"a field that does not repeat (stride 0) shown twice a display, "
       "displayed twice",
       GET_QUERY("name=Ann"),
       "",
       {"table:name=10*1/0", "accept", "display:" + twice, "display:" + twice,
        "dump"},
       "",
       LINES({"accept: table of 1 entry, " + TABLE_SIZE({4}) + " bytes",
              "accept: method \"GET\": query string of 8 bytes",
              "display: table of 1 entry, " + TABLE_SIZE({4}) + " bytes",
              "display: template \"" + twice + "\" is the file " +
                  PATH("twice.htm"),
              "display: table of 1 entry, " + TABLE_SIZE({4}) + " bytes",
              "display: template \"" + twice + "\" is the file " +
                  PATH("twice.htm")})},
  });
}

// Requests and templates whose notes tell what the library did.
TEST_F(Notes, AcceptsAndDisplays) {
  // Each line provokes its own note, except the last. The 5000 letters and their newline are split
  // after 4096 bytes, and the remaining 905 fit the next line. The last line has 4070 + 8 + 10
  // bytes and a newline, 4089 in all, so it stays under the limit and no note is expected for it.
  WRITE_FILE("page.htm",
             "a %%!x name%% %%nope%%\n"
             "b %%!s name\n" +
                 std::string(5000, 'l') + "\n" + std::string(4070, 'o') +
                 "%%name%%0123456789\n");
  const std::string page = PATH("page");
  const std::string file = PATH("page.htm");
  const std::string table = "table:name=10";
  // The size depends on the length of the name and not of the field, so the same text also fits
  // the case that declares name as 20*1/0.
  const std::string T = "table of 1 entry, " + TABLE_SIZE({4}) + " bytes";
  // The first body has 24 of the 40 bytes announced. Form values are stored before cookies:
  // Annabelle-Marie uses name's one occurrence, cut from 15 bytes to 10, and the cookie of that
  // name is dropped. The multipart body must stay 69 bytes long to match its CONTENT_LENGTH. In
  // the missing template case the failure line comes after the notes.
  RUN_CASES({
      {"a body shorter than announced, cookies",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=40",
        "HTTP_COOKIE=sid=1; name=Carl"},
       "name=Annabelle-Marie&x=1",
       {table, "accept", "dump"},
       "",
       LINES({"accept: " + T,
              "accept: method \"POST\": CONTENT_LENGTH \"40\", 40 bytes asked "
              "of standard input, 24 read",
              "accept: cookie header of 16 bytes",
              "accept: form value for \"name\" cut: 15 bytes into a field of "
              "10",
              "accept: form name \"x\" matches no entry",
              "accept: cookie name \"sid\" matches no entry",
              "accept: cookie value for \"name\" dropped: all 1 occurrences "
              "are used (counter 1)"})},
      {"a body without CONTENT_LENGTH, longer than 4096 bytes",
       {"REQUEST_METHOD=POST"},
       "name=Bo&x=" + std::string(5000, 'y'),
       {table, "accept", "dump"},
       "",
       LINES({"accept: " + T,
              "accept: method \"POST\": CONTENT_LENGTH \"unset\", 5010 "
              "bytes asked of standard input, 5010 read",
              "accept: form name \"x\" matches no entry"})},
      {"a multipart part named as a file part's file name",
       {"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=B",
        "CONTENT_LENGTH=69"},
       "--B\r\nContent-Disposition: form-data; "
       "name=\"name.filename\"\r\n\r\nx\r\n"
       "--B--",
       {"table:name=10,name.filename=10", "accept", "dump"},
       "",
       LINES({"accept: table of 2 entries, " + TABLE_SIZE({4, 13}) + " bytes",
              "accept: method \"POST\": CONTENT_LENGTH \"69\", 69 bytes asked "
              "of standard input, 69 read",
              "accept: part \"name.filename\" dropped: a .filename or .type "
              "value comes only from a file part's own headers"})},
      {"a second accept",
       GET_QUERY("name=Ann"),
       "",
       {table, "accept", "reset", "accept", "dump"},
       "",
       LINES({"accept: " + T, "accept: method \"GET\": query string of 8 bytes",
              "accept: " + T,
              "accept: request acquired by an earlier accept: 8 bytes of form "
              "text"})},
      {"option words, names not found, markers not closed, long lines",
       GET_QUERY("name=Ann"),
       "",
       {"table:name=20*1/0", "accept", "reset", "display:" + page},
       "",
       LINES({"accept: " + T, "accept: method \"GET\": query string of 8 bytes",
              "display: " + T,
              "display: template \"" + page + "\" is the file " + file,
              "display: line 1: option word \"x\" is not s, e, se or es: no "
              "option is set",
              "display: line 1: marker \"nope\" names no entry",
              "display: line 2: marker \"name\" is not closed on its line",
              "display: line 3: 4096 bytes, the most a line holds: a longer "
              "line goes on as the next line"})},
      {"a missing template: the line is always written",
       GET,
       "",
       {"display:" + PATH("nope")},
       TEMPLATE_FAILURE(true, PATH("nope.htm"), "No such file or directory"),
       LINES({"display: table of 0 entries, 1 bytes",
              "display: template \"" + PATH("nope") + "\" is the file " +
                  PATH("nope.htm"),
              "display: no accept has acquired a request in this process: "
              "the fields show what the program put in them"}) +
           TEMPLATE_FAILURE(true, PATH("nope.htm"),
                            "No such file or directory")},
  });
}

// The length of the template name passed by reference: the library takes
// the first 265 bytes of whatever follows the name.
TEST_F(Notes, TemplateNameLengthByReference) {
  const std::string name = PATH("nope");
  std::string block = name;
  // Rebuilds the bytes expected behind the name, which count up from 1. The test's path is 32
  // bytes long, so 233 are added and the last is 233: the counter neither wraps nor yields a zero
  // byte.
  for (unsigned char b = 1; block.size() < 265; ++b)
    block += static_cast<char>(b);
  // The block has a '/' (0x2f) and no '.' after it: a directory, a base
  // name, the extension htm, cut back to 265 bytes.
  const std::string failure = "cgibind: cannot open template " + ESC(block) +
                              ": No such file or directory\n";
  // The block is cut back to 265 bytes after the extension is added, so the template name and the
  // file name in the note are the same text. Most of its bytes are not printable, and ESC writes
  // them as the library does.
  RUN_CASES({{"length 140737",
              GET,
              "",
              {"displayn:140737:" + name},
              failure,
              LINES({"display: table of 0 entries, 1 bytes",
                     "display: template name length 140737 is above 265: "
                     "only the first 265 bytes are used",
                     "display: template \"" + ESC(block) + "\" is the file " +
                         ESC(block),
                     "display: no accept has acquired a request in this "
                     "process: the fields show what the program put in "
                     "them"}) +
                  failure}});
}

// At most 100 notes a call, then one line with the number of the others;
// the next call has 100 again.
TEST_F(Notes, HundredLinesACall) {
  std::string query;
  // The names n0 to n149 are all different, and the case declares no table, so each one earns a
  // note.
  for (int i = 0; i < 150; ++i) query += "n" + std::to_string(i) + "=1&";
  // Drops the last "&", so the query ends with a value and its size is 939 bytes.
  query.pop_back();
  // A line without a marker, so the display adds no notes beyond its first two.
  WRITE_FILE("page.htm", "x\n");
  // These two lines count towards the 100 as well, which leaves room for 98 names.
  std::vector<std::string> accept = {
      "accept: table of 0 entries, 1 bytes",
      "accept: method \"GET\": query string of " +
          std::to_string(query.size()) + " bytes"};
  // Notes come in the order of the query, so n0 to n97 are the names shown.
  for (int i = 0; i < 98; ++i)
    accept.push_back("accept: form name \"n" + std::to_string(i) +
                     "\" matches no entry");
  // 150 names less the 98 shown. This line is written on top of the 100 and not counted among
  // them.
  accept.push_back("52 more lines not shown");
  // The display follows in the same process, after the accept has used up its 100 lines. Its two
  // notes appear in full, which shows that the count starts again with each call.
  RUN_CASES(
      {{"150 names that match no entry",
        GET_QUERY(query),
        "",
        {"accept", "display:" + PATH("page")},
        "",
        LINES(accept) + LINES({"display: table of 0 entries, 1 bytes",
                               "display: template \"" + PATH("page") +
                                   "\" is the file " + PATH("page.htm")})}});
}

}  // namespace
}  // namespace cgibind::process_testing
