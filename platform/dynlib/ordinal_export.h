// Exporting functions and data items by number.
//
// ELF has no export numbers, so export number N is the symbol "ordinal_N" (Library::symbol(N) finds it).
//
//   CVLYRA_API int CVLYRA_CALL Fp_AccessImageSize(int*, int*, int*, int*, int) { ... }
//   CVP_EXPORT_ORDINAL(4, Fp_AccessImageSize)        // ordinal_4 is the same function
//
//   CVP_EXPORT_ORDINAL_DATA(6, uint32_t, 0)          // a data item, number 6 only
//   ... CVP_ORDINAL(6) = value;                      // how the library itself refers to it
//
// CVP_EXPORT_ORDINAL makes ordinal_N an alias of the named function: both symbols are the same address.
// It must stand in the source file that defines the function, after the definition, and the function
// must have C linkage (an extern "C" name). A function without a name of its own is exported by number
// alone by defining it as CVLYRA_API ... CVP_ORDINAL(N)(...) { ... }.
#pragma once

#include "cvlyra_export.h"

#define CVP_ORDINAL(number) ordinal_##number

#define CVP_EXPORT_ORDINAL(number, function)                                  \
    CVLYRA_EXTERN_C decltype(function) CVP_ORDINAL(number) CVLYRA_VISIBLE \
        __attribute__((alias(#function)))

#define CVP_EXPORT_ORDINAL_DATA(number, type, initial) \
    CVLYRA_API type CVP_ORDINAL(number);               \
    type CVP_ORDINAL(number) = initial
