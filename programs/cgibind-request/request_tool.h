// cgibind-request: runs a CGI program (or asks a running FastCGI worker)
// with a request built from curl-like options, and checks the response.
// What the files of the program share: the options as parsed, the request
// as built from them, the response's check, and the two ways of serving
// the request. Nothing here exits or prints but main.cpp; every routine
// states what it reads, writes and returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cgibind::request_tool {

// --- Exit statuses -------------------------------------------------------
// The program's own exit status (or the FastCGI application status) when
// the response is well-formed and any status asked for matched; else one
// of these (a program killed by signal N: 128 + N, as a shell reports it).
enum EXIT_STATUS : int {
  EXIT_WRONG_STATUS = 122,  // --expect-status N and another status
  EXIT_MALFORMED = 123,     // the output is not a well-formed CGI response
  EXIT_TIMED_OUT = 124,     // --max-time passed (as timeout(1))
  EXIT_FAILED = 125,        // usage, a file, a connection, the protocol
  EXIT_CANNOT_RUN = 126,    // the program is there but cannot be executed
  EXIT_NOT_FOUND = 127,     // the program does not exist
};

// --- Options ---------------------------------------------------------------

// One piece of request data, as curl's data options take it.
enum class DATA_KIND {
  ASCII,      // -d, --data: @FILE read with CR and LF dropped
  BINARY,     // --data-binary: @FILE read as it is
  RAW,        // --data-raw: no @FILE
  URLENCODE,  // --data-urlencode: [NAME]=TEXT, [NAME]@FILE or TEXT, encoded
};

struct DATA_PIECE {
  DATA_KIND kind;
  std::string text;  // the argument as given
};

// One -F part: NAME=VALUE, NAME=@FILE or NAME=<FILE, then ;type=... and
// ;filename=... (for a file).
struct FORM_PART {
  std::string name;
  std::string value;       // the value, or the file's path
  bool is_file = false;    // NAME=@FILE: a file part
  bool from_file = false;  // NAME=<FILE: a text part read from the file
  std::string type;        // ;type=, empty: from the file's extension
  std::string filename;    // ;filename=, empty: the path's last part
  bool has_filename = false;
};

// One -H line: NAME: VALUE sets, "NAME:" removes, "NAME;" sets empty.
struct HEADER_LINE {
  std::string name;
  std::string value;
  bool remove = false;
};

// One --env or --unset: NAME=VALUE sets, NAME copies this process's value,
// --unset NAME removes.
struct ENV_SETTING {
  std::string name;
  std::string value;
  enum { SET, COPY, UNSET } action = SET;
};

enum class OUTPUT_PART { WHOLE, HEAD, BODY };

struct OPTIONS {
  std::string program;  // the program argument before its first '?'
  std::string query;    // after it
  bool has_query = false;
  std::string method;  // -X; empty: GET, or POST with a body
  bool get = false;    // -G: the data goes into the query
  std::vector<DATA_PIECE> data;
  std::vector<FORM_PART> parts;
  std::vector<std::string> json;  // --json pieces, joined as they are
  std::vector<std::string> cookies;
  std::vector<HEADER_LINE> headers;
  std::vector<ENV_SETTING> env;
  std::string script_name;  // --script-name; empty: /cgi-bin/NAME
  std::string path_info;    // --path-info
  bool has_path_info = false;
  OUTPUT_PART output = OUTPUT_PART::WHOLE;
  int expect_status = 0;  // 0: none asked for
  bool check = true;      // --no-check clears it
  std::string fastcgi;    // --fastcgi ADDRESS; empty: run the program
  unsigned repeat = 1;    // --repeat N
  bool keep_conn = false;
  unsigned max_time_ms = 0;  // 0: no limit
  bool verbose = false;
};

enum class PARSED { RUN, HELP, VERSION, ERROR };

// Reads ARGV[1..ARGC-1] into OPTIONS. On ERROR, ERROR_TEXT says why.
PARSED PARSE_OPTIONS(int argc, const char *const *argv, OPTIONS &options,
                     std::string &error_text);

// The --help text.
extern const char USAGE[];
extern const char VERSION_TEXT[];

// --- The request -------------------------------------------------------------

using VARIABLE = std::pair<std::string, std::string>;

struct REQUEST {
  std::string program_path;   // absolute: argv[0] and SCRIPT_FILENAME
  std::string directory;      // its directory: the working directory
  std::vector<VARIABLE> env;  // the CGI environment (FastCGI parameters),
                              // in the order set
  std::string path;           // this process's PATH, added in CGI mode only
  bool has_path = false;
  std::string body;
};

// The request OPTIONS describe: files named with @ or < read, the body
// encoded, the variables set as a server sets them. CWD makes a relative
// program path absolute; ENVIRONMENT is this process's (for --env NAME and
// PATH). False with ERROR_TEXT when a file cannot be read or options
// conflict.
bool BUILD_REQUEST(const OPTIONS &options, const std::string &cwd,
                   const char *const *environment, REQUEST &request,
                   std::string &error_text);

// TEXT percent-encoded as curl's --data-urlencode does: letters, digits
// and "-._~" kept, every other byte %XX.
std::string URL_ENCODE(const std::string &text);

// The multipart/form-data body of PARTS (their files already read into
// CONTENTS, one per part) and the boundary it uses: one that occurs in
// none of the names, values and contents.
struct MULTIPART {
  std::string boundary;
  std::string body;
};
MULTIPART BUILD_MULTIPART(const std::vector<FORM_PART> &parts,
                          const std::vector<std::string> &contents);

// The Content-Type of a file part that gives none: from the extension of
// the name it is sent under (PATH), else application/octet-stream.
std::string TYPE_OF_FILE(const std::string &path);

// --- The response ------------------------------------------------------------

struct RESPONSE_CHECK {
  bool well_formed = false;
  std::string problem;     // why not, when not
  size_t head_length = 0;  // bytes up to and including the empty line
                           // (the whole output when there is none)
  int status = 0;          // from Status:, else 302 with Location:, else 200
};

// Checks OUTPUT as a CGI response: header lines up to an empty line (LF or
// CR LF ends), each NAME: VALUE with NAME a token and no control bytes,
// at least one of Content-Type, Location and Status, none of them twice,
// a three-digit Status, and a Content-Type when a body follows.
RESPONSE_CHECK CHECK_RESPONSE(const std::string &output);

// --- Serving
// -------------------------------------------------------------------

struct SERVED {
  std::string output;   // what the program wrote on standard output
  int exit_status = 0;  // the program's exit status or application status,
                        // 128 + N after signal N, or an EXIT_STATUS
  int signal = 0;       // the signal that ended the program, or 0
  bool served = false;  // false: EXIT_STATUS and PROBLEM say what failed
  std::string problem;
};

// Runs REQUEST's program as a server runs a CGI program: argv[0] its
// absolute path, its directory the working directory, the environment
// REQUEST.env (and PATH), the body on standard input through a pipe,
// standard output captured, standard error this process's. MAX_TIME_MS
// (0: none) bounds the run; the program is killed when it passes.
SERVED RUN_PROGRAM(const REQUEST &request, unsigned max_time_ms);

// --- FastCGI
// -------------------------------------------------------------------

enum FCGI_TYPE : uint8_t {
  FCGI_BEGIN_REQUEST = 1,
  FCGI_ABORT_REQUEST = 2,
  FCGI_END_REQUEST = 3,
  FCGI_PARAMS = 4,
  FCGI_STDIN = 5,
  FCGI_STDOUT = 6,
  FCGI_STDERR = 7,
};

constexpr uint16_t FCGI_REQUEST_ID = 1;
constexpr size_t FCGI_RECORD_MAX = 65535;  // content bytes of one record

// The records of one responder request: BEGIN_REQUEST (KEEP_CONN when
// KEEP_CONN), the parameters in PARAMS records and an empty one, the body
// in STDIN records and an empty one. Contents are padded to 8 bytes.
std::string FCGI_REQUEST_RECORDS(const std::vector<VARIABLE> &params,
                                 const std::string &body, bool keep_conn);

// One name-value pair as FastCGI encodes it (1-byte lengths below 128,
// else 4 bytes with the high bit set).
std::string FCGI_PAIR(const std::string &name, const std::string &value);

// Reads the records that come back, fed in pieces of any size: STDOUT into
// OUTPUT, STDERR handed to ON_ERROR_STREAM as it comes, until END_REQUEST.
class FCGI_READER {
 public:
  enum STATE { MORE, ENDED, BROKEN };
  // Takes LENGTH bytes; returns ENDED once END_REQUEST has come (bytes
  // after it are left for the next request), BROKEN with PROBLEM set.
  STATE FEED(const char *bytes, size_t length);
  std::string output;
  std::string error_stream;  // STDERR bytes not yet handed on
  uint32_t app_status = 0;
  uint8_t protocol_status = 0;
  std::string problem;
  std::string rest;  // bytes after END_REQUEST

 private:
  std::string pending_;
};

// Connects to ADDRESS: HOST:PORT (HOST a name, an IPv4 address or an IPv6
// one in brackets) or the path of a Unix socket (anything with a '/', or
// without a ':PORT' at its end). Returns the descriptor, or -1 with
// ERROR_TEXT.
int FCGI_CONNECT(const std::string &address, std::string &error_text);

// Sends one request on FD and reads its response (the error stream
// written to this process's standard error as it comes). MAX_TIME_MS as
// for RUN_PROGRAM.
SERVED FCGI_SERVE(int fd, const REQUEST &request, bool keep_conn,
                  unsigned max_time_ms);

// Milliseconds left until DEADLINE_MS of a monotonic clock, -1 for no
// deadline (0), 0 when it has passed.
int MS_LEFT(uint64_t deadline_ms);
uint64_t NOW_MS();

}  // namespace cgibind::request_tool
