// Shared parts of the fuzz targets: a FIELD_TABLE (its entries built as the
// tests build theirs, tests/field_table.h) whose fields live in memory that
// ends at a faulting page (tests/guarded.h), together with the
// bytes every part of it must hold, checks that
// report the input with the bytes got and wanted, and a freshly loaded
// library on a fresh test host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/guarded.h"
#include "../tests/text.h"

namespace cgibind::fuzz {

// ---------------------------------------------------------------------------
// Reports.

// Bytes with C escapes for anything outside printable ASCII; a text longer
// than LIMIT is shown by its two ends and its length.
std::string ESCAPED(const std::string &bytes, size_t limit = 400);

// Names the input now running, for the report of a failed check.
void BEGIN_INPUT(const char *target, const uint8_t *data, size_t size);

// Reports what failed with the bytes got and wanted, then aborts (the
// fuzzer keeps the input as a crash).
[[noreturn]] void FAIL(const std::string &what, const std::string &got,
                       const std::string &want);

void CHECK_BYTES(const std::string &what, const std::string &got,
                 const std::string &want);
void CHECK_NUMBER(const std::string &what, uint64_t got, uint64_t want);
void CHECK_SIZES(const std::string &what, const std::vector<uint32_t> &got,
                 const std::vector<uint32_t> &want);
void CHECK_TRUE(bool ok, const std::string &what);
// No console write of the test host so far was above 4096 bytes.
void CHECK_WRITES_FIT(const std::string &what);

// ---------------------------------------------------------------------------
// A FIELD_TABLE and the reference copy of everything it describes.
//
// Each field's occurrences lie in memory of their own: GUARD_SIZE guard
// bytes, then the occurrences (the bytes between two occurrences are guard
// bytes too), then the faulting page. The table itself ends at a faulting
// page. The reference holds the bytes every part must hold; a check
// compares them all.

inline constexpr unsigned char GUARD_BYTE = 0xA5;
inline constexpr size_t GUARD_SIZE = 16;

struct FieldLayout {
  std::string name;
  uint32_t length;
  uint32_t maximum;
  uint32_t stride;
  // Initial contents of the occurrences, cut or space-filled to the length;
  // occurrences without one start as FILL.
  std::vector<std::string> values;
  char fill = '.';
};

class Table {
 public:
  explicit Table(const std::vector<FieldLayout> &fields);
  ~Table();
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  // Every counter 0, every occurrence its initial contents, every guard
  // byte in place; the reference likewise.
  void RESET();
  // The table as the library is given it.
  void *ENTRIES();
  // Sets a counter in the table and in the reference.
  void SET_COUNTER(size_t field, uint32_t value);
  size_t FIELD_COUNT() const { return fields_.size(); }

  // The reference lookup: the first entry whose name equals NAME apart from
  // trailing spaces; an occurrence while its counter is below the maximum,
  // and always for a maximum of 1 while DISPLAYING. Advances the counter.
  struct Found {
    bool found = false;
    size_t field = 0;
    uint32_t offset = 0;  // of the occurrence, from the first one
    uint32_t length = 0;
  };
  Found LOOKUP(const std::string &name, bool displaying);
  // The reference bytes of a found occurrence.
  std::string VALUE(const Found &found) const;
  // The accept's move into a found occurrence: left-justified, space-filled,
  // cut; in double-byte mode a cut that leaves a lead byte alone at the end
  // blanks it.
  void STORE(const Found &found, const std::string &value, bool dbcs);

  // Checks that the table and every field's memory hold the reference
  // bytes; WHAT names the step.
  void CHECK_MEMORY(const std::string &what) const;
  // The occurrences of every field as the memory holds them, for reports.
  std::string SHOW() const;
  // Every entry's counter as its four bytes: the reference's, and the
  // table's as the library left it.
  std::string COUNTERS() const;
  std::string COUNTERS_IN_MEMORY() const;

 private:
  struct Field {
    FieldLayout layout;
    size_t entry_at = 0;   // offset of the entry in the table
    size_t region = 0;     // bytes of the occurrences and the gaps
    uint32_t counter = 0;  // reference counter
    std::string initial;   // guard + occurrences + gaps, as reset
    std::string image;     // the reference of the same bytes
    GuardedBytes *memory = nullptr;
  };
  std::vector<unsigned char> ENTRY_BYTES() const;
  unsigned char *COUNTER_IN_MEMORY(const Field &f) const;
  bool IN_OCCURRENCE(const Field &f, size_t at) const;

  std::vector<Field> fields_;
  size_t table_size_ = 0;
  GuardedBytes *table_memory_ = nullptr;
};

// ---------------------------------------------------------------------------
// The library.

// A freshly loaded library on a fresh test host whose operating-system
// information answers OS_STATUS, double-byte (Shift_JIS lead bytes) when
// DBCS is set, and needing no console preparation.
void FRESH_LIBRARY(bool dbcs, int32_t os_status = 0);

// COOKIE_BUFFER as the cookie walk reads it: spaces past COOKIE_USED.
std::string COOKIE_TEXT();

// The input split at every SEPARATOR byte.
std::vector<std::string> SPLIT(const std::string &text, char separator);

}  // namespace cgibind::fuzz
