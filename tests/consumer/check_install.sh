#!/usr/bin/env bash
# Installs a finished build as a distribution's package does, staged under
# DESTDIR at the prefix it was configured for, and uses it as a host does: the
# shared library's soname and exports, a find_package project and a
# pkg-config build (shared and --static), the headers' refusal of a standard
# older than C++20, and the installed host program run from the stage. The
# staged tree must not name the build folder, whose files a package does not
# carry.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
# What a host's own environment might add would hide a missing usage requirement.
unset CXXFLAGS CPPFLAGS LDFLAGS PKG_CONFIG_PATH CMAKE_PREFIX_PATH PKG_CONFIG_SYSROOT_DIR

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
step "DESTDIR=$stage cmake --install (prefix $configured)"
DESTDIR=$stage cmake --install "$build" >/dev/null
prefix=$stage$configured
lib=$(find "$prefix" -name libgatekin.so.1 -print -quit)
[ -n "$lib" ] || fail "no libgatekin.so.1 installed"
libdir=$(dirname "$lib")
for f in include/gatekin/validate.h include/gatekin/value.h include/gatekin/error.h \
         include/gatekin/export.h include/gatekin/gatekin.h bin/gatekin share/gatekin/schema/sqlite.sql \
         share/gatekin/schema/postgresql.sql share/gatekin/schema/mariadb.sql \
         share/doc/gatekin/LICENSE share/doc/gatekin/NEWS.md \
         share/doc/gatekin/examples/policy.conf share/man/man1/gatekin.1 \
         share/man/man5/gatekin-policy.conf.5 share/bash-completion/completions/gatekin; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
for f in libgatekin.a libgatekin.so gatekin/libgatekin_sqlite.so pkgconfig/gatekin.pc \
         cmake/Gatekin/GatekinConfig.cmake; do
  [ -e "$libdir/$f" ] || fail "${libdir#"$prefix"/}/$f not installed"
done
version=$("$prefix/bin/gatekin" --version)
grep -q "^## $version\b" "$prefix/share/doc/gatekin/NEWS.md" || fail "NEWS.md has no entry for $version"
grep -q 'Apache License' "$prefix/share/doc/gatekin/LICENSE" || fail "LICENSE is not the Apache licence"
grep -q 'Apache-2.0' "$libdir/cmake/Gatekin/GatekinConfig.cmake" || fail "the CMake package names no licence"

step "no installed file names the build folder $build"
# Debugging information names it, as it names the sources: a distribution
# moves it into a package of its own, so it is stripped from the copy searched.
found=()
while IFS= read -r -d '' f; do
  copy=$work/stripped
  objcopy --strip-debug "$f" "$copy" 2>/dev/null || copy=$f  # objects and archives only
  if grep -qF "$build" "$copy"; then found+=("${f#"$stage"}"); fi
done < <(find "$stage" -type f -print0)
[ ${#found[@]} -eq 0 ] || fail "these name the build folder: ${found[*]}"

step "soname and exported symbols"
readelf -d "$lib" | grep -q 'SONAME.*\[libgatekin\.so\.1\]' || fail "soname is not libgatekin.so.1"
exports=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
public='^((typeinfo|typeinfo name|vtable) for )?gatekin::(Validate|Accounts|Value|Object|ComponentError|StandardDescription|ToUtf8|FromUtf8|Describe)\b|^gatekin_(methods|call|answer_free|version)$'
stray=$(grep -Ev "$public" <<<"$exports" || true)
[ -z "$stray" ] || fail "exported beside the public API:
$stray"
grep -q '^gatekin::Validate::GetAccessLevel' <<<"$exports" || fail "Validate::GetAccessLevel not exported"
grep -qx 'gatekin_call' <<<"$exports" || fail "gatekin_call not exported"

step "find_package(Gatekin) consumer"
cmake -S "$source/tests/consumer/cmake" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer_shared"
"$work/cmake/consumer_static"
readelf -d "$work/cmake/consumer_shared" | grep -q 'NEEDED.*libgatekin\.so\.1' ||
  fail "consumer_shared does not use the shared library"
# Without ICU's development files: the shared library alone still builds, the archive is refused.
hide_icu=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_ICU=ON)
cmake -S "$source/tests/consumer/cmake" -B "$work/cmake-shared" "${hide_icu[@]}" -DSHARED_ONLY=ON \
  >/dev/null || fail "find_package(Gatekin) asks for ICU for the shared library"
cmake --build "$work/cmake-shared" >/dev/null
if cmake -S "$source/tests/consumer/cmake" -B "$work/cmake-static" "${hide_icu[@]}" \
   >"$work/cmake-static.log" 2>&1; then
  fail "find_package(Gatekin COMPONENTS static) passes without ICU"
fi

step "pkg-config consumers: C++ shared and --static at C++23, C"
pc=$libdir/pkgconfig/gatekin.pc
grep -q '^Cflags:.*-std=' "$pc" && fail "gatekin.pc sets the language standard: $(grep '^Cflags' "$pc")"
grep -Eq '^(libdir|includedir)=.*\.\.' "$pc" && fail "gatekin.pc has relative paths: $(grep dir= "$pc")"
# The stage stands in for the root that a package is installed to.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
make -s -C "$source/tests/consumer" OUT="$work" CXXSTD=-std=c++23
"$work/consumer_shared"
"$work/consumer_static"
"$work/consumer_c"
if readelf -d "$work/consumer_static" | grep -q 'NEEDED.*libgatekin'; then
  fail "consumer_static links the shared library"
fi
# shellcheck disable=SC2046 # the flags are words
if echo '#include <gatekin/validate.h>' |
   c++ -std=c++17 -fsyntax-only -x c++ $(pkg-config --cflags gatekin) - 2>"$work/cxx17.log"; then
  fail "the headers compile at C++17"
fi
grep -q "need C++20 or later" "$work/cxx17.log" || fail "no clear refusal at C++17: $(head -5 "$work/cxx17.log")"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

step "the installed gatekin runs from the stage"
methods=$("$prefix/bin/gatekin" methods) || fail "gatekin methods exited $?"
grep -q GetAccessLevel <<<"$methods" || fail "gatekin methods does not list GetAccessLevel"
# The quick start on the installed SQLite extension, the file a DSN's LoadExt names.
GATEKIN_SQLITE_EXTENSION="$libdir/gatekin/libgatekin_sqlite.so" \
  "$prefix/bin/gatekin" demo --dir "$work/demo" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log" >&2; fail "gatekin demo on the installed extension failed"; }
echo "package: ok"
