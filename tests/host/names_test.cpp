// File-name split and join of the POSIX host.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"

namespace cgibind {
namespace {

std::string PADDED(const std::string &s, size_t n) {
  std::string p = s;
  p.resize(n, ' ');
  return p;
}

std::string TRIM(const char *p, size_t n) {
  return std::string(p, TRIMMED_LENGTH(p, static_cast<uint32_t>(n)));
}

TEST(SplitName, Parts) {
  struct Case {
    const char *name, *dir, *base, *ext;
  };
  const Case cases[] = {
      {"reply", "", "reply", ""},
      {"reply.htm", "", "reply", "htm"},
      {"forms/reply.html", "forms/", "reply", "html"},
      {"/srv/cgi-bin/prog", "/srv/cgi-bin/", "prog", ""},
      {"a.b/c", "a.b/", "c", ""},
      {".hidden", "", ".hidden", ""},
      {"dir/.hidden.htm", "dir/", ".hidden", "htm"},
      {"x.tar.gz", "", "x.tar", "gz"},
      {"", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = PADDED(c.name, FILE_NAME_SIZE);
    char dir[DIRECTORY_SIZE], base[PART_SIZE], ext[PART_SIZE];
    HOST_SPLIT_NAME(name.data(), dir, base, ext);
    EXPECT_EQ(TRIM(dir, sizeof dir), c.dir);
    EXPECT_EQ(TRIM(base, sizeof base), c.base);
    EXPECT_EQ(TRIM(ext, sizeof ext), c.ext);
  }
}

TEST(JoinName, Parts) {
  char target[FILE_NAME_SIZE];
  const std::string dir = PADDED("/srv/", DIRECTORY_SIZE);
  const std::string base = PADDED("reply", PART_SIZE);
  HOST_JOIN_NAME(target, dir.data(), base.data(), PADDED("htm", PART_SIZE).data());
  EXPECT_EQ(std::string(target, FILE_NAME_SIZE), PADDED("/srv/reply.htm", FILE_NAME_SIZE));
  HOST_JOIN_NAME(target, PADDED("", DIRECTORY_SIZE).data(), base.data(),
                 PADDED("", PART_SIZE).data());
  EXPECT_EQ(std::string(target, FILE_NAME_SIZE), PADDED("reply", FILE_NAME_SIZE));
}

}  // namespace
}  // namespace cgibind
