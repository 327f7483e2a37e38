// LOOKUP_FIELD: names compared as COBOL compares them, occurrences handed
// out in turn by the rule of each process mode, counts read and written
// big-endian in the caller's table.
#include <string>
#include <vector>

#include "binding/binding.h"
#include "binding/name_index.h"
#include "fixture.h"
#include "frame/frame.h"
#include "request/request.h"

namespace cgibind::testing {
namespace {

// NAME as a caller leaves it: NAME_BUFFER cleared, then the name.
void SET_NAME(const std::string &name) {
  ModuleState &s = MODULE_STATE;
  CLEAR_NAME_BUFFER();
  std::memcpy(s.NAME_BUFFER, name.data(), name.size());
  s.NAME_USED = static_cast<uint32_t>(name.size());
}

void LOOKUP(const void *table, const std::string &name, uint8_t mode) {
  CALL_FRAME.FIRST_ARGUMENT = table;
  FORGET_NAME_INDEX();  // as every entry call does
  MODULE_STATE.PROCESS_MODE = mode;
  SET_NAME(name);
  LOOKUP_FIELD();
}

std::vector<unsigned char> BYTES(FieldTable &t) {
  const auto *p = static_cast<const unsigned char *>(t.table());
  return std::vector<unsigned char>(p, p + t.table_size());
}

using LookupTest = HostTest;

TEST_F(LookupTest, EmptyTableFindsNothing) {
  FieldTable empty({});
  for (uint8_t mode : {MODE_ACCEPTING, MODE_ACCEPTED, MODE_DISPLAYING}) {
    SCOPED_TRACE("PROCESS_MODE " + std::to_string(mode));
    for (const void *table : {static_cast<const void *>(empty.table()),
                              static_cast<const void *>(nullptr)}) {
      MODULE_STATE.FIELD_FOUND = 7;
      LOOKUP(table, "", mode);
      EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0);
      LOOKUP(table, "a", mode);
      EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0);
    }
    EXPECT_EQ(empty.table_size(), 1u);
  }
}

// Equal apart from trailing spaces on either side; case, leading spaces
// and every other byte count. The first equal entry is the one found.
TEST_F(LookupTest, NameComparison) {
  struct Case {
    std::vector<std::string> entries;
    std::string name;  // NAME_BUFFER's leading bytes; spaces follow
    int want;          // index of the entry found, -1 for none
  };
  const std::string x255(255, 'x');
  const std::vector<Case> cases = {
      {{"City"}, "City", 0},
      {{"City"}, "city", -1},
      {{"ab"}, "ab  ", 0},
      {{"ab"}, "ab" + std::string(4094, ' '), 0},
      {{"ab"}, "ab" + std::string(4093, ' ') + "z", -1},
      {{"ab"}, " ab", -1},
      {{" ab"}, "ab", -1},
      {{" ab"}, " ab", 0},
      {{"ab"}, "abc", -1},
      {{"abc"}, "ab", -1},
      {{"ab "}, "ab", 0},
      {{"a b"}, "a", -1},
      {{"a b"}, "a b", 0},
      {{"a"}, "", -1},
      {{"a", "  "}, "", 1},
      {{"a", " "}, "   ", 1},
      {{std::string("a\0", 2)}, "a", -1},
      {{"a"}, std::string("a\0", 2), -1},
      {{"a\t"}, "a", -1},
      {{"\xc3\xa9t\xe9"}, "\xc3\xa9t\xe9", 0},
      {{"ab", "b", "abc"}, "abc", 2},
      {{"b", x255, "c"}, "c", 2},
      {{x255}, x255, 0},
      {{x255}, x255.substr(1), -1},
      {{"a", "a"}, "a", 0},
  };
  for (const Case &c : cases) {
    std::string entries;
    for (const std::string &e : c.entries) entries += "\"" + ESCAPED(e) + "\" ";
    SCOPED_TRACE("entries " + entries + "name \"" + ESCAPED(c.name) + "\"");
    std::vector<FieldTable::Field> fields;
    for (const std::string &e : c.entries) fields.push_back({e, 4, 3});
    FieldTable t(fields);
    const std::vector<unsigned char> before = BYTES(t);
    LOOKUP(t.table(), c.name, MODE_ACCEPTING);
    int got = -1;
    if (MODULE_STATE.FIELD_FOUND != 0) {
      for (size_t i = 0; i < c.entries.size(); ++i)
        if (MODULE_STATE.FIELD_ADDRESS == t.address(i))
          got = static_cast<int>(i);
      if (got < 0) ADD_FAILURE() << "found, but at no entry's first occurrence";
    }
    EXPECT_EQ(got, c.want);
    for (size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_EQ(t.counter(i), static_cast<int>(i) == c.want ? 1u : 0u)
          << "counter of entry " << i;
    if (c.want < 0) {
      EXPECT_TRUE(BYTES(t) == before) << "table was written";
    }
  }
}

// The occurrence rule: below the maximum in any mode; a maximum of 1 is
// always found while displaying (or after an accept), the address moving
// on by the stride.
TEST_F(LookupTest, OccurrencesHandedOutInTurn) {
  struct Case {
    const char *label;
    uint32_t maximum;
    uint32_t stride;
    uint32_t counter;  // as the program left it
    uint8_t mode;
    std::vector<long> want;  // offset from the base per lookup; -1 none
    uint32_t final_counter;
  };
  const std::vector<Case> cases = {
      {"max 3 stride 20, accept", 3, 20, 0, MODE_ACCEPTING, {0, 20, 40, -1}, 3},
      {"max 1, accept", 1, 5, 0, MODE_ACCEPTING, {0, -1, -1}, 1},
      {"max 1 stride 0 from 1, display",
       1,
       0,
       1,
       MODE_DISPLAYING,
       {0, 0, 0},
       4},
      {"max 1 stride 8, display", 1, 8, 0, MODE_DISPLAYING, {0, 8, 16}, 3},
      {"max 1 from 1, after accept", 1, 0, 1, MODE_ACCEPTED, {0}, 2},
      {"max 2, display", 2, 6, 0, MODE_DISPLAYING, {0, 6, -1}, 2},
      {"max 0, accept", 0, 5, 0, MODE_ACCEPTING, {-1, -1}, 0},
      {"max 0, display", 0, 5, 0, MODE_DISPLAYING, {-1, -1}, 0},
      {"counter at max, accept", 3, 5, 3, MODE_ACCEPTING, {-1}, 3},
      {"counter above max, accept", 3, 5, 7, MODE_ACCEPTING, {-1}, 7},
      {"counter above max, display", 3, 5, 7, MODE_DISPLAYING, {-1}, 7},
      // Counts are unsigned.
      {"counter 0xFFFFFFFE, max 0x7FFFFFFF",
       0x7FFFFFFF,
       0,
       0xFFFFFFFE,
       MODE_ACCEPTING,
       {-1},
       0xFFFFFFFE},
      {"counter 5, max 0x80000000", 0x80000000, 0, 5, MODE_ACCEPTING, {0}, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FieldTable t({{"f", 5, c.maximum, c.stride}});
    t.set_counter(0, c.counter);
    const auto base = reinterpret_cast<uintptr_t>(t.address(0));
    std::vector<long> got;
    for (size_t n = 0; n < c.want.size(); ++n) {
      LOOKUP(t.table(), "f", c.mode);
      if (MODULE_STATE.FIELD_FOUND == 0) {
        got.push_back(-1);
        continue;
      }
      got.push_back(static_cast<long>(
          reinterpret_cast<uintptr_t>(MODULE_STATE.FIELD_ADDRESS) - base));
      EXPECT_EQ(MODULE_STATE.FIELD_LENGTH, 5u);
    }
    EXPECT_EQ(::testing::PrintToString(got), ::testing::PrintToString(c.want));
    EXPECT_EQ(t.counter(0), c.final_counter);
  }
}

// A field that an accept filled once stays available to a display: with
// stride 0 every lookup gives its one occurrence.
TEST_F(LookupTest, SingleFieldFromAcceptToDisplay) {
  FieldTable t({{"f", 4, 1, 0}});
  LOOKUP(t.table(), "f", MODE_ACCEPTING);
  EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(0));
  LOOKUP(t.table(), "f", MODE_ACCEPTING);
  EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0);
  EXPECT_EQ(t.counter(0), 1u);
  for (uint32_t n = 2; n <= 4; ++n) {
    LOOKUP(t.table(), "f", MODE_DISPLAYING);
    ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0);
    EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(0));
    EXPECT_EQ(t.counter(0), n);
  }
}

// Only the first of two entries with one name is ever used.
TEST_F(LookupTest, FirstOfDuplicateEntriesWins) {
  FieldTable t({{"a", 3, 1}, {"a", 4, 5}});
  for (uint8_t mode : {MODE_ACCEPTING, MODE_DISPLAYING}) {
    SCOPED_TRACE("PROCESS_MODE " + std::to_string(mode));
    t.reset_counters();
    LOOKUP(t.table(), "a", mode);
    EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(0));
    EXPECT_EQ(MODULE_STATE.FIELD_LENGTH, 3u);
    LOOKUP(t.table(), "a", mode);
    EXPECT_EQ(MODULE_STATE.FIELD_FOUND != 0, mode != MODE_ACCEPTING);
    if (MODULE_STATE.FIELD_FOUND != 0) {
      EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(0, 1));
    }
    EXPECT_EQ(t.counter(1), 0u);
  }
}

// The table as a caller lays it out byte by byte: four big-endian counts,
// then the base address in the machine's own order and width; the next
// entry follows at once. A lookup writes the four counter bytes and nothing
// else.
TEST_F(LookupTest, TableLayoutReadAndWrittenInPlace) {
  char storage[64];
  std::vector<unsigned char> table;
  auto put32 = [&table](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      table.push_back(static_cast<unsigned char>(v >> shift));
  };
  auto entry = [&](const std::string &name, uint32_t length, uint32_t counter,
                   uint32_t maximum, uint32_t stride, void *base) {
    table.push_back(static_cast<unsigned char>(name.size()));
    table.insert(table.end(), name.begin(), name.end());
    put32(length);
    put32(counter);
    put32(maximum);
    put32(stride);
    const auto *p = reinterpret_cast<const unsigned char *>(&base);
    table.insert(table.end(), p, p + sizeof base);
  };
  entry(std::string(255, 'n'), 9, 0, 1, 0, storage);
  entry("ab", 0x00000105, 0x00010203, 0x7FFFFFFF, 0x00000010, storage + 1);
  const size_t second_at = 1 + 255 + 16 + sizeof(void *);
  const size_t counter_at = second_at + 1 + 2 + 4;
  entry("c", 2, 0, 1, 0, storage + 2);
  table.push_back(0);

  std::vector<unsigned char> want = table;
  want[counter_at + 3] = 0x04;
  LOOKUP(table.data(), "ab", MODE_ACCEPTING);
  ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0);
  EXPECT_EQ(MODULE_STATE.FIELD_LENGTH, 0x105u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(MODULE_STATE.FIELD_ADDRESS),
            reinterpret_cast<uintptr_t>(storage + 1) + 0x10u * 0x00010203u);
  EXPECT_TRUE(table == want) << "only the counter's last byte changes";

  // A carry crosses the counter's bytes, most significant first.
  table[counter_at + 3] = 0xFF;
  want = table;
  want[counter_at + 2] = 0x03;
  want[counter_at + 3] = 0x00;
  LOOKUP(table.data(), "ab", MODE_ACCEPTING);
  EXPECT_TRUE(table == want);

  LOOKUP(table.data(), "c", MODE_ACCEPTING);
  EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS,
            reinterpret_cast<unsigned char *>(storage + 2));
  EXPECT_EQ(MODULE_STATE.FIELD_LENGTH, 2u);
}

}  // namespace
}  // namespace cgibind::testing

namespace cgibind::testing {
namespace {

// Tables longer than the name index holds: the entries past it are
// searched after the indexed ones, so the first entry of a name still
// wins wherever it stands.
TEST_F(LookupTest, TablesBeyondTheIndexKeepFirstEntryWins) {
  std::vector<FieldTable::Field> fields;
  for (uint32_t i = 0; i < INDEX_CAPACITY + 100; ++i)
    fields.push_back({"f" + std::to_string(i), 4});
  fields[INDEX_CAPACITY + 10].name = "f5";    // a later duplicate
  fields[INDEX_CAPACITY + 20].name = "late";  // only past the index...
  fields[INDEX_CAPACITY + 30].name = "late";  // ...and again after it
  fields[INDEX_CAPACITY + 40].name = "x   ";  // trailing spaces
  FieldTable t(fields);
  const struct {
    std::string name;
    size_t want;
  } cases[] = {
      {"f5", 5},
      {"f0", 0},
      {"f" + std::to_string(INDEX_CAPACITY - 1), INDEX_CAPACITY - 1},
      {"f" + std::to_string(INDEX_CAPACITY + 99), INDEX_CAPACITY + 99},
      {"late", INDEX_CAPACITY + 20},
      {"x", INDEX_CAPACITY + 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LOOKUP(t.table(), c.name, MODE_DISPLAYING);
    ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0);
    EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(c.want));
  }
  LOOKUP(t.table(), "f" + std::to_string(INDEX_CAPACITY + 100),
         MODE_DISPLAYING);
  EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0);
}

// Every entry of a table is indexed, however many there are: the lookups of
// names that no entry has cost the same against 1000 or 16,000 entries. A
// table past the fixed slots gets one block of slots, sized to it and kept
// while later tables are no larger; a larger table replaces it. Without a
// block the entries past the fixed slots are walked, and the first entry of
// a name still wins.
TEST_F(LookupTest, EveryEntryOfALargeTableIsIndexed) {
  auto TABLE_OF = [](uint32_t entries) {
    std::vector<FieldTable::Field> fields;
    for (uint32_t i = 0; i < entries; ++i)
      fields.push_back({"f" + std::to_string(i), 4});
    fields[entries - 10].name = "f5";  // a later duplicate
    return FieldTable(fields);
  };
  const NameIndex &index = MODULE_STATE.NAME_INDEX;
  struct Step {
    uint32_t entries;
    int allocations;  // index blocks asked for so far
    int frees;
  };
  const std::vector<Step> steps = {
      {1000, 0, 0}, {4000, 1, 0},  {4000, 1, 0},
      {2000, 1, 0}, {16000, 2, 1}, {500, 2, 1},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(std::to_string(step.entries) + " entries");
    FieldTable t = TABLE_OF(step.entries);
    FORGET_NAME_INDEX();  // what every entry call does
    LOOKUP(t.table(), "nobody", MODE_DISPLAYING);
    EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0);
    EXPECT_EQ(static_cast<unsigned char *>(t.table())[index.REST_AT], 0)
        << "entries left to walk";
    EXPECT_EQ(test_host::COUNT(test_host::Op::ALLOC_MEM), step.allocations);
    EXPECT_EQ(test_host::COUNT(test_host::Op::FREE_MEM), step.frees);
    for (uint32_t i : {0u, 5u, 1023u, 1024u, step.entries - 1}) {
      if (i >= step.entries || i == step.entries - 10) continue;
      LOOKUP(t.table(), "f" + std::to_string(i), MODE_DISPLAYING);
      ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0) << i;
      EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(i));
    }
  }
  // No block to be had: the fixed slots and a walk of the rest.
  test_host::FAIL_CALL(test_host::Op::ALLOC_MEM, 0, 1);
  FieldTable t = TABLE_OF(20000);
  FORGET_NAME_INDEX();
  for (uint32_t i : {5u, 1023u, 1024u, 19999u}) {
    LOOKUP(t.table(), "f" + std::to_string(i), MODE_DISPLAYING);
    ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0) << i;
    EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(i));
  }
  EXPECT_NE(static_cast<unsigned char *>(t.table())[index.REST_AT], 0);
}

// The index takes a power of 2 of slots, at least twice the table's
// entries and at least 16: at the start of the near slots for up to 64
// entries, of the other fixed slots for up to 1024, so that no fixed slot
// after them is touched, and in a block of its own for more. At every size the
// first entry of a name is found, and a later duplicate (also one with trailing
// spaces) never.
TEST_F(LookupTest, IndexIsSizedToTheTable) {
  const NameIndex &index = MODULE_STATE.NAME_INDEX;
  constexpr unsigned char UNTOUCHED = 0xA5;
  for (const uint32_t size :
       {0u,   1u,   2u,   7u,    8u,    9u,    16u,   17u,
        32u,  33u,  63u,  64u,   65u,   127u,  128u,  129u,
        511u, 512u, 513u, 1023u, 1024u, 1025u, 2048u, 2049u}) {
    SCOPED_TRACE(std::to_string(size) + " entries");
    std::vector<FieldTable::Field> fields;
    std::vector<size_t> first;  // the first entry of each entry's name
    for (uint32_t i = 0; i < size; ++i) {
      fields.push_back({"n" + std::to_string(i), 4, 1, 0});  // one place
      first.push_back(i);
    }
    if (size >= 3) {
      fields[size - 1].name = fields[size / 2].name;
      first[size - 1] = size / 2;
      fields[size - 2].name = "n0  ";
      first[size - 2] = 0;
    }
    FieldTable t(fields);
    IndexSlot *const near = MODULE_STATE.NAME_INDEX.NEAR;
    IndexSlot *const far = MODULE_STATE.NAME_INDEX_SLOT;
    std::memset(static_cast<void *>(near), UNTOUCHED,
                sizeof MODULE_STATE.NAME_INDEX.NEAR);
    std::memset(static_cast<void *>(far), UNTOUCHED,
                sizeof MODULE_STATE.NAME_INDEX_SLOT);
    LOOKUP(t.table(), "absent", MODE_DISPLAYING);
    EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0);

    uint32_t slots = INDEX_MIN_SLOTS;
    while (slots < 2 * size) slots *= 2;
    EXPECT_EQ(index.MASK + 1, slots);
    const IndexSlot *used = size <= INDEX_NEAR_CAPACITY ? near
                            : size <= INDEX_CAPACITY    ? far
                                                        : index.GROWN;
    EXPECT_EQ(index.SLOTS, used);
    // Bytes of the fixed slots past those used.
    const auto untouched_past = [&](const IndexSlot *fixed, size_t count) {
      const auto *bytes = reinterpret_cast<const unsigned char *>(fixed);
      size_t touched = 0;
      for (size_t b = fixed == used ? (index.MASK + 1) * sizeof(IndexSlot) : 0;
           b < count * sizeof(IndexSlot); ++b)
        if (bytes[b] != UNTOUCHED) ++touched;
      return touched == 0;
    };
    EXPECT_TRUE(untouched_past(near, INDEX_NEAR_SLOTS));
    EXPECT_TRUE(untouched_past(far, INDEX_SLOTS));

    for (uint32_t i = 0; i < size; ++i) {
      SET_NAME(fields[i].name);  // the same call: the index just built
      LOOKUP_FIELD();
      ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0) << fields[i].name;
      EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS, t.address(first[i]))
          << fields[i].name;
    }
  }
}

// Names at every length around the 8-byte words of the compare and the
// hash, each differing from its neighbours in one byte at the front, in
// the middle or at the end; names longer than any entry's find none.
TEST_F(LookupTest, NamesOfEveryLengthDifferInAnyByte) {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 1; n <= 34; ++n) lengths.push_back(n);
  for (uint32_t n : {63u, 64u, 65u, 254u, 255u}) lengths.push_back(n);
  std::vector<FieldTable::Field> fields;
  for (uint32_t n : lengths) {
    fields.push_back({std::string(n, 'a'), 4, 100});
    for (size_t at : {size_t{0}, size_t{n / 2}, size_t{n - 1}}) {
      std::string name(n, 'a');
      name[at] = 'b';
      fields.push_back({name, 4, 100});
    }
  }
  FieldTable t(fields);
  LOOKUP(t.table(), "absent", MODE_ACCEPTING);
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t want = i;
    for (size_t k = 0; k < i; ++k)
      if (fields[k].name == fields[i].name) {
        want = k;
        break;
      }
    SCOPED_TRACE("length " + std::to_string(fields[i].name.size()) +
                 ", entry " + std::to_string(i));
    SET_NAME(fields[i].name);  // the same call: the index built above
    LOOKUP_FIELD();
    ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0);
    EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS,
              t.address(want) + 4 * (t.counter(want) - 1));
  }
  for (const std::string &name :
       {std::string(256, 'a'), std::string(255, 'c'), std::string(16, 'c')}) {
    SET_NAME(name);
    LOOKUP_FIELD();
    EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0) << name.size() << " bytes";
  }
}

// The byte compare behind every probe, which the hash tags rarely let a
// lookup reach: equal first N bytes whatever follows them, unequal at any
// one byte, at every length up to 40 (the words it reads are 8 bytes).
TEST_F(LookupTest, ByteCompareSeesExactlyTheFirstBytes) {
  for (uint32_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::string a = std::string(n, 'a') + std::string(8, 'x');
    const std::string b = std::string(n, 'a') + std::string(8, 'y');
    EXPECT_TRUE(SAME_BYTES(a.data(), b.data(), n));
    for (uint32_t at = 0; at < n; ++at) {
      std::string c = b;
      c[at] = 'b';
      EXPECT_FALSE(SAME_BYTES(a.data(), c.data(), n)) << "differs at " << at;
    }
  }
}

// Every entry call reads the table afresh: a name the program changes
// between two accepts takes effect in the second.
TEST_F(LookupTest, TableChangesBetweenCallsTakeEffect) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "ab=1&cd=2");
  FieldTable t({{"ab", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "1  ");
  auto *name = static_cast<unsigned char *>(t.table()) + 1;
  name[0] = 'c';
  name[1] = 'd';
  t.reset_counters();
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "2  ");
}

}  // namespace
}  // namespace cgibind::testing

namespace cgibind::testing {
namespace {

// The name index against a linear walk of the table: generated tables with
// duplicate names, names with trailing spaces and names that differ only
// past their eighth byte, some longer than the index holds; every lookup
// must find the first equal entry.
TEST_F(LookupTest, IndexAgreesWithLinearWalk) {
  uint32_t state = 2024;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const std::vector<std::string> stems = {
      "a", "ab", "name", "field_00000000", "field_00000001", " x", "q"};
  for (const size_t size : {1u, 7u, 60u, 300u, INDEX_CAPACITY + 50u}) {
    std::vector<FieldTable::Field> fields;
    std::vector<std::string> trimmed;
    for (size_t i = 0; i < size; ++i) {
      std::string name = stems[next(static_cast<uint32_t>(stems.size()))] +
                         std::to_string(next(size < 50 ? 5u : 400u));
      trimmed.push_back(name);
      if (next(4) == 0) name += "  ";  // trailing spaces do not count
      fields.push_back({name, 2, 1000, 2});
    }
    FieldTable t(fields);
    for (int k = 0; k < 400; ++k) {
      const std::string wanted =
          next(5) == 0 ? "absent" + std::to_string(k)
                       : trimmed[next(static_cast<uint32_t>(size))];
      size_t first = size;
      for (size_t i = 0; i < size; ++i)
        if (trimmed[i] == wanted) {
          first = i;
          break;
        }
      SCOPED_TRACE("table of " + std::to_string(size) + ", name " + wanted);
      if (k == 0) {
        LOOKUP(t.table(), wanted, MODE_DISPLAYING);
      } else {
        SET_NAME(wanted);  // the same call: the index built at k == 0
        LOOKUP_FIELD();
      }
      if (first == size) {
        EXPECT_EQ(MODULE_STATE.FIELD_FOUND, 0);
      } else {
        ASSERT_NE(MODULE_STATE.FIELD_FOUND, 0);
        EXPECT_EQ(MODULE_STATE.FIELD_ADDRESS,
                  t.address(first) + 2 * (t.counter(first) - 1));
      }
    }
  }
}

}  // namespace
}  // namespace cgibind::testing
