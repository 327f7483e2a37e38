// CBL_WRITE_BROWSER against a plain model of its pieces: the output bytes
// and the size of every console write, for data that puts the escaped
// characters at every offset of the 16-byte blocks the writer scans and
// across the 4096-byte buffer.
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

struct Written {
  std::string bytes;
  std::vector<uint32_t> sizes;
};

// Pieces as the writer stages them: a replacement text or one byte; a write
// goes out when the next piece would not fit, and once at the end.
Written MODEL(const std::string &data, bool trim, bool escape) {
  Written w;
  size_t n = data.size();
  if (trim)
    while (n > 0 && data[n - 1] == ' ') --n;
  std::vector<std::string> pieces;
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    std::string piece(1, c);
    if (escape) {
      if (c == '"') piece = "&quot;";
      if (c == '&') piece = "&amp;";
      if (c == '<') piece = "&lt;";
      if (c == '>') piece = "&gt;";
    }
    pieces.push_back(piece);
  }
  size_t fill = 0;
  for (const std::string &piece : pieces) {
    if (fill + piece.size() > BUFFER_SIZE || (!escape && fill == BUFFER_SIZE)) {
      w.sizes.push_back(static_cast<uint32_t>(fill));
      fill = 0;
    }
    w.bytes += piece;
    fill += piece.size();
  }
  if (fill > 0) w.sizes.push_back(static_cast<uint32_t>(fill));
  return w;
}

Written LIBRARY(const std::string &data, int32_t mode) {
  FRESH_PROCESS();
  CBL_WRITE_BROWSER("", 0, 0);  // no header: the writes below are data only
  MODULE_STATE.HEADER_SENT = 1;
  CBL_WRITE_BROWSER(data.data(), static_cast<uint32_t>(data.size()), mode);
  return Written{test_host::STDOUT(), test_host::WRITE_SIZES()};
}

std::vector<std::string> INPUTS() {
  std::vector<std::string> inputs;
  for (size_t lead = 0; lead < 40; ++lead)
    for (char special : std::string("\"&<>"))
      inputs.push_back(std::string(lead, 'a') + special + "bcd" +
                       std::string(lead % 13, ' '));
  // Across the buffer's end: runs and escapes that end at 4096 exactly,
  // one byte before and one after.
  for (size_t at = 4070; at < 4110; ++at)
    for (char special : std::string("<\"x"))
      inputs.push_back(std::string(at, 'b') + special + std::string(30, 'c'));
  uint32_t state = 99;
  const std::string alphabet = "abc \"&<>\x80\xfe";
  for (size_t k = 0; k < 200; ++k) {
    std::string s;
    const size_t length = (k * 97) % 9000;
    for (size_t j = 0; j < length; ++j) {
      state = state * 1103515245u + 12345u;
      s += alphabet[(state >> 16) % alphabet.size()];
    }
    inputs.push_back(s);
  }
  return inputs;
}

using WriteModelTest = HostTest;

TEST_F(WriteModelTest, EveryModeMatchesThePieceModel) {
  for (const std::string &data : INPUTS()) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
      const Written want = MODEL(data, mode & 1, mode & 2);
      const Written got = LIBRARY(data, mode);
      ASSERT_EQ(got.bytes, want.bytes)
          << "mode " << mode << ", input " << ESCAPED(data.substr(0, 200));
      ASSERT_EQ(got.sizes, want.sizes)
          << "mode " << mode << ", input of " << data.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace cgibind::testing
