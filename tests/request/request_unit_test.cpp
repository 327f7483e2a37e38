// cgibind-request's routines: the options and the request they build (the
// variables and the body), the check of a CGI response, and the FastCGI
// records, written and read, against a scripted worker too.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../escaped.h"
#include "request_tool.h"

namespace cgibind::request_tool {
namespace {

// --- Options into a request ------------------------------------------------

const char *const ENVIRONMENT[] = {"PATH=/usr/bin:/bin", "FROM_HERE=mine",
                                   nullptr};
// The directory a relative program path is completed with. It is passed in rather than asked of
// the system, so the expected paths do not depend on where the tests run.
const std::string CWD = "/srv/app";

// The argv of ARGS, which must outlive it.
std::vector<const char *> ARGV(const std::vector<std::string> &args) {
  // The pointers lead into the strings of ARGS, hence the need for ARGS to live longer. The parser
  // is given the count, and no null pointer closes the list.
  std::vector<const char *> argv = {"cgibind-request"};
  for (const std::string &a : args) argv.push_back(a.c_str());
  return argv;
}

// A file of the test, by the name a case gives it.
std::string TEST_FILE(const std::string &name, const std::string &content) {
  // The fixed prefix keeps these files apart from others in the temporary directory. It becomes
  // part of the file's name, so the multipart test expects request-unit-stock.csv as the filename.
  std::string path = ::testing::TempDir() + "request-unit-" + name;
  // Binary mode keeps CR and LF as given. The unnamed stream is closed at the end of the
  // statement, so the content is in the file before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Runs the two steps that turn a command line into a request, with fresh OPTIONS on each call. It
// returns false when either step refuses, and ERROR then holds the message the tests look into.
bool BUILD(const std::vector<std::string> &args, REQUEST &request,
           std::string &error) {
  OPTIONS options;
  std::vector<const char *> argv = ARGV(args);
  PARSED parsed =
      PARSE_OPTIONS(static_cast<int>(argv.size()), argv.data(), options, error);
  // Help ends here as well as an error, since neither leaves options to build a request from.
  if (parsed != PARSED::RUN) return false;
  return BUILD_REQUEST(options, CWD, ENVIRONMENT, request, error);
}

// For tests that look up single variables. The map loses the order, and of two entries with one
// name it keeps the later, so a test about order or repeats has to compare the vector itself.
std::map<std::string, std::string> AS_MAP(const std::vector<VARIABLE> &env) {
  std::map<std::string, std::string> m;
  for (const VARIABLE &v : env) m[v.first] = v.second;
  return m;
}

// The comparison of the two vectors covers names, values and order, and it fails on an extra
// variable. The order matters to users because -v prints the variables in it.
TEST(RequestBuilding, TheVariablesOfAGetInTheirOrder) {
  REQUEST r;
  std::string error;
  ASSERT_TRUE(BUILD({"order.cgi?a=1&b=2"}, r, error)) << error;
  const std::vector<VARIABLE> want = {
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"SERVER_SOFTWARE", "cgibind-request/" CGIBIND_VERSION},
      {"SERVER_NAME", "localhost"},
      {"SERVER_ADDR", "127.0.0.1"},
      {"SERVER_PORT", "80"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"REQUEST_SCHEME", "http"},
      {"REQUEST_METHOD", "GET"},
      {"REQUEST_URI", "/cgi-bin/order.cgi?a=1&b=2"},
      {"SCRIPT_NAME", "/cgi-bin/order.cgi"},
      {"SCRIPT_FILENAME", "/srv/app/order.cgi"},
      {"QUERY_STRING", "a=1&b=2"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"HTTP_HOST", "localhost"},
      {"HTTP_USER_AGENT", "cgibind-request/" CGIBIND_VERSION},
      {"HTTP_ACCEPT", "*/*"},
  };
  EXPECT_EQ(r.env, want);
  EXPECT_EQ(r.program_path, "/srv/app/order.cgi");
  EXPECT_EQ(r.directory, "/srv/app");
  // The PATH of the calling process is kept beside the variables and not among them, which is why
  // the list above has no PATH.
  EXPECT_TRUE(r.has_path);
  EXPECT_EQ(r.path, "/usr/bin:/bin");
  EXPECT_EQ(r.body, "");
}

struct BuildCase {
  const char *label;
  std::vector<std::string> args;
  // Only these are looked at; other variables of the request do not fail the case.
  std::vector<VARIABLE> want;       // these variables with these values
  std::vector<std::string> absent;  // and none of these
  // Compared in each case, so an empty string here means that the request must have no body bytes.
  std::string body;
};

// One row for each option or combination whose effect on the variables or the body is worth
// fixing. The files are written first because some rows hold their paths.
TEST(RequestBuilding, EachOption) {
  // 9 bytes in all. --data-binary sends them as they are, while -d drops the CR and both LFs,
  // which leaves a=1b=2 with a length of 6.
  const std::string crlf = TEST_FILE("crlf", "a=1\r\nb=2\n");
  const std::string text = TEST_FILE("text", "x y\n");
  // 9 bytes with the line end, which --json keeps. After the 5 bytes of the first --json piece the
  // body is 14 bytes long, with nothing put between the pieces.
  const std::string json = TEST_FILE("json", "{\"a\": 1}\n");
  // Some rows fix an order that is easy to lose. The cookies of all -b options come before that of
  // -H Cookie, even though -H stands between them on the command line. --env is applied over the
  // finished variables, so CONTENT_LENGTH=64 stays beside a body of 3 bytes. --data-urlencode
  // writes a space as %20, not as +.
  const std::vector<BuildCase> cases = {
      {"no query: QUERY_STRING empty, no body variables",
       {"prog"},
       {{"QUERY_STRING", ""},
        {"REQUEST_URI", "/cgi-bin/prog"},
        {"REQUEST_METHOD", "GET"}},
       {"CONTENT_LENGTH", "CONTENT_TYPE", "PATH_INFO", "HTTP_COOKIE"},
       ""},
      {"the first '?' starts the query",
       {"prog?a=1?b"},
       {{"QUERY_STRING", "a=1?b"}, {"SCRIPT_FILENAME", "/srv/app/prog"}},
       {},
       ""},
      {"-G -d: the data as the query, joined with &",
       {"-G", "-d", "a=1", "-d", "b=%20", "prog"},
       {{"QUERY_STRING", "a=1&b=%20"},
        {"REQUEST_METHOD", "GET"},
        {"REQUEST_URI", "/cgi-bin/prog?a=1&b=%20"}},
       {"CONTENT_LENGTH", "CONTENT_TYPE"},
       ""},
      {"-G -d after a query of the argument",
       {"prog?a=1", "--get", "--data=b=2"},
       {{"QUERY_STRING", "a=1&b=2"}},
       {},
       ""},
      {"-d: a POST, the pieces joined with &, urlencoded type",
       {"-d", "a=1", "-d", "b=2", "prog"},
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_LENGTH", "7"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
        {"QUERY_STRING", ""}},
       {},
       "a=1&b=2"},
      {"-d '': an empty body still has its length and type",
       {"-d", "", "prog"},
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0"}},
       {},
       ""},
      {"-d @FILE: without its CR and LF",
       {"-d", "@" + crlf, "prog"},
       {{"CONTENT_LENGTH", "6"}},
       {},
       "a=1b=2"},
      {"--data-binary @FILE: as it is",
       {"--data-binary", "@" + crlf, "prog"},
       {{"CONTENT_LENGTH", "9"}},
       {},
       "a=1\r\nb=2\n"},
      {"--data-raw: the @ kept",
       {"--data-raw", "@" + crlf, "prog"},
       {},
       {},
       "@" + crlf},
      {"--data-urlencode: NAME=TEXT, =TEXT, TEXT, NAME@FILE",
       {"--data-urlencode", "name=Zo\xc3\xab <b>&", "--data-urlencode", "=a b",
        "--data-urlencode", "plain~text.-_", "--data-urlencode", "f@" + text,
        "prog"},
       {},
       {},
       "name=Zo%C3%AB%20%3Cb%3E%26&a%20b&plain~text.-_&f=x%20y%0A"},
      {"-d and --data-urlencode joined",
       {"-d", "a=1", "--data-urlencode", "b=&", "prog"},
       {},
       {},
       "a=1&b=%26"},
      {"-X: the method, also with a body",
       {"-X", "PUT", "-d", "a", "prog"},
       {{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "1"}},
       {},
       "a"},
      {"-X POST without data: no body variables",
       {"-XPOST", "prog"},
       {{"REQUEST_METHOD", "POST"}},
       {"CONTENT_LENGTH", "CONTENT_TYPE"},
       ""},
      {"-X GET with data: a GET with a body",
       {"-X", "GET", "-d", "a=1", "prog"},
       {{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", "3"}},
       {},
       "a=1"},
      {"--json: joined as they are, POST, type and Accept",
       {"--json", "{\"a\":", "--json", "@" + json, "prog"},
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "application/json"},
        {"HTTP_ACCEPT", "application/json"},
        {"CONTENT_LENGTH", "14"}},
       {},
       "{\"a\":{\"a\": 1}\n"},
      {"-b: the cookies of several joined with '; ', then -H Cookie",
       {"-b", "a=1", "-H", "Cookie: c=3", "--cookie", "b=2; x=y", "prog"},
       {{"HTTP_COOKIE", "a=1; b=2; x=y; c=3"}},
       {},
       ""},
      {"-H 'Cookie:' removes the cookies",
       {"-b", "a=1", "-H", "Cookie:", "prog"},
       {},
       {"HTTP_COOKIE"},
       ""},
      {"-H: HTTP_ and the name in capitals, a repeat joined with ', '",
       {"-H", "X-Test: a", "-H", "x-test:b  ", "-H", "Accept-Language: de",
        "prog"},
       {{"HTTP_X_TEST", "a, b"}, {"HTTP_ACCEPT_LANGUAGE", "de"}},
       {},
       ""},
      {"-H replaces a line of ours, 'NAME:' removes, 'NAME;' sends empty",
       {"-H", "User-Agent: Mozilla/5.0", "-H", "Accept:", "-H", "X-Empty;",
        "prog"},
       {{"HTTP_USER_AGENT", "Mozilla/5.0"}, {"HTTP_X_EMPTY", ""}},
       {"HTTP_ACCEPT"},
       ""},
      {"-H Host: HTTP_HOST, and SERVER_NAME without the port",
       {"-H", "Host: shop.example:8443", "prog"},
       {{"HTTP_HOST", "shop.example:8443"}, {"SERVER_NAME", "shop.example"}},
       {},
       ""},
      {"-H Host of an IPv6 address",
       {"-H", "Host: [::1]:8080", "prog"},
       {{"SERVER_NAME", "[::1]"}},
       {},
       ""},
      {"-H Content-Type: CONTENT_TYPE, not HTTP_CONTENT_TYPE",
       {"-H", "Content-Type: text/plain; charset=utf-8", "-d", "x", "prog"},
       {{"CONTENT_TYPE", "text/plain; charset=utf-8"}},
       {"HTTP_CONTENT_TYPE"},
       "x"},
      {"-H 'Content-Type:' removes the body's type",
       {"-H", "Content-Type:", "-d", "x", "prog"},
       {{"CONTENT_LENGTH", "1"}},
       {"CONTENT_TYPE"},
       "x"},
      {"--env: a variable of its own, and one of ours replaced",
       {"--env", "LANG=C.UTF-8", "--env", "REQUEST_METHOD=get",
        "--env=EMPTY=", "prog"},
       {{"LANG", "C.UTF-8"}, {"REQUEST_METHOD", "get"}, {"EMPTY", ""}},
       {},
       ""},
      {"--env CONTENT_LENGTH: another length than the body's",
       {"--data-binary", "abc", "--env", "CONTENT_LENGTH=64", "prog"},
       {{"CONTENT_LENGTH", "64"}},
       {},
       "abc"},
      {"--env NAME: this process's value, or nothing",
       {"--env", "FROM_HERE", "--env", "NOT_HERE", "prog"},
       {{"FROM_HERE", "mine"}},
       {"NOT_HERE"},
       ""},
      {"--unset: a variable of ours left out",
       {"--unset", "QUERY_STRING", "--unset", "HTTP_ACCEPT", "prog?x"},
       {},
       {"QUERY_STRING", "HTTP_ACCEPT"},
       ""},
      {"--script-name and --path-info, in REQUEST_URI",
       {"--script-name", "/shop/order", "--path-info", "/items/7", "prog?x=1"},
       {{"SCRIPT_NAME", "/shop/order"},
        {"PATH_INFO", "/items/7"},
        {"REQUEST_URI", "/shop/order/items/7?x=1"}},
       {},
       ""},
      {"a relative path made absolute, '.' and empty steps dropped",
       {"./bin//x/prog"},
       {{"SCRIPT_FILENAME", "/srv/app/bin/x/prog"},
        {"SCRIPT_NAME", "/cgi-bin/prog"}},
       {},
       ""},
      {"an absolute path as it is",
       {"/opt/cgi/prog.cgi"},
       {{"SCRIPT_FILENAME", "/opt/cgi/prog.cgi"}},
       {},
       ""},
  };
  for (const BuildCase &c : cases) {
    SCOPED_TRACE(c.label);
    REQUEST r;
    std::string error;
    // ASSERT leaves the whole test, so after a request that cannot be built the remaining rows do
    // not run.
    ASSERT_TRUE(BUILD(c.args, r, error)) << error;
    std::map<std::string, std::string> env = AS_MAP(r.env);
    for (const VARIABLE &v : c.want) {
      // Looked up before env[...] is used below, because operator[] would add a missing name with
      // an empty value, and a missing variable would then look like an empty one.
      ASSERT_TRUE(env.count(v.first)) << v.first << " not set";
      EXPECT_EQ(ESCAPED_BYTES(env[v.first]), ESCAPED_BYTES(v.second))
          << v.first;
    }
    for (const std::string &name : c.absent)
      EXPECT_FALSE(env.count(name)) << name << " = " << env[name];
    // Both sides are compared in escaped form, so that a failure shows control bytes and bytes
    // above 127 readably.
    EXPECT_EQ(ESCAPED_BYTES(r.body), ESCAPED_BYTES(c.body));
  }
}

// Options are accepted after the program too, up to "--"; from there on a word that starts with a
// dash is a program. In the first command line -d a is therefore an option, and -odd is the second
// program, which is refused.
TEST(RequestBuilding, OptionsAfterTheProgramAndDoubleDash) {
  OPTIONS o;
  std::string error;
  const std::vector<std::string> two = {"prog", "-d", "a", "--", "-odd"};
  std::vector<const char *> argv = ARGV(two);
  EXPECT_EQ(PARSE_OPTIONS(static_cast<int>(argv.size()), argv.data(), o, error),
            PARSED::ERROR);
  EXPECT_NE(error.find("one program only: 'prog' and '-odd'"),
            std::string::npos)
      << error;
  // The parser fills the object it is given, so a new one makes sure that the -d of the refused
  // command line cannot count in the size checked at the end.
  o = OPTIONS();
  const std::vector<std::string> one = {"-d", "a", "--", "-odd?x=1"};
  // From here the pointers lead into the second list; those into the first are gone.
  argv = ARGV(one);
  ASSERT_EQ(PARSE_OPTIONS(static_cast<int>(argv.size()), argv.data(), o, error),
            PARSED::RUN)
      << error;
  // The query is split off after "--" in the same way as before it.
  EXPECT_EQ(o.program, "-odd");
  EXPECT_EQ(o.query, "x=1");
  ASSERT_EQ(o.data.size(), 1u);
}

// PATH can come from two places. The caller's goes into has_path and path, and --unset PATH clears
// has_path; one given with --env goes into the variables like any other.
TEST(RequestBuilding, PathOfThisProcessUnlessUnset) {
  REQUEST r;
  std::string error;
  ASSERT_TRUE(BUILD({"--unset", "PATH", "prog"}, r, error)) << error;
  EXPECT_FALSE(r.has_path);
  // The same request object is filled a second time, here with the PATH given on the command line.
  ASSERT_TRUE(BUILD({"--env", "PATH=/opt/bin", "prog"}, r, error)) << error;
  EXPECT_EQ(AS_MAP(r.env)["PATH"], "/opt/bin");
}

struct RefusedCase {
  std::vector<std::string> args;
  // Only a part is compared, so the rest of the message can change without touching the table.
  std::string error;  // a part of the message
};

// Each row breaks one rule of the command line. BUILD returns the same false for options the
// parser refuses and for a request that cannot be built, so the table does not say which of the
// two steps has to notice.
TEST(RequestBuilding, RefusedOptions) {
  // Several rows are near misses: 2OO is written with the letter O, a lone "." is no number of
  // seconds, and cookies.txt has no = and so would name a file. A value that is present but empty,
  // as for --path-info, is refused by its own rule and not as a missing value.
  const std::vector<RefusedCase> cases = {
      {{}, "no program given"},
      {{"a", "b"}, "one program only"},
      {{"?a=1"}, "no program before the '?'"},
      {{"--nosuch", "prog"}, "unknown option --nosuch"},
      {{"-q", "prog"}, "unknown option -q"},
      {{"prog", "-d"}, "--data needs a value"},
      {{"--get=yes", "prog"}, "--get takes no value"},
      {{"-X", "GE T", "prog"}, "not a method"},
      {{"-d", "a", "-F", "b=1", "prog"}, "one kind of body only"},
      {{"--json", "{}", "-d", "a", "prog"}, "one kind of body only"},
      {{"-G", "-F", "b=1", "prog"}, "-G puts -d data into the query"},
      {{"-F", "novalue", "prog"}, "-F takes NAME=VALUE"},
      {{"-F", "=x", "prog"}, "-F takes NAME=VALUE"},
      {{"-F", "f=@", "prog"}, "no file named"},
      {{"-F", "f=x;filename=a", "prog"}, ";filename= is for a file"},
      {{"-F", "f=x;type=", "prog"}, "an empty or broken ;type="},
      {{"-H", "no colon", "prog"}, "-H takes 'NAME: VALUE'"},
      {{"-H", "Bad Name: x", "prog"}, "is not a header name"},
      {{"-H", "X-A: a\rb", "prog"}, "a control character"},
      {{"-H", "Content-Length: 3", "prog"}, "--env CONTENT_LENGTH=N"},
      {{"-b", "cookies.txt", "prog"}, "cookie files are not read"},
      {{"-b", "a=1\nb=2", "prog"}, "a line break"},
      {{"--env", "=x", "prog"}, "--env NAME=VALUE"},
      {{"--unset", "A=1", "prog"}, "--unset NAME"},
      {{"--script-name", "x", "prog"}, "starts with '/'"},
      {{"--path-info", "", "prog"}, "starts with '/'"},
      {{"-i", "--no-check", "prog"}, "need the response checked"},
      {{"--expect-status", "20", "prog"}, "from 100 to 599"},
      {{"--expect-status", "2OO", "prog"}, "from 100 to 599"},
      {{"--repeat", "0", "prog"}, "--repeat takes a count"},
      {{"--keep-conn", "prog"}, "--keep-conn is for --fastcgi"},
      {{"--fastcgi", "", "prog"}, "--fastcgi takes"},
      {{"-m", "0", "prog"}, "--max-time takes seconds"},
      {{"-m", "1.x", "prog"}, "--max-time takes seconds"},
      {{"-m", ".", "prog"}, "--max-time takes seconds"},
      {{"-d", "@/nonexistent/file", "prog"}, "cannot read /nonexistent/file"},
      {{"-F", "f=@/nonexistent/file", "prog"}, "cannot read /nonexistent"},
  };
  for (const RefusedCase &c : cases) {
    std::string shown;
    // Brackets keep empty words and spaces visible: --path-info with an empty value shows as
    // [--path-info][][prog].
    for (const std::string &a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    REQUEST r;
    std::string error;
    // EXPECT here, not ASSERT, so one row that is wrongly accepted does not hide the others.
    EXPECT_FALSE(BUILD(c.args, r, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// In -Gvi three options share one dash, and in -dx=1 and -m0.25 the rest of the word is the value.
// The = in x=1 belongs to the data and separates nothing.
TEST(RequestBuilding, ShortOptionsTogetherAndValuesAttached) {
  OPTIONS o;
  std::string error;
  const std::vector<std::string> args = {"-Gvi", "-dx=1", "-m0.25",
                                         "--repeat=3", "prog"};
  std::vector<const char *> argv = ARGV(args);
  ASSERT_EQ(PARSE_OPTIONS(static_cast<int>(argv.size()), argv.data(), o, error),
            PARSED::RUN)
      << error;
  EXPECT_TRUE(o.get);
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.output, OUTPUT_PART::HEAD);
  ASSERT_EQ(o.data.size(), 1u);
  EXPECT_EQ(o.data[0].text, "x=1");
  // The option takes seconds and the field holds milliseconds, so 0.25 becomes 250.
  EXPECT_EQ(o.max_time_ms, 250u);
  EXPECT_EQ(o.repeat, 3u);
  for (const char *help : {"-h", "--help"}) {
    const std::vector<std::string> help_args = {help};
    std::vector<const char *> h = ARGV(help_args);
    OPTIONS ho;
    // The count of 2 is the program's name and the option. Help is recognised although no program
    // is given, which would otherwise be an error.
    EXPECT_EQ(PARSE_OPTIONS(2, h.data(), ho, error), PARSED::HELP);
  }
}

// --- multipart/form-data ----------------------------------------------------

TEST(Multipart, PartsTheirHeadersAndABoundaryFoundInNone) {
  // The content ends in CR LF, so in the expected body two CR LF follow the last row: the file's
  // own and the one that belongs to the next delimiter.
  const std::string csv = TEST_FILE("stock.csv", "a,b\r\n1,2\r\n");
  REQUEST r;
  std::string error;
  ASSERT_TRUE(
      BUILD({"-F", "note=Hello \"you\"", "-F", "csv=@" + csv, "-F",
             "bin=@" + csv + ";type=text/x-stock;filename=a\"b.txt", "-F",
             "text=<" + csv, "-F", "typed=1;type=text/plain", "prog"},
            r, error))
      << error;
  const std::string type = AS_MAP(r.env)["CONTENT_TYPE"];
  const std::string prefix = "multipart/form-data; boundary=";
  // ASSERT, because the boundary is cut off behind this prefix next, and that makes sense only
  // when the prefix is there.
  ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;
  // In the body each delimiter is the boundary with two more dashes in front; the last one also
  // has two behind it.
  const std::string b = "--" + type.substr(prefix.size());
  // The five parts show the forms of -F. With @ the file's name and a type are sent, and ;type=
  // and ;filename= replace them; with < only the content is sent, as if it had been typed. A quote
  // in a filename becomes %22, while one in a value stays as it is. The order is that of the
  // command line.
  const std::string want =
      b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" +
      "Hello \"you\"\r\n" + b +
      "\r\nContent-Disposition: form-data; name=\"csv\"; "
      "filename=\"request-unit-stock.csv\"\r\nContent-Type: text/csv\r\n\r\n"
      "a,b\r\n1,2\r\n\r\n" +
      b +
      "\r\nContent-Disposition: form-data; name=\"bin\"; "
      "filename=\"a%22b.txt\"\r\nContent-Type: text/x-stock\r\n\r\n"
      "a,b\r\n1,2\r\n\r\n" +
      b +
      "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n"
      "a,b\r\n1,2\r\n\r\n" +
      b +
      "\r\nContent-Disposition: form-data; name=\"typed\"\r\n"
      "Content-Type: text/plain\r\n\r\n1\r\n" +
      b + "--\r\n";
  EXPECT_EQ(ESCAPED_BYTES(r.body), ESCAPED_BYTES(want));
  // The length covers the closing delimiter and its line end too, not just the data of the parts.
  EXPECT_EQ(AS_MAP(r.env)["CONTENT_LENGTH"], std::to_string(want.size()));
  EXPECT_EQ(AS_MAP(r.env)["REQUEST_METHOD"], "POST");
}

TEST(Multipart, TheBoundaryIsNeverInTheData) {
  // Values that hold the boundaries the parts got before: each time
  // another one, found only where it delimits the one part.
  std::vector<FORM_PART> parts(1);
  parts[0].name = "a";
  // Grows by the boundary of each round, so in round n it holds all n boundaries found before and
  // none of them may be used again.
  std::string value = "x";
  std::vector<std::string> seen;
  for (int round = 0; round < 4; ++round) {
    // The values are passed beside the parts, one for each, in the same order.
    MULTIPART m = BUILD_MULTIPART(parts, {value});
    SCOPED_TRACE(m.boundary);
    for (const std::string &before : seen) EXPECT_NE(m.boundary, before);
    size_t count = 0;
    // Going on from at + 1 and not from behind the match also counts matches that overlap.
    for (size_t at = m.body.find(m.boundary); at != std::string::npos;
         at = m.body.find(m.boundary, at + 1))
      ++count;
    // One in the opening and one in the closing delimiter; a third would have to lie in the value.
    EXPECT_EQ(count, 2u);
    // The length is that of the boundary plus 4, for the two dashes and the CR LF around it.
    EXPECT_EQ(
        m.body.compare(0, m.boundary.size() + 4, "--" + m.boundary + "\r\n"),
        0);
    // The same parts give the same boundary.
    EXPECT_EQ(BUILD_MULTIPART(parts, {value}).boundary, m.boundary);
    seen.push_back(m.boundary);
    value += m.boundary;
  }
}

// The extension is matched without regard to case and taken from the file's own name: in
// dir.d/a.CSV the dot of the directory does not count. Names with no known extension fall back to
// application/octet-stream.
TEST(Multipart, TypesOfFilesByTheirExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "text/plain"},
      {"dir.d/a.CSV", "text/csv"},
      {"x.html", "text/html"},
      {"x.json", "application/json"},
      {"p.png", "image/png"},
      {"p.JPEG", "image/jpeg"},
      {"noextension", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"a.unknown", "application/octet-stream"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TYPE_OF_FILE(c.first), c.second) << c.first;
}

// --- The response
// -------------------------------------------------------------

struct ResponseCase {
  const char *label;
  std::string output;
  std::string problem;  // empty: well-formed; else a part of the message
  // The bytes up to and including the empty line, or the whole output when there is no such line.
  size_t head_length;
  // Compared only for a well-formed response; the 0 in the other rows is just a filler.
  int status;
};

// The rows cover what ends a header, what a line of it may hold and which fields it needs. Status
// and Location may stand without a Content-Type as long as no body follows; the 8 bytes of "Go
// there" make the last row malformed.
TEST(ResponseCheck, WellFormedAndMalformedResponses) {
  const std::vector<ResponseCase> cases = {
      {"the library's own header", "Content-type: text/html\n\n<p>x</p>\n", "",
       25, 200},
      {"CR LF line ends", "Content-Type: text/plain\r\nX-A: 1\r\n\r\nbody", "",
       36, 200},
      {"a header and no body", "Content-type: text/html\n\n", "", 25, 200},
      {"Status and Location, no body",
       "Status: 303 See Other\nLocation: /x\n\n", "", 36, 303},
      {"Location alone: 302", "Location: http://example.org/\n\n", "", 31, 302},
      {"Status without a reason", "Status: 404\nContent-Type: text/plain\n\nNo",
       "", 38, 404},
      {"a header line before the content type, value empty",
       "X-Only-First: \nContent-type: text/html\n\nq", "", 40, 200},
      {"nothing", "", "the program wrote nothing", 0, 0},
      {"no empty line", "Content-type: text/html\n", "no end of the header", 24,
       0},
      {"no line end at all", "Content-type: text/html", "no end of the header",
       23, 0},
      {"a report, not a header", "accept returns 0\nname [x]\n",
       "header line 1 is not NAME: VALUE: 'accept returns 0'", 26, 0},
      {"a name with a space", "Set Cookie: a=1\nContent-type: t\n\n",
       "header line 1 is not NAME: VALUE", 33, 0},
      {"a line without a name", ": x\n\n", "is not NAME: VALUE", 5, 0},
      {"a folded line", "Content-type: text/html\n  more\n\n",
       "header line 2 starts with a space", 32, 0},
      {"a control byte", "X-A: 1\x01\nContent-type: t\n\n",
       "header line 1 holds a control byte: 'X-A: 1\\x01'", 25, 0},
      {"a bare CR inside a line", "X-A: 1\r2\nContent-type: t\n\n",
       "holds a control byte", 26, 0},
      {"none of the three fields", "X-A: 1\n\nbody",
       "no Content-Type, Location or Status line", 8, 0},
      {"two content types", "Content-Type: a\ncontent-type: b\n\n",
       "two Content-Type lines", 33, 0},
      {"two Status lines", "Status: 200\nStatus: 303\nLocation: /\n\n",
       "two Status lines", 37, 0},
      {"a status of letters", "Status: OK\nContent-type: t\n\n",
       "no three-digit status: 'OK'", 28, 0},
      {"a status of four digits", "Status: 2000\nContent-type: t\n\n",
       "no three-digit status", 30, 0},
      {"a status out of range", "Status: 600 x\nContent-type: t\n\n",
       "no three-digit status", 31, 0},
      {"a body without a type", "Status: 303\nLocation: /\n\nGo there",
       "a body of 8 bytes without a Content-Type line", 25, 0},
  };
  for (const ResponseCase &c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + ESCAPED_BYTES(c.output));
    // The check takes the complete output of the program, not pieces of it.
    RESPONSE_CHECK r = CHECK_RESPONSE(c.output);
    if (c.problem.empty()) {
      EXPECT_TRUE(r.well_formed) << r.problem;
      EXPECT_EQ(r.status, c.status);
    } else {
      EXPECT_FALSE(r.well_formed);
      EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
    }
    // Checked for malformed responses as well. "Content-type: text/html" with one line end is 24
    // bytes long and never reaches an empty line, so its header is all 24 of them; with a second
    // line end it is 25 and well-formed.
    EXPECT_EQ(r.head_length, c.head_length);
  }
}

// --- FastCGI records
// -----------------------------------------------------------

struct RECORD {
  uint8_t version, type;
  uint16_t id;
  // Without the padding, of which only the length is kept.
  std::string content;
  uint8_t padding;
};

// The records of BYTES; FAILS when they do not end on a record's end.
std::vector<RECORD> RECORDS(const std::string &bytes) {
  std::vector<RECORD> out;
  size_t at = 0;
  // A record begins with 8 bytes of header; fewer than that left over cannot be one.
  while (at + 8 <= bytes.size()) {
    // Read as unsigned, because a plain char may be signed, and a byte above 127 would then spoil
    // the shifts below.
    const unsigned char *h =
        reinterpret_cast<const unsigned char *>(bytes.data() + at);
    RECORD r;
    r.version = h[0];
    r.type = h[1];
    r.id = static_cast<uint16_t>(h[2] << 8 | h[3]);
    // Two bytes, the high one first: 0x01 and 0x02 give 258. The same order holds for the request
    // id.
    size_t length = static_cast<size_t>(h[4] << 8 | h[5]);
    r.padding = h[6];
    // substr stops at the end of the bytes, so a record that was cut off gives shorter content
    // here. The step below still uses the announced length, and the check after the loop notices.
    r.content = bytes.substr(at + 8, length);
    at += 8 + length + r.padding;
    out.push_back(r);
  }
  // Fails in both directions: AT is too small when a piece of a header is left, and too large when
  // the last record announces more than there is.
  EXPECT_EQ(at, bytes.size()) << "bytes after the last whole record";
  return out;
}

// Builds one record by hand, so the reader is tested against bytes that its own writing side did
// not make. The length has two bytes in the header, so CONTENT may be at most 65535 bytes long.
// Version and id can be set wrong on purpose.
std::string RECORD_BYTES(uint8_t type, const std::string &content,
                         uint16_t id = FCGI_REQUEST_ID, uint8_t padding = 0,
                         uint8_t version = 1) {
  std::string h = {static_cast<char>(version),
                   static_cast<char>(type),
                   static_cast<char>(id >> 8),
                   static_cast<char>(id & 0xFF),
                   static_cast<char>(content.size() >> 8),
                   static_cast<char>(content.size() & 0xFF),
                   static_cast<char>(padding),
                   0};
  // The padding is made of visible letters, so a reader that took it for content would show them
  // in its output.
  return h + content + std::string(padding, 'p');
}

// The 8 bytes of an END_REQUEST body: the program's exit status in four bytes, the highest first,
// then the protocol status and three reserved bytes.
std::string END_REQUEST(uint32_t app_status, uint8_t protocol_status) {
  std::string c = {static_cast<char>(app_status >> 24),
                   static_cast<char>(app_status >> 16),
                   static_cast<char>(app_status >> 8),
                   static_cast<char>(app_status),
                   static_cast<char>(protocol_status),
                   0,
                   0,
                   0};
  return RECORD_BYTES(FCGI_END_REQUEST, c);
}

// A length up to 127 takes one byte; a longer one takes four with the top bit of the first set.
// The name's length and the value's length both stand before the name, and each has its own form.
TEST(FastcgiRecords, NameValueLengthsOfOneAndFourBytes) {
  // 127 and 128 lie on the two sides of the limit. 70000 is 0x11170, so its four bytes are 80 01
  // 11 70, which shows that the middle bytes are filled too.
  const std::string n127(127, 'n'), n128(128, 'n'), v70k(70000, 'v');
  // The literal is split because "\x00A" would be read as a single hex escape. The explicit 3 is
  // needed since the string holds a zero byte.
  EXPECT_EQ(ESCAPED_BYTES(FCGI_PAIR("A", "")),
            ESCAPED_BYTES(std::string("\x01\x00"
                                      "A",
                                      3)));
  EXPECT_EQ(FCGI_PAIR(n127, "x").substr(0, 2), std::string("\x7f\x01"));
  EXPECT_EQ(FCGI_PAIR(n128, "x").substr(0, 5),
            std::string("\x80\x00\x00\x80\x01", 5));
  EXPECT_EQ(FCGI_PAIR("N", v70k).substr(0, 5),
            std::string("\x01\x80\x01\x11\x70", 5));
  EXPECT_EQ(FCGI_PAIR("N", v70k).size(), 1 + 4 + 1 + v70k.size());
}

// Checks the order FastCGI asks for: BEGIN_REQUEST, the PARAMS stream closed by an empty record,
// then the STDIN stream closed in the same way. The contents are joined again, so it does not
// matter where the writer cut them.
TEST(FastcgiRecords, TheRecordsOfARequest) {
  // More than a record's 16-bit length can express, so the body needs at least three STDIN
  // records. The value of LONG likewise makes one name-value pair run over the end of a record.
  const std::string big(150000, 'b');
  const std::vector<VARIABLE> params = {{"REQUEST_METHOD", "POST"},
                                        {"LONG", std::string(70000, 'v')}};
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep the connection" : "close it");
    std::vector<RECORD> r = RECORDS(FCGI_REQUEST_RECORDS(params, big, keep));
    // The least there can be with parameters present: the beginning, some PARAMS, their end and
    // the end of STDIN.
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0].type, FCGI_BEGIN_REQUEST);
    // Two bytes of role, where 1 is the responder, one byte of flags, whose lowest bit asks to
    // keep the connection, and five reserved bytes.
    EXPECT_EQ(ESCAPED_BYTES(r[0].content),
              ESCAPED_BYTES(std::string("\0\1", 2) + (keep ? '\1' : '\0') +
                            std::string(5, '\0')));
    std::string pairs, body;
    size_t params_ends = 0, stdin_ends = 0;
    for (const RECORD &x : r) {
      EXPECT_EQ(x.version, 1);
      EXPECT_EQ(x.id, FCGI_REQUEST_ID);
      EXPECT_LE(x.content.size(), FCGI_RECORD_MAX);
      // Each record is padded to a multiple of 8; content of 13 bytes, say, needs 3 of padding.
      // The header is 8 bytes itself, so every record begins on such a multiple.
      EXPECT_EQ((x.content.size() + x.padding) % 8, 0u);
      if (x.type == FCGI_PARAMS) {
        // Neither data nor the end of STDIN may have been seen while PARAMS still come.
        EXPECT_EQ(stdin_ends + body.size(), 0u) << "PARAMS after STDIN";
        pairs += x.content;
        // Adds 1 for an empty record, the mark that ends a stream; after the loop it has to have
        // come exactly once.
        params_ends += x.content.empty();
      }
      if (x.type == FCGI_STDIN) {
        EXPECT_EQ(params_ends, 1u) << "STDIN before the PARAMS ended";
        body += x.content;
        stdin_ends += x.content.empty();
      }
    }
    EXPECT_EQ(params_ends, 1u);
    EXPECT_EQ(stdin_ends, 1u);
    EXPECT_TRUE(r.back().type == FCGI_STDIN && r.back().content.empty());
    EXPECT_EQ(pairs, FCGI_PAIR("REQUEST_METHOD", "POST") +
                         FCGI_PAIR("LONG", std::string(70000, 'v')));
    EXPECT_EQ(body, big);
  }
  // No body: the empty STDIN record alone.
  std::vector<RECORD> r = RECORDS(FCGI_REQUEST_RECORDS({}, "", false));
  // BEGIN_REQUEST and the two empty records. Even a request without parameters and body has to
  // close both streams, or the worker would go on waiting.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[1].type == FCGI_PARAMS && r[1].content.empty());
  EXPECT_TRUE(r[2].type == FCGI_STDIN && r[2].content.empty());
}

// The stream mixes what the reader has to keep with what it has to pass over: padding, a record
// for request 2 and a record of type 10. "next" stands behind END_REQUEST and must not be lost or
// taken for output.
TEST(FastcgiRecords, TheResponseReadInPiecesOfAnySize) {
  const std::string response =
      RECORD_BYTES(FCGI_STDOUT, "Content-type: text/html\n\n", 1, 7) +
      RECORD_BYTES(FCGI_STDERR, "to the log\n") +
      RECORD_BYTES(FCGI_STDOUT, "<p>x</p>") +
      RECORD_BYTES(FCGI_STDOUT, "not ours", 2) +  // another request
      RECORD_BYTES(10, "management") + RECORD_BYTES(FCGI_STDOUT, "") +
      END_REQUEST(0x01020304, 0) + "next";
  // Pieces of 1 and 3 bytes cut through headers, 8 is just a header's length, and the last feeds
  // everything at once.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{8}, response.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    FCGI_READER reader;
    FCGI_READER::STATE state = FCGI_READER::MORE;
    size_t at = 0;
    // The loop ends with the piece that completes END_REQUEST, and AT is then already behind that
    // piece.
    for (; at < response.size() && state == FCGI_READER::MORE; at += piece)
      state = reader.FEED(response.data() + at,
                          std::min(piece, response.size() - at));
    ASSERT_EQ(state, FCGI_READER::ENDED);
    EXPECT_EQ(reader.output, "Content-type: text/html\n\n<p>x</p>");
    EXPECT_EQ(reader.error_stream, "to the log\n");
    EXPECT_EQ(reader.app_status, 0x01020304u);
    EXPECT_EQ(reader.protocol_status, 0);
    // What the reader took in beyond the end and what it was never given must together be "next".
    // In pieces of 1 the rest is empty and all four bytes are still unfed; fed at once, all four
    // are in the rest. The min is needed because AT can pass the end, where substr would throw.
    EXPECT_EQ(reader.rest + response.substr(std::min(at, response.size())),
              "next");
  }
}

// The reader has to stop with a reason when the peer breaks the protocol. An answer in HTTP is
// recognised by its first byte: H is 72, which is no FastCGI version.
TEST(FastcgiRecords, BrokenResponses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {RECORD_BYTES(FCGI_STDOUT, "x", 1, 0, 2), "record of version 2"},
      {"HTTP/1.1 200 OK\r\n", "record of version 72"},
      {RECORD_BYTES(FCGI_END_REQUEST, "\0\0\0\0", 1), "short END_REQUEST"},
  };
  for (const auto &c : cases) {
    FCGI_READER reader;
    EXPECT_EQ(reader.FEED(c.first.data(), c.first.size()), FCGI_READER::BROKEN);
    EXPECT_NE(reader.problem.find(c.second), std::string::npos)
        << reader.problem;
  }
}

// --- A scripted worker
// -----------------------------------------------------------

// A worker on the other end of a socket pair: reads the request's records
// until its STDIN ends (all of it, or only READ_FIRST bytes before it
// answers), keeps its parameters and body, and answers with ANSWER.
struct SCRIPTED_WORKER {
  std::string answer;
  // A threshold and not an exact count, since one read can bring more. The default waits for the
  // whole request; 0 answers before anything is read.
  size_t read_first = SIZE_MAX;  // bytes read before the answer
  bool close_early = false;      // close right after the answer
  bool hold = false;  // after the answer, wait for the client to close
  // Filled on the worker's thread, so a test may look at it only after SERVE_WITH has joined that
  // thread.
  std::string got;    // the request's bytes as read

  // Reads, answers, reads what is left and closes, in that order, with the fields above deciding
  // how far each step goes.
  void RUN(int fd) {
    char buffer[65536];
    // False at the end of the connection and on an error alike, which ends whichever loop is
    // calling it.
    auto read_some = [&]() {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      return n > 0;
    };
    auto stdin_ended = [&]() {
      // The empty STDIN record: type 5, length 0.
      return got.size() >= 8 &&
             got.compare(got.size() - 8, 8,
                         std::string("\1\5\0\1\0\0\0\0", 8)) == 0;
    };
    while (got.size() < read_first && !stdin_ended() && read_some()) {
    }
    size_t at = 0;
    // A write may take only part of the bytes, so it goes on from where the last one stopped, and
    // gives up when the client is gone.
    while (at < answer.size()) {
      ssize_t n = write(fd, answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    // Takes in the rest of the request, so that the client can finish sending and GOT is complete.
    if (!close_early)
      while (!stdin_ended() && read_some()) {
      }
    if (hold)
      while (read_some()) {
      }
    // The worker closes its own end; the client's end belongs to SERVE_WITH.
    close(fd);
  }
};

// Runs the worker on a second thread because both ends have to move at once: in one thread either
// side would block with nobody to read from it.
SERVED SERVE_WITH(SCRIPTED_WORKER &worker, const REQUEST &request,
                  unsigned max_time_ms = 0) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The lambda holds references to WORKER and the socket pair, which is sound because the thread
  // is joined before this function returns.
  std::thread t([&] { worker.RUN(pair[1]); });
  SERVED served = FCGI_SERVE(pair[0], request, false, max_time_ms);
  // Done with the connection, as a server is: a worker still reading sees
  // its end.
  shutdown(pair[0], SHUT_RDWR);
  // Possible only after the shutdown above, which wakes a worker that still waits in read. The
  // descriptor is closed after the join, when neither side uses it any more.
  t.join();
  close(pair[0]);
  return served;
}

// The exit status the worker reports in END_REQUEST, 3, has to come back as that of a program run
// directly would. The empty STDOUT record closes the stream and adds nothing to the output.
TEST(FastcgiServe, TheRequestGoesOutAndTheResponseComesBack) {
  REQUEST request;
  request.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}};
  request.body = "a=1";
  SCRIPTED_WORKER worker;
  worker.answer = RECORD_BYTES(FCGI_STDOUT, "Content-type: text/html\n\nok") +
                  RECORD_BYTES(FCGI_STDOUT, "") + END_REQUEST(3, 0);
  SERVED s = SERVE_WITH(worker, request);
  EXPECT_TRUE(s.served) << s.problem;
  EXPECT_EQ(s.exit_status, 3);
  EXPECT_EQ(s.output, "Content-type: text/html\n\nok");
  // The worker saw exactly the bytes FCGI_REQUEST_RECORDS makes, so that the test of those records
  // holds for what is really sent.
  EXPECT_EQ(ESCAPED_BYTES(worker.got), ESCAPED_BYTES(FCGI_REQUEST_RECORDS(
                                           request.env, request.body, false)));
}

TEST(FastcgiServe, AResponseWrittenBeforeTheBodyIsRead) {
  // 1 MiB each way: neither side may wait for the other to finish.
  REQUEST request;
  request.body = std::string(1 << 20, 'b');
  std::string page(1 << 20, 'p');
  SCRIPTED_WORKER worker;
  // The worker turns to writing after its first read or so, while most of the body is still
  // unsent. A client that sent everything before reading would then wait forever, and so would the
  // worker.
  worker.read_first = 100;
  // 1048576 bytes in steps of 32768 make 32 records, each well below the limit of a 16-bit length.
  for (size_t at = 0; at < page.size(); at += 32768)
    worker.answer += RECORD_BYTES(FCGI_STDOUT, page.substr(at, 32768));
  worker.answer += END_REQUEST(0, 0);
  SERVED s = SERVE_WITH(worker, request);
  EXPECT_TRUE(s.served) << s.problem;
  EXPECT_EQ(s.output.size(), page.size());
}

TEST(FastcgiServe, WorkersThatFail) {
  struct Case {
    const char *label;
    std::string answer;
    bool close_early;
    std::string problem;
  };
  // The rows that close early fail by what was sent or left out; the other two are complete
  // answers whose protocol status refuses the request, 2 for overloaded and 3 for an unknown role.
  const std::vector<Case> cases = {
      {"closed before END_REQUEST", RECORD_BYTES(FCGI_STDOUT, "Content"), true,
       "closed the connection before the end of its response"},
      {"overloaded", END_REQUEST(0, 2), false,
       "refused the request: it is overloaded (protocol status 2)"},
      {"no responder role", END_REQUEST(0, 3), false,
       "does not take the responder role"},
      {"not FastCGI", "HTTP/1.0 400 Bad Request\r\n\r\n", true,
       "record of version 72"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    SCRIPTED_WORKER worker;
    worker.answer = c.answer;
    worker.close_early = c.close_early;
    // The answer goes out at once, so the client may meet it while it is still sending.
    worker.read_first = 0;
    SERVED s = SERVE_WITH(worker, REQUEST());
    EXPECT_FALSE(s.served);
    // The status is the same for each kind of failure; only the message tells them apart.
    EXPECT_EQ(s.exit_status, EXIT_FAILED);
    EXPECT_NE(s.problem.find(c.problem), std::string::npos) << s.problem;
  }
}

TEST(FastcgiServe, AWorkerThatNeverAnswers) {
  SCRIPTED_WORKER worker;  // reads the request, answers nothing
  // Keeps the connection open after the request was read. Without it the worker would close, and
  // the client would report a closed connection instead of running into its limit of 200 ms.
  worker.hold = true;
  SERVED s = SERVE_WITH(worker, REQUEST(), 200);
  EXPECT_FALSE(s.served);
  EXPECT_EQ(s.exit_status, EXIT_TIMED_OUT);
}

}  // namespace
}  // namespace cgibind::request_tool
