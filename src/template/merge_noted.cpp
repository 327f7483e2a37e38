// MERGE_VIEW_NOTED: the merge of a view's records (view_merge.inc) with the
// diagnostics of CGIBIND_DEBUG, in a file of its own; it writes the same
// bytes as MERGE_VIEW.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs only when
// the diagnostics are asked for.
#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "output/output.h"
#include "template/merge_steps.h"
#include "template/template.h"

namespace cgibind {
namespace {

#include "template/view_merge.inc"

}  // namespace

uint32_t MERGE_VIEW_NOTED(const TemplateView &view) {
  return MERGE_RECORDS<true>(view);
}

}  // namespace cgibind
