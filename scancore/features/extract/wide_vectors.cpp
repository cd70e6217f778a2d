/*
 * Picks at run time which vector kernels may run, by combining a processor check (cached once per
 * function in a static) with a process-wide limit held in a relaxed atomic. Because the AVX-512
 * check also requires AVX2, use_widest_vectors() being true implies use_wide_vectors() is true.
 */
#include "features/extract/wide_vectors.h"

#include <atomic>

namespace scancore::features::extract {
namespace {

// Starts at Widest, so every form the processor has may run until the limit is lowered.
std::atomic<VectorForms> allowed{VectorForms::Widest};

bool cpu_has_avx2() {
#if defined(EXTRACT_HAVE_AVX2)
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

bool cpu_has_avx512() {
#if defined(EXTRACT_HAVE_AVX512)
    static const bool available = cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vnni");
    return available;
#else
    return false;
#endif
}

}  // namespace

bool use_wide_vectors() {
    // Both Wide and Widest allow AVX2.
    return cpu_has_avx2() && allowed.load(std::memory_order_relaxed) != VectorForms::Narrow;
}

bool use_widest_vectors() {
    return cpu_has_avx512() && allowed.load(std::memory_order_relaxed) == VectorForms::Widest;
}

void allow_vector_forms(VectorForms widest) {
    allowed.store(widest, std::memory_order_relaxed);
}

void allow_wide_vectors(bool allow) {
    // True maps to Widest, not to Wide.
    allow_vector_forms(allow ? VectorForms::Widest : VectorForms::Narrow);
}

}  // namespace scancore::features::extract
