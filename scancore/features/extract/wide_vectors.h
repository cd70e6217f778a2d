// Run-time choice of the AVX2 forms of the hottest row kernels. The build assumes only SSE2 (every x86-64
// processor has it); where GCC can compile AVX2 functions alongside, EXTRACT_HAVE_AVX2 is defined and
// use_wide_vectors() tells whether to run them. Both forms give the same integer results.
#pragma once

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define EXTRACT_HAVE_AVX2 1
#endif

namespace scancore::features::extract {

// True when the AVX2 forms are compiled in, this processor has AVX2 and they are allowed.
bool use_wide_vectors();

// Allows (default) or forbids the AVX2 forms for the whole process; tests forbid them to check the SSE2
// forms on processors that have AVX2.
void allow_wide_vectors(bool allowed);

}  // namespace scancore::features::extract
