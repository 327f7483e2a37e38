// File-name split and join of the POSIX host.
#include <gtest/gtest.h>

#include <string>

#include "../text.h"
#include "host/host.h"

namespace cgibind {
namespace {

// Serves the failure text of PART_IS alone; the comparison itself looks at the untrimmed bytes.
std::string TRIM(const char *p, size_t n) {
  return std::string(p, TRIMMED_LENGTH(p, static_cast<uint32_t>(n)));
}

// A part written in full: WANT, then spaces up to the part's end.
::testing::AssertionResult PART_IS(const std::string &got,
                                   const std::string &want) {
  // A part shorter than WANT fails the first test. The second looks at what follows WANT, so a '#'
  // left from the filler fails, while a part that WANT fills to its end passes because nothing is
  // left to search. With an empty WANT the whole part must be spaces.
  if (got.compare(0, want.size(), want) == 0 &&
      got.find_first_not_of(' ', want.size()) == std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got \"" << TRIM(got.data(), got.size()) << "\" (then "
         << got.size() -
                TRIMMED_LENGTH(got.data(), static_cast<uint32_t>(got.size()))
         << " spaces), want \"" << want << "\" and spaces";
}

TEST(SplitName, Parts) {
  struct Case {
    std::string name, dir, base, ext;
  };
  const std::string full(FILE_NAME_SIZE - 4, 'n');  // fills all 265 with ".htm"
  // The extension starts after the last '.' that follows the last '/', and a '.' that opens the
  // base name does not count. So "a.b/c" has no extension, ".hidden" is all base name, and ".."
  // splits at its second '.' into base "." and an empty extension.
  const Case cases[] = {
      {"reply", "", "reply", ""},
      {"reply.htm", "", "reply", "htm"},
      {"forms/reply.html", "forms/", "reply", "html"},
      {"/srv/cgi-bin/prog", "/srv/cgi-bin/", "prog", ""},
      {"/prog", "/", "prog", ""},
      {"a.b/c", "a.b/", "c", ""},
      {"a.b/c.d/e", "a.b/c.d/", "e", ""},
      {"a.b/c.htm", "a.b/", "c", "htm"},
      {".hidden", "", ".hidden", ""},
      {"dir/.hidden.htm", "dir/", ".hidden", "htm"},
      {"x.tar.gz", "", "x.tar", "gz"},
      {"", "", "", ""},
      // Only trailing spaces are padding.
      {"my dir/my reply.htm", "my dir/", "my reply", "htm"},
      {" reply", "", " reply", ""},
      {"reply .htm", "", "reply ", "htm"},
      // A name that ends in '/' has no base name; one that ends in '.' has an
      // empty extension.
      {"forms/", "forms/", "", ""},
      {"forms.d/", "forms.d/", "", ""},
      {"/", "/", "", ""},
      {"reply.", "", "reply", ""},
      {"dir/.", "dir/", ".", ""},
      {"..", "", ".", ""},
      {"a//b", "a//", "b", ""},
      {full + ".htm", "", full, "htm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    ASSERT_LE(c.name.size(), FILE_NAME_SIZE);
    const std::string name = PADDED(c.name, FILE_NAME_SIZE);
    // The '#' filler shows any byte the split leaves unwritten, since PART_IS accepts just the
    // wanted text and spaces.
    std::string dir(DIRECTORY_SIZE, '#'), base(PART_SIZE, '#'),
        ext(PART_SIZE, '#');
    HOST_SPLIT_NAME(name.data(), dir.data(), base.data(), ext.data());
    EXPECT_TRUE(PART_IS(dir, c.dir)) << "directory";
    EXPECT_TRUE(PART_IS(base, c.base)) << "base name";
    EXPECT_TRUE(PART_IS(ext, c.ext)) << "extension";
  }
}

// Between them the two calls pass null for each of the three targets, and the targets that are
// given must still be filled.
TEST(SplitName, NullTargetsAreNotWritten) {
  const std::string name = PADDED("forms/reply.htm", FILE_NAME_SIZE);
  std::string dir(DIRECTORY_SIZE, '#'), ext(PART_SIZE, '#');
  HOST_SPLIT_NAME(name.data(), dir.data(), nullptr, nullptr);
  EXPECT_TRUE(PART_IS(dir, "forms/"));
  HOST_SPLIT_NAME(name.data(), nullptr, nullptr, ext.data());
  EXPECT_TRUE(PART_IS(ext, "htm"));
}

TEST(JoinName, Parts) {
  struct Case {
    std::string dir, base, ext, want;
  };
  const std::string long_dir(200, 'd');
  const std::string exact_base(FILE_NAME_SIZE - 4, 'b');
  // The join adds the '.' only when the extension is not blank, and an empty base name still gets
  // it. In the last case 201 directory characters leave room for 64 of the 100 'b's, so no part of
  // the extension appears.
  const Case cases[] = {
      {"/srv/", "reply", "htm", "/srv/reply.htm"},
      {"", "reply", "", "reply"},
      {"", "reply", "htm", "reply.htm"},
      {"forms/", "reply", "", "forms/reply"},
      {"a.b/", ".hidden", "htm", "a.b/.hidden.htm"},
      {"my dir/", "my reply", "htm", "my dir/my reply.htm"},
      {"forms/", "", "htm", "forms/.htm"},
      // Exactly 265 characters, then one more: the join is cut at 265.
      {"", exact_base, "htm", exact_base + ".htm"},
      {"", exact_base + "b", "htm", exact_base + "b.ht"},
      {long_dir + "/", std::string(100, 'b'), "htm",
       (long_dir + "/" + std::string(100, 'b')).substr(0, FILE_NAME_SIZE)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("dir \"" + c.dir + "\" base \"" + c.base + "\" ext \"" +
                 c.ext + "\"");
    const std::string dir = PADDED(c.dir, DIRECTORY_SIZE);
    const std::string base = PADDED(c.base, PART_SIZE);
    const std::string ext = PADDED(c.ext, PART_SIZE);
    // Eight bytes beyond the 265 stay '#' unless the join writes past its target.
    std::string target(FILE_NAME_SIZE + 8, '#');
    HOST_JOIN_NAME(target.data(), dir.data(), base.data(), ext.data());
    EXPECT_EQ(target.substr(0, FILE_NAME_SIZE), PADDED(c.want, FILE_NAME_SIZE));
    EXPECT_EQ(target.substr(FILE_NAME_SIZE), "########") << "written past 265";
  }
}

// What the template lookup relies on: a split name joins back to itself,
// and a name without a directory or extension gets the defaults put in.
TEST(JoinName, JoinsASplitNameBack) {
  // Names such as "reply." and ".." cannot be in this list: their empty extension joins without
  // the '.', giving "reply" and ".".
  const char *names[] = {"reply.htm",
                         "forms/reply.html",
                         "/srv/cgi-bin/prog",
                         "a.b/c",
                         ".hidden",
                         "dir/.hidden.htm",
                         "x.tar.gz",
                         "my dir/my reply.htm",
                         "forms/"};
  for (const char *n : names) {
    SCOPED_TRACE(n);
    const std::string name = PADDED(n, FILE_NAME_SIZE);
    // These start as spaces, so this test shows only the round trip; that the split pads its parts
    // itself is checked in SplitName.Parts.
    std::string dir(DIRECTORY_SIZE, ' '), base(PART_SIZE, ' '),
        ext(PART_SIZE, ' ');
    HOST_SPLIT_NAME(name.data(), dir.data(), base.data(), ext.data());
    std::string joined(FILE_NAME_SIZE, '#');
    HOST_JOIN_NAME(joined.data(), dir.data(), base.data(), ext.data());
    // Compares all 265 characters, so the padding after the joined name counts too.
    EXPECT_EQ(joined, name);
  }
}

}  // namespace
}  // namespace cgibind
