// Run-time choice of the vector forms of the hottest row kernels. The build assumes only SSE2 (every x86-64
// processor has it); where GCC can compile AVX2 and AVX-512 functions alongside, EXTRACT_HAVE_AVX2 and
// EXTRACT_HAVE_AVX512 are defined and use_wide_vectors() / use_widest_vectors() tell whether to run them.
// Every form gives the same integer results. The AVX-512 forms are compiled for (and need at run time)
// AVX-512 F, BW, VL, DQ and VNNI.
#pragma once

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define EXTRACT_HAVE_AVX2 1
#define EXTRACT_HAVE_AVX512 1
#endif

#if defined(EXTRACT_HAVE_AVX512)
// Opens and closes a stretch of AVX-512 kernels. GCC 12 warns falsely that the plain AVX-512 intrinsics
// read an uninitialised "__Y", so that warning is off inside the stretch only.
#define EXTRACT_WIDEST_KERNELS_BEGIN                                                \
    _Pragma("GCC push_options")                                                     \
    _Pragma("GCC target(\"avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vnni\")") \
    _Pragma("GCC diagnostic push")                                                  \
    _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define EXTRACT_WIDEST_KERNELS_END \
    _Pragma("GCC diagnostic pop")  \
    _Pragma("GCC pop_options")
#endif

namespace scancore::features::extract {

// The widest forms a process may run: SSE2 only, up to AVX2, or up to AVX-512.
enum class VectorForms { Narrow, Wide, Widest };

// True when the AVX2 forms are compiled in, this processor has AVX2 and they are allowed.
bool use_wide_vectors();

// True when the AVX-512 forms are compiled in, this processor has every subset they use and they are
// allowed. The AVX-512 kernels leave their last partial block to the AVX2 ones, so this implies
// use_wide_vectors().
bool use_widest_vectors();

// Sets the widest forms the whole process may run (default: Widest); tests lower it to check the AVX2 and
// SSE2 forms on processors that have more.
void allow_vector_forms(VectorForms widest);

// Allows every form (true) or only SSE2 (false).
void allow_wide_vectors(bool allowed);

}  // namespace scancore::features::extract
