// The request the options describe: the body in its encoding, and the
// variables a web server sets for a CGI program (RFC 3875), in the order
// set here.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "request_tool.h"

namespace cgibind::request_tool {

namespace {

// Turns parsed command-line options into what a CGI program is started with: standard input bytes,
// an ordered environment, a program path and a directory. BUILD_REQUEST drives it: the body is
// encoded first, because its type, size and presence decide the method and the content variables;
// then headers and cookies are merged, the server's variables are written, and the --env and
// --unset settings go last so that they override everything before them. One FILES object is
// shared by all body options, so standard input can be named more than once. Reading is the step
// that can fail, and it happens before the request is touched.
const char SOFTWARE[] = "cgibind-request/" CGIBIND_VERSION;

char LOWER(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds ASCII letters only, so the result does not depend on the locale. Header names and file
// extensions are compared this way; variable names are compared exactly.
bool SAME_NAME(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LOWER(a[i]) != LOWER(b[i])) return false;
  return true;
}

// Files named on the command line, read once each; "-" is standard input.
class FILES {
 public:
  // Returns false with error_text filled when the file cannot be opened or read. Standard input
  // can be drained just once, so its bytes are kept and a second "-" gets the same content instead
  // of an empty one.
  bool READ(const std::string &path, std::string &content,
            std::string &error_text) {
    if (path == "-") {
      if (!stdin_read_) {
        if (!READ_DESCRIPTOR(0, stdin_, error_text, "standard input"))
          return false;
        stdin_read_ = true;
      }
      content = stdin_;
      return true;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      error_text = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    // The descriptor is read directly, past the stream's buffer, which works because nothing has
    // been read through f before.
    bool ok = READ_DESCRIPTOR(fileno(f), content, error_text, path);
    std::fclose(f);
    return ok;
  }

 private:
  static bool READ_DESCRIPTOR(int fd, std::string &content,
                              std::string &error_text,
                              const std::string &what) {
    // Callers may pass a string that already holds something, such as the path itself, so it is
    // emptied before the first append.
    content.clear();
    char buffer[65536];
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error_text = "cannot read " + what + ": " + std::strerror(errno);
        return false;
      }
      if (got == 0) return true;
      content.append(buffer, static_cast<size_t>(got));
    }
  }
  // Kept apart from stdin_ because an empty standard input also counts as read.
  bool stdin_read_ = false;
  std::string stdin_;
};

// One piece of data as curl's option of its kind gives it.
bool DATA_TEXT(const DATA_PIECE &piece, FILES &files, std::string &text,
               std::string &error_text) {
  const std::string &arg = piece.text;
  switch (piece.kind) {
    case DATA_KIND::RAW:
      text = arg;
      return true;
    case DATA_KIND::ASCII:
    case DATA_KIND::BINARY:
      // Without a leading '@' the argument is the data itself, and its line ends stay, since the
      // stripping below applies to file content alone.
      if (arg.empty() || arg[0] != '@') {
        text = arg;
        return true;
      }
      if (!files.READ(arg.substr(1), text, error_text)) return false;
      if (piece.kind == DATA_KIND::ASCII) {
        // A file holding "a\r\nb\n" is sent as "ab" for ASCII; BINARY keeps each byte.
        std::string kept;
        for (char c : text)
          if (c != '\r' && c != '\n') kept += c;
        text = kept;
      }
      return true;
    // Just the content is encoded, the name goes out as given: "n=a&b" becomes "n=a%26b". An empty
    // name drops the '=' too, so "=a b" becomes "a%20b", which lets a text containing '=' or '@'
    // be sent without a name.
    case DATA_KIND::URLENCODE: {
      // The first '=' or '@' splits a name from the text or the file.
      size_t at = arg.find_first_of("=@");
      std::string name, content;
      if (at == std::string::npos) {
        content = arg;
      } else {
        name = arg.substr(0, at);
        if (arg[at] == '@') {
          if (!files.READ(arg.substr(at + 1), content, error_text))
            return false;
        } else {
          content = arg.substr(at + 1);
        }
      }
      text =
          name.empty() ? URL_ENCODE(content) : name + "=" + URL_ENCODE(content);
      return true;
    }
  }
  return true;
}

// "/a/./b" and "a//b" without their empty and "." steps.
std::string TIDY_PATH(const std::string &path) {
  // Each kept step is written with a '/' before it, so the result starts with '/' and has no
  // trailing one: "/a/./b/" gives "/a/b", and nothing left gives "/". A ".." step is kept as it
  // stands.
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string step = path.substr(i, j - i);
    if (!step.empty() && step != ".") out += "/" + step;
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

std::string LAST_STEP(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The header lines: curl's own three, then -H's in order. A name given
// again is joined to the one before with ", ", unless that was one of the
// three (then it takes its place); "NAME:" removes every line of the name.
struct HEADERS {
  struct ONE {
    std::string name, value;
    // True while the value is a default. The first -H of that name replaces it and clears the
    // flag, so a second -H is joined: "Accept: a" then "Accept: b" ends as "a, b".
    bool ours;
  };
  std::vector<ONE> lines;
  // An existing line keeps its position and its first spelling of the name; a new name goes to the
  // end.
  void SET(const std::string &name, const std::string &value, bool ours) {
    for (ONE &line : lines)
      if (SAME_NAME(line.name, name)) {
        if (line.ours || ours)
          line.value = value;
        else
          line.value += ", " + value;
        line.ours = ours;
        return;
      }
    lines.push_back({name, value, ours});
  }
  void REMOVE(const std::string &name) {
    // The index moves on only when nothing was erased, since erasing shifts the next line into
    // place i.
    for (size_t i = 0; i < lines.size();)
      if (SAME_NAME(lines[i].name, name))
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
  }
  // The pointer leads into lines, so a later SET or REMOVE can invalidate it.
  const ONE *FIND(const std::string &name) const {
    for (const ONE &line : lines)
      if (SAME_NAME(line.name, name)) return &line;
    return nullptr;
  }
};

// HTTP_ and the name in capitals, '-' as '_'.
std::string HTTP_VARIABLE(const std::string &name) {
  std::string v = "HTTP_";
  for (char c : name) {
    if (c == '-') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    v += c;
  }
  return v;
}

// The host part of a Host header: without its port, an IPv6 address
// without its brackets' port.
std::string HOST_NAME(const std::string &host) {
  // The colons inside brackets belong to the address, so the cut is made at ']': "[::1]:8080"
  // gives "[::1]", while "localhost:8080" gives "localhost".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

void SET_VARIABLE(std::vector<VARIABLE> &env, const std::string &name,
                  const std::string &value) {
  // Replacing in place keeps the order of the variables and keeps each name single.
  for (VARIABLE &v : env)
    if (v.first == name) {
      v.second = value;
      return;
    }
  env.emplace_back(name, value);
}

void REMOVE_VARIABLE(std::vector<VARIABLE> &env, const std::string &name) {
  for (size_t i = 0; i < env.size();)
    if (env[i].first == name)
      env.erase(env.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
}

const char *FIND_ENVIRONMENT(const char *const *environment,
                             const std::string &name) {
  // The '=' test stops PATH from matching an entry such as "PATHEXT=x". An equal prefix means the
  // entry has at least that many characters, so the index stays within it. The result points into
  // the environment block and is not a copy.
  for (const char *const *e = environment; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, name.c_str(), name.size()) == 0 &&
        (*e)[name.size()] == '=')
      return *e + name.size() + 1;
  return nullptr;
}

// The body and its type, from -d (unless -G), -F or --json.
struct BODY {
  bool present = false;
  std::string bytes;
  std::string type;
  std::string boundary;   // of a multipart body
  std::string data_text;  // the -d data joined, for the body or the query
};

bool BUILD_BODY(const OPTIONS &options, FILES &files, BODY &body,
                std::string &error_text) {
  for (size_t i = 0; i < options.data.size(); ++i) {
    std::string text;
    if (!DATA_TEXT(options.data[i], files, text, error_text)) return false;
    // The separator depends on the position, not on the text, so an empty piece still gets its
    // '&': "a=1" and "b=2" give "a=1&b=2".
    body.data_text += (i > 0 ? "&" : "") + text;
  }
  // With -G the joined data stays in data_text for the query string, and no body comes from it. An
  // empty -d still counts as a body, of length 0.
  if (!options.data.empty() && !options.get) {
    body.present = true;
    body.bytes = body.data_text;
    body.type = "application/x-www-form-urlencoded";
  }
  if (!options.parts.empty()) {
    std::vector<std::string> contents;
    for (const FORM_PART &part : options.parts) {
      // For a plain part the value is the content; for a file part it is the path, and READ
      // overwrites it. One entry is pushed per part, since BUILD_MULTIPART pairs the two lists by
      // index.
      std::string content = part.value;
      if ((part.is_file || part.from_file) &&
          !files.READ(part.value, content, error_text))
        return false;
      contents.push_back(content);
    }
    MULTIPART m = BUILD_MULTIPART(options.parts, contents);
    body.present = true;
    body.bytes = m.body;
    body.boundary = m.boundary;
    body.type = "multipart/form-data; boundary=" + m.boundary;
  }
  for (const std::string &piece : options.json) {
    std::string text = piece;
    if (!piece.empty() && piece[0] == '@' &&
        !files.READ(piece.substr(1), text, error_text))
      return false;
    body.present = true;
    // Pieces are appended without a separator, so one JSON text may be split over several options.
    body.bytes += text;
    body.type = "application/json";
  }
  return true;
}

// The header lines, the cookies, and the body's type as -H leaves it
// (HAS_TYPE false when 'Content-Type:' removed it).
void COLLECT_HEADERS(const OPTIONS &options, BODY &body, HEADERS &headers,
                     std::string &cookies, bool &has_type) {
  // The defaults go in before the -H lines, so that those can replace or remove them.
  headers.SET("Host", "localhost", true);
  headers.SET("User-Agent", SOFTWARE, true);
  headers.SET("Accept", options.json.empty() ? "*/*" : "application/json",
              true);
  for (const std::string &c : options.cookies)
    cookies += (cookies.empty() ? "" : "; ") + c;
  has_type = body.present;
  for (const HEADER_LINE &h : options.headers) {
    if (SAME_NAME(h.name, "Content-Type")) {
      // The last Content-Type line decides, so one given after a removal brings the type back. It
      // is kept out of HEADERS because CGI passes it as CONTENT_TYPE, not as an HTTP_ variable.
      has_type = !h.remove;
      body.type = h.value;
      // A multipart type given without its boundary gets the body's.
      if (!body.boundary.empty() &&
          body.type.find("boundary=") == std::string::npos)
        body.type += "; boundary=" + body.boundary;
    } else if (SAME_NAME(h.name, "Cookie")) {
      // Drops the cookies gathered so far, those of the cookie option included; later Cookie lines
      // start afresh.
      if (h.remove)
        cookies.clear();
      else
        cookies += (cookies.empty() ? "" : "; ") + h.value;
    } else if (h.remove) {
      headers.REMOVE(h.name);
    } else {
      headers.SET(h.name, h.value, false);
    }
  }
}

// The variables a server sets, in this order.
void SET_CGI_VARIABLES(const OPTIONS &options, const BODY &body, bool has_type,
                       const HEADERS &headers, const std::string &cookies,
                       REQUEST &request) {
  // A program given as "./dir/hello.cgi" gets the script name "/cgi-bin/hello.cgi".
  const std::string script_name = options.script_name.empty()
                                      ? "/cgi-bin/" + LAST_STEP(options.program)
                                      : options.script_name;
  std::string query = options.query;
  // The data follows a query already given: "x=1" with data "y=2" gives "x=1&y=2".
  if (options.get && !options.data.empty())
    query += (query.empty() ? "" : "&") + body.data_text;
  // An explicit method wins; otherwise the presence of a body decides, even an empty one.
  const std::string method = !options.method.empty() ? options.method
                             : body.present          ? "POST"
                                                     : "GET";
  // Null when "Host:" removed the line; SERVER_NAME then falls back to localhost, as it does for
  // an empty value.
  const HEADERS::ONE *host = headers.FIND("Host");
  std::vector<VARIABLE> &env = request.env;
  env.clear();
  env.emplace_back("GATEWAY_INTERFACE", "CGI/1.1");
  env.emplace_back("SERVER_SOFTWARE", SOFTWARE);
  env.emplace_back("SERVER_NAME", host != nullptr && !host->value.empty()
                                      ? HOST_NAME(host->value)
                                      : "localhost");
  env.emplace_back("SERVER_ADDR", "127.0.0.1");
  env.emplace_back("SERVER_PORT", "80");
  env.emplace_back("SERVER_PROTOCOL", "HTTP/1.1");
  env.emplace_back("REQUEST_SCHEME", "http");
  env.emplace_back("REQUEST_METHOD", method);
  // Script "/cgi-bin/x", path info "/p" and query "a=1" give "/cgi-bin/x/p?a=1"; an empty query
  // leaves out the '?'.
  env.emplace_back("REQUEST_URI", script_name + options.path_info +
                                      (query.empty() ? "" : "?" + query));
  env.emplace_back("SCRIPT_NAME", script_name);
  // BUILD_REQUEST must have set program_path before this point.
  env.emplace_back("SCRIPT_FILENAME", request.program_path);
  if (options.has_path_info) env.emplace_back("PATH_INFO", options.path_info);
  env.emplace_back("QUERY_STRING", query);
  env.emplace_back("REMOTE_ADDR", "127.0.0.1");
  if (has_type) env.emplace_back("CONTENT_TYPE", body.type);
  if (body.present)
    env.emplace_back("CONTENT_LENGTH", std::to_string(body.bytes.size()));
  // Different header names can map to one variable, as X-A and X_A both give HTTP_X_A; the later
  // line then replaces the earlier value.
  for (const HEADERS::ONE &h : headers.lines)
    SET_VARIABLE(env, HTTP_VARIABLE(h.name), h.value);
  if (!cookies.empty()) SET_VARIABLE(env, "HTTP_COOKIE", cookies);
}

// PATH of this process (for CGI mode), then the settings of --env and
// --unset, in their order.
void APPLY_ENV_SETTINGS(const OPTIONS &options, const char *const *environment,
                        REQUEST &request) {
  const char *path = FIND_ENVIRONMENT(environment, "PATH");
  request.has_path = path != nullptr;
  // A std::string must not be built from a null pointer, so a missing PATH becomes an empty text,
  // and has_path tells it from a PATH that is set but empty.
  request.path = path != nullptr ? path : "";
  for (const ENV_SETTING &s : options.env) {
    if (s.action == ENV_SETTING::UNSET) {
      REMOVE_VARIABLE(request.env, s.name);
      // PATH is held outside env, so removing it from the list alone would leave it in force.
      if (s.name == "PATH") request.has_path = false;
      continue;
    }
    // Any other action takes the value from this process's environment; if the variable is not set
    // there, the request stays as it is.
    const char *value = s.action == ENV_SETTING::SET
                            ? s.value.c_str()
                            : FIND_ENVIRONMENT(environment, s.name);
    if (value != nullptr) SET_VARIABLE(request.env, s.name, value);
  }
}

}  // namespace

std::string URL_ENCODE(const std::string &text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte above 127 would be negative and index outside HEX. Encoding
    // goes byte by byte, so UTF-8 "é" becomes "%C3%A9".
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

bool BUILD_REQUEST(const OPTIONS &options, const std::string &cwd,
                   const char *const *environment, REQUEST &request,
                   std::string &error_text) {
  FILES files;
  BODY body;
  // Runs before anything is written to request, so a failed read leaves the caller's request
  // unchanged.
  if (!BUILD_BODY(options, files, body, error_text)) return false;
  const std::string &program = options.program;
  request.program_path =
      TIDY_PATH(program[0] == '/' ? program : cwd + "/" + program);
  // The path starts with '/', so rfind finds one. "/a/b" gives "/a"; for "/b" the slash is at 0,
  // and the minimum length of 1 keeps "/".
  request.directory = request.program_path.substr(
      0, std::max<size_t>(request.program_path.rfind('/'), 1));
  HEADERS headers;
  std::string cookies;
  bool has_type = false;
  COLLECT_HEADERS(options, body, headers, cookies, has_type);
  SET_CGI_VARIABLES(options, body, has_type, headers, cookies, request);
  APPLY_ENV_SETTINGS(options, environment, request);
  request.body = body.bytes;
  return true;
}

// --- multipart/form-data ---------------------------------------------------

std::string TYPE_OF_FILE(const std::string &path) {
  static const struct {
    const char *extension, *type;
  } TYPES[] = {
      {"txt", "text/plain"},        {"csv", "text/csv"},
      {"htm", "text/html"},         {"html", "text/html"},
      {"json", "application/json"}, {"xml", "application/xml"},
      {"pdf", "application/pdf"},   {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"svg", "image/svg+xml"},
  };
  const std::string name = LAST_STEP(path);
  size_t dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension, so ".txt" gets the default type
  // while "photo.JPG" gets image/jpeg.
  if (dot != std::string::npos && dot > 0) {
    const std::string extension = name.substr(dot + 1);
    for (const auto &t : TYPES)
      if (SAME_NAME(extension, t.extension)) return t.type;
  }
  return "application/octet-stream";
}

namespace {

// A name or file name in a quoted Content-Disposition parameter, as
// browsers send it: '"', CR and LF percent-encoded.
std::string QUOTED(const std::string &text) {
  std::string out;
  // A raw quote would end the parameter early, and a raw CR or LF would end the header line. A '%'
  // in the name passes unchanged.
  for (char c : text) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// A boundary that none of TEXTS holds: "cgibind-" and 16 hex digits of a
// hash of them all, counted up until it occurs nowhere. The same parts give
// the same body every time.
std::string CHOOSE_BOUNDARY(const std::vector<const std::string *> &texts) {
  // Unsigned arithmetic wraps, so the multiplication is well defined at any length. The texts are
  // hashed as one run of bytes.
  uint64_t h = 1469598103934665603ULL;
  for (const std::string *t : texts)
    for (char c : *t)
      h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // Ends because finite texts can hold only finitely many of the candidates.
  for (;; ++h) {
    // Room for 16 digits and the terminating null; the zero padding keeps each boundary the same
    // length.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(h));
    std::string boundary = std::string("cgibind-") + hex;
    bool found = false;
    for (const std::string *t : texts)
      if (t->find(boundary) != std::string::npos) found = true;
    if (!found) return boundary;
  }
}

}  // namespace

// Needs a content for each part, at the same index. Part headers are built first, because the
// boundary must be absent from them as well as from the contents.
MULTIPART BUILD_MULTIPART(const std::vector<FORM_PART> &parts,
                          const std::vector<std::string> &contents) {
  std::vector<std::string> heads;
  for (size_t i = 0; i < parts.size(); ++i) {
    const FORM_PART &p = parts[i];
    std::string head =
        "Content-Disposition: form-data; name=\"" + QUOTED(p.name) + "\"";
    // A part whose text merely came from a file gets no filename, and a type line only if a type
    // was given.
    if (p.is_file)
      head += "; filename=\"" +
              QUOTED(p.has_filename ? p.filename : LAST_STEP(p.value)) + "\"";
    head += "\r\n";
    // A file's type, unless given, from the name it is sent under.
    if (p.is_file || !p.type.empty())
      head += "Content-Type: " +
              (!p.type.empty()  ? p.type
               : p.has_filename ? TYPE_OF_FILE(p.filename)
                                : TYPE_OF_FILE(p.value)) +
              "\r\n";
    heads.push_back(head);
  }
  // These pointers refer to heads and contents, so neither may change until the boundary is
  // chosen.
  std::vector<const std::string *> texts;
  for (const std::string &h : heads) texts.push_back(&h);
  for (const std::string &c : contents) texts.push_back(&c);
  MULTIPART m;
  m.boundary = CHOOSE_BOUNDARY(texts);
  // The blank line ends a part's headers. The line break after the content belongs to the next
  // delimiter, so a receiver does not count it as data.
  for (size_t i = 0; i < parts.size(); ++i)
    m.body +=
        "--" + m.boundary + "\r\n" + heads[i] + "\r\n" + contents[i] + "\r\n";
  // The two extra dashes mark the end of the last part.
  m.body += "--" + m.boundary + "--\r\n";
  return m;
}

}  // namespace cgibind::request_tool
