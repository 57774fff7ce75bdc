#!/usr/bin/env bash
# The Windows part of the tests: cross-builds every library and tavolin-agent.exe with mingw-w64
# (cmake/mingw-w64-x86_64.cmake) into their own build folder, and runs every test program under
# wine, with Xvfb as the display and one wine server kept alive for all of them. ICU, OpenSSL, RE2,
# libjpeg-turbo and libdeflate come from scripts/windows-deps.sh, which builds them once into a
# cache outside the checkout. Each program's output goes to <build>/test-output/<program>.log (and
# .xml); a failing program's log is printed. WINDOWS_BUILD_DIR (default build-windows) and JOBS may
# be set from outside; extra arguments go to every test program (--gtest_filter=...). The programs
# named *_wine10_test_suite.exe (test label wine10) need the UI Automation client, which only
# Debian 13's wine 10 has: they run through scripts/wine10-run.sh in its root, as root. PART=build
# only builds, PART=tests only runs what such a build left (scripts/test.sh builds while its browser
# tests run).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Resolved from the caller's folder: the tests run from the checkout's.
build="$(realpath -m "${WINDOWS_BUILD_DIR:-$top/build-windows}")"
jobs="${JOBS:-$(nproc)}"
started=$SECONDS
part="${PART:-all}"

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev lld-16 wine64 xvfb)
missing=()
for package in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  if [[ "$(id -u)" != 0 ]]; then
    echo "test-windows: missing packages: ${missing[*]}; run this script as root to install them" >&2
    exit 1
  fi
  echo "test-windows: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
    "${missing[@]}"
fi
echo "test-windows: packages ready after $((SECONDS - started)) s"

if [[ "$part" != tests ]]; then
  # The QuickJS sources, which a plain clone lacks (scripts/install-deps.sh places them for the Linux
  # build).
  "$top/scripts/quickjs-sources.sh"
  source "$top/scripts/ccache-env.sh"
  # The static libraries of the whole build, from the cache (built there when missing).
  deps="$(JOBS="$jobs" "$top/scripts/windows-deps.sh" | tail -n1)"
  echo "test-windows: Windows libraries ready after $((SECONDS - started)) s"
  # The UI Automation client headers, from Debian 13's mingw-w64 (fetched once into a cache).
  uia_headers="$("$top/scripts/uia-headers.sh" | tail -n1)"

  # The build runs one program of its own (the printer of the script prelude's app members) under
  # wine, in the tests' prefix.
  export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"

  # -Og for the libraries and the tests: the test programs run briefly, and the cross build has to fit
  # CI's budget on two cores. Its units compile in about 0.7 times what -O1 takes (-O0 is no faster:
  # it writes six times the code). The release archive is made from an optimised build instead
  # (scripts/release-windows.sh refuses this one).
  # At -Og a library unit that awaits spends a good part of its time parsing the headers that every
  # library shares (Asio, Beast, nlohmann): as in the sanitizer build, one precompiled copy of them
  # serves every library (TAV_LIBRARY_PCH); the heaviest units took 27 to 34% less CPU with it. The
  # release build (scripts/release-windows.sh) keeps none, as before.
  # g++ collects its garbage from 128 MB of heap on, every time the heap has doubled: a heavy unit
  # (about 2 GB allocated in all) spent 9% of its time collecting. From 1 GB on it collects once at
  # most, for some 400 MB more at its peak (1.7 GB).
  # The sources batch across folders, as in scripts/test-sanitize.sh: up to 48 files of a system's
  # libraries, 32 of a test program's folders (a test unit takes g++ about 3 GB, twice what a library
  # unit of as many files does).
  # Only what cmake warns of and the compilers say, as in scripts/test-sanitize.sh.
  gc="--param=ggc-min-heapsize=1048576"
  cmake --log-level=WARNING -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-Og -DNDEBUG $gc" \
    -DCMAKE_C_FLAGS_RELEASE="-Og -DNDEBUG $gc" -DTAV_TEST_OPTIMIZE=-Og -DTAV_LIBRARY_PCH=ON -DTAV_UNITY_ACROSS_FOLDERS=ON \
    -DTAV_UNITY_BATCH_SIZE=32 -DTAV_LIBRARY_UNITY_BATCH_SIZE=48 \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DTAV_WINDOWS_DEPS="$deps" \
    -DTAV_UIA_HEADERS="$uia_headers"
  cmake --build "$build" --parallel "$jobs" -- --quiet
  echo "test-windows: built after $((SECONDS - started)) s"
fi
[[ "$part" == build ]] && exit 0

wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
output="$build/test-output"
rm -rf "$output"
mkdir -p "$output"
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or the HTML engine, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The smoke test leaves its window capture there.
export TAV_SMOKE_OUTPUT="$output"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$output/display" >"$output/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [[ -s "$output/display" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$output/display")"

mkdir -p "$WINEPREFIX"
# A prefix is made in a wine session of its own, which ends before the tests start: in the session
# that makes a prefix, wine's COM service (RpcSs) cannot be opened, so the running object table that
# the SAP tests register in stays out of reach for the whole session. (A build of this script has
# made the prefix already: its build runs a program under wine; a build made by hand has not.)
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  "$wine" wineboot -i >"$output/wineboot-new-prefix.log" 2>&1
  "$wineserver" -w
fi
# One server for the whole run: started persistent, so that it is not set up again for each program.
# (A server already running for the prefix, say a build's, is kept.)
"$wineserver" -p 2>/dev/null || true
"$wine" wineboot -i >"$output/wineboot.log" 2>&1
echo "test-windows: wine prefix ready after $((SECONDS - started)) s"

failed=()
for program in "$build"/tests/*_test_suite.exe; do
  name="$(basename "$program" .exe)"
  # Those need wine 10: the stage below.
  [[ "$name" == *_wine10_test_suite ]] && continue
  # Unix paths of the test data resolve through wine's Z: drive from a folder of the source tree.
  # The report's path is given as a drive path: a bare Unix path is read relative to that folder.
  if (cd "$top" && timeout 600 "$wine" "$program" \
        --gtest_output="xml:Z:$output/$name.xml" "$@" >"$output/$name.log" 2>&1); then
    echo "test-windows: $name passed ($(grep -c '^\[       OK \]' "$output/$name.log" || true) cases)"
  else
    failed+=("$name")
    echo "test-windows: $name FAILED; its output:"
    tail -n 60 "$output/$name.log"
  fi
done

# The programs that need wine 10 (its UI Automation client; Debian 12's wine has none) run in the
# Debian 13 root of scripts/wine10-root.sh, made there the first time (about 5 minutes), on the
# display above. Their reports are written beside them, where the root sees them.
# Wine 10's UI Automation deadlocks inside its RPC now and then (about one find in fifteen under
# load). The tests bound each request to the worker, and a case whose request was left waiting on
# UI Automation says so on a line "[ STALLED  ] <case>: ...". When every failed case of a program
# is such a case, those cases run once more, in a fresh root, and the log says so; any other
# failure fails the program at once.
wine10_run() {
  local program="$1" log="$2" report="$3"
  shift 3
  (cd "$top" && timeout 900 env WINDOWS_BUILD_DIR="$build" "$top/scripts/wine10-run.sh" "$program" \
    --gtest_output="xml:Z:$report" "$@" >"$log" 2>&1)
}
# The cases that gtest's summary lists as failed, one a line, sorted; and those that stalled. The
# Windows programs end their lines with CR LF: the CR goes, or no failed case would ever equal a
# stalled one.
failed_cases() { tr -d '\r' <"$1" | sed -n 's/^\[  FAILED  \] \([^ ]*\.[^ ]*\)$/\1/p' | sort -u; }
stalled_cases() { tr -d '\r' <"$1" | sed -n 's/^\[ STALLED  \] \([^:]*\):.*/\1/p' | sort -u; }
for program in "$build"/tests/*_wine10_test_suite.exe; do
  [[ -e "$program" ]] || continue
  name="$(basename "$program" .exe)"
  report="$(dirname "$program")/$name.xml"
  log="$output/$name.log"
  rm -f "$output/$name.first.log"
  passed=false
  if wine10_run "$program" "$log" "$report" "$@"; then
    passed=true
  else
    cases="$(failed_cases "$log")"
    # A case that failed without stalling, or a run that ended before its summary: no retry.
    if [[ -n "$cases" && -z "$(comm -23 <(echo "$cases") <(stalled_cases "$log"))" ]]; then
      echo "test-windows: $name: wine 10's UI Automation deadlocked in $(echo "$cases" | paste -sd' ')" \
        "($(grep -h '^\[ STALLED  \]' "$log" | sed 's/^\[ STALLED  \] [^:]*: //' | paste -sd';'));" \
        "running them once more"
      mv "$log" "$output/$name.first.log"
      if wine10_run "$program" "$log" "$report" "$@" --gtest_filter="$(echo "$cases" | paste -sd:)"; then
        passed=true
        echo "test-windows: $name: the retried cases passed (the first run's output is $name.first.log)"
      fi
    fi
  fi
  if $passed; then
    echo "test-windows: $name passed under wine 10 ($(cat "$output/$name".*log | grep -c '^\[       OK \]' || true) cases)"
  else
    failed+=("$name")
    echo "test-windows: $name FAILED under wine 10; its output:"
    tail -n 60 "$log"
  fi
  [[ -f "$report" ]] && mv "$report" "$output/$name.xml"
done
echo "test-windows: done after $((SECONDS - started)) s; outputs in $output"
if ((${#failed[@]} > 0)); then
  echo "test-windows: failed: ${failed[*]}" >&2
  exit 1
fi
