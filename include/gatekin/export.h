// GATEKIN_EXPORT marks what the shared library exports: the classes and
// functions of these headers. The library is built with hidden visibility, so
// everything without the mark stays inside it.
#ifndef GATEKIN_EXPORT_H_
#define GATEKIN_EXPORT_H_

#if defined(_WIN32)
// The Windows automation server links the logic statically and exports only
// its COM entry points (windows/), so nothing is marked there.
#define GATEKIN_EXPORT
#else
#define GATEKIN_EXPORT __attribute__((visibility("default")))
#endif

#endif  // GATEKIN_EXPORT_H_
