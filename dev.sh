#!/usr/bin/env bash
# Sets up, builds and runs Gatekin on Debian 12.
#   ./dev.sh demo   install what the demo needs, build, run the quick start
#   ./dev.sh test   install what the tests need, build, run every test
#   ./dev.sh build  install what the demo needs and build the library and gatekin
# Packages are installed as root, or through sudo. Without either, it prints
# the apt-get line to run as root and exits 3. The build goes to ./build;
# GATEKIN_WERROR=ON in the environment builds it with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")"

# The library, the host program and the demo's data source (SQLite through
# its ODBC driver; libsqlite3-dev for the extension's header; libsodium and
# OpenSSL's libcrypto for the keyed hash of kept connections and the password
# hashes; libzxcvbn-dev for the strength estimate of gatekin check).
demo_packages=(
  build-essential cmake ninja-build pkg-config
  libicu-dev unixodbc unixodbc-dev libsqliteodbc libsqlite3-dev libsodium-dev libssl-dev
  libcli11-dev nlohmann-json3-dev libzxcvbn-dev
)
# The tests and benchmarks: the frameworks, the two servers with their ODBC
# drivers, the sqlite3 shell, libpwquality for the rules benchmark, man and
# bash-completion for the host program's manual page and completion, locales
# for the languages the servers' messages are tested in; for the replicated
# setups, Galera with rsync (and ss, which its state transfer script looks
# for) and pgbouncer; Python with pytest for the Python package.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpwquality-dev sqlite3 man-db bash-completion
  postgresql odbc-postgresql mariadb-server mariadb-client odbc-mariadb locales
  galera-4 rsync iproute2 pgbouncer python3 python3-pytest
)
# PostgreSQL speaks a language (lc_messages) only where the OS has its locale.
test_locales=(es_ES de_DE fr_FR ja_JP)
# The Windows build and its tests under Wine: mingw-w64, widl, and the 32-bit
# ODBC pieces that Wine's odbc32 loads.
windows_packages=(
  mingw-w64 wine wine32:i386 wine64 wine64-tools libwine-dev
  libodbc2:i386 libodbcinst2:i386 libsqliteodbc:i386
)

# Runs a command as root: directly, or through sudo when it works without a
# password or can ask for one on a terminal. Fails when neither is possible.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    sudo "$@"
  else
    return 1
  fi
}

# Installs whichever of the named packages are missing; with no way to become
# root, prints what to run as root and exits 3.
install_missing() {
  local missing=() p foreign=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    foreign="dpkg --add-architecture i386 && "
  fi
  local line="${foreign}apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  if ! as_root true 2>/dev/null; then
    echo "dev.sh: these packages are missing, and installing them needs root (no working sudo)." >&2
    echo "Run as root:" >&2
    echo "  $line" >&2
    exit 3
  fi
  echo "Installing: ${missing[*]}"
  if [ -n "$foreign" ]; then as_root dpkg --add-architecture i386; fi
  if ! as_root apt-get update -qq ||
    ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"; then
    echo "dev.sh: installing failed. As root, run:" >&2
    echo "  $line" >&2
    exit 3
  fi
}

# Generates whichever of the test locales the OS lacks.
make_locales() {
  local l
  for l in "${test_locales[@]}"; do
    locale -a 2>/dev/null | grep -qix "$l.utf8" && continue
    echo "Generating the locale $l.UTF-8"
    if ! as_root localedef -i "$l" -f UTF-8 "$l.UTF-8"; then
      echo "dev.sh: cannot generate the locale $l.UTF-8. As root, run:" >&2
      echo "  localedef -i $l -f UTF-8 $l.UTF-8" >&2
      exit 3
    fi
  done
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${GATEKIN_WERROR:+"-DGATEKIN_WERROR=$GATEKIN_WERROR"} "$@" >/dev/null
  cmake --build build
}

# The demo needs neither test framework, so its build leaves the tests and
# benchmarks out.
library_and_cli=(-DGATEKIN_BUILD_TESTS=OFF -DGATEKIN_BUILD_BENCHMARKS=OFF -DGATEKIN_BUILD_WINDOWS=OFF)

case "${1:-}" in
  demo)
    install_missing "${demo_packages[@]}"
    build "${library_and_cli[@]}"
    # A build folder's program loads the extension only where it is told to.
    GATEKIN_SQLITE_EXTENSION="$PWD/build/store/sqlite/libgatekin_sqlite.so" ./build/cli/gatekin demo
    ;;
  test)
    install_missing "${demo_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
    make_locales
    build -DGATEKIN_BUILD_TESTS=ON -DGATEKIN_BUILD_BENCHMARKS=ON -DGATEKIN_BUILD_WINDOWS=ON
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  build)
    install_missing "${demo_packages[@]}"
    build "${library_and_cli[@]}"
    ;;
  *)
    echo "usage: $0 demo|test|build" >&2
    exit 2
    ;;
esac
