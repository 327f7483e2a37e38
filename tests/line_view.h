// One template line merged by MERGE_VIEW as a display merges a record: the
// line is the only record of a view that ends the file (a line feed ends an
// empty one), the view's slack after it holds a chosen byte, and what the
// merge staged is written at the end, so that the line's writes are those
// of a display that merges it alone. For the merge's unit tests, its fuzz
// target and its benchmark.
#pragma once

#include <cstdlib>
#include <string>

#include "frame/state.h"
#include "output/output.h"
#include "template/template.h"

namespace cgibind {

class LineView {
 public:
  // LINE: at most 4096 bytes, no line feed. PAST: the slack's bytes.
  explicit LineView(const std::string &line, char past = ' ')
      : bytes_(line.empty() ? std::string("\n") : line) {
    if (line.size() > RECORD_SIZE || line.find('\n') != std::string::npos)
      std::abort();
    const auto length = static_cast<uint32_t>(bytes_.size());
    bytes_.append(VIEW_SLACK, past);
    view_ = TemplateView{bytes_.data(), length, length, true, false};
  }

  // The merge of the line, then the write of what it staged.
  void MERGE() const {
    ModuleState &s = MODULE_STATE;
    s.OUTPUT_LENGTH = 0;
    MERGE_VIEW(view_);
    FLUSH_STAGED(s.OUTPUT_LENGTH);
  }

 private:
  std::string bytes_;
  TemplateView view_{};
};

}  // namespace cgibind
