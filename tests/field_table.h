// A FIELD_TABLE laid out the way a COBOL program lays it out, with storage
// for its fields: for the unit tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cgibind {

// A FIELD_TABLE with storage for its fields. Each entry: name length, name,
// field length, counter, maximum, stride (big-endian), base address (native
// pointer); a 0 byte ends the table.
class FieldTable {
 public:
  struct Field {
    std::string name;
    uint32_t length;
    uint32_t maximum = 1;
    // UINT32_MAX stands for "not given", so a stride of 0 is taken literally and puts every
    // occurrence at the same address.
    uint32_t stride = UINT32_MAX;  // default: the field length
  };

  // Works in two passes: the first fixes each field's offset and the total size, the second writes
  // the entries. The base addresses go into the table as raw pointers, so the storage must have
  // its final size before the first one is taken.
  explicit FieldTable(const std::vector<Field> &fields) {
    size_t storage = 0;
    for (const Field &f : fields) {
      const uint32_t stride = f.stride == UINT32_MAX ? f.length : f.stride;
      offsets_.push_back(storage);
      // The last occurrence needs only its length, not a full stride: length 10, stride 16 and
      // maximum 3 take 2 * 16 + 10 + 1 = 43 bytes. A maximum of 0 still gets room for one
      // occurrence.
      storage +=
          static_cast<size_t>(stride) * (f.maximum > 0 ? f.maximum - 1 : 0) +
          f.length + 1;
    }
    storage_.assign(storage, ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field &f = fields[i];
      const uint32_t stride = f.stride == UINT32_MAX ? f.length : f.stride;
      entries_.push_back({table_.size(), f, stride});
      // The length is a single byte, so a name must have 1 to 255 characters; a 0 here would read
      // as the end of the table.
      table_.push_back(static_cast<unsigned char>(f.name.size()));
      table_.insert(table_.end(), f.name.begin(), f.name.end());
      PUT_BE32(f.length);
      PUT_BE32(0);
      PUT_BE32(f.maximum);
      PUT_BE32(stride);
      unsigned char *base = storage_.data() + offsets_[i];
      const auto *p = reinterpret_cast<const unsigned char *>(&base);
      table_.insert(table_.end(), p, p + sizeof base);
    }
    table_.push_back(0);
  }

  void *table() { return table_.data(); }
  size_t table_size() const { return table_.size(); }

  // Read from the table bytes themselves, so it shows what other code wrote through table(). For a
  // name of 2 characters in the first entry the counter starts at 0 + 1 + 2 + 4 = 7.
  uint32_t counter(size_t field) const {
    return GET_BE32(entries_[field].at + 1 + entries_[field].field.name.size() +
                    4);
  }
  void set_counter(size_t field, uint32_t value) {
    SET_BE32(entries_[field].at + 1 + entries_[field].field.name.size() + 4,
             value);
  }
  void reset_counters() {
    for (size_t i = 0; i < entries_.size(); ++i) set_counter(i, 0);
  }

  // Occurrence K of a field, all its bytes.
  std::string value(size_t field, uint32_t k = 0) const {
    const Entry &e = entries_[field];
    const unsigned char *p =
        storage_.data() + offsets_[field] + size_t{e.stride} * k;
    return std::string(reinterpret_cast<const char *>(p), e.field.length);
  }
  // Pads a short value with spaces and cuts a long one to the field length. K is not checked
  // against the maximum.
  void set_value(size_t field, const std::string &v, uint32_t k = 0) {
    const Entry &e = entries_[field];
    unsigned char *p = storage_.data() + offsets_[field] + size_t{e.stride} * k;
    std::string padded = v;
    padded.resize(e.field.length, ' ');
    std::memcpy(p, padded.data(), e.field.length);
  }
  unsigned char *address(size_t field, uint32_t k = 0) {
    return storage_.data() + offsets_[field] +
           size_t{entries_[field].stride} * k;
  }

 private:
  struct Entry {
    // Offset in table_ of the entry's name length byte.
    size_t at;
    Field field;
    uint32_t stride;
  };
  void PUT_BE32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      table_.push_back(static_cast<unsigned char>(v >> s));
  }
  uint32_t GET_BE32(size_t at) const {
    return uint32_t{table_[at]} << 24 | uint32_t{table_[at + 1]} << 16 |
           uint32_t{table_[at + 2]} << 8 | uint32_t{table_[at + 3]};
  }
  void SET_BE32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      table_[at + static_cast<size_t>(i)] =
          static_cast<unsigned char>(v >> (24 - 8 * i));
  }

  std::vector<unsigned char> table_;
  std::vector<unsigned char> storage_;
  std::vector<size_t> offsets_;
  std::vector<Entry> entries_;
};

}  // namespace cgibind
