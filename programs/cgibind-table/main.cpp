// cgibind-table: the FIELD-TABLE of a COBOL record, and its paragraphs,
// written as two copybooks from the layout that cobc lists for it.
//
//   cgibind-table [options] SOURCE RECORD
//
// cobc reads SOURCE twice: once for the listing (symbol table and
// cross-reference), which gives every item's level, size, picture and
// usage, OCCURS and REDEFINES; once for the preprocessed text (-E), which
// gives the file of each item's line and the names the listing cuts. A
// copybook is read inside a minimal program. Nothing is written unless
// the whole table can be.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cobc.h"
#include "copybooks.h"
#include "listing.h"
#include "source_map.h"
#include "table.h"

#ifndef CGIBIND_VERSION
#define CGIBIND_VERSION "unknown"
#endif

namespace cgibind_table {
namespace {

const char USAGE[] = "usage: cgibind-table [options] SOURCE RECORD\n";

const char HELP[] =
    "usage: cgibind-table [options] SOURCE RECORD\n"
    "\n"
    "Writes the FIELD-TABLE of the record RECORD in SOURCE (a COBOL program,\n"
    "or a copybook of data descriptions, read as the WORKING-STORAGE of a\n"
    "program of nothing else) as two copybooks: one for\n"
    "WORKING-STORAGE with the table RECORD-TABLE, one entry for each item a\n"
    "form can fill, and one for the PROCEDURE DIVISION with three\n"
    "paragraphs:\n"
    "  RECORD-BIND   once, before the first accept or display: addresses,\n"
    "                lengths, maxima, strides, counters 0\n"
    "  RECORD-RESET  counters 0, before a display (or an accept) that starts\n"
    "                at each field's first occurrence\n"
    "  RECORD-CLEAR  the record back to its VALUE clauses (the rest spaces\n"
    "                and zeros) and counters 0: the start of every request\n"
    "                of a FastCGI loop\n"
    "The layout is cobc's (cobc -fsyntax-only -t FILE -ftsymbols -Xref, and\n"
    "cobc -E): COPY, REPLACING, REDEFINES and OCCURS are read as the\n"
    "compiler reads them.\n"
    "\n"
    "An entry is made for every alphanumeric, alphabetic, numeric and\n"
    "numeric-edited item of USAGE DISPLAY, in the record's order. FILLER,\n"
    "level 88 and an item that redefines another (with its items) are left\n"
    "out. An item under an OCCURS gets the number of occurrences (the upper\n"
    "bound of OCCURS ... TO) as its maximum, and the length of the item with\n"
    "the OCCURS clause as its stride. An OCCURS inside an OCCURS, any other\n"
    "usage (COMP, COMP-3, POINTER, INDEX, NATIONAL, ...), a RECORD that does\n"
    "not exist, two items of one form name and a form name of more than 255\n"
    "bytes are refused: each is named with its source line, and nothing is\n"
    "written.\n"
    "\n"
    "Options:\n"
    "  --table FILE         the WORKING-STORAGE copybook\n"
    "                       (default: record-table.cpy, RECORD in lower case)\n"
    "  --procedure FILE     the PROCEDURE DIVISION copybook\n"
    "                       (default: record-proc.cpy)\n"
    "  --qualified          form names qualified by the groups between the\n"
    "                       item and RECORD: ADDR.CITY is addr.city\n"
    "  --snake-case         '_' for '-' in form names: CUSTOMER-NAME is\n"
    "                       customer_name (the default is customer-name)\n"
    "  --name ITEM=NAME     the form name of one item\n"
    "  --skip ITEM          leaves ITEM out (a group: all of it)\n"
    "  --skip-unsupported   leaves out every item that the table cannot hold,\n"
    "                       naming each on standard error\n"
    "  --copybook           SOURCE is a copybook (the default for the\n"
    "                       extensions .cpy, .cbk, .copy and .inc)\n"
    "  --program            SOURCE is a program\n"
    "  -I DIR, -free, -fixed, -std=DIALECT\n"
    "                       passed on to cobc, as for compiling the program\n"
    "  --help, --version\n"
    "ITEM is a data name, or one qualified as in \"CITY OF ADDR\".\n"
    "\n"
    "Environment: COBC names the compiler (default: cobc).\n"
    "Exit status: 0 written; 1 refused or cobc failed, nothing written;\n"
    "2 a wrong command line.\n";

struct Command {
  Options OPTIONS;
  std::string SOURCE;
  std::string TABLE_FILE, PROCEDURE_FILE;
  std::vector<std::string> COBC_OPTIONS;
  int COPYBOOK = -1;  // 1 copybook, 0 program, -1 by the extension
  std::string SHAPE;  // the options that shape the table, for the heading
};

int WRONG(const std::string &why) {
  std::cerr << "cgibind-table: " << why << "\n" << USAGE;
  return 2;
}

std::string LOWER(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string BASE_NAME(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IS_COPYBOOK_NAME(const std::string &path) {
  const std::string name = LOWER(BASE_NAME(path));
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  return ext == "cpy" || ext == "cbk" || ext == "copy" || ext == "inc";
}

// The command line into COMMAND; 0 to go on, else the exit status.
int READ_COMMAND(int argc, char **argv, Command *c) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // --option=VALUE or --option VALUE.
    auto takes = [&](const std::string &name) {
      if (arg == name) {
        if (i + 1 >= argc) return false;
        value = argv[++i];
        return true;
      }
      if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        value = arg.substr(name.size() + 1);
        return true;
      }
      return false;
    };
    if (arg == "--help") {
      std::cout << HELP;
      return -1;
    } else if (arg == "--version") {
      std::cout << "cgibind-table " CGIBIND_VERSION "\n";
      return -1;
    } else if (takes("--table")) {
      c->TABLE_FILE = value;
    } else if (takes("--procedure")) {
      c->PROCEDURE_FILE = value;
    } else if (arg == "--qualified") {
      c->OPTIONS.QUALIFIED = true;
    } else if (arg == "--snake-case") {
      c->OPTIONS.SNAKE_CASE = true;
    } else if (arg == "--skip-unsupported") {
      c->OPTIONS.SKIP_UNSUPPORTED = true;
    } else if (takes("--skip")) {
      c->OPTIONS.SKIPS.push_back(value);
    } else if (takes("--name")) {
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0)
        return WRONG("--name " + value + ": not ITEM=NAME");
      c->OPTIONS.NAMES.emplace_back(value.substr(0, equals),
                                    value.substr(equals + 1));
    } else if (arg == "--copybook") {
      c->COPYBOOK = 1;
    } else if (arg == "--program") {
      c->COPYBOOK = 0;
    } else if (arg == "-I") {
      if (i + 1 >= argc) return WRONG("-I needs a directory");
      c->COBC_OPTIONS.push_back("-I");
      c->COBC_OPTIONS.push_back(argv[++i]);
    } else if (arg.compare(0, 2, "-I") == 0 || arg == "-free" ||
               arg == "-fixed" || arg.compare(0, 5, "-std=") == 0) {
      c->COBC_OPTIONS.push_back(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return WRONG("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return WRONG("SOURCE and RECORD are needed");
  c->SOURCE = positional[0];
  c->OPTIONS.RECORD = positional[1];
  if (c->OPTIONS.RECORD.empty()) return WRONG("RECORD is empty");
  const std::string lower = LOWER(c->OPTIONS.RECORD);
  if (c->TABLE_FILE.empty()) c->TABLE_FILE = lower + "-table.cpy";
  if (c->PROCEDURE_FILE.empty()) c->PROCEDURE_FILE = lower + "-proc.cpy";
  if (c->COPYBOOK < 0) c->COPYBOOK = IS_COPYBOOK_NAME(c->SOURCE) ? 1 : 0;
  // The heading names what shapes the table, in a fixed order.
  std::string &shape = c->SHAPE;
  auto add = [&shape](const std::string &word) {
    shape += (shape.empty() ? "" : " ") + word;
  };
  if (c->OPTIONS.QUALIFIED) add("--qualified");
  if (c->OPTIONS.SNAKE_CASE) add("--snake-case");
  for (const auto &[item, name] : c->OPTIONS.NAMES)
    add("--name " + item + "=" + name);
  for (const std::string &item : c->OPTIONS.SKIPS) add("--skip " + item);
  if (c->OPTIONS.SKIP_UNSUPPORTED) add("--skip-unsupported");
  return 0;
}

// cobc's own words, with the files of the work directory named as the
// user knows them.
std::string SHOWN(std::string text, const std::string &from,
                  const std::string &to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void FAIL(const std::string &message) {
  std::cerr << "cgibind-table: " << message << "\n";
}

// TEXT into PATH through a file beside it, renamed into place by COMMIT.
struct PendingFile {
  std::string PATH, TEMPORARY;
};

bool STAGE(const std::string &path, const std::string &text,
           PendingFile *pending) {
  pending->PATH = path;
  pending->TEMPORARY = path + ".cgibind-table-" + std::to_string(getpid());
  std::ofstream out(pending->TEMPORARY, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    FAIL("cannot write " + path + ": " + std::strerror(errno));
    std::remove(pending->TEMPORARY.c_str());
    return false;
  }
  return true;
}

// False, with the reason written, when SOURCE cannot be read or a
// copybook would take the place of SOURCE or of the other.
bool CHECK_FILES(const Command &c) {
  struct stat st;
  if (stat(c.SOURCE.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    FAIL("cannot read " + c.SOURCE + ": " +
         (errno != 0 ? std::strerror(errno) : "not a file"));
    return false;
  }
  std::error_code ignored;
  for (const std::string *out : {&c.TABLE_FILE, &c.PROCEDURE_FILE})
    if (std::filesystem::equivalent(*out, c.SOURCE, ignored)) {
      FAIL(*out +
           " is SOURCE itself: name the copybooks with --table and "
           "--procedure");
      return false;
    }
  if (std::filesystem::absolute(c.TABLE_FILE).lexically_normal() ==
      std::filesystem::absolute(c.PROCEDURE_FILE).lexically_normal()) {
    FAIL("--table and --procedure name the same file " + c.TABLE_FILE);
    return false;
  }
  return true;
}

// cobc as this run uses it: the file it reads (SOURCE, or the program
// around a copybook) and the options it is given.
struct Compiler {
  std::string COBC;
  std::string WORK;
  std::string SOURCE;   // as given
  std::string INPUT;    // what cobc reads
  std::string ALIAS;    // SOURCE as the work directory holds it
  std::string WRAPPER;  // the program around a copybook, or empty
  std::vector<std::string> OPTIONS;
};

// A copybook is read as the WORKING-STORAGE of a program of nothing else;
// cobc finds it in the work directory, under its own name.
bool WRAP_COPYBOOK(Compiler *k) {
  k->ALIAS = k->WORK + "/" + BASE_NAME(k->SOURCE);
  const std::string target = std::filesystem::absolute(k->SOURCE).string();
  if (symlink(target.c_str(), k->ALIAS.c_str()) != 0) {
    FAIL("cannot link " + k->SOURCE + " into " + k->WORK + ": " +
         std::strerror(errno));
    return false;
  }
  k->WRAPPER = k->WORK + "/cgibind-table-wrapper.cob";
  std::ofstream w(k->WRAPPER);
  w << "       IDENTIFICATION DIVISION.\n"
       "       PROGRAM-ID. cgibind-table-wrapper.\n"
       "       DATA DIVISION.\n"
       "       WORKING-STORAGE SECTION.\n"
       "       COPY \""
    << BASE_NAME(k->SOURCE)
    << "\".\n"
       "       PROCEDURE DIVISION.\n"
       "           GOBACK.\n";
  w.close();
  if (!w) {
    FAIL("cannot write " + k->WRAPPER);
    return false;
  }
  k->INPUT = k->WRAPPER;
  k->OPTIONS.insert(k->OPTIONS.begin(), {"-I", k->WORK});
  return true;
}

// cobc with ARGS over the input; false, with cobc's own words written
// (the work directory's files named as the user knows them), when it
// fails.
bool RUN_COBC(const Compiler &k, std::vector<std::string> args) {
  args.insert(args.end(), k.OPTIONS.begin(), k.OPTIONS.end());
  args.push_back(k.INPUT);
  std::string output;
  const int status = RUN(k.COBC, args, k.WORK, &output);
  if (status < 0) {
    FAIL("cannot run " + k.COBC + ": " + output);
    return false;
  }
  if (status != 0) {
    FAIL(k.COBC + " cannot read " + k.SOURCE + " (exit status " +
         std::to_string(status) + "):\n" +
         SHOWN(SHOWN(output, k.ALIAS, k.SOURCE), k.WRAPPER,
               "(the program around " + k.SOURCE + ")"));
    return false;
  }
  return true;
}

// The listing, then the preprocessed text.
bool READ_LAYOUT(const Compiler &k, Listing *listing,
                 std::vector<SourceLine> *source) {
  const std::string listing_file = k.WORK + "/listing.lst";
  const std::string source_file = k.WORK + "/source.i";
  std::string text, problem;
  if (!RUN_COBC(k, {"-fsyntax-only", "-t", listing_file, "-ftsymbols", "-Xref",
                    "--tlines=0", "-fno-tsource", "-fno-tmessages"}))
    return false;
  if (!READ_FILE(listing_file, &text)) {
    FAIL(k.COBC + " wrote no listing for " + k.SOURCE);
    return false;
  }
  if (!READ_LISTING(text, listing, &problem)) {
    FAIL("the listing that " + k.COBC + " wrote (" +
         (listing->COMPILER.empty() ? "no title" : listing->COMPILER) +
         ") is not one this program reads: " + problem +
         "; it reads the symbol table and cross-reference of GnuCOBOL 3.1");
    return false;
  }
  if (!RUN_COBC(k, {"-E", "-o", source_file})) return false;
  if (!READ_FILE(source_file, &text)) {
    FAIL(k.COBC + " wrote no preprocessed text for " + k.SOURCE);
    return false;
  }
  *source = READ_PREPROCESSED(text);
  return true;
}

// Both copybooks, each through a file beside it, renamed into place once
// both are written.
bool WRITE_COPYBOOKS(const Command &c, const Table &table) {
  Heading heading;
  heading.SOURCE = BASE_NAME(c.SOURCE);
  heading.TABLE = BASE_NAME(c.TABLE_FILE);
  heading.PROCEDURE = BASE_NAME(c.PROCEDURE_FILE);
  heading.OPTIONS = c.SHAPE;
  PendingFile t, p;
  if (!STAGE(c.TABLE_FILE, TABLE_COPYBOOK(table, heading), &t)) return false;
  if (!STAGE(c.PROCEDURE_FILE, PROCEDURE_COPYBOOK(table, heading), &p)) {
    std::remove(t.TEMPORARY.c_str());
    return false;
  }
  for (const PendingFile *f : {&t, &p})
    if (std::rename(f->TEMPORARY.c_str(), f->PATH.c_str()) != 0) {
      FAIL("cannot write " + f->PATH + ": " + std::strerror(errno));
      std::remove(t.TEMPORARY.c_str());
      std::remove(p.TEMPORARY.c_str());
      return false;
    }
  return true;
}

int RUN_COMMAND(const Command &c) {
  if (!CHECK_FILES(c)) return 1;
  WorkDirectory work;
  if (!work.MADE()) {
    FAIL(std::string("cannot make a work directory: ") + std::strerror(errno));
    return 1;
  }
  Compiler k;
  const char *cobc = std::getenv("COBC");
  k.COBC = cobc != nullptr && *cobc != 0 ? cobc : "cobc";
  k.WORK = work.PATH();
  k.SOURCE = c.SOURCE;
  k.INPUT = c.SOURCE;
  k.OPTIONS = c.COBC_OPTIONS;
  if (c.COPYBOOK == 1 && !WRAP_COPYBOOK(&k)) return 1;
  Listing listing;
  std::vector<SourceLine> source;
  if (!READ_LAYOUT(k, &listing, &source)) return 1;

  Naming naming;
  naming.SOURCE = c.SOURCE;
  naming.SOURCE_ALIAS = k.ALIAS;
  Table table;
  std::vector<std::string> errors, skipped;
  BUILD_TABLE(listing, LOCATE_ITEMS(listing, source), naming, c.OPTIONS, &table,
              &errors, &skipped);
  for (const std::string &e : errors) FAIL(e);
  if (!errors.empty()) return 1;
  for (const std::string &s : skipped) FAIL(s);
  return WRITE_COPYBOOKS(c, table) ? 0 : 1;
}

}  // namespace
}  // namespace cgibind_table

int main(int argc, char **argv) {
  cgibind_table::Command command;
  const int status = cgibind_table::READ_COMMAND(argc, argv, &command);
  if (status == -1) return 0;
  if (status != 0) return status;
  return cgibind_table::RUN_COMMAND(command);
}
