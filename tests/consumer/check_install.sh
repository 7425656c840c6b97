#!/usr/bin/env bash
# Installs a finished build into a temporary prefix and uses it as a host
# does: the shared library's soname and exports, a find_package project and a
# pkg-config build (shared and --static) compiled at the compiler's default
# standard, and the installed host program run from the prefix.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
# What a host's own environment might add would hide a missing usage requirement.
unset CXXFLAGS CPPFLAGS LDFLAGS PKG_CONFIG_PATH CMAKE_PREFIX_PATH

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(find "$prefix" -name libgatekin.so.1 -print -quit)
[ -n "$lib" ] || fail "no libgatekin.so.1 installed"
libdir=$(dirname "$lib")
for f in include/gatekin/validate.h include/gatekin/value.h include/gatekin/error.h \
         include/gatekin/export.h include/gatekin/gatekin.h bin/gatekin; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
for f in libgatekin.a libgatekin.so gatekin/libgatekin_sqlite.so pkgconfig/gatekin.pc \
         cmake/Gatekin/GatekinConfig.cmake; do
  [ -e "$libdir/$f" ] || fail "${libdir#"$prefix"/}/$f not installed"
done
for f in cli/gatekin.1:share/man/man1/gatekin.1 \
         cli/gatekin.bash-completion:share/bash-completion/completions/gatekin; do
  if [ -e "$source/${f%%:*}" ] && [ ! -e "$prefix/${f#*:}" ]; then fail "${f#*:} not installed"; fi
done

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

step "pkg-config consumers: C++ shared and --static, C"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$source/tests/consumer" OUT="$work"
"$work/consumer_shared"
"$work/consumer_static"
"$work/consumer_c"
if readelf -d "$work/consumer_static" | grep -q 'NEEDED.*libgatekin'; then
  fail "consumer_static links the shared library"
fi

step "the installed gatekin runs from the prefix"
methods=$("$prefix/bin/gatekin" methods) || fail "gatekin methods exited $?"
grep -q GetAccessLevel <<<"$methods" || fail "gatekin methods does not list GetAccessLevel"
# The quick start on the installed SQLite extension, the file a DSN's LoadExt names.
GATEKIN_SQLITE_EXTENSION="$libdir/gatekin/libgatekin_sqlite.so" \
  "$prefix/bin/gatekin" demo --dir "$work/demo" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log" >&2; fail "gatekin demo on the installed extension failed"; }
echo "package: ok"
