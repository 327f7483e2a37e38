// The display by record views against the model of the display
// (fuzz/reference.h, fuzz/display_run.h): for templates that put line feeds,
// CRs, "%" signs and markers at the 4096-byte cut and at every offset of the
// 16-byte blocks, views of every size the handler may give, and a read that
// fails at any byte of the file or at any record, the views must write the
// model's bytes (in writes of up to 4096 bytes), leave the template open or
// closed as it does, advance the same counters, count the same reads and
// leave the same file status; on the processor's 32-byte blocks where it
// has them and on 16-byte blocks.
#include <string>
#include <vector>

#include "display_run.h"
#include "fixture.h"

namespace cgibind::testing {
namespace {

using fuzz::DISPLAY_BY_MODEL;
using fuzz::DISPLAY_ON_HOST;
using fuzz::Displayed;
using fuzz::ReadFailures;

const std::string HEADER = "Content-type: text/html\n\n";

// A host setting of one run: views of at most VIEW bytes (0: the whole
// file), the file failing from byte FAIL_AT (SIZE_MAX: never) with error
// number 5, read number FAIL_READ failing with "9" and error 5 (0: none).
struct Setting {
  uint32_t view = 0;
  size_t fail_at = SIZE_MAX;
  int fail_read = 0;
};

ReadFailures FAILURES(const Setting &setting) {
  ReadFailures f;
  f.at_byte = setting.fail_at;
  f.byte_error = 5;
  f.read = setting.fail_read;
  f.read_status = "9\x05";
  return f;
}

fuzz::Table &TABLE() {
  // Stride 0: a field with one occurrence shows it again and again.
  static fuzz::Table table({
      {"a", 3, 1, 0, {"A"}},
      {"name", 10, 3, 10, {"Ann", "Bob  "}, ' '},
      {"esc", 6, 1, 0, {"<&\">"}},
      {"big", 5000, 1, 0, {std::string(4990, 'b') + "     "}},
  });
  return table;
}

// One display: the steps of CBL_DISPLAY_EXTERNAL on the test host.
Displayed RUN(const std::string &file, const Setting &setting,
              bool narrow = false) {
  return DISPLAY_ON_HOST(file, TABLE(), FAILURES(setting), false, setting.view,
                         narrow);
}

Displayed MODEL(const std::string &file, const Setting &setting) {
  return DISPLAY_BY_MODEL(file, TABLE(), FAILURES(setting), false);
}

void COMPARE(const std::string &file, const Setting &setting) {
  const Displayed want = MODEL(file, setting);
  // On the machine's widest blocks, and on 16-byte blocks.
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "16-byte blocks" : "widest blocks");
    const Displayed got = RUN(file, setting, narrow);
    ASSERT_EQ(ESCAPED(got.out), ESCAPED(want.out));
    // The views write the lines in pieces of up to 4096 bytes, not one a
    // line: the same bytes, other writes.
    for (uint32_t size : got.sizes)
      ASSERT_TRUE(size > 0 && size <= BUFFER_SIZE);
    ASSERT_EQ(got.open, want.open);
    ASSERT_EQ(got.reads, want.reads);
    ASSERT_EQ(ESCAPED(got.counters), ESCAPED(want.counters));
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

TEST(ViewModelTest, ViewsMatchTheModelOnEveryTemplateAndView) {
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
TEST(ViewModelTest, ViewsMatchTheModelWhereverTheFileFails) {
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
TEST(ViewModelTest, ViewsMatchTheModelWhicheverReadFails) {
  for (const std::string &file : TEMPLATES()) {
    SCOPED_TRACE("template " + ESCAPED(file.substr(0, 60)));
    const int reads = MODEL(file, Setting{}).reads;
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
    const Displayed got = RUN(c.line, Setting{});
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
