// The pair walks against a plain byte-by-byte model of the pair grammar,
// over many generated inputs: the parsers work on blocks of 16 bytes where
// they can, and every special byte must behave the same at every position
// of a block and at the very end of the input. Input ends at an
// inaccessible page, so a read past it faults.
#include <string>
#include <vector>

#include "fixture.h"
#include "pair_walk.h"

namespace cgibind::testing {
namespace {

std::string TRIM(const std::string &s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// The grammar, one byte at a time.
std::vector<Pair> MODEL_WALK(const std::string &in, bool cookie) {
  std::vector<Pair> pairs;
  const uint32_t n = static_cast<uint32_t>(in.size());
  uint32_t i = 0;
  auto decode = [&](char c) -> char {
    if (c == '+') return ' ';
    if (c != '%') return c;
    const int hi = i < n ? HEX_VALUE(static_cast<unsigned char>(in[i])) : 0;
    const int lo =
        i + 1 < n ? HEX_VALUE(static_cast<unsigned char>(in[i + 1])) : 0;
    i += 2;
    return static_cast<char>(hi * 16 + lo);
  };
  while (i < n) {
    Pair p;
    char end = 0;
    while (i < n) {
      const char c = in[i++];
      if (c == '=' || c == '&') {
        end = c;
        break;
      }
      p.name += cookie ? c : decode(c);
    }
    if (end == '=') {
      while (i < n) {
        const char c = in[i++];
        if (!cookie && c == '&') break;
        if (cookie && c == ';') {
          ++i;
          break;
        }
        if (cookie && c == ' ') break;
        p.value += decode(c);
      }
    }
    p.name = TRIM(p.name.substr(0, BUFFER_SIZE));
    p.cursor = i;
    pairs.push_back(p);
  }
  return pairs;
}

// Inputs that put each special byte at every offset of a 16-byte block,
// followed by every short ending, and random mixtures.
std::vector<std::string> INPUTS(bool cookie) {
  const std::string specials = cookie ? "=&;+% " : "=&+%";
  const std::vector<std::string> endings = {"",   "%",  "%4", "%41", "&",
                                            "=",  "+",  ";",  " ",   "%%",
                                            "=%", "&%", "%&", "%="};
  std::vector<std::string> inputs;
  for (size_t lead = 0; lead < 40; ++lead)
    for (char special : specials)
      for (const std::string &ending : endings) {
        std::string s = "nm=" + std::string(lead, 'v');
        s += special;
        s += "4142" + std::string(lead % 17, 'w') + ending;
        inputs.push_back(s);
      }
  // A deterministic mixture of the bytes that matter.
  const std::string alphabet = "ab=&%+4F; \x80";
  Random r(12345);
  for (size_t k = 0; k < 3000; ++k)
    inputs.push_back(RANDOM_TEXT(r, alphabet, k % 70));
  return inputs;
}

using PairsModelTest = HostTest;

TEST_F(PairsModelTest, FormWalkMatchesTheGrammar) {
  for (const std::string &in : INPUTS(false)) {
    const std::string got = SHOW(FORM_WALK(in));
    const std::string want = SHOW(MODEL_WALK(in, false));
    ASSERT_EQ(got, want) << "input: " << ESCAPED(in);
  }
}

TEST_F(PairsModelTest, CookieWalkMatchesTheGrammar) {
  for (const std::string &in : INPUTS(true)) {
    std::string padded = in;
    padded.resize(BUFFER_SIZE, ' ');
    const std::string want = SHOW(MODEL_WALK(padded, true));
    for (uint32_t used : {static_cast<uint32_t>(in.size()), BUFFER_SIZE}) {
      const std::string got = SHOW(COOKIE_WALK(in, used));
      ASSERT_EQ(got, want) << "input: " << ESCAPED(in) << ", used " << used;
    }
  }
}

// Long names: the first 4096 bytes are kept wherever the escapes fall.
TEST_F(PairsModelTest, LongNamesMatchTheGrammar) {
  for (size_t n : {4080u, 4095u, 4096u, 4097u, 4111u, 5000u}) {
    std::string in;
    for (size_t j = 0; in.size() < n; ++j) in += j % 7 == 0 ? "%41" : "b";
    in += "=v&x=1";
    const std::string got = SHOW(FORM_WALK(in));
    const std::string want = SHOW(MODEL_WALK(in, false));
    ASSERT_EQ(got, want) << "name of about " << n << " bytes";
  }
}

}  // namespace
}  // namespace cgibind::testing
