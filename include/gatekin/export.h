// GATEKIN_EXPORT marks what the shared library exports: the classes and
// functions of these headers. The library is built with hidden visibility, so
// everything without the mark stays inside it.
#ifndef GATEKIN_EXPORT_H_
#define GATEKIN_EXPORT_H_

// The C++ headers need C++20; an older standard gets this line instead of a
// page of errors from inside them.
#if defined(__cplusplus) && (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "Gatekin's C++ headers need C++20 or later (-std=c++20)"
#endif

#if defined(_WIN32)
// The Windows automation server links the logic statically and exports only
// its COM entry points (windows/), so nothing is marked there.
#define GATEKIN_EXPORT
#else
#define GATEKIN_EXPORT __attribute__((visibility("default")))
#endif

#endif  // GATEKIN_EXPORT_H_
