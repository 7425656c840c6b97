# gatekin_warnings: the project's warning flags, for every target built from
# this tree (the library, the host program, the SQLite extension, the tests,
# the benchmarks, the fuzzers and the Windows targets), linked PRIVATE. Never
# part of what a consumer links: exported targets take it through
# $<BUILD_INTERFACE:...>.
# GATEKIN_WERROR makes the warnings errors. CI turns it on; it stays off by
# default, so that a newer compiler's new warnings never break a user's build.
option(GATEKIN_WERROR "Treat compiler warnings as errors" OFF)
add_library(gatekin_warnings INTERFACE)
target_compile_options(gatekin_warnings INTERFACE -Wall -Wextra $<$<BOOL:${GATEKIN_WERROR}>:-Werror>)
