// The built cgibind-request, run as a user runs it, running
// request_fixture.c: the variables and the body the program gets, what is
// printed of its response, the messages and the exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "../escaped.h"
#include "../process/process_support.h"

namespace cgibind::process_testing {
namespace {

// The paths and the version are macros the build has to define. These strings are initialised from
// top to bottom and two of them are cut from FIXTURE, so FIXTURE has to stay above them.
const std::string TOOL = CGIBIND_REQUEST_PATH;
const std::string FIXTURE = REQUEST_FIXTURE_PATH;
// Everything before the last slash: /b/t/prog gives /b/t here and prog as FIXTURE_NAME. The
// fixture prints what getcwd returns, so the expected cwd line can match only if
// REQUEST_FIXTURE_PATH is an absolute path in the form getcwd gives.
const std::string FIXTURE_DIR = FIXTURE.substr(0, FIXTURE.rfind('/'));
const std::string FIXTURE_NAME = FIXTURE.substr(FIXTURE.rfind('/') + 1);
const std::string VERSION = CGIBIND_VERSION;

// cgibind-request with ARGS; its own environment ENV, standard input INPUT.
Outcome REQUEST(const std::vector<std::string> &args,
                const std::string &input = "",
                const std::vector<std::string> &env = {"PATH=/usr/bin:/bin"},
                const std::string &cwd = "") {
  // The binary is started by its path, but its argv[0] is the bare name, and ARGS follow that name
  // in their order.
  Invocation r;
  r.program = TOOL;
  r.argv = {"cgibind-request"};
  r.argv.insert(r.argv.end(), args.begin(), args.end());
  r.env = env;
  r.input = input;
  r.cwd = cwd;
  r.alarm_s = 60;
  return RUN(r);
}

// The first lines that dump() in the fixture prints, up to its sorted environment. They hold when
// the program was started with its absolute path as argv[0] and with its own directory as the
// working one, so each test that compares a whole page checks both.
std::string DUMP_HEAD() {
  return "Content-type: text/plain\n\nargv[0]=" + FIXTURE +
         "\ncwd=" + FIXTURE_DIR + "\n";
}

// The whole output is compared, so a variable too many fails as surely as a missing one. Of the
// caller's three variables only PATH may appear; HOME and LANG must not. The query reaches both
// QUERY_STRING and REQUEST_URI undecoded, with %20 as it was given.
TEST(RequestProgram, TheVariablesOfAGetAsTheProgramSeesThem) {
  Outcome got = REQUEST({FIXTURE + "?a=1&b=%202"}, "",
                        {"PATH=/usr/bin:/bin", "HOME=/root", "LANG=de_DE"});
  // The fixture sorts its environment with strcmp, so these lines are in byte order and not in the
  // order in which cgibind-request sets them. A new variable has to be put in at its sorted place.
  // There is no CONTENT_LENGTH or CONTENT_TYPE, and nothing follows "stdin=", because the request
  // has no body.
  const std::string want = DUMP_HEAD() +
                           "GATEWAY_INTERFACE=CGI/1.1\n"
                           "HTTP_ACCEPT=*/*\n"
                           "HTTP_HOST=localhost\n"
                           "HTTP_USER_AGENT=cgibind-request/" +
                           VERSION +
                           "\n"
                           "PATH=/usr/bin:/bin\n"
                           "QUERY_STRING=a=1&b=%202\n"
                           "REMOTE_ADDR=127.0.0.1\n"
                           "REQUEST_METHOD=GET\n"
                           "REQUEST_SCHEME=http\n"
                           "REQUEST_URI=/cgi-bin/" +
                           FIXTURE_NAME +
                           "?a=1&b=%202\n"
                           "SCRIPT_FILENAME=" +
                           FIXTURE +
                           "\n"
                           "SCRIPT_NAME=/cgi-bin/" +
                           FIXTURE_NAME +
                           "\n"
                           "SERVER_ADDR=127.0.0.1\n"
                           "SERVER_NAME=localhost\n"
                           "SERVER_PORT=80\n"
                           "SERVER_PROTOCOL=HTTP/1.1\n"
                           "SERVER_SOFTWARE=cgibind-request/" +
                           VERSION +
                           "\n"
                           "stdin=";
  EXPECT_EQ(got.out, want) << DIFFERENCE("output", got.out, want);
  // An empty standard error also shows that the check of the response had no complaint about the
  // page.
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

// Two -d pieces become one body joined with &, and -b becomes HTTP_COOKIE. PATH is the one
// variable that would come from the caller, so --unset PATH leaves a page made of the request's
// own variables.
TEST(RequestProgram, TheBodyOfAPostOnStandardInput) {
  Outcome got = REQUEST({"-d", "name=Ann+Lee", "-d", "item=pen", "-b",
                         "session=abc", "--unset", "PATH", FIXTURE});
  // The length is that of the joined body: 12 bytes of name=Ann+Lee, 1 of & and 8 of item=pen make
  // 21. The + stays a + because -d does not encode its data.
  const std::string want = DUMP_HEAD() +
                           "CONTENT_LENGTH=21\n"
                           "CONTENT_TYPE=application/x-www-form-urlencoded\n"
                           "GATEWAY_INTERFACE=CGI/1.1\n"
                           "HTTP_ACCEPT=*/*\n"
                           "HTTP_COOKIE=session=abc\n"
                           "HTTP_HOST=localhost\n"
                           "HTTP_USER_AGENT=cgibind-request/" +
                           VERSION +
                           "\n"
                           "QUERY_STRING=\n"
                           "REMOTE_ADDR=127.0.0.1\n"
                           "REQUEST_METHOD=POST\n"
                           "REQUEST_SCHEME=http\n"
                           "REQUEST_URI=/cgi-bin/" +
                           FIXTURE_NAME +
                           "\n"
                           "SCRIPT_FILENAME=" +
                           FIXTURE +
                           "\n"
                           "SCRIPT_NAME=/cgi-bin/" +
                           FIXTURE_NAME +
                           "\n"
                           "SERVER_ADDR=127.0.0.1\n"
                           "SERVER_NAME=localhost\n"
                           "SERVER_PORT=80\n"
                           "SERVER_PROTOCOL=HTTP/1.1\n"
                           "SERVER_SOFTWARE=cgibind-request/" +
                           VERSION +
                           "\n"
                           "stdin=name=Ann+Lee&item=pen";
  EXPECT_EQ(got.out, want) << DIFFERENCE("output", got.out, want);
  EXPECT_EQ(got.status, 0);
}

// Lines the dump must hold, and lines it must not.
struct DumpCase {
  // Shown by SCOPED_TRACE when an expectation of the case fails, as in the other tables here.
  const char *label;
  std::vector<std::string> args;  // the fixture's path follows them
  std::string input;              // cgibind-request's standard input
  // Left empty, it is replaced by X=1 alone in the loop below, not by the default of REQUEST.
  std::vector<std::string> env;   // cgibind-request's environment
  // Each is compared as a whole line, from line end to line end, so a value that merely begins
  // alike does not pass.
  std::vector<std::string> lines;
  std::vector<std::string> absent;  // no line starts with these
  std::string cwd;                  // where cgibind-request runs
  // Empty stands for FIXTURE; only the case of the relative program fills it in.
  std::string program;              // in place of the fixture's path
};

// Each case looks for some lines of the page and leaves the rest open, so that a case names just
// what its options change.
TEST(RequestProgram, WhatCrossesIntoTheProgram) {
  // In the first case the body is 3 + 2 + 4 = 9 bytes and holds a line break of its own. The dump
  // therefore spreads it over two lines, and the line to find is "stdin=a=1" with the CR still at
  // its end.
  const std::vector<DumpCase> cases = {
      {"-d @-: cgibind-request's standard input is the body",
       {"--data-binary", "@-"},
       "a=1\r\n&b=2",
       {},
       {"CONTENT_LENGTH=9", "stdin=a=1\r"},
       {},
       "",
       ""},
      {"-F name=@-: a file part from standard input",
       {"-F", "csv=@-;filename=stock.csv"},
       "x,y\n",
       {},
       {"Content-Disposition: form-data; name=\"csv\"; "
        "filename=\"stock.csv\"\r",
        "Content-Type: text/csv\r", "x,y"},
       {},
       "",
       ""},
      {"the caller's variables stay out, but PATH and --env NAME",
       {"--env", "LANG", "--env", "NOT_SET"},
       "",
       {"PATH=/opt/x:/usr/bin", "LANG=C.UTF-8", "HOME=/root",
        "COB_LIBRARY_PATH=/lib"},
       {"PATH=/opt/x:/usr/bin", "LANG=C.UTF-8"},
       {"HOME=", "COB_LIBRARY_PATH=", "NOT_SET"},
       "",
       ""},
      {"no PATH of the caller: none",
       {},
       "",
       {"HOME=/root"},
       {},
       {"PATH="},
       "",
       ""},
      {"--unset PATH",
       {"--unset", "PATH"},
       "",
       {"PATH=/usr/bin"},
       {},
       {"PATH="},
       "",
       ""},
      {"a relative program: made absolute, its directory the working one",
       {},
       "",
       {},
       {"argv[0]=" + FIXTURE, "cwd=" + FIXTURE_DIR,
        "SCRIPT_FILENAME=" + FIXTURE},
       {},
       FIXTURE_DIR + "/..",
       FIXTURE_DIR.substr(FIXTURE_DIR.rfind('/') + 1) + "/" + FIXTURE_NAME},
      {"-H, --env, --path-info",
       {"-H", "Accept-Language: de", "--env", "COB_LIBRARY_PATH=/lib",
        "--path-info", "/more"},
       "",
       {},
       {"HTTP_ACCEPT_LANGUAGE=de", "COB_LIBRARY_PATH=/lib", "PATH_INFO=/more",
        "REQUEST_URI=/cgi-bin/" + FIXTURE_NAME + "/more"},
       {},
       "",
       ""},
  };
  for (const DumpCase &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = c.args;
    // The program goes last, after the options of the case.
    args.push_back(c.program.empty() ? FIXTURE : c.program);
    // With X=1 as the whole environment the caller has no PATH to pass on, so a case that needs
    // PATH, HOME or LANG has to give it itself.
    Outcome got =
        REQUEST(args, c.input,
                c.env.empty() ? std::vector<std::string>{"X=1"} : c.env, c.cwd);
    EXPECT_EQ(got.status, 0) << got.err;
    // The added line ends let the first and the last line of the page be found in the same way as
    // those between them; the page does not end in a line end of its own when the body has none.
    const std::string text = "\n" + got.out + "\n";
    for (const std::string &line : c.lines)
      EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos)
          << line << " not in\n"
          << ESC(got.out);
    // The line end in front ties the text to the start of a line: "PATH=" does not match inside
    // COB_LIBRARY_PATH=/lib. The value is left open, so the variable must be missing whatever it
    // would hold.
    for (const std::string &start : c.absent)
      EXPECT_EQ(text.find("\n" + start), std::string::npos) << start << " in\n"
                                                            << ESC(got.out);
  }
}

// A response of the fixture's (FIXTURE=respond), and what cgibind-request
// makes of it.
struct OutcomeCase {
  const char *label;
  std::vector<std::string> args;  // before the fixture's path
  // Backslash escapes stay two characters here, because respond() in the fixture turns them into
  // bytes. An empty string still sets the variable, and the fixture then writes nothing.
  std::string output;             // FIXTURE_OUTPUT, escapes as it takes them
  int exit = 0;                   // FIXTURE_EXIT
  // The status of cgibind-request itself, which differs from the fixture's where the response is
  // refused or another status was expected.
  int want_status;
  std::string want_out;
  std::string want_err;
};

// The same page twice: PAGE is what goes into FIXTURE_OUTPUT, with \n as backslash and n, and
// PAGE_BYTES is what respond() makes of it. A change to one needs the same change in the other.
const std::string PAGE = "Content-type: text/html\\n\\n<p>ok</p>\\n";
const std::string PAGE_BYTES = "Content-type: text/html\n\n<p>ok</p>\n";
const std::string MALFORMED =
    "cgibind-request: not a well-formed CGI response: ";

// Standard output, standard error and exit status are compared in full for each case, so the
// wording of every message in the table is fixed here.
TEST(RequestProgram, ResponsesExitStatusesAndMessages) {
  // The exit statuses have an order of precedence. A malformed response gives 123 even when the
  // program exits with 4 or --expect-status is set; a well-formed one with another status than
  // expected gives 122; otherwise the program's own status comes through. With --no-check a
  // malformed response passes, so "x" with exit status 4 gives 4.
  const std::vector<OutcomeCase> cases = {
      {"a page, as written", {}, PAGE, 0, 0, PAGE_BYTES, ""},
      {"the program's exit status", {}, PAGE, 3, 3, PAGE_BYTES, ""},
      {"-i: the header only",
       {"-i"},
       PAGE,
       0,
       0,
       "Content-type: text/html\n\n",
       ""},
      {"-s: the body only", {"--body-only"}, PAGE, 0, 0, "<p>ok</p>\n", ""},
      {"CR LF ends, -s",
       {"-s"},
       "Content-Type: text/plain\\r\\n\\r\\nx",
       0,
       0,
       "x",
       ""},
      {"no end of the header",
       {},
       "Content-type: text/html\\n<p>",
       0,
       123,
       "Content-type: text/html\n<p>",
       MALFORMED + "no end of the header (no empty line after its lines)\n"},
      {"no end of the header, -s prints nothing",
       {"-s"},
       "Content-type: text/html\\n",
       0,
       123,
       "",
       MALFORMED + "no end of the header (no empty line after its lines)\n"},
      {"a report, not a response",
       {},
       "accept returns 0\\n",
       0,
       123,
       "accept returns 0\n",
       MALFORMED + "header line 1 is not NAME: VALUE: 'accept returns 0'\n"},
      {"nothing written",
       {},
       "",
       0,
       123,
       "",
       MALFORMED + "the program wrote nothing\n"},
      {"malformed and a failure status: malformed",
       {},
       "x\\n\\n",
       4,
       123,
       "x\n\n",
       MALFORMED + "header line 1 is not NAME: VALUE: 'x'\n"},
      {"none of the three fields",
       {},
       "X-A: 1\\n\\n",
       0,
       123,
       "X-A: 1\n\n",
       MALFORMED + "no Content-Type, Location or Status line in the header\n"},
      {"--no-check: a report printed as it is",
       {"--no-check"},
       "accept returns 0\\n",
       0,
       0,
       "accept returns 0\n",
       ""},
      {"--no-check: the program's exit status",
       {"--no-check"},
       "x",
       4,
       4,
       "x",
       ""},
      {"--expect-status: another one",
       {"--expect-status", "303"},
       PAGE,
       0,
       122,
       PAGE_BYTES,
       "cgibind-request: status 200, expected 303\n"},
      {"--expect-status: Status",
       {"--expect-status", "303"},
       "Status: 303 See Other\\nLocation: /x\\n\\n",
       0,
       0,
       "Status: 303 See Other\nLocation: /x\n\n",
       ""},
      {"--expect-status: Location alone is 302",
       {"--expect-status=302"},
       "Location: /x\\n\\n",
       0,
       0,
       "Location: /x\n\n",
       ""},
      {"--expect-status: a malformed response is that first",
       {"--expect-status", "200"},
       "Content-type: a\\n",
       0,
       123,
       "Content-type: a\n",
       MALFORMED + "no end of the header (no empty line after its lines)\n"},
      {"--expect-status matched: the program's exit status",
       {"--expect-status", "404"},
       "Status: 404 Not Found\\nContent-Type: text/plain\\n\\nno",
       5,
       5,
       "Status: 404 Not Found\nContent-Type: text/plain\n\nno",
       ""},
      {"--repeat: each response in turn",
       {"--repeat", "3"},
       "Location: /\\n\\n",
       2,
       2,
       "Location: /\n\nLocation: /\n\nLocation: /\n\n",
       ""},
      {"-v: the request and the outcome on standard error",
       {"-v", "--unset", "PATH", "--env", "ONLY=1", "--script-name", "/s"},
       PAGE,
       0,
       0,
       PAGE_BYTES,
       "> GATEWAY_INTERFACE=CGI/1.1\n"
       "> SERVER_SOFTWARE=cgibind-request/" +
           VERSION +
           "\n"
           "> SERVER_NAME=localhost\n"
           "> SERVER_ADDR=127.0.0.1\n"
           "> SERVER_PORT=80\n"
           "> SERVER_PROTOCOL=HTTP/1.1\n"
           "> REQUEST_SCHEME=http\n"
           "> REQUEST_METHOD=GET\n"
           "> REQUEST_URI=/s\n"
           "> SCRIPT_NAME=/s\n"
           "> SCRIPT_FILENAME=" +
           FIXTURE +
           "\n"
           "> QUERY_STRING=\n"
           "> REMOTE_ADDR=127.0.0.1\n"
           "> HTTP_HOST=localhost\n"
           "> HTTP_USER_AGENT=cgibind-request/" +
           VERSION +
           "\n"
           "> HTTP_ACCEPT=*/*\n"
           "> ONLY=1\n"
           "> FIXTURE=respond\n"
           "> FIXTURE_OUTPUT=" +
           PAGE +
           "\n"
           "> FIXTURE_EXIT=0\n"
           "> (0 bytes of body)\n"
           "< status 200, exit status 0\n"},
  };
  for (const OutcomeCase &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = c.args;
    // These settings follow the options of the case, and the -v case depends on that: it expects
    // ONLY=1 above FIXTURE=respond. That case also shows FIXTURE_OUTPUT with its escapes
    // undecoded, since the fixture decodes them and cgibind-request does not.
    for (const std::string &setting : std::vector<std::string>{
             "FIXTURE=respond", "FIXTURE_OUTPUT=" + c.output,
             "FIXTURE_EXIT=" + std::to_string(c.exit)})
      args.insert(args.end(), {"--env", setting});
    args.push_back(FIXTURE);
    Outcome got = REQUEST(args);
    EXPECT_EQ(got.status, c.want_status);
    EXPECT_EQ(got.out, c.want_out) << DIFFERENCE("output", got.out, c.want_out);
    EXPECT_EQ(got.err, c.want_err) << DIFFERENCE("error", got.err, c.want_err);
  }
}

// The fixture writes FIXTURE_ERROR with fputs and decodes nothing in it, so the line end is a real
// one here, unlike those in PAGE. Text on standard error neither spoils the response nor changes
// the exit status, which is 0 because FIXTURE_EXIT is not set.
TEST(RequestProgram, TheProgramsStandardErrorIsCgibindRequests) {
  Outcome got =
      REQUEST({"--env", "FIXTURE=respond", "--env", "FIXTURE_OUTPUT=" + PAGE,
               "--env", "FIXTURE_ERROR=to the log\n", FIXTURE});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, PAGE_BYTES);
  EXPECT_EQ(got.err, "to the log\n");
}

// Programs that cannot be run, or do not end well.
struct RunCase {
  const char *label;
  // The whole command line, with the program in it: unlike the tables above, the loop adds
  // nothing.
  std::vector<std::string> args;
  int want_status;
  std::string want_err;
};

// The statuses tell who failed: 127 and 126 for a program that is missing or may not be executed,
// 125 for cgibind-request's own errors, 124 for the time limit, and 128 plus the signal's number
// for a killed program, so SIGTERM gives 128 + 15 = 143.
TEST(RequestProgram, ProgramsThatCannotRunOrEndBadly) {
  // mkdtemp writes the directory's name over the X's, so this has to be an array that can be
  // changed and not a pointer to a literal.
  char dir[] = "/tmp/cgibind-request-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string plain = std::string(dir) + "/plain.cgi";
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before chmod.
  std::ofstream(plain) << "not a program\n";
  // No execute bit for anyone, which is what makes running it fail with "Permission denied".
  chmod(plain.c_str(), 0644);
  const std::vector<RunCase> cases = {
      {"no such program",
       {std::string(dir) + "/nosuch.cgi"},
       127,
       "cgibind-request: cannot run " + std::string(dir) +
           "/nosuch.cgi: No such file or directory\n"},
      {"not executable",
       {plain},
       126,
       "cgibind-request: cannot run " + plain + ": Permission denied\n"},
      {"a directory",
       {dir},
       126,
       "cgibind-request: cannot run " + std::string(dir) +
           ": Permission denied\n"},
      {"killed by a signal",
       {"--env", "FIXTURE=signal", FIXTURE},
       143,
       "cgibind-request: the program was killed by signal 15 (Terminated)\n"},
      {"longer than --max-time",
       {"-m", "0.3", "--env", "FIXTURE=sleep", FIXTURE},
       124,
       "cgibind-request: the program ran longer than --max-time; it was "
       "killed\n"},
      {"a usage error",
       {"-X"},
       125,
       "cgibind-request: --request needs a value\n"
       "Try 'cgibind-request --help'.\n"},
      {"a file that cannot be read",
       {"-d", "@" + std::string(dir) + "/nosuch", FIXTURE},
       125,
       "cgibind-request: cannot read " + std::string(dir) +
           "/nosuch: No such file or directory\n"},
      {"no FastCGI worker there",
       {"--fastcgi", std::string(dir) + "/nosuch.socket", FIXTURE},
       125,
       "cgibind-request: cannot connect to " + std::string(dir) +
           "/nosuch.socket: No such file or directory\n"},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.label);
    Outcome got = REQUEST(c.args);
    EXPECT_EQ(got.status, c.want_status);
    // Nothing may reach standard output in these cases; the fixture, too, writes nothing before it
    // sleeps or ends itself.
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.want_err) << DIFFERENCE("error", got.err, c.want_err);
  }
  // rmdir removes only an empty directory, so the file goes first. The loop uses EXPECT and not
  // ASSERT, so this is reached after a failure too.
  unlink(plain.c_str());
  rmdir(dir);
}

TEST(RequestProgram, HelpAndVersion) {
  Outcome help = REQUEST({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
  // help begins with this line.
  EXPECT_EQ(
      help.out.rfind("Usage: cgibind-request [OPTION]... PROGRAM[?QUERY]\n", 0),
      0u)
      << help.out;
  // The two spaces put in front of each option look for its entry in the list, not for a mention
  // inside a sentence. The comma after a short option asks that something follow it in the same
  // entry.
  for (const char *option : {"-X,",
                             "-G,",
                             "-d,",
                             "--data-binary",
                             "--data-raw",
                             "--data-urlencode",
                             "-F,",
                             "--json",
                             "-b,",
                             "-H,",
                             "--env",
                             "--unset",
                             "--script-name",
                             "--path-info",
                             "-i,",
                             "-s,",
                             "--expect-status",
                             "--no-check",
                             "-v,",
                             "--fastcgi",
                             "--repeat",
                             "--keep-conn",
                             "-m,",
                             "--version"})
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos)
        << option;
  Outcome version = REQUEST({"--version"});
  EXPECT_EQ(version.out, "cgibind-request " + VERSION + "\n");
  EXPECT_EQ(version.status, 0);
}

// Both bodies are larger than a pipe usually holds. If cgibind-request wrote the whole body before
// it read any output, it and the fixture would wait for each other in the first part.
TEST(RequestProgram, LargeBodiesBothWays) {
  const std::string body(1 << 20, 'b');
  // The program writes 1 MiB before it reads its 1 MiB body.
  Outcome got = REQUEST({"--data-binary", "@-", "--env", "FIXTURE=early",
                         "--env", "FIXTURE_SIZE=1048576", "-s", FIXTURE},
                        body);
  EXPECT_EQ(got.status, 0) << got.err;
  // With -s the header is gone, which leaves 1048576 bytes of page and the fixture's last line.
  // That line is 26 bytes long with its two line ends, and the number in it shows that the whole
  // body arrived.
  EXPECT_EQ(got.out.size(), (1u << 20) + 26);
  EXPECT_EQ(got.out.substr(got.out.size() - 26),
            "\nstdin held 1048576 bytes\n");
  // The program answers without reading its 4 MiB body.
  got = REQUEST({"--data-binary", "@-", "--env", "FIXTURE=no-read", FIXTURE},
                std::string(4 << 20, 'b'));
  // The fixture ends with most of the body unread, so writing to it fails at some point. That must
  // count neither as an error nor against the response.
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "Content-type: text/plain\n\nunread\n");
}

}  // namespace
}  // namespace cgibind::process_testing
