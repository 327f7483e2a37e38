// The display by record views against the display one record at a time
// (the reference): for templates that put line feeds, CRs, "%" signs and
// markers at the 4096-byte cut and at every offset of the 16-byte blocks,
// views of every size the handler may give, and a read that fails at any
// byte of the file or at any record, both paths must write the same bytes
// (the views in writes of up to 4096 bytes), leave the template open or
// closed alike, advance the same counters and count the same reads; on
// the processor's 32-byte blocks where it has them and on 16-byte blocks.
#include <string>
#include <vector>

#include "binding/name_index.h"
#include "fixture.h"
#include "frame/frame.h"
#include "template/template.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

const std::string PATH = "/srv/cgi-bin/t.htm";
const std::string HEADER = "Content-type: text/html\n\n";

struct Outcome {
  std::string out;
  std::vector<uint32_t> sizes;
  int open = 0;
  int reads = 0;
  std::string counters;
  std::string status;
};

// A host setting of one run: views of at most VIEW bytes (0: the whole
// file), the file failing from byte FAIL_AT (SIZE_MAX: never), read number
// FAIL_READ failing with "9" and error 5 (0: none).
struct Setting {
  uint32_t view = 0;
  size_t fail_at = SIZE_MAX;
  int fail_read = 0;
};

FieldTable TABLE() {
  // Stride 0: a field with one occurrence shows it again and again.
  FieldTable t(
      {{"a", 3, 1, 0}, {"name", 10, 3}, {"esc", 6, 1, 0}, {"big", 5000, 1, 0}});
  t.set_value(0, "A");
  t.set_value(1, "Ann", 0);
  t.set_value(1, "Bob  ", 1);
  t.set_value(2, "<&\">");
  t.set_value(3, std::string(4990, 'b') + "     ");
  t.reset_counters();
  return t;
}

// One display through READ: the steps of CBL_DISPLAY_EXTERNAL.
Outcome RUN(const std::string &file, const Setting &setting, void (*read)(),
            bool narrow = false) {
  FRESH_PROCESS();
  if (narrow) test_host::USE_NARROW_VECTORS();
  test_host::ADD_FILE(PATH, file);
  if (setting.view != 0) test_host::SET_VIEW_LENGTH(setting.view);
  if (setting.fail_at != SIZE_MAX)
    test_host::FAIL_TEMPLATE_AT(setting.fail_at, 5);
  if (setting.fail_read != 0)
    test_host::FAIL_FILE(Op::EXTFH_READ, setting.fail_read, "9\x05");
  FieldTable table = TABLE();
  FORGET_NAME_INDEX();
  CALL_FRAME.FIRST_ARGUMENT = table.table();
  CALL_FRAME.TEMPLATE_NAME = "t";
  CALL_FRAME.TEMPLATE_NAME_LENGTH = 1;
  INIT_ONCE();
  DISPLAY_TEMPLATE_READING(read);
  Outcome o;
  o.out = test_host::STDOUT();
  o.sizes = test_host::WRITE_SIZES();
  o.open = test_host::OPEN_TEMPLATES();
  o.reads = test_host::COUNT(Op::EXTFH_READ);
  for (uint32_t e = 0; e < 4; ++e)
    o.counters += std::to_string(table.counter(e)) + " ";
  o.status = std::string(MODULE_STATE.FILE_STATUS, 2);
  return o;
}

void COMPARE(const std::string &file, const Setting &setting) {
  const Outcome want = RUN(file, setting, READ_TEMPLATE_RECORDS);
  // On the machine's widest blocks, and on 16-byte blocks.
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "16-byte blocks" : "widest blocks");
    const Outcome got = RUN(file, setting, READ_TEMPLATE, narrow);
    ASSERT_EQ(ESCAPED(got.out), ESCAPED(want.out));
    // The views write the lines in pieces of up to 4096 bytes, not one a
    // line: the same bytes, other writes.
    for (uint32_t size : got.sizes)
      ASSERT_TRUE(size > 0 && size <= BUFFER_SIZE);
    ASSERT_EQ(got.open, want.open);
    ASSERT_EQ(got.reads, want.reads);
    ASSERT_EQ(got.counters, want.counters);
    ASSERT_EQ(ESCAPED(got.status), ESCAPED(want.status));
  }
}

std::string REPEATED(const std::string &piece, size_t length) {
  std::string s;
  while (s.size() < length) s += piece;
  s.resize(length);
  return s;
}

// Templates whose lines end, or are cut, at and around the 4096th byte,
// with a CR, a "%" or a marker at the cut, and short lines of every
// length up to two blocks with the stops at every offset.
std::vector<std::string> TEMPLATES() {
  std::vector<std::string> t = {
      "",
      "\n",
      "\r\n",
      "\r",
      "abc",
      "abc   \r\n  \r\nend\r",
      "%%a%%\n%%!e esc%% %%!s name%%|%%name%%|%%name%%\n",
      "50%%\n%% off\n%%!e\r\n%%!se big%%\n%%%x%%%\n%%\n%",
      "a\rb\r\r\nc \r \n%%!s name%%   %%nope%%   \n",
      "unclosed %%!e name\nlast line %%a%% without LF",
  };
  for (size_t n : {4094u, 4095u, 4096u, 4097u, 4098u, 4099u, 8192u, 8193u}) {
    const std::string body = REPEATED("x y%z", n);
    for (const char *end : {"", "\n", "\r\n", "\r", " \n", "%\n", "%%\n"})
      t.push_back(body + end + "next\n");
    t.push_back(REPEATED("ab%%a%%cd ", n) + "\n%%a%%");
    t.push_back(std::string(n - 2, ' ') + "%%a%%\n");
    t.push_back(std::string(n, '\r') + "\n\r");
  }
  std::string stops;
  for (size_t n = 0; n <= 34; ++n)
    for (const char *stop : {"\n", "%%a%%", "%x", "\r\n", "%%!e esc%%\n"})
      stops += REPEATED("text ", n) + stop;
  t.push_back(stops);
  return t;
}

TEST(ViewModelTest, BothPathsAgreeOnEveryTemplateAndView) {
  for (const std::string &file : TEMPLATES()) {
    SCOPED_TRACE("template " + ESCAPED(file.substr(0, 60)) + " (" +
                 std::to_string(file.size()) + " bytes)");
    for (uint32_t view : {0u, VIEW_LOOKAHEAD, VIEW_LOOKAHEAD + 7, 6000u}) {
      SCOPED_TRACE("views of " + std::to_string(view));
      COMPARE(file, Setting{view, SIZE_MAX, 0});
    }
  }
}

// A read that fails at any byte: the records read whole before it are
// merged, the line it cuts short is not a record.
TEST(ViewModelTest, BothPathsAgreeWhereverTheFileFails) {
  for (const std::string &file : TEMPLATES()) {
    SCOPED_TRACE("template " + ESCAPED(file.substr(0, 60)) + " (" +
                 std::to_string(file.size()) + " bytes)");
    const size_t step = file.size() > 300 ? 61 : 1;
    for (size_t at = 0; at <= file.size(); at += step) {
      SCOPED_TRACE("fails at byte " + std::to_string(at));
      COMPARE(file, Setting{0, at, 0});
      if (file.size() > VIEW_LOOKAHEAD)
        COMPARE(file, Setting{VIEW_LOOKAHEAD, at, 0});
    }
  }
}

// A read that fails by the handler's status at any record, also the read
// at the end.
TEST(ViewModelTest, BothPathsAgreeWhicheverReadFails) {
  for (const std::string &file : TEMPLATES()) {
    SCOPED_TRACE("template " + ESCAPED(file.substr(0, 60)));
    const int reads = RUN(file, Setting{}, READ_TEMPLATE_RECORDS).reads;
    for (int n = 0; n <= reads; ++n) {
      SCOPED_TRACE("read " + std::to_string(n) + " of " +
                   std::to_string(reads) + " fails");
      COMPARE(file, Setting{0, SIZE_MAX, n});
      COMPARE(file, Setting{VIEW_LOOKAHEAD, SIZE_MAX, n});
    }
  }
}

// Values that fill the output buffer: the line goes on after the buffer is
// written, and its trailing spaces are still dropped.
TEST(ViewModelTest, ALineWhoseValuesFillTheBufferGoesOn) {
  const std::string big = std::string(4990, 'b') + std::string(10, ' ');
  struct Case {
    std::string line, want;
  };
  const std::vector<Case> cases = {
      {std::string(4000, 'x') + "%%big%%   tail  %%big%%   \n",
       std::string(4000, 'x') + big + "   tail  " + big + "\n"},
      {"%%big%%" + std::string(3185, 'x') + "  %%a%%      y  \n",
       big + std::string(3185, 'x') + "  A        y\n"},
      {"%%big%%" + std::string(3185, 'x') + "  %%a%%      \n",
       big + std::string(3185, 'x') + "  A  \n"},
  };
  for (const Case &c : cases) {
    const Outcome got = RUN(c.line, Setting{}, READ_TEMPLATE);
    const std::string want = HEADER + c.want;
    EXPECT_EQ(got.out.size(), want.size());
    size_t d = 0;
    while (d < want.size() && d < got.out.size() && got.out[d] == want[d]) ++d;
    EXPECT_EQ(d, want.size())
        << "first difference at " << d << ": " << ESCAPED(got.out.substr(d, 40))
        << " for " << ESCAPED(want.substr(d, 40));
  }
}

}  // namespace
}  // namespace cgibind::testing
