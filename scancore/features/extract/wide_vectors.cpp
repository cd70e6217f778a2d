#include "features/extract/wide_vectors.h"

#include <atomic>

namespace scancore::features::extract {
namespace {

std::atomic<bool> allowed{true};

bool cpu_has_avx2() {
#if defined(EXTRACT_HAVE_AVX2)
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

}  // namespace

bool use_wide_vectors() {
    return cpu_has_avx2() && allowed.load(std::memory_order_relaxed);
}

void allow_wide_vectors(bool allow) {
    allowed.store(allow, std::memory_order_relaxed);
}

}  // namespace scancore::features::extract
