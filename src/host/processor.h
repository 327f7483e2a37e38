// The processor probe of the hosts: whether the template merge's 32-byte
// vector code may run. The build compiles that code (CGIBIND_WIDE_MERGE) for
// x86-64 where the C library reports the processor's features
// (<sys/platform/x86.h>, glibc 2.33 and later): the report is read, not the
// processor asked again, which costs a process dearly where a hypervisor
// traps each question. Only the hosts include this header.
#pragma once

#if defined(CGIBIND_WIDE_MERGE)
// The C library's header is written for C: clang's C++ has no _Bool.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#define CGIBIND_BOOL_FOR_C_HEADER
#endif
#include <sys/platform/x86.h>
#if defined(CGIBIND_BOOL_FOR_C_HEADER)
#undef _Bool
#undef CGIBIND_BOOL_FOR_C_HEADER
#endif
#endif

namespace cgibind {

// AVX2 usable: the processor has it and the operating system saves the
// 32-byte registers, as the C library found at start-up.
inline bool PROCESSOR_HAS_WIDE_VECTORS() {
#if defined(CGIBIND_WIDE_MERGE)
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;
#endif
}

}  // namespace cgibind
