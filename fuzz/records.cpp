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

std::vector<std::string> RECORDS_BEFORE_FAILURE(const std::string &file,
                                                size_t at) {
  const std::string read = file.substr(0, at);
  std::vector<std::string> records;
  size_t p = 0;
  for (;;) {
    const size_t rest = read.size() - p;
    // A record is decided by at most 4096 bytes of content, a CR and the LF.
    const size_t window = rest < BUFFER + 2 ? rest : BUFFER + 2;
    const size_t lf = read.find('\n', p);
    const bool lf_decides = lf != std::string::npos && lf < p + window;
    if (!lf_decides && rest <= BUFFER) break;  // cut short by the failure
    size_t content = rest;
    size_t consumed = rest;
    if (lf_decides) {
      content = lf - p;
      if (content > 0 && read[lf - 1] == '\r') --content;
      consumed = lf - p + 1;
    }
    if (content > BUFFER) content = consumed = BUFFER;  // a long line's piece
    records.push_back(read.substr(p, content));
    p += consumed;
  }
  return records;
}

}  // namespace cgibind::fuzz
