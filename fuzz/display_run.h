// A display of a template file, run by the library on the test host and by
// the model (reference.h), for the targets and tests that check one against
// the other: the display by record views (fuzz_views, view_model_test) and
// the entry with its error lines and the cancel entry (fuzz_template).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "reference.h"

namespace cgibind::fuzz {

// The template's path and the name a display gives for it.
inline const std::string TEMPLATE_PATH = "/srv/cgi-bin/t.htm";
inline constexpr char TEMPLATE_GIVEN[] = "t";

// How the reading of the template fails, if it does: from byte AT_BYTE on
// (SIZE_MAX: never) with error number BYTE_ERROR, and read number READ (0:
// none; the read that ends the records counts) with READ_STATUS.
struct ReadFailures {
  size_t at_byte = SIZE_MAX;
  int byte_error = 5;
  int read = 0;
  std::string read_status;
};

// What a display leaves: the bytes written (the header first) and the
// console writes' sizes, whether the template stays open, the reads it made,
// the table's counters (four bytes an entry) and the file status.
struct Displayed {
  std::string out;
  std::vector<uint32_t> sizes;
  bool open = false;
  int reads = 0;
  std::string counters;
  std::string status;
};

// The displays of one process, by the model: the header once, then every
// record merged (MERGE_LINE) until the end of the file closes it, or a
// failed read writes the read error line and leaves it open; a display
// while it is open writes the open error line with status 41.
class DisplayModel {
 public:
  DisplayModel(const std::string &file, const ReadFailures &failures, bool dbcs,
               Table &table);
  void DISPLAY();
  // cgibind_cancel: the template is closed.
  void CANCEL() { open_ = false; }

  const Console &CONSOLE() const { return console_; }
  bool OPEN() const { return open_; }
  Displayed RESULT() const;

 private:
  std::vector<std::string> records_;
  bool fails_at_byte_;
  ReadFailures failures_;
  bool dbcs_;
  Table &table_;
  Console console_;
  bool header_sent_ = false;
  bool open_ = false;
  int reads_ = 0;
  std::string status_ = std::string(2, '\0');
};

// One CBL_DISPLAY_EXTERNAL of FILE (TEMPLATE_PATH) against TABLE (reset
// first) in a freshly loaded library, double-byte when DBCS is set, with
// views of at most VIEW bytes (0: the whole file) and the reading failing
// as FAILURES say; the merge on the machine's widest blocks, or on 16-byte
// blocks when NARROW.
Displayed DISPLAY_ON_HOST(const std::string &file, Table &table,
                          const ReadFailures &failures, bool dbcs,
                          uint32_t view, bool narrow);

// The same display by the model.
Displayed DISPLAY_BY_MODEL(const std::string &file, Table &table,
                           const ReadFailures &failures, bool dbcs);

}  // namespace cgibind::fuzz
