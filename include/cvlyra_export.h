/* Export macros of the public C interfaces.
 *
 * CVLYRA_API marks a function or data item as part of a library's C interface: C linkage and default
 * visibility (everything else in our shared libraries is hidden). CVLYRA_CALL stands where a calling
 * convention would be named; x86-64 Linux has only one, so it expands to nothing and stays only so that
 * the declarations read as an interface. */
#ifndef CVLYRA_EXPORT_H
#define CVLYRA_EXPORT_H

#ifdef __cplusplus
#define CVLYRA_EXTERN_C extern "C"
#else
#define CVLYRA_EXTERN_C extern
#endif

#define CVLYRA_VISIBLE __attribute__((visibility("default")))
#define CVLYRA_API CVLYRA_EXTERN_C CVLYRA_VISIBLE
#define CVLYRA_CALL

#endif /* CVLYRA_EXPORT_H */
