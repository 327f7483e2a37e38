// cgibind_url_encode: percent-encoding of every byte value, the target's
// fill and its length, and the accept decoding the result back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

class UrlEncodeTest : public HostTest {};

struct Encoded {
  int32_t n;
  std::string target;
};

// SOURCE encoded into a target of TARGET_LENGTH bytes that start as '#';
// both lie right before a faulting page.
Encoded ENCODE(const std::string &source, uint32_t target_length) {
  GuardedBytes in(source);
  GuardedBytes out(std::string(target_length, '#'));
  const int32_t n =
      cgibind_url_encode(in.data(), static_cast<uint32_t>(source.size()),
                         out.data(), target_length);
  return {n, std::string(out.data(), target_length)};
}

// The encoding of one byte as the rule says it, written out separately.
std::string WANT_ENCODING(unsigned char c) {
  const std::string kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  if (kept.find(static_cast<char>(c)) != std::string::npos)
    return std::string(1, static_cast<char>(c));
  char hex[4];
  std::snprintf(hex, sizeof hex, "%%%02X", c);
  return hex;
}

TEST_F(UrlEncodeTest, EveryByteValue) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Followed by a letter, so that a space is not trailing.
    const std::string source = std::string(1, static_cast<char>(c)) + "z";
    const std::string want = WANT_ENCODING(static_cast<unsigned char>(c)) + "z";
    const Encoded e = ENCODE(source, 8);
    EXPECT_EQ(e.n, static_cast<int32_t>(want.size()));
    EXPECT_EQ(e.target, PADDED(want, 8));
  }
}

TEST_F(UrlEncodeTest, TargetFilledOrLeftAlone) {
  struct Case {
    const char *name;
    std::string source;
    uint32_t target_length;
    int32_t n;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"nothing", "", 4, 0, "    "},
      {"spaces only", "     ", 4, 0, "    "},
      {"trailing spaces dropped, others encoded", "  a b  ", 12, 11,
       "%20%20a%20b "},
      {"reserved characters", "a+b%c&d=e;f/g?h#i", 40, 33,
       PADDED("a%2Bb%25c%26d%3De%3Bf%2Fg%3Fh%23i", 40)},
      {"UTF-8 and markup", "Zo\xc3\xab <b>", 20, 18, "Zo%C3%AB%20%3Cb%3E  "},
      {"fits exactly", "a/b", 5, 5, "a%2Fb"},
      {"one byte too short: untouched", "a/b", 4, 5, "####"},
      {"much too short: untouched", "\x01\x02\x03", 1, 9, "#"},
      {"no target at all", "a", 0, 1, ""},
      {"no target for nothing", "   ", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = ENCODE(c.source, c.target_length);
    EXPECT_EQ(e.n, c.n);
    EXPECT_EQ(ESCAPED(e.target), ESCAPED(c.target));
  }
}

TEST_F(UrlEncodeTest, TheTargetMayBeTheSource) {
  std::string field = PADDED("a b&c~", 24);
  const int32_t n = cgibind_url_encode(field.data(), 24, field.data(), 24);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(field, PADDED("a%20b%26c~", 24));
}

TEST_F(UrlEncodeTest, TouchesNeitherReturnCodeNorOutput) {
  char block[16] = {};
  EXPECT_EQ(PC_ISAPI_GET_EXT_BLOCK(block), 1);
  char target[8];
  EXPECT_EQ(cgibind_url_encode("a b", 3, target, 8), 5);
  EXPECT_EQ(TAVRIN(), 1);
  EXPECT_EQ(test_host::COUNT(Op::CONSOLE_WRITE), 0);
  EXPECT_EQ(test_host::COUNT(Op::GET_OS_INFO), 0);
}

// Every byte value, encoded, then accepted from the form and from a
// cookie: the fields hold the bytes again.
TEST_F(UrlEncodeTest, TheAcceptDecodesItBack) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  std::string encoded(3 * 256, ' ');
  const int32_t n = cgibind_url_encode(every_byte.data(), 256, encoded.data(),
                                       static_cast<uint32_t>(encoded.size()));
  ASSERT_GT(n, 0);
  encoded.resize(static_cast<size_t>(n));
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "form=" + encoded + "&x=1");
  test_host::SET_ENV("HTTP_COOKIE", "a=1; cookie=" + encoded + "; b=2");
  FieldTable t({{"form", 256}, {"cookie", 256}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(ESCAPED(t.value(0)), ESCAPED(every_byte));
  EXPECT_EQ(ESCAPED(t.value(1)), ESCAPED(every_byte));
}

}  // namespace
}  // namespace cgibind::testing
