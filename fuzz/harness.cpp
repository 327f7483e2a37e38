// Shared parts of the fuzz targets.
#include "harness.h"

#include "../tests/escaped.h"
#include "../tests/field_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/state.h"
#include "host/test_host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

// Report state shared by the whole process: BEGIN_INPUT sets both variables and FAIL prints them,
// so a target calls BEGIN_INPUT before its first check or the report shows the previous input, or
// none.
const char *INPUT_TARGET = "";
std::string INPUT;

// Position of the first byte where A and B differ.
size_t FIRST_DIFFERENCE(const std::string &a, const std::string &b) {
  // When one string is a prefix of the other, the result is the shorter length; for equal strings
  // it is their common length.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

std::string SIZES_TEXT(const std::vector<uint32_t> &sizes) {
  std::string out = "[";
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) out += " ";
    out += std::to_string(sizes[i]);
  }
  return out + "]";
}

// Size of TEXT without its trailing spaces.
size_t TRIMMED_SIZE(const std::string &text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

}  // namespace

std::string ESCAPED(const std::string &bytes, size_t limit) {
  if (bytes.size() <= limit) return "\"" + ESCAPED_BYTES(bytes) + "\"";
  // The limit counts raw bytes, before escaping. With a limit of 400, a 401-byte text shows its
  // first 200 and last 200 bytes.
  return "\"" + ESCAPED_BYTES(bytes.substr(0, limit / 2)) + "\" ... \"" +
         ESCAPED_BYTES(bytes.substr(bytes.size() - limit / 2)) + "\" (" +
         std::to_string(bytes.size()) + " bytes)";
}

void BEGIN_INPUT(const char *target, const uint8_t *data, size_t size) {
  INPUT_TARGET = target;
  // The input is copied, so the report doesn't depend on the caller's buffer.
  INPUT.assign(reinterpret_cast<const char *>(data), size);
}

void FAIL(const std::string &what, const std::string &got,
          const std::string &want) {
  // The position never exceeds either size, so the 40-byte excerpts below start at the difference,
  // or are empty for a string that ends there.
  const size_t at = FIRST_DIFFERENCE(got, want);
  std::fprintf(
      stderr,
      "\n%s: check failed: %s\n  input (%zu bytes): %s\n"
      "  got  (%zu bytes): %s\n  want (%zu bytes): %s\n"
      "  first difference at byte %zu: got %s, want %s\n",
      INPUT_TARGET, what.c_str(), INPUT.size(), ESCAPED(INPUT, 2000).c_str(),
      got.size(), ESCAPED(got, 2000).c_str(), want.size(),
      ESCAPED(want, 2000).c_str(), at,
      ESCAPED(got.substr(at < got.size() ? at : got.size(), 40)).c_str(),
      ESCAPED(want.substr(at < want.size() ? at : want.size(), 40)).c_str());
  std::abort();
}

void CHECK_BYTES(const std::string &what, const std::string &got,
                 const std::string &want) {
  if (got != want) FAIL(what, got, want);
}

// Both numbers are compared as unsigned and reported in decimal, so a caller that casts a 32-bit
// -1 to uint32_t sees 4294967295. The reported first difference is then a digit position.
void CHECK_NUMBER(const std::string &what, uint64_t got, uint64_t want) {
  if (got != want) FAIL(what, std::to_string(got), std::to_string(want));
}

void CHECK_SIZES(const std::string &what, const std::vector<uint32_t> &got,
                 const std::vector<uint32_t> &want) {
  // The sizes are reported as text such as "[4096 25]", so the first difference is a position in
  // that text, not an index into the list.
  if (got != want) FAIL(what, SIZES_TEXT(got), SIZES_TEXT(want));
}

void CHECK_TRUE(bool ok, const std::string &what) {
  if (!ok) FAIL(what, "false", "true");
}

void CHECK_WRITES_FIT(const std::string &what) {
  for (uint32_t w : test_host::WRITE_SIZES())
    if (w > 4096)
      FAIL(what + ": a console write above 4096 bytes", std::to_string(w),
           "at most 4096");
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

Table::Table(const std::vector<FieldLayout> &fields) {
  size_t at = 0;
  for (const FieldLayout &layout : fields) {
    Field f;
    f.layout = layout;
    f.entry_at = at;
    at += ENTRY_SIZE(layout.name.size());
    // Occurrences the reference can hand out: all MAXIMUM of them.
    for (uint32_t k = 0; k < layout.maximum; ++k) {
      // Widening the stride to size_t keeps the product from wrapping at 32 bits. Length 5, stride
      // 8 and maximum 3 give ends 5, 13 and 21, so the region is 21 bytes, with no gap after the
      // last occurrence.
      const size_t end = size_t{layout.stride} * k + layout.length;
      if (end > f.region) f.region = end;
    }
    // Everything starts as guard bytes and only the occurrences are then overwritten, which leaves
    // the gaps between them guarded. A maximum of 0 leaves just the leading guard.
    f.initial.assign(GUARD_SIZE + f.region, static_cast<char>(GUARD_BYTE));
    for (uint32_t k = 0; k < layout.maximum; ++k) {
      std::string v = k < layout.values.size()
                          ? layout.values[k]
                          : std::string(layout.length, layout.fill);
      // Exactly the field's length is needed here: the replace below must not change the size of
      // the string.
      v.resize(layout.length, ' ');
      f.initial.replace(GUARD_SIZE + size_t{layout.stride} * k, layout.length,
                        v);
    }
    // Field holds a plain pointer, so the copy pushed into the vector shares this memory, and the
    // destructor deletes it once per stored field.
    f.memory = new GuardedBytes(f.initial.size());
    fields_.push_back(f);
  }
  // One byte follows the last entry. ENTRY_BYTES zero-fills its result, so that byte is 0, and a
  // table without fields consists of it alone.
  table_size_ = at + 1;
  table_memory_ = new GuardedBytes(table_size_);
  RESET();
}

Table::~Table() {
  for (Field &f : fields_) delete f.memory;
  delete table_memory_;
}

// Builds the table from the reference counters, so the same bytes serve RESET as contents to
// install and CHECK_MEMORY as contents to expect. Each entry points past the leading guard, at the
// first occurrence.
std::vector<unsigned char> Table::ENTRY_BYTES() const {
  std::vector<unsigned char> out(table_size_, 0);
  for (const Field &f : fields_) {
    const std::string entry =
        FIELD_ENTRY(f.layout.name, f.layout.length, f.counter, f.layout.maximum,
                    f.layout.stride, f.memory->data() + GUARD_SIZE);
    std::memcpy(out.data() + f.entry_at, entry.data(), entry.size());
  }
  return out;
}

void Table::RESET() {
  for (Field &f : fields_) {
    f.counter = 0;
    f.image = f.initial;
    std::memcpy(f.memory->data(), f.initial.data(), f.initial.size());
  }
  // The counters must be zeroed before this call, since the entries are built from them.
  const std::vector<unsigned char> entries = ENTRY_BYTES();
  std::memcpy(table_memory_->data(), entries.data(), entries.size());
}

void *Table::ENTRIES() {
  return table_memory_->data();
}

void Table::SET_COUNTER(size_t field, uint32_t value) {
  Field &f = fields_[field];
  f.counter = value;
  PUT_COUNT(COUNTER_IN_MEMORY(f), value);
}

// Advances only the reference counter and leaves the table's memory alone, so a later CHECK_MEMORY
// can tell whether the library advanced its own counter in the same way.
Table::Found Table::LOOKUP(const std::string &name, bool displaying) {
  Found result;
  const size_t wanted = TRIMMED_SIZE(name);
  for (size_t i = 0; i < fields_.size(); ++i) {
    Field &f = fields_[i];
    const size_t n = TRIMMED_SIZE(f.layout.name);
    if (n != wanted || name.compare(0, n, f.layout.name, 0, n) != 0) continue;
    const uint32_t c = f.counter;
    const uint32_t m = f.layout.maximum;
    // A used-up field ends the search: a later entry of the same name is not tried, and the
    // counter stays as it is.
    if (!(c < m || (m == 1 && displaying))) return result;
    result.found = true;
    result.field = i;
    // Uses the counter before it advances. A field of maximum 1 that is displayed repeatedly needs
    // stride 0 to stay on its only occurrence; with stride 8 and counter 1 the offset is 8, and
    // VALUE aborts.
    result.offset = f.layout.stride * c;
    result.length = f.layout.length;
    f.counter = c + 1;
    return result;
  }
  return result;
}

std::string Table::VALUE(const Found &found) const {
  const Field &f = fields_[found.field];
  const size_t at = GUARD_SIZE + found.offset;
  if (at + found.length > f.image.size()) {
    // The table's own obligation: every occurrence it can hand out lies in
    // the field's storage.
    std::fprintf(stderr, "fuzz table: occurrence outside field %s\n",
                 f.layout.name.c_str());
    std::abort();
  }
  return f.image.substr(at, found.length);
}

// Changes the reference image only; the library's own store is compared with it in CHECK_MEMORY.
void Table::STORE(const Found &found, const std::string &value, bool dbcs) {
  Field &f = fields_[found.field];
  std::string v = value.substr(0, found.length);
  v.resize(found.length, ' ');
  if (dbcs && found.length < value.size()) {
    // Classify from the first byte on; a lead byte whose second byte would
    // lie past the end is blanked.
    size_t k = 0;
    bool last_was_lead = false;
    while (k < v.size()) {
      last_was_lead = LEAD_BYTE(static_cast<unsigned char>(v[k]));
      k += last_was_lead ? 2 : 1;
    }
    // Stepping past the end means the last byte is a lead byte without its partner. Cutting 41 42
    // 81 40 (hex) to 3 bytes moves k through 1, 2 and 4, so the 81 becomes a space; cutting 81 40
    // 41 to 2 stops at k = 2 and keeps the pair.
    if (last_was_lead && k > v.size()) v.back() = ' ';
  }
  (void)VALUE(found);  // bounds
  f.image.replace(GUARD_SIZE + found.offset, found.length, v);
}

unsigned char *Table::COUNTER_IN_MEMORY(const Field &f) const {
  return reinterpret_cast<unsigned char *>(table_memory_->data()) + f.entry_at +
         ENTRY_COUNTER_AT(f.layout.name.size());
}

// AT counts from the start of the field's memory, guard included. With length 5 and stride 8,
// position 22 is offset 6, in a gap, while position 24 is offset 8, the start of the second
// occurrence.
bool Table::IN_OCCURRENCE(const Field &f, size_t at) const {
  if (at < GUARD_SIZE) return false;
  const size_t r = at - GUARD_SIZE;
  for (uint32_t k = 0; k < f.layout.maximum; ++k) {
    const size_t start = size_t{f.layout.stride} * k;
    if (r >= start && r < start + f.layout.length) return true;
  }
  return false;
}

void Table::CHECK_MEMORY(const std::string &what) const {
  const std::vector<unsigned char> entries = ENTRY_BYTES();
  const std::string want_table(entries.begin(), entries.end());
  const std::string got_table(table_memory_->data(), table_size_);
  if (got_table != want_table) {
    // Counters are compared first so that a wrong one is reported under its field's name. The
    // whole-table check after the loop is reached only when all counters agree.
    for (const Field &f : fields_) {
      const size_t at = f.entry_at + ENTRY_COUNTER_AT(f.layout.name.size());
      CHECK_BYTES(what + ": counter of field " + ESCAPED(f.layout.name),
                  got_table.substr(at, 4), want_table.substr(at, 4));
    }
    CHECK_BYTES(what + ": FIELD_TABLE bytes other than the counters", got_table,
                want_table);
  }
  for (const Field &f : fields_) {
    const std::string got(f.memory->data(), f.image.size());
    if (got == f.image) continue;
    const size_t at = FIRST_DIFFERENCE(got, f.image);
    const bool occurrence = IN_OCCURRENCE(f, at);
    FAIL(what + ": field " + ESCAPED(f.layout.name) + ", byte " +
             std::to_string(at) + " of its memory (" +
             (occurrence ? "inside an occurrence"
                         : "a guard byte outside every occurrence") +
             "; guard bytes first, then the occurrences)",
         got, f.image);
  }
}

std::string Table::SHOW() const {
  std::string out;
  for (const Field &f : fields_) {
    // The counter shown is the reference's, while the occurrences come from the memory the library
    // works on.
    out += ESCAPED(f.layout.name) + "#" + std::to_string(f.counter) + "=";
    for (uint32_t k = 0; k < f.layout.maximum; ++k)
      out += ESCAPED(std::string(f.memory->data() + GUARD_SIZE +
                                     size_t{f.layout.stride} * k,
                                 f.layout.length),
                     60);
    out += " ";
  }
  return out;
}

// Gives four bytes per field in table order, written by PUT_COUNT as SET_COUNTER writes them, so
// the result can be compared directly with COUNTERS_IN_MEMORY.
std::string Table::COUNTERS() const {
  std::string out;
  unsigned char be[4];
  for (const Field &f : fields_) {
    PUT_COUNT(be, f.counter);
    out.append(reinterpret_cast<const char *>(be), 4);
  }
  return out;
}

std::string Table::COUNTERS_IN_MEMORY() const {
  std::string out;
  for (const Field &f : fields_)
    out.append(
        table_memory_->data() + f.entry_at + 1 + f.layout.name.size() + 4, 4);
  return out;
}

// ---------------------------------------------------------------------------

void FRESH_LIBRARY(bool dbcs, int32_t os_status) {
  // The host is reset and configured before INITIALISE_STATE, so anything the initialisation asks
  // of the host is answered from these settings.
  test_host::RESET();
  test_host::SET_OS_INFO(os_status, dbcs ? 1 : 0, 0x08);
  if (dbcs) test_host::USE_SHIFT_JIS_LEAD_BYTES();
  INITIALISE_STATE();
}

std::string COOKIE_TEXT() {
  const ModuleState &s = MODULE_STATE;
  // Capping the count at BUFFER bounds the copy even if COOKIE_USED is larger; the result is
  // BUFFER bytes long in either case.
  const uint32_t used = s.COOKIE_USED < BUFFER ? s.COOKIE_USED : BUFFER;
  std::string text(s.COOKIE_BUFFER, used);
  text.resize(BUFFER, ' ');
  return text;
}

// N separators give N + 1 parts, empty ones included: "a,,b" split at a comma gives "a", "" and
// "b", and an empty text gives one empty part.
std::vector<std::string> SPLIT(const std::string &text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

}  // namespace cgibind::fuzz
