// FIELD_TABLEs laid out the way a COBOL program lays them out: the one
// builder of an entry's bytes that the unit tests, the benchmarks and the
// fuzz targets share, and a table with storage for its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cgibind {

// A count as the table holds it: most significant byte first.
inline void PUT_COUNT(unsigned char *at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline uint32_t COUNT_AT(const unsigned char *at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 |
         uint32_t{at[3]};
}

// The size of an entry whose name has NAME_SIZE bytes, and where its
// occurrence counter lies in it.
inline size_t ENTRY_SIZE(size_t name_size) {
  return 1 + name_size + 16 + sizeof(void *);
}
inline size_t ENTRY_COUNTER_AT(size_t name_size) {
  return 1 + name_size + 4;
}

// The bytes of one FIELD_ENTRY: the name's length (one byte: LENGTH_BYTE
// where it is given, for an entry that lies about its name), the name, the
// field length, the occurrence counter, the maximum and the stride
// (big-endian), then the base address as a native pointer.
inline std::string FIELD_ENTRY(const std::string &name, uint32_t length,
                               uint32_t counter, uint32_t maximum,
                               uint32_t stride, const void *base,
                               int length_byte = -1) {
  std::string e(ENTRY_SIZE(name.size()), '\0');
  auto *p = reinterpret_cast<unsigned char *>(&e[0]);
  p[0] = length_byte >= 0 ? static_cast<unsigned char>(length_byte)
                          : static_cast<unsigned char>(name.size());
  if (!name.empty()) std::memcpy(p + 1, name.data(), name.size());
  unsigned char *counts = p + 1 + name.size();
  PUT_COUNT(counts, length);
  PUT_COUNT(counts + 4, counter);
  PUT_COUNT(counts + 8, maximum);
  PUT_COUNT(counts + 12, stride);
  std::memcpy(counts + 16, &base, sizeof base);
  return e;
}

// A FIELD_TABLE with storage for its fields, a 0 byte after its entries.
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

  explicit FieldTable(const std::vector<Field> &fields) {
    size_t storage = 0;
    for (const Field &f : fields) {
      const uint32_t stride = f.stride == UINT32_MAX ? f.length : f.stride;
      offsets_.push_back(storage);
      storage +=
          static_cast<size_t>(stride) * (f.maximum > 0 ? f.maximum - 1 : 0) +
          f.length + 1;
    }
    storage_.assign(storage, ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field &f = fields[i];
      const uint32_t stride = f.stride == UINT32_MAX ? f.length : f.stride;
      entries_.push_back({table_.size(), f, stride});
      const std::string entry =
          FIELD_ENTRY(f.name, f.length, 0, f.maximum, stride,
                      storage_.data() + offsets_[i]);
      table_.insert(table_.end(), entry.begin(), entry.end());
    }
    table_.push_back(0);
  }

  void *table() { return table_.data(); }
  size_t table_size() const { return table_.size(); }

  uint32_t counter(size_t field) const {
    return COUNT_AT(table_.data() + COUNTER_OFFSET(field));
  }
  void set_counter(size_t field, uint32_t value) {
    PUT_COUNT(table_.data() + COUNTER_OFFSET(field), value);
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
  size_t COUNTER_OFFSET(size_t field) const {
    const Entry &e = entries_[field];
    return e.at + ENTRY_COUNTER_AT(e.field.name.size());
  }

  std::vector<unsigned char> table_;
  std::vector<unsigned char> storage_;
  std::vector<size_t> offsets_;
  std::vector<Entry> entries_;
};

}  // namespace cgibind
