// qorExport.h (shared)
// The macros that mark a library's plain-function interface for export.

#pragma once

#if defined(__GNUC__)
#define QOR_EXPORT __attribute__((visibility("default")))
#else
#define QOR_EXPORT
#endif

#ifdef __cplusplus
#define QOR_EXTERN_C extern "C"
#else
#define QOR_EXTERN_C
#endif

// A plain function of a library's interface: C linkage, visible outside the library.
#define QOR_API QOR_EXTERN_C QOR_EXPORT
