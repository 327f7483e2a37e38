// The command line of cgibind-request: curl's spelling where curl has the
// option, one program argument (PROGRAM[?QUERY]) anywhere among them.
#include <cstdlib>
#include <cstring>

#include "request_tool.h"

namespace cgibind::request_tool {

// Turns the argument list into an OPTIONS value and tells the caller whether to run, print help or
// the version, or stop with an error text. PARSE_OPTIONS walks the arguments once: an option is
// looked up in OPTION_TABLE, given its value by VALUE_OF, then checked and stored by APPLY, while
// any other word goes to TAKE_PROGRAM. Rules that involve several options wait for
// CHECK_COMBINATION after the walk, so the order of the options does not matter to them. Each step
// that fails fills the error text and returns false, which ends the walk at the first mistake.
// Files named with @ or < are only recorded here, not opened.
const char VERSION_TEXT[] = "cgibind-request " CGIBIND_VERSION "\n";

// This text is written by hand, not made from OPTION_TABLE, so a new or changed option has to be
// entered in both.
const char USAGE[] =
    "Usage: cgibind-request [OPTION]... PROGRAM[?QUERY]\n"
    "Runs the CGI program PROGRAM with a request built from the options, as\n"
    "a web server runs it (or sends the request to a running FastCGI worker),\n"
    "prints the response as the program wrote it and checks that it is a\n"
    "well-formed CGI response.\n"
    "\n"
    "The request:\n"
    "  -X, --request METHOD     the method (default GET, POST with a body)\n"
    "  -G, --get                put the data of -d into the query, not the "
    "body\n"
    "  -d, --data DATA          urlencoded form data, as it is; @FILE reads a\n"
    "                           file (@- standard input) without its CR and "
    "LF;\n"
    "                           several are joined with '&'\n"
    "      --data-binary DATA   the same, @FILE read as it is\n"
    "      --data-raw DATA      the same, a leading @ kept\n"
    "      --data-urlencode DATA  [NAME]=TEXT, [NAME]@FILE or TEXT, the "
    "text\n"
    "                           percent-encoded\n"
    "  -F, --form NAME=VALUE    a multipart/form-data part; NAME=@FILE a "
    "file,\n"
    "                           NAME=<FILE a text part read from a file;\n"
    "                           ;type=TYPE and ;filename=NAME after it\n"
    "      --json DATA          a JSON body (@FILE reads one), POST,\n"
    "                           Content-Type and Accept application/json\n"
    "  -b, --cookie 'N=V; ...'  cookies, in HTTP_COOKIE\n"
    "  -H, --header 'NAME: VALUE'  a request header, as HTTP_NAME;\n"
    "                           'NAME:' removes one, 'NAME;' sends it empty\n"
    "      --env NAME=VALUE     a variable of its own (set last: it wins);\n"
    "                           --env NAME passes this process's value on\n"
    "      --unset NAME         a variable left out\n"
    "      --script-name PATH   SCRIPT_NAME (default /cgi-bin/ and the\n"
    "                           program's file name)\n"
    "      --path-info PATH     PATH_INFO, also in REQUEST_URI\n"
    "\n"
    "The response:\n"
    "  -i, --head-only          print only the header (up to its empty line)\n"
    "  -s, --body-only          print only the body\n"
    "      --expect-status N    exit 122 unless the status is N (Status:,\n"
    "                           else 302 with Location:, else 200)\n"
    "      --no-check           print the output unchecked (a program that\n"
    "                           writes no CGI response)\n"
    "  -v, --verbose            show the variables and the outcome on "
    "standard\n"
    "                           error\n"
    "\n"
    "Serving:\n"
    "      --fastcgi ADDRESS    send the request to the FastCGI worker on\n"
    "                           ADDRESS (a Unix socket's path, or "
    "HOST:PORT)\n"
    "                           instead of running PROGRAM\n"
    "      --repeat N           the same request N times in a row\n"
    "      --keep-conn          with --fastcgi: one connection for them all\n"
    "  -m, --max-time SECONDS   give up on a request after this long\n"
    "  -h, --help               this text\n"
    "      --version            the version\n"
    "\n"
    "Exit status: the program's own (with --fastcgi, the application status\n"
    "the worker sends), or 122 the status was not the one expected, 123 the\n"
    "output is not a well-formed CGI response, 124 --max-time passed, 125 a\n"
    "usage error, a file that cannot be read, a FastCGI connection or\n"
    "protocol failure, 126 the program cannot be executed, 127 it does not\n"
    "exist, 128+N the program was killed by signal N.\n";

namespace {

// One option of the table: its names, and whether it takes a value.
enum OPTION_ID {
  // An id needs a row in OPTION_TABLE to be reachable and a case in APPLY to have an effect;
  // without the case the option would be accepted and do nothing.
  OPT_REQUEST,
  OPT_GET,
  OPT_DATA,
  OPT_DATA_BINARY,
  OPT_DATA_RAW,
  OPT_DATA_URLENCODE,
  OPT_FORM,
  OPT_JSON,
  OPT_COOKIE,
  OPT_HEADER,
  OPT_ENV,
  OPT_UNSET,
  OPT_SCRIPT_NAME,
  OPT_PATH_INFO,
  OPT_HEAD_ONLY,
  OPT_BODY_ONLY,
  OPT_EXPECT_STATUS,
  OPT_NO_CHECK,
  OPT_VERBOSE,
  OPT_FASTCGI,
  OPT_REPEAT,
  OPT_KEEP_CONN,
  OPT_MAX_TIME,
  OPT_HELP,
  OPT_VERSION,
};

// Each row needs a long name, even beside a short one: FIND_LONG compares against it, and messages
// quote it whichever form was typed, so a bare -m at the end reports that --max-time needs a
// value.
struct OPTION_NAME {
  char short_name;  // 0: none
  const char *long_name;
  bool takes_value;
  OPTION_ID id;
};

// Names are matched whole, so --dat is not short for --data. The third column decides whether the
// following argument may be consumed as a value; a wrong entry there would shift the reading of
// everything after it.
const OPTION_NAME OPTION_TABLE[] = {
    {'X', "request", true, OPT_REQUEST},
    {'G', "get", false, OPT_GET},
    {'d', "data", true, OPT_DATA},
    {0, "data-binary", true, OPT_DATA_BINARY},
    {0, "data-raw", true, OPT_DATA_RAW},
    {0, "data-urlencode", true, OPT_DATA_URLENCODE},
    {'F', "form", true, OPT_FORM},
    {0, "json", true, OPT_JSON},
    {'b', "cookie", true, OPT_COOKIE},
    {'H', "header", true, OPT_HEADER},
    {0, "env", true, OPT_ENV},
    {0, "unset", true, OPT_UNSET},
    {0, "script-name", true, OPT_SCRIPT_NAME},
    {0, "path-info", true, OPT_PATH_INFO},
    {'i', "head-only", false, OPT_HEAD_ONLY},
    {'s', "body-only", false, OPT_BODY_ONLY},
    {0, "expect-status", true, OPT_EXPECT_STATUS},
    {0, "no-check", false, OPT_NO_CHECK},
    {'v', "verbose", false, OPT_VERBOSE},
    {0, "fastcgi", true, OPT_FASTCGI},
    {0, "repeat", true, OPT_REPEAT},
    {0, "keep-conn", false, OPT_KEEP_CONN},
    {'m', "max-time", true, OPT_MAX_TIME},
    {'h', "help", false, OPT_HELP},
    {0, "version", false, OPT_VERSION},
};

// Rows without a short name hold 0, which cannot match here: the characters come from inside an
// argument, and a C string has no zero byte before its end.
const OPTION_NAME *FIND_SHORT(char c) {
  for (const OPTION_NAME &o : OPTION_TABLE)
    if (o.short_name == c) return &o;
  return nullptr;
}

const OPTION_NAME *FIND_LONG(const std::string &name) {
  for (const OPTION_NAME &o : OPTION_TABLE)
    if (name == o.long_name) return &o;
  return nullptr;
}

// A token of HTTP: the characters a method or a header's name may hold.
bool IS_TOKEN(const std::string &s) {
  if (s.empty()) return false;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The range test comes first because strchr also finds the terminating zero, so a zero byte
    // would count as a listed separator. The unsigned copy makes bytes from 128 up fail the upper
    // bound instead of turning negative.
    if (c <= 32 || c >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c))
      return false;
  }
  return true;
}

// Only A is folded, and only in ASCII, so B must be given in lower case already; the result does
// not depend on the locale.
bool LOWER_EQUAL(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// A whole number from FROM to TO, the text nothing else.
bool PARSE_NUMBER(const std::string &text, unsigned long from, unsigned long to,
                  unsigned long &value) {
  // Nine digits at most keep strtoul from overflowing even where unsigned long has 32 bits:
  // 999999999 is below 4294967295. Signs and blanks, which strtoul would accept, are refused by
  // the digit loop.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtoul(text.c_str(), nullptr, 10);
  // VALUE has been written even when the range test fails, so callers may use it only after a true
  // result.
  return value >= from && value <= to;
}

// Seconds with an optional fraction, as curl's --max-time, in
// milliseconds (at least 1).
bool PARSE_SECONDS(const std::string &text, unsigned &ms) {
  // Without a dot the position is npos and the whole text becomes the seconds.
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  unsigned long w = 0;
  if (!whole.empty() && !PARSE_NUMBER(whole, 0, 86400, w)) return false;
  // Either side of the dot may be missing, but not both: ".5" is 500 ms and "5." is 5000 ms, while
  // "." and the empty text are refused.
  if (whole.empty() && fraction.empty()) return false;
  unsigned long f = 0;
  if (!fraction.empty()) {
    // Padding and cutting to three digits turns the fraction into milliseconds: "5" becomes "500",
    // "25" becomes "250", and "0625" becomes "062", which is 62.
    fraction = (fraction + "00").substr(0, 3);
    if (!PARSE_NUMBER(fraction, 0, 999, f)) return false;
  }
  // The largest result, 86400 * 1000 + 999 = 86400999, fits in 32 bits.
  ms = static_cast<unsigned>(w * 1000 + f);
  // Zero has to be refused because a limit of 0 ms means no limit at all to FCGI_SERVE. This also
  // catches fractions that were cut down to nothing, such as 0.0004.
  if (ms == 0) return false;
  return true;
}

// NAME=VALUE, NAME=@FILE or NAME=<FILE with ;type= and ;filename= after.
bool PARSE_FORM_PART(const std::string &text, FORM_PART &part,
                     std::string &error_text) {
  // The first '=' ends the name, so the value may hold more of them.
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    error_text =
        "-F takes NAME=VALUE, NAME=@FILE or NAME=<FILE, not '" + text + "'";
    return false;
  }
  part.name = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  if (!rest.empty() && rest[0] == '@') {
    part.is_file = true;
    rest.erase(0, 1);
  } else if (!rest.empty() && rest[0] == '<') {
    part.from_file = true;
    rest.erase(0, 1);
  }
  // The value runs to the first ;type= or ;filename=.
  size_t cut = std::string::npos;
  // A key that is absent gives npos, which is never below CUT, so the loop leaves the position of
  // the earlier key, or npos when there is neither. Any other ';' stays part of the value.
  for (const char *key : {";type=", ";filename="}) {
    size_t at = rest.find(key);
    if (at < cut) cut = at;
  }
  part.value = rest.substr(0, cut);
  // Each round drops the text up to and including the ';', so REST begins with a key. For
  // "a.png;type=image/png;filename=b.png" CUT is 5 and the value "a.png"; the first round takes
  // "type=image/png" and finds the next key at 14, the second takes "filename=b.png" and finds
  // none, which ends the loop.
  while (cut != std::string::npos) {
    rest.erase(0, cut + 1);  // past the ';'
    size_t next = std::string::npos;
    for (const char *key : {";type=", ";filename="}) {
      size_t at = rest.find(key);
      if (at < next) next = at;
    }
    std::string item = rest.substr(0, next);
    if (item.compare(0, 5, "type=") == 0) {
      part.type = item.substr(5);
      if (part.type.empty() ||
          part.type.find_first_of("\r\n") != std::string::npos) {
        error_text = "-F " + part.name + ": an empty or broken ;type=";
        return false;
      }
    } else {
      // Only the two keys can start an item, so this one begins with "filename=", whose 9
      // characters are skipped. A key given twice keeps its last value.
      part.filename = item.substr(9);
      part.has_filename = true;
    }
    cut = next;
  }
  // An empty value is fine for a plain text part ("NAME="), but a part read from a file needs a
  // name to open.
  if ((part.is_file || part.from_file) && part.value.empty()) {
    error_text = "-F " + part.name + ": no file named";
    return false;
  }
  if (part.has_filename && !part.is_file) {
    error_text = "-F " + part.name + ": ;filename= is for a file (NAME=@FILE)";
    return false;
  }
  return true;
}

// NAME: VALUE, NAME: (remove) or NAME; (empty).
bool PARSE_HEADER(const std::string &text, HEADER_LINE &header,
                  std::string &error_text) {
  size_t colon = text.find(':');
  size_t semicolon = text.find(';');
  // The semicolon form counts only when there is no colon and nothing but blanks follow, so
  // "Accept: a;q=1" is read as an ordinary header and "X;y" is an error.
  if (colon == std::string::npos && semicolon != std::string::npos &&
      text.find_first_not_of(" \t", semicolon + 1) == std::string::npos) {
    // The value stays empty and the remove flag is not set, which is what separates "NAME;" (sent
    // empty) from "NAME:" (taken out).
    header.name = text.substr(0, semicolon);
  } else if (colon != std::string::npos) {
    header.name = text.substr(0, colon);
    size_t start = text.find_first_not_of(" \t", colon + 1);
    if (start == std::string::npos) {
      header.remove = true;
    } else {
      // START already found a non-blank character, so END cannot lie before it. For "X:  a b "
      // they are 4 and 6, giving the three characters "a b".
      size_t end = text.find_last_not_of(" \t");
      header.value = text.substr(start, end - start + 1);
    }
  } else {
    error_text = "-H takes 'NAME: VALUE', not '" + text + "'";
    return false;
  }
  // The name is not trimmed, so a blank before the colon, as in "Accept : x", fails here.
  if (!IS_TOKEN(header.name)) {
    error_text = "-H: '" + header.name + "' is not a header name";
    return false;
  }
  // The cast lets bytes from 128 up through; as a signed char they would be negative and look like
  // control characters. CR and LF are refused, so a value stays on one line.
  for (char c : header.value)
    if (static_cast<unsigned char>(c) < 32 && c != '\t') {
      error_text = "-H " + header.name + ": a control character in the value";
      return false;
    }
  // This holds for all three forms, so "Content-Length:" cannot be used to remove the length
  // either.
  if (LOWER_EQUAL(header.name, "content-length")) {
    error_text =
        "-H: CONTENT_LENGTH is the body's length; give another with "
        "--env CONTENT_LENGTH=N";
    return false;
  }
  return true;
}

bool PARSE_ENV(const std::string &text, bool unset, ENV_SETTING &setting,
               std::string &error_text) {
  // Only the first '=' divides: "A=b=c" sets A to "b=c". "A=" sets an empty value, whereas "A"
  // alone asks for a copy of this process's value.
  size_t eq = text.find('=');
  setting.name = text.substr(0, eq);
  if (unset) {
    setting.action = ENV_SETTING::UNSET;
    // The whole text is put back as the name so that the test below sees the '=' and refuses it,
    // rather than unsetting the part before it.
    if (eq != std::string::npos) setting.name = text;
  } else if (eq == std::string::npos) {
    setting.action = ENV_SETTING::COPY;
  } else {
    setting.value = text.substr(eq + 1);
  }
  if (setting.name.empty() ||
      (unset && setting.name.find('=') != std::string::npos)) {
    error_text = std::string(unset ? "--unset NAME" : "--env NAME=VALUE") +
                 ", not '" + text + "'";
    return false;
  }
  return true;
}

// One option with its value (VALUE unused when it takes none).
bool APPLY(const OPTION_NAME &o, const std::string &value, OPTIONS &options,
           PARSED &outcome, std::string &error_text) {
  // Options kept in lists (data, parts, JSON, cookies, headers, variables) add up in the order
  // given; the others overwrite, so the last one wins.
  unsigned long number = 0;
  // There is no default case, which lets a compiler warn when an id is added without a case of its
  // own.
  switch (o.id) {
    case OPT_REQUEST:
      if (!IS_TOKEN(value)) {
        error_text = "-X: '" + value + "' is not a method";
        return false;
      }
      options.method = value;
      return true;
    case OPT_GET:
      options.get = true;
      return true;
    case OPT_DATA:
      // The four data options share one list, so their order on the command line survives; the
      // kind stored with each text tells how a leading @ is to be taken.
      options.data.push_back({DATA_KIND::ASCII, value});
      return true;
    case OPT_DATA_BINARY:
      options.data.push_back({DATA_KIND::BINARY, value});
      return true;
    case OPT_DATA_RAW:
      options.data.push_back({DATA_KIND::RAW, value});
      return true;
    case OPT_DATA_URLENCODE:
      options.data.push_back({DATA_KIND::URLENCODE, value});
      return true;
    case OPT_FORM: {
      FORM_PART part;
      if (!PARSE_FORM_PART(value, part, error_text)) return false;
      options.parts.push_back(part);
      return true;
    }
    case OPT_JSON:
      options.json.push_back(value);
      return true;
    case OPT_COOKIE:
      // curl reads a -b argument without '=' as the name of a cookie file, so such a value is
      // refused instead of being sent as a cookie.
      if (value.find('=') == std::string::npos) {
        error_text = "-b takes 'NAME=VALUE; ...' (cookie files are not read)";
        return false;
      }
      if (value.find_first_of("\r\n") != std::string::npos) {
        error_text = "-b: a line break in the cookies";
        return false;
      }
      options.cookies.push_back(value);
      return true;
    case OPT_HEADER: {
      HEADER_LINE header;
      if (!PARSE_HEADER(value, header, error_text)) return false;
      options.headers.push_back(header);
      return true;
    }
    case OPT_ENV:
    case OPT_UNSET: {
      ENV_SETTING setting;
      if (!PARSE_ENV(value, o.id == OPT_UNSET, setting, error_text))
        return false;
      options.env.push_back(setting);
      return true;
    }
    case OPT_SCRIPT_NAME:
    case OPT_PATH_INFO:
      if (value.empty() || value[0] != '/') {
        // The name comes from the table row because two options share this branch.
        error_text = std::string("--") + o.long_name +
                     " takes a path that starts with '/', not '" + value + "'";
        return false;
      }
      if (o.id == OPT_SCRIPT_NAME) {
        options.script_name = value;
      } else {
        options.path_info = value;
        options.has_path_info = true;
      }
      return true;
    case OPT_HEAD_ONLY:
      // -i and -s write the same field, so when both are given the later one decides.
      options.output = OUTPUT_PART::HEAD;
      return true;
    case OPT_BODY_ONLY:
      options.output = OUTPUT_PART::BODY;
      return true;
    case OPT_EXPECT_STATUS:
      // The lower bound keeps 0 free: OUTCOME takes an expected status of 0 to mean that none was
      // asked for.
      if (!PARSE_NUMBER(value, 100, 599, number)) {
        error_text = "--expect-status takes a status from 100 to 599, not '" +
                     value + "'";
        return false;
      }
      options.expect_status = static_cast<int>(number);
      return true;
    case OPT_NO_CHECK:
      options.check = false;
      return true;
    case OPT_VERBOSE:
      options.verbose = true;
      return true;
    case OPT_FASTCGI:
      // An empty address would be the same as no --fastcgi at all, and SERVE_ALL would run the
      // program instead.
      if (value.empty()) {
        error_text = "--fastcgi takes a socket's path or HOST:PORT";
        return false;
      }
      options.fastcgi = value;
      return true;
    case OPT_REPEAT:
      // A count of 0 is refused because SERVE_ALL would then send nothing and still report
      // success.
      if (!PARSE_NUMBER(value, 1, 1000000, number)) {
        error_text =
            "--repeat takes a count from 1 to 1000000, not '" + value + "'";
        return false;
      }
      options.repeat = static_cast<unsigned>(number);
      return true;
    case OPT_KEEP_CONN:
      options.keep_conn = true;
      return true;
    case OPT_MAX_TIME:
      if (!PARSE_SECONDS(value, options.max_time_ms)) {
        error_text =
            "--max-time takes seconds (such as 5 or 0.5), not '" + value + "'";
        return false;
      }
      return true;
    case OPT_HELP:
      // Reading goes on after this, so a mistake later in the line still ends in an error, and of
      // --help and --version the last one wins.
      outcome = PARSED::HELP;
      return true;
    case OPT_VERSION:
      outcome = PARSED::VERSION;
      return true;
  }
  return true;
}

// The program argument: PROGRAM[?QUERY].
bool TAKE_PROGRAM(const std::string &argument, OPTIONS &options,
                  bool &have_program, std::string &error_text) {
  if (have_program) {
    error_text =
        "one program only: '" + options.program + "' and '" + argument + "'";
    return false;
  }
  have_program = true;
  // The first '?' divides, so "a.cgi?x=1?y" has the query "x=1?y".
  size_t question = argument.find('?');
  options.program = argument.substr(0, question);
  if (question != std::string::npos) {
    options.query = argument.substr(question + 1);
    // The flag records that "PROGRAM?" has a query, though an empty one, unlike "PROGRAM".
    options.has_query = true;
  }
  if (options.program.empty()) {
    error_text = "no program before the '?' of '" + argument + "'";
    return false;
  }
  return true;
}

// What the options ask for together.
bool CHECK_COMBINATION(const OPTIONS &options, std::string &error_text) {
  const bool data = !options.data.empty();
  const bool parts = !options.parts.empty();
  const bool json = !options.json.empty();
  // The three flags add up as 0 or 1 each, so several -d count as one kind, while -d with --json
  // makes 2 and is refused.
  if (data + parts + json > 1) {
    error_text = "one kind of body only: -d (and --data-*), -F or --json";
    return false;
  }
  if (options.get && (parts || json)) {
    error_text = "-G puts -d data into the query; it cannot take -F or --json";
    return false;
  }
  // With --no-check OUTCOME prints everything and returns before it looks at the part to print or
  // the expected status, so these options would be ignored without a word.
  if (!options.check &&
      (options.output != OUTPUT_PART::WHOLE || options.expect_status != 0)) {
    error_text =
        "-i, -s and --expect-status need the response checked "
        "(not --no-check)";
    return false;
  }
  if (options.keep_conn && options.fastcgi.empty()) {
    error_text = "--keep-conn is for --fastcgi";
    return false;
  }
  return true;
}

// The arguments as they are read: ARGV[AT] is the next one.
struct ARGS {
  int argc;
  const char *const *argv;
  // While an option is being handled this is still the index of its own argument. VALUE_OF moves
  // it onto a value taken from the next argument, and the loop in PARSE_OPTIONS then steps past
  // that.
  int at;
};

// An option's value: ATTACHED when the argument held it, else the next
// argument.
bool VALUE_OF(const OPTION_NAME &o, bool has_attached,
              const std::string &attached, ARGS &args, std::string &value,
              std::string &error_text) {
  // A separate flag is needed because an attached value may be empty: "--data=" means empty data
  // and must not consume the next argument.
  if (has_attached) {
    value = attached;
    return true;
  }
  if (args.at + 1 >= args.argc) {
    error_text = std::string("--") + o.long_name + " needs a value";
    return false;
  }
  // The next argument is taken whatever it looks like, so "-d -x" gives the data "-x".
  value = args.argv[++args.at];
  return true;
}

// --NAME, --NAME=VALUE or --NAME VALUE.
bool LONG_OPTION(const std::string &arg, ARGS &args, OPTIONS &options,
                 PARSED &outcome, std::string &error_text) {
  size_t eq = arg.find('=');
  // Without '=' the count is npos - 2, still far beyond any argument, so substr runs to its end.
  // For "--data=a=b" EQ is 6, the name is the 4 characters "data" and the value "a=b".
  const OPTION_NAME *o = FIND_LONG(arg.substr(2, eq - 2));
  if (o == nullptr) {
    error_text = "unknown option " + arg.substr(0, eq);
    return false;
  }
  // A value on a plain switch is an error, so "--get=no" cannot be mistaken for turning it on.
  if (!o->takes_value && eq != std::string::npos) {
    error_text = std::string("--") + o->long_name + " takes no value";
    return false;
  }
  std::string value;
  const bool attached = eq != std::string::npos;
  if (o->takes_value &&
      !VALUE_OF(*o, attached, attached ? arg.substr(eq + 1) : "", args, value,
                error_text))
    return false;
  return APPLY(*o, value, options, outcome, error_text);
}

// Short options, several in one argument; one that takes a value takes
// the rest of the argument, or the next one.
bool SHORT_OPTIONS(const std::string &arg, ARGS &args, OPTIONS &options,
                   PARSED &outcome, std::string &error_text) {
  for (size_t k = 1; k < arg.size(); ++k) {
    const OPTION_NAME *o = FIND_SHORT(arg[k]);
    if (o == nullptr) {
      error_text = std::string("unknown option -") + arg[k];
      return false;
    }
    std::string value;
    if (o->takes_value) {
      // In "-vd" the d is last, so the attached text is empty and the next argument is used; in
      // "-dx=1" the value is "x=1". An '=' is not skipped here: "-X=POST" gives "=POST", which is
      // then refused as a method.
      if (!VALUE_OF(*o, k + 1 < arg.size(), arg.substr(k + 1), args, value,
                    error_text))
        return false;
      // The value used up the rest of the argument, so its characters must not be read as further
      // options.
      k = arg.size();
    }
    if (!APPLY(*o, value, options, outcome, error_text)) return false;
  }
  return true;
}

}  // namespace

// On PARSED::ERROR the options may be partly filled in and only the error text is of use.
PARSED PARSE_OPTIONS(int argc, const char *const *argv, OPTIONS &options,
                     std::string &error_text) {
  PARSED outcome = PARSED::RUN;
  bool have_program = false, options_end = false;
  for (ARGS args = {argc, argv, 1}; args.at < argc; ++args.at) {
    const std::string arg = argv[args.at];
    bool ok = true;
    // A lone "-" and an empty argument are taken as the program, as is everything after "--". The
    // test for "--" has to come before the one for long options, which would look up an empty
    // name.
    if (options_end || arg.size() < 2 || arg[0] != '-')
      ok = TAKE_PROGRAM(arg, options, have_program, error_text);
    else if (arg == "--")
      options_end = true;
    else if (arg[1] == '-')
      ok = LONG_OPTION(arg, args, options, outcome, error_text);
    else
      ok = SHORT_OPTIONS(arg, args, options, outcome, error_text);
    if (!ok) return PARSED::ERROR;
  }
  // Help and version return before the checks below, so they work without a program and with
  // options that do not go together.
  if (outcome != PARSED::RUN) return outcome;
  if (!have_program) {
    error_text = "no program given";
    return PARSED::ERROR;
  }
  if (!CHECK_COMBINATION(options, error_text)) return PARSED::ERROR;
  return PARSED::RUN;
}

}  // namespace cgibind::request_tool
