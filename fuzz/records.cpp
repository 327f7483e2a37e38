// The line-sequential record rule of the reference, on its own: the fuzz
// target over the POSIX host uses it without the rest of the reference.
#include "reference.h"

namespace cgibind::fuzz {

std::vector<std::string> RECORDS(const std::string &file) {
  std::vector<std::string> records;
  size_t p = 0;
  while (p < file.size()) {
    const size_t lf = file.find('\n', p);
    std::string line;
    if (lf == std::string::npos) {
      line = file.substr(p);
      p = file.size();
    } else {
      line = file.substr(p, lf - p);
      p = lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (line.empty()) records.emplace_back();
    for (size_t q = 0; q < line.size(); q += BUFFER)
      records.push_back(line.substr(q, BUFFER));
  }
  return records;
}

}  // namespace cgibind::fuzz
