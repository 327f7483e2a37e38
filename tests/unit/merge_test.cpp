// The merge of a template line (the one record of a view): markers and
// their option words, the kept length and the trailing-space rules, the 4096
// bounds and the writes they cause, escaped values and double-byte pairs,
// and occurrences handed out in turn.
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "merge_run.h"

namespace cgibind::testing {
namespace {

const std::string PAIR = "\x82\xa0";  // a Shift_JIS double-byte character

// A field that does not repeat and has stride 0, as a display shows it.
struct Value {
  std::string name;
  // Size of the field in bytes. A shorter value is padded with spaces, and the merge shows the
  // padding unless the marker strips it.
  uint32_t length;
  std::string value;
};

class MergeTest : public HostTest {};

// Standard output as a whole, and the sizes of the console writes, none of
// them beyond the buffer.
void VERIFY_OUTPUT(const std::string &want,
                   const std::vector<uint32_t> &want_sizes) {
  const std::string got = test_host::STDOUT();
  // Both strings are printed through ESCAPED on failure, since the cases hold tabs, bytes above
  // 127 and values thousands of bytes long.
  EXPECT_TRUE(got == want) << "got  " << ESCAPED(got) << "\nwant "
                           << ESCAPED(want);
  const std::vector<uint32_t> sizes = test_host::WRITE_SIZES();
  for (uint32_t size : sizes) EXPECT_LE(size, BUFFER_SIZE);
  // The sizes pin down where the buffer was written, which the joined bytes alone can't show: the
  // same 5005 bytes could come from other cuts than 4096 and 909.
  EXPECT_EQ(sizes, want_sizes);
}

struct MergeCase {
  const char *name;
  std::string line;
  std::vector<Value> fields;
  std::string want;
  std::vector<uint32_t> sizes;  // empty: the whole line in one write
};

// Each case gets its own fresh process state and its own table, so no counter or mode passes from
// one to the next. A mode that the cases need goes in prepare, which runs after FRESH_PROCESS and
// before the merge, once per case.
void RUN_CASES(const std::vector<MergeCase> &cases,
               void (*prepare)() = nullptr) {
  for (const MergeCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + ESCAPED(c.line.substr(0, 60)));
    FRESH_PROCESS();
    if (prepare != nullptr) prepare();
    std::vector<FieldTable::Field> fields;
    // Maximum 1 and stride 0 make the field show its one value at each marker that names it,
    // however often the line repeats it.
    for (const Value &v : c.fields) fields.push_back({v.name, v.length, 1, 0});
    FieldTable t(fields);
    for (size_t i = 0; i < c.fields.size(); ++i)
      t.set_value(i, c.fields[i].value);
    MERGE(c.line, t);
    // NAME_BUFFER holds spaces past its used part, as later lookups expect.
    const ModuleState &s = MODULE_STATE;
    // MERGE starts with NAME_BUFFER full of 'q' and NAME_USED at BUFFER_SIZE, so a merge that
    // lowers NAME_USED without blanking the bytes behind it fails here.
    EXPECT_EQ(
        std::string(s.NAME_BUFFER + s.NAME_USED, BUFFER_SIZE - s.NAME_USED),
        std::string(BUFFER_SIZE - s.NAME_USED, ' '));
    VERIFY_OUTPUT(
        c.want,
        c.sizes.empty()
            ? std::vector<uint32_t>{static_cast<uint32_t>(c.want.size())}
            : c.sizes);
  }
}

// Three letters in a field of ten bytes: shown plainly it gives "Ann" and seven spaces, and with
// the s option just "Ann".
const Value ANN{"hello", 10, "Ann"};

// Spaces of the template line are only staged; they are kept once other text or a found value
// follows them. A found value moves the kept length to its own end, padding included, even when it
// strips to nothing: "abc   %%!s blank%%" keeps its three spaces. A name that isn't found moves
// nothing, so the same line with nosuch ends at "abc".
TEST_F(MergeTest, MarkersAndTrailingSpaces) {
  // Percent signs pair up from the left. In "%%%x%%" the first two open the marker and the name is
  // "%x"; in "%%a%%%" the next two close it and the last one is text. Trailing spaces of a name
  // are dropped but leading ones count, so "50%% off" looks up " off" and doesn't find the field
  // "off". An empty name finds an entry named by one space for the same reason.
  RUN_CASES({
      {"empty line", "", {}, "\n", {}},
      {"spaces only", "     ", {}, "\n", {}},
      {"line's trailing spaces dropped", "abc   ", {}, "abc\n", {}},
      {"a tab is not a space", "a\t", {}, "a\t\n", {}},
      {"single percent signs are text", "5% of %d%", {}, "5% of %d%\n", {}},
      {"value keeps its trailing spaces",
       "%%hello%%",
       {ANN},
       "Ann       \n",
       {}},
      {"value's spaces stay, the line's go",
       "%%hello%%   ",
       {ANN},
       "Ann       \n",
       {}},
      {"text around a marker", "x%%hello%%y", {ANN}, "xAnn       y\n", {}},
      {"name's trailing spaces do not count",
       "%%hello  %%",
       {ANN},
       "Ann       \n",
       {}},
      {"names with spaces and a percent sign",
       "[%%a b%c%%]",
       {{"a b%c", 2, "V"}},
       "[V ]\n",
       {}},
      {"spaces before a found empty value stay",
       "abc   %%!s blank%%",
       {{"blank", 5, ""}},
       "abc   \n",
       {}},
      {"spaces before a name not found go",
       "abc   %%!s nosuch%%",
       {ANN},
       "abc\n",
       {}},
      {"not found, then spaces only", "ab  %%nosuch%%   ", {ANN}, "ab\n", {}},
      {"not found between text", "a %%nosuch%% b", {ANN}, "a  b\n", {}},
      {"a long name, then a short one",
       "%%abcdefgh%%%%ab%%",
       {{"ab", 1, "X"}},
       "X\n",
       {}},
      {"empty name", "x%%%%y", {ANN}, "xy\n", {}},
      {"empty name, entry named by a space",
       "x%%%%y",
       {{" ", 1, "V"}},
       "xVy\n",
       {}},
      {"three percent signs open, name %x",
       "%%%x%%",
       {{"%x", 1, "V"}},
       "V\n",
       {}},
      {"closed marker, then a percent sign",
       "%%a%%%",
       {{"a", 1, "V"}},
       "V%\n",
       {}},
      {"unclosed marker takes the rest",
       "ab%%hello",
       {ANN},
       "abAnn       \n",
       {}},
      {"unclosed, name with a leading space",
       "50%% off",
       {{"off", 3, "BAD"}},
       "50\n",
       {}},
      {"value holding a marker is not rescanned",
       "%%v%%",
       {{"v", 5, "%%a%%"}, {"a", 3, "BAD"}},
       "%%a%%\n",
       {}},
  });
}

// An option word runs from "!" to the next space or the end of the line, and counts only when it
// is exactly s, e, se or es. In "%%!s%%e hello%%" the word is therefore "s%%e", which sets
// nothing, and the name is still hello. After "!s" and two spaces the second space belongs to the
// name, so " hello" is not found.
TEST_F(MergeTest, OptionWords) {
  // Two characters and four spaces of padding, so one value shows both options: e gives "&lt;x"
  // with the four spaces, se gives "&lt;x" alone.
  const Value LT{"w", 6, "<x"};
  RUN_CASES({
      {"s strips", "%%!s hello%%", {ANN}, "Ann\n", {}},
      {"e escapes, keeps the value's spaces",
       "%%!e w%%",
       {LT},
       "&lt;x    \n",
       {}},
      {"se strips and escapes", "%%!se w%%|", {LT}, "&lt;x|\n", {}},
      {"es strips and escapes", "%%!es w%%|", {LT}, "&lt;x|\n", {}},
      {"no word: unchanged", "%%w%%|", {LT}, "<x    |\n", {}},
      {"S sets nothing", "%%!S hello%%", {ANN}, "Ann       \n", {}},
      {"E sets nothing", "%%!E w%%", {LT}, "<x    \n", {}},
      {"ss sets nothing", "%%!ss hello%%", {ANN}, "Ann       \n", {}},
      {"sse sets nothing", "%%!sse w%%|", {LT}, "<x    |\n", {}},
      {"empty word sets nothing", "%%! w%%|", {LT}, "<x    |\n", {}},
      {"only a space ends the word",
       "%%!s%%e hello%%",
       {ANN},
       "Ann       \n",
       {}},
      {"two spaces: the name gets a leading space",
       "%%!s  hello%%",
       {ANN},
       "\n",
       {}},
      {"word running to the end of the line", "ab%%!s", {ANN}, "ab\n", {}},
      {"options do not carry over",
       "%%!s hello%%|%%hello%%|",
       {ANN},
       "Ann|Ann       |\n",
       {}},
      {"all four escapes",
       "%%!e v%%",
       {{"v", 7, "\"&<>'a%"}},
       "&quot;&amp;&lt;&gt;'a%\n",
       {}},
      {"bytes 128-255 pass unescaped",
       "%%!e v%%",
       {{"v", 3, "\x80\xa0\xff"}},
       "\x80\xa0\xff\n",
       {}},
  });
}

// Where the buffer fills, it is written and the line goes on: a value
// decides where that is, so the rest of the template line is never
// dropped. The spaces staged before the write count as the line's own:
// kept when text follows, dropped at the line's end.
TEST_F(MergeTest, BufferBoundsAndWriteSizes) {
  // Longer than the 4096-byte buffer, so it forces a write in the middle of the value. With "ab"
  // before and "cd" and the newline after, 5005 bytes go out as 4096 and 909.
  const std::string X5000(5000, 'x');
  // Leaves 96 bytes of the buffer, room for exactly 24 replacements of four bytes. With "xx" in
  // front only 94 are left: 23 replacements fit, the write stops at 4094, and the last replacement
  // and the newline make the 5.
  const std::string A4000(4000, 'a');
  // A write forced by template text stops at the kept length. After 4094 bytes of value, two
  // spaces fill the buffer: 4094 bytes go out, the two spaces move to the front, and the third
  // space, "z" and the newline make 5. The newline needs a place too: 4096 characters of text take
  // a second write of 1, while 4095 and a dropped space leave it the last position, in a single
  // write of 4096.
  RUN_CASES({
      {"5000-byte value mid-line",
       "ab%%big%%cd",
       {{"big", 5000, X5000}},
       "ab" + X5000 + "cd\n",
       {4096, 909}},
      {"value reaching exactly 4096: the line goes on",
       "ab%%v%%cd",
       {{"v", 4094, std::string(4094, 'v')}},
       "ab" + std::string(4094, 'v') + "cd\n",
       {4096, 3}},
      {"spaces staged at 4096 stay before later text",
       "%%v%%   z",
       {{"v", 4094, std::string(4094, 'v')}},
       std::string(4094, 'v') + "   z\n",
       {4094, 5}},
      {"spaces staged at 4096 are dropped at the line's end",
       "%%v%%     ",
       {{"v", 4094, std::string(4094, 'v')}},
       std::string(4094, 'v') + "\n",
       {4094, 1}},
      {"4096 characters of text",
       std::string(4096, 't'),
       {},
       std::string(4096, 't') + "\n",
       {4096, 1}},
      {"4095 characters and a space",
       std::string(4095, 't') + " ",
       {},
       std::string(4095, 't') + "\n",
       {4096}},
      {"a percent sign in the last position",
       std::string(4095, 't') + "%",
       {},
       std::string(4095, 't') + "%\n",
       {4096, 1}},
      {"text after a long value fills the buffer again and goes on",
       "%%big%%" + std::string(4089, 'c'),
       {{"big", 5000, X5000}},
       X5000 + std::string(4089, 'c') + "\n",
       {4096, 4096, 898}},
      {"spaces before a long value stay",
       "a" + std::string(10, ' ') + "%%big%%",
       {{"big", 5000, X5000}},
       "a" + std::string(10, ' ') + X5000 + "\n",
       {4096, 916}},
      {"a long value, then the line's trailing spaces",
       "%%big%%   ",
       {{"big", 5000, X5000}},
       X5000 + "\n",
       {4096, 905}},
      {"a long value's own trailing spaces",
       "%%big%%|",
       {{"big", 5000, "x"}},
       "x" + std::string(4999, ' ') + "|\n",
       {4096, 906}},
      {"line's trailing spaces to 4096",
       "a" + std::string(4095, ' '),
       {},
       "a\n",
       {}},
      {"long escaped value",
       "ab%%!e big%%cd",
       {{"big", 5000, X5000}},
       "ab" + X5000 + "cd\n",
       {4096, 909}},
      {"escapes crossing the end",
       A4000 + "%%!e v%%",
       {{"v", 25, std::string(25, '<')}},
       A4000 + REPEAT("&lt;", 25) + "\n",
       {4096, 5}},
      {"a replacement is never split",
       A4000 + "%%!e v%%",
       {{"v", 26, "xx" + std::string(24, '<')}},
       A4000 + "xx" + REPEAT("&lt;", 24) + "\n",
       {4094, 5}},
      {"text reaching 4096 keeps the marker after it",
       "%%v%%ccc%%w%%",
       {{"v", 4093, std::string(4093, 'v')}, {"w", 1, "W"}},
       std::string(4093, 'v') + "cccW\n",
       {4096, 2}},
      {"escaped value ending at 4096 keeps the rest of the line",
       A4000 + "%%!e v%%tail",
       {{"v", 24, std::string(24, '<')}},
       A4000 + REPEAT("&lt;", 24) + "tail\n",
       {4096, 5}},
  });
}

// ---------------------------------------------------------------------------
// Double-byte mode.

void DOUBLE_BYTE() {
  // The lead-byte table of the host and the module's own flag are set together. RUN_CASES takes
  // this function as its prepare step, so the mode is set again after each FRESH_PROCESS.
  test_host::USE_SHIFT_JIS_LEAD_BYTES();
  MODULE_STATE.DBCS_ACTIVE = 1;
}

TEST_F(MergeTest, DoubleBytePairsInEscapedValues) {
  // 4200 bytes of pairs. After "abc" 2046 pairs reach 4095, and the next would need two bytes
  // where one is left, so 4095 are written and 54 pairs and the newline make 109. After "abcd" the
  // same 2046 pairs end exactly at 4096.
  const std::string PAIRS = REPEAT(PAIR, 2100);
  // Only escaped values are walked by character. The plain value in the last case has its lead
  // byte at position 4096 and its second byte in the next write. A '<' can't be the second byte of
  // a Shift_JIS pair, so it is escaped even after \x81.
  RUN_CASES(
      {
          {"no pair straddles two writes",
           "abc%%!e v%%",
           {{"v", 4200, PAIRS}},
           "abc" + PAIRS + "\n",
           {4095, 109}},
          {"a pair ending at 4096",
           "abcd%%!e v%%",
           {{"v", 4200, PAIRS}},
           "abcd" + PAIRS + "\n",
           {4096, 109}},
          {"a marked byte after a lead byte is escaped",
           "%%!e v%%",
           {{"v", 4, "\x81<<\""}},
           "\x81&lt;&lt;&quot;\n",
           {}},
          {"single bytes around a pair",
           "%%!e v%%",
           {{"v", 5, "\xa1" + PAIR + "&a"}},
           "\xa1" + PAIR + "&amp;a\n",
           {}},
          {"plain values are cut anywhere",
           "a%%v%%",
           {{"v", 4097, std::string(4094, 'x') + PAIR + "y"}},
           "a" + std::string(4094, 'x') + PAIR + "y\n",
           {4096, 3}},
      },
      DOUBLE_BYTE);
}

// A lead byte in the value's last position goes out alone; the byte after
// the value in the caller's storage is not read.
TEST_F(MergeTest, LoneLeadByteEndsAnEscapedValue) {
  DOUBLE_BYTE();
  // The value fills all three bytes, which puts the lead byte last. The 'Z' stored behind it would
  // be a valid second byte, so a merge that read past the field would show it before the "]".
  FieldTable t({{"v", 3, 1, 0}});
  t.set_value(0, "a<\x82");
  *(t.address(0) + 3) = 'Z';
  MERGE("[%%!e v%%]", t);
  VERIFY_OUTPUT("[a&lt;\x82]\n", {9});
}

// ---------------------------------------------------------------------------
// Occurrences.

TEST_F(MergeTest, RepeatingFieldShowsItsOccurrencesInTurn) {
  // Three occurrences of four bytes, laid end to end by the stride of 4.
  FieldTable t({{"r", 4, 3, 4}});
  t.set_value(0, "one", 0);
  t.set_value(0, "two", 1);
  t.set_value(0, "six", 2);
  // The counter lives in the table and carries over from one merge to the next: the first line
  // takes "one" and "two", the second starts at "six". Markers after the last occurrence show
  // nothing, though the text around them stays.
  MERGE("%%!s r%%,%%!s r%%", t);
  MERGE("%%!s r%%|%%!s r%%", t);
  MERGE("[%%r%%]", t);
  VERIFY_OUTPUT("one,two\nsix|\n[]\n", {8, 5, 3});
  // Five markers named the field, but the counter stops at its maximum of 3.
  EXPECT_EQ(t.counter(0), 3u);
}

TEST_F(MergeTest, NonRepeatingFieldWithStrideZeroShowsEveryTime) {
  // The second field has maximum 0: its marker shows nothing and its counter stays at 0, although
  // its storage holds a value.
  FieldTable t({{"n", 3, 1, 0}, {"none", 3, 0, 0}});
  t.set_value(0, "Ann");
  t.set_value(1, "BAD");
  t.set_counter(0, 1);  // left so by an accept
  MERGE("%%n%% %%n%%,%%none%%%%n%%", t);
  MERGE("%%n%%", t);
  VERIFY_OUTPUT("Ann Ann,Ann\nAnn\n", {12, 4});
  // With stride 0 the counter goes on past the maximum: it starts at 1 and the four markers of the
  // two lines bring it to 5.
  EXPECT_EQ(t.counter(0), 5u);
  EXPECT_EQ(t.counter(1), 0u);
}

}  // namespace
}  // namespace cgibind::testing
