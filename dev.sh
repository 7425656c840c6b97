#!/usr/bin/env bash
# Sets up, builds and runs Gatekin on Debian 12.
#   ./dev.sh demo   install what is missing, build, run the quick start
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh build  install what is missing and build
# Run as root, or as a user who may sudo apt-get. The build goes to ./build.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake ninja-build pkg-config git
  libicu-dev unixodbc unixodbc-dev libsqliteodbc sqlite3 libsqlite3-dev
  libcli11-dev nlohmann-json3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpwquality-dev
  postgresql odbc-postgresql mariadb-server mariadb-client odbc-mariadb
)
# The Windows build and its tests under Wine, for `test`: mingw-w64, widl, and
# the 32-bit ODBC pieces that Wine's odbc32 loads.
windows_packages=(
  mingw-w64 wine wine32:i386 wine64 wine64-tools libwine-dev
  libodbc2:i386 libodbcinst2:i386 libsqliteodbc:i386
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local missing=() wanted=("${packages[@]}" "$@")
  if printf '%s\n' "$@" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build build
}

case "${1:-}" in
  demo)
    install_missing
    build
    ./build/cli/gatekin demo
    ;;
  test)
    install_missing "${windows_packages[@]}"
    build -DGATEKIN_BUILD_WINDOWS=ON
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  build)
    install_missing
    build
    ;;
  *)
    echo "usage: $0 demo|test|build" >&2
    exit 2
    ;;
esac
