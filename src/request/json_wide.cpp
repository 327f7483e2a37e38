// READ_JSON_TEXT_WIDE: the reading of a JSON body (json_read.inc) compiled
// for processors with AVX2, whose string and whitespace scans go 32 bytes
// at a time. Only this file's own functions get the wider instruction set:
// the headers are read before it is switched on, so no shared inline
// function is compiled for it, and TAKE_JSON_BODY calls this one only where
// HOST_WIDE_VECTORS says the processor has it.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "frame/state.h"
#include "host/host.h"
#include "request/json.h"
#include "request/json_tape.h"

#if defined(CGIBIND_WIDE_MERGE)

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

#include "request/json_read.inc"

}  // namespace

bool READ_JSON_TEXT_WIDE(const char *text, uint32_t length, const char *p,
                         char *tape, uint32_t capacity, char **tape_end,
                         bool *rows) {
  return READ_TEXT(text, length, p, tape, capacity, tape_end, rows);
}

}  // namespace cgibind

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
