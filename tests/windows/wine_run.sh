#!/usr/bin/env bash
# Runs the Windows tests of one architecture under Wine, in a prefix and with
# ODBC files of their own under WORK.
#   wine_run.sh setup      ARCH WORK DLL          fresh prefix, regsvr32 DLL
#   wine_run.sh script     ARCH WORK SCRIPT       fresh database, cscript SCRIPT, judge it
#   wine_run.sh reject     ARCH WORK SCRIPT WHY   as script, but the wrapper must reject it
#                                                 for WHY (trace or closing)
#   wine_run.sh program    ARCH WORK EXE [ARG..]  fresh database, EXE; its exit status
#   wine_run.sh unregister ARCH WORK DLL SCRIPT   regsvr32 /u DLL, then script SCRIPT
#   wine_run.sh interop    ARCH WORK SCRIPT CLI   a hashing DSN: a user added by the Linux
#                                                 host program CLI, SCRIPT, then CLI signs in
#                                                 the one SCRIPT added
# ARCH is i686 or x86_64. cscript exits 0 even when a script stops on an
# uncaught error, so a script passes only when it printed a closing line
# "N passed, 0 failed" (N > 0) and Wine traced no script error.
set -euo pipefail

mode=$1 arch=$2 work=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
schema=$here/../../schema/sqlite.sql

case $arch in
  i686) loader=/usr/lib/wine/wine winearch=win32 multiarch=i386-linux-gnu ;;
  x86_64) loader=/usr/lib/wine/wine64 winearch=win64 multiarch=x86_64-linux-gnu ;;
  *) echo "wine_run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
[ -x "$loader" ] || loader=$(command -v "$(basename "$loader")")
wineserver=$(dirname "$loader")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
driver=/usr/lib/$multiarch/odbc/libsqlite3odbc.so

export WINEPREFIX=$work/prefix WINEARCH=$winearch
# No gecko or mono installers, no display; only the trace of script errors.
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all,fixme+wscript
export ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/odbc.ini
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

wine() { timeout 300 "$loader" "$@"; }

# Z:\ path of a Unix path, as Wine's programs take them.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

fresh_database() {
  mkdir -p "$work/odbc"
  printf '[GatekinSQLite]\nDriver=%s\n' "$driver" >"$work/odbc/odbcinst.ini"
  printf '[GatekinTest]\nDriver=GatekinSQLite\nDatabase=%s\n' "$work/odbc/gatekin.db" \
    >"$work/odbc/odbc.ini"
  printf '[GatekinHashed]\nDriver=GatekinSQLite\nDatabase=%s\nGatekinPasswords=pbkdf2-sha256\n' \
    "$work/odbc/gatekin.db" >>"$work/odbc/odbc.ini"
  rm -f "$work/odbc/gatekin.db"
  # The date collation is an extension of the Linux build; here dates are plain text.
  sed 's/ COLLATE GATEKIN_DATE//' "$schema" | sqlite3 "$work/odbc/gatekin.db"
}

# Prints why the run in $out.stdout/$out.stderr is not a pass (trace or
# closing), or nothing when it is one.
judge() {
  local out=$1 last
  if grep -q 'ActiveScriptSite_OnScriptError' "$out.stderr"; then
    echo trace
    return
  fi
  last=$(tr -d '\r' <"$out.stdout" | sed '/^[[:space:]]*$/d' | tail -n 1)
  [[ $last =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]] || echo closing
}

run_script() {
  local script=$1 out=$work/$(basename "$1")
  fresh_database
  local status=0
  (cd "$(dirname "$script")" && wine cscript //nologo "$(windows_path "$script")") \
    >"$out.stdout" 2>"$out.stderr" || status=$?
  tr -d '\r' <"$out.stdout"
  grep -v 'set_host_properties' "$out.stderr" >&2 || true
  why=$(judge "$out")
  [ "$status" -eq 0 ] || why="${why:-exit $status}"
}

case $mode in
  setup)
    dll=$1
    rm -rf "$WINEPREFIX"
    mkdir -p "$work"
    wine wineboot -i >/dev/null 2>&1
    "$wineserver" -w
    (cd "$(dirname "$dll")" && wine regsvr32 /s "$(basename "$dll")")
    echo "registered $dll in $WINEPREFIX"
    ;;
  script)
    run_script "$1"
    if [ -n "$why" ]; then
      echo "wine_run.sh: $(basename "$1") rejected: $why" >&2
      exit 1
    fi
    ;;
  reject)
    run_script "$1"
    if [ "$why" != "$2" ]; then
      echo "wine_run.sh: $(basename "$1") should be rejected for '$2', was: '${why:-passed}'" >&2
      exit 1
    fi
    echo "rejected for $why, as it should be"
    ;;
  program)
    exe=$1
    shift
    fresh_database
    (cd "$(dirname "$exe")" && wine "$(basename "$exe")" "$@")
    ;;
  interop)
    cli=$2
    # The Linux host program reads the same database through this machine's
    # own driver.
    linux=$work/odbc-linux
    mkdir -p "$linux"
    fresh_database
    printf '[GatekinSQLite]\nDriver=/usr/lib/%s/odbc/libsqlite3odbc.so\n' \
      "$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)" >"$linux/odbcinst.ini"
    cp "$work/odbc/odbc.ini" "$linux/odbc.ini"
    host() { ODBCSYSINI=$linux ODBCINI=$linux/odbc.ini "$cli" call "$@"; }
    [ "$(host AddUser GatekinHashed '' '' Users UserName Level Password linux 4 Linux-Pw1)" = Y ]
    # On Windows a DSN's settings are in the registry, where the system's
    # SQLGetPrivateProfileString reads them (Wine's too, not unixODBC's file).
    wine reg add 'HKCU\Software\ODBC\ODBC.INI\GatekinHashed' /v GatekinPasswords \
      /d pbkdf2-sha256 /f >/dev/null
    db=$work/odbc/gatekin.db
    script=$1 out=$work/$(basename "$1")
    (cd "$(dirname "$script")" && wine cscript //nologo "$(windows_path "$script")") \
      >"$out.stdout" 2>"$out.stderr" || true
    tr -d '\r' <"$out.stdout"
    why=$(judge "$out")
    stored=$(sqlite3 "$db" "SELECT \"Password\" FROM \"Users\" WHERE \"UserName\" = 'windows'")
    case $stored in
      '$pbkdf2-sha256$i=600000$'*) ;;
      *) why="${why:-the Windows build stored no current hash}" ;;
    esac
    [ "$(host GetAccessLevel GatekinHashed '' '' Users UserName Password Level windows Windows-Pw1)" = 6 ] ||
      why="${why:-the Linux build did not sign in the Windows hash}"
    if [ -n "$why" ]; then
      echo "wine_run.sh: $(basename "$script") rejected: $why" >&2
      exit 1
    fi
    echo "both builds read each other's hashes"
    ;;
  unregister)
    dll=$1
    (cd "$(dirname "$dll")" && wine regsvr32 /u /s "$(basename "$dll")")
    run_script "$2"
    # What is gone already is no failure: a second unregistering succeeds.
    if ! (cd "$(dirname "$dll")" && wine regsvr32 /u /s "$(basename "$dll")"); then
      echo "wine_run.sh: a second regsvr32 /u failed" >&2
      exit 1
    fi
    "$wineserver" -w
    if [ -n "$why" ]; then
      echo "wine_run.sh: $(basename "$2") rejected: $why" >&2
      exit 1
    fi
    ;;
  *)
    echo "wine_run.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
