// MERGE_VIEW_WIDE: the merge of a view's records (view_merge.inc) compiled
// for processors with AVX2, whose text scans go 32 bytes at a time. Only
// this file's own functions get the wider instruction set: the headers are
// read before it is switched on, so no shared inline function is compiled
// for it, and MERGE_VIEW calls this one only where HOST_WIDE_VECTORS says
// the processor has it. Built where the build finds the merge's 32-byte form
// possible (CGIBIND_WIDE_MERGE).
#include <immintrin.h>

#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "output/output.h"
#include "template/merge_steps.h"
#include "template/template.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define CGIBIND_WIDE 1

namespace cgibind {
namespace {

#include "template/view_merge.inc"

}  // namespace

uint32_t MERGE_VIEW_WIDE(const TemplateView &view) {
  return MERGE_RECORDS<false>(view);
}

}  // namespace cgibind

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
