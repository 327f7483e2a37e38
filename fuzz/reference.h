// The library's rules restated one byte at a time, as plainly as they
// read, for the fuzz targets to compare the library's results against.
// Nothing here is fast; everything here is meant to be obviously right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace cgibind::fuzz {

inline constexpr size_t BUFFER = 4096;  // OUTPUT_BUFFER, NAME_BUFFER, ...
inline const std::string HEADER_LINE = "Content-type: text/html\n";

// Shift_JIS lead bytes, as the test host classifies them.
bool LEAD_BYTE(unsigned char c);

// TEXT without its trailing spaces.
std::string WITHOUT_TRAILING_SPACES(std::string text);

// ---------------------------------------------------------------------------
// Pairs.

struct Pair {
  std::string name;  // at most 4096 bytes: what NAME_BUFFER holds
  std::string value;
};

// Form text: names end at "=" or "&", values at "&"; both URL-decoded
// ("+" a space, "%" and the next two bytes a byte, a non-hex digit and a
// digit past the end counting 0). A name keeps its first 4096 bytes.
std::vector<Pair> FORM_PAIRS(const std::string &text);

// Cookie text: names end at "=" or "&" and are kept as they are; values end
// at ";" (which also swallows the next byte) or a space and are decoded.
std::vector<Pair> COOKIE_PAIRS(const std::string &text);

// Each pair's value into the next occurrence of the field its name finds,
// as the accept stores it.
void STORE_PAIRS(Table &table, const std::vector<Pair> &pairs, bool dbcs);

// ---------------------------------------------------------------------------
// Output.

// The console writes a run makes, in order; a write of nothing is not a
// write.
struct Console {
  std::string text;             // every byte written, in order
  std::vector<uint32_t> sizes;  // the size of every write
  void WRITE(const std::string &bytes) {
    if (bytes.empty()) return;
    text += bytes;
    sizes.push_back(static_cast<uint32_t>(bytes.size()));
  }
  void HEADER() {
    WRITE(HEADER_LINE);
    WRITE("\n");
  }
};

// One template line merged: every "%%" marker replaced by its field's value
// (options "!s", "!e", "!se", "!es"), the line's trailing spaces dropped, a
// line feed added, staged in a 4096-byte buffer and flushed as the merge
// flushes it: whenever the buffer fills, it is written and the line goes
// on, so nothing of the line is dropped. Markers are looked up in TABLE
// (displaying).
void MERGE_LINE(const std::string &line, Table &table, bool dbcs,
                Console &console);

// What CBL_WRITE_BROWSER keeps from one call to the next.
struct WriteSettings {
  bool trim = false;
  bool escape = false;
  bool header_sent = false;
};

// CBL_WRITE_BROWSER with DATA (all of it is the caller's length) and MODE.
void WRITE_BROWSER(const std::string &data, int32_t mode, bool dbcs,
                   WriteSettings &settings, Console &console);

// ---------------------------------------------------------------------------
// Response header lines.

inline constexpr size_t HEADER_ROOM = 8192;  // bytes, line feeds counted
inline constexpr size_t HEADER_LINES_MAX = 64;

// The lines cgibind_header has taken so far.
struct HeaderLines {
  std::string text;  // each line with its line feed, in the order taken
  size_t count = 0;
  bool content_type = false;  // a line is named Content-Type, any case
};

// cgibind_header with LINE (all of it the caller's length): its result,
// and the line added to LINES when that is 0.
int32_t TAKE_HEADER_LINE(const std::string &line, bool header_sent,
                         HeaderLines &lines);

// The header's console writes with LINES taken: the lines, the library's
// content type unless a line stands in for it, the empty line.
void SEND_HEADER(const HeaderLines &lines, Console &console);

// The records a line-sequential read gives for a file: lines end at LF, a
// CR right before the LF is dropped, a last line without LF counts, and a
// line longer than 4096 bytes comes as pieces of 4096.
std::vector<std::string> RECORDS(const std::string &file);

// The records of FILE when its reading fails from byte AT on (AT at most
// its size): those read whole before the failure, where a record needs the
// bytes that decide it (up to 4096 of content, a CR and the LF) before AT;
// the line that the failure cuts short is not a record.
std::vector<std::string> RECORDS_BEFORE_FAILURE(const std::string &file,
                                                size_t at);

// The text with the four HTML escapes replaced by the characters they
// stand for (the inverse of escaping; other text unchanged).
std::string UNESCAPE(const std::string &text);

}  // namespace cgibind::fuzz
