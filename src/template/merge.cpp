// MERGE_VIEW: the merge of a view's records (view_merge.inc) on 16-byte
// blocks, or on 32-byte blocks where the processor has them.
//
// A marker is "%%", optionally "!" and an option word ended by a space
// ("s" strips the value's trailing spaces, "e" HTML-escapes it, "se" and
// "es" do both), then the field name up to the next "%%" or the end of the
// line. Text that a value brings in is never scanned for markers.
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

uint32_t MERGE_VIEW(const TemplateView &view) {
#if defined(CGIBIND_WIDE_MERGE)
  if (MODULE_STATE.WIDE_VECTORS) return MERGE_VIEW_WIDE(view);
#endif
  return MERGE_RECORDS<false>(view);
}

#if defined(CGIBIND_WIDE_MERGE)
alignas(32) const char WIDE_STOP_SIGNS[64] = {
    '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',
    '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',
    '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '%',  '\n',
    '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
    '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
    '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
#endif

}  // namespace cgibind
