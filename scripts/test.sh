#!/usr/bin/env bash
# The one command: install what is missing, check the format of src, tests and bench, configure,
# build, check the changed files with clang-tidy, run every test, then the unit tests again under
# the sanitizers (scripts/test-sanitize.sh) and the Windows build's tests under wine
# (scripts/test-windows.sh), whose builds run at idle priority beside the tests. CI runs exactly
# this. The
# build type is Release, the build that users and the benchmarks get; BUILD_TYPE=RelWithDebInfo
# gives a build to debug.
# BUILD_DIR (default build), BUILD_TYPE and JOBS (default: all cores) may be set from outside.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="${JOBS:-$(nproc)}"

"$top/scripts/install-deps.sh"
# The format check first, as it takes seconds; its verdict waits until the tests have run, so that
# a formatting slip does not hide what the build and the tests say.
format_status=0
"$top/scripts/format.sh" --check || format_status=$?
# ccache: paths under the checkout are hashed relative to it, so a fresh clone elsewhere (CI) hits
# the entries that this command left in a developer's checkout. The tests' precompiled header needs
# the sloppiness (ccache cannot see the macros it defines, and the .gch is newer than the build
# started); g++ itself refuses a precompiled header that does not fit. The depend mode keys a result
# on the compiler's own dependency file: without it, every miss (all of them in a fresh cache) ran
# the preprocessor over the unit once more before compiling it.
export CCACHE_BASEDIR="$top"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_DEPEND=true
# Every unit suite runs in the sanitizer stage, and those of base, core, desktop and platform, built
# by the Windows compiler, under wine too; this build leaves them out (TAV_SKIPPED_SUITES) and builds
# the product, the browser suites and the end-to-end ones. Building the same unit cases once more
# would cost a 2-core machine ten minutes and find little that the sanitizers do not.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
  -DTAV_SKIPPED_SUITES="base_test_suite;core_test_suite;desktop_test_suite;platform_test_suite;spec_test_suite;runner_test_suite;agent_test_suite"
# What this build cost is printed however the rest ends, so a slow build shows even on a red run;
# the later stages' builds (below) end with it.
log_size="$(stat -c %s "$build/.ninja_log" 2>/dev/null || echo 0)"
later=""
finish() {
  if [[ -n "$later" ]]; then kill -- "-$later" 2>/dev/null || true; fi
  "$top/scripts/build-cost.sh" "$build" 5 "$log_size" || true
}
trap finish EXIT
# The CPU time the build took (user and system, of every compiler and linker it ran), which a busy
# machine changes less than the steps' durations: build-cost.sh prints it beside them.
cpu_mark() {
  local file
  file="$(mktemp)"
  times >"$file"
  read -r cpu_user cpu_sys < <(awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, part, "m"); sub(/s$/, "", part[2]); value[i] = part[1] * 60 + part[2] }
    print value[1], value[2] }' "$file")
  rm -f "$file"
}
rm -f "$build/.build-cpu"
cpu_mark
user_before="$cpu_user" sys_before="$cpu_sys"
cmake --build "$build" --parallel "$jobs"
cpu_mark
awk -v u0="$user_before" -v s0="$sys_before" -v u1="$cpu_user" -v s1="$cpu_sys" \
  'BEGIN { printf "%.1f %.1f\n", u1 - u0, s1 - s0 }' >"$build/.build-cpu"
# The later stages build in folders of their own; what each part cost (user and system CPU) is
# printed after it.
stage() {
  local name="$1"
  shift
  cpu_mark
  local user0="$cpu_user" sys0="$cpu_sys"
  "$@"
  cpu_mark
  awk -v name="$name" -v u0="$user0" -v s0="$sys0" -v u1="$cpu_user" -v s1="$cpu_sys" \
    'BEGIN { printf "test: the %s took %.1f CPU-minutes user+sys\n", name, (u1 - u0 + s1 - s0) / 60 }'
}
# The Windows and sanitizer builds run from here on beside clang-tidy and the tests, at idle
# priority (SCHED_IDLE): the browser tests wait on Chromium much of the time, and the tests under wine
# on the wine server, and a build then takes the cores that they leave, never one that a test wants.
# The Windows build comes first, so that its tests run beside the sanitizer build. The builds' output
# is printed once each ends; the job has a process group of its own, so that an early end of this
# script ends it too.
later_log="$build/later-builds.log"
windows_built="$build/.windows-built"
rm -f "$windows_built"
set -m
(
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || true
  stage "Windows build" env PART=build "$top/scripts/test-windows.sh"
  touch "$windows_built"
  stage "sanitizer build" env PART=build "$top/scripts/test-sanitize.sh"
) >"$later_log" 2>&1 &
later=$!
set +m
"$top/scripts/tidy.sh" "$build"
# Chromium refuses to start as root without this; the browser tests read it.
if [[ "$(id -u)" == 0 ]]; then export TAVOLIN_NO_SANDBOX="${TAVOLIN_NO_SANDBOX:-true}"; fi
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" "$@"
while [[ ! -e "$windows_built" ]] && kill -0 "$later" 2>/dev/null; do sleep 1; done
printed="$(stat -c %s "$later_log")"
head -c "$printed" "$later_log"
if [[ ! -e "$windows_built" ]]; then
  echo "test: the Windows build failed (above)" >&2
  exit 1
fi
stage "Windows tests" env PART=tests "$top/scripts/test-windows.sh"
later_status=0
wait "$later" || later_status=$?
later=""
tail -c +"$((printed + 1))" "$later_log"
if ((later_status != 0)); then
  echo "test: the sanitizer build failed (above)" >&2
  exit "$later_status"
fi
stage "sanitizer tests" env PART=tests "$top/scripts/test-sanitize.sh"
if ((format_status != 0)); then
  echo "test: the tests passed, but the format check failed (above)" >&2
  exit "$format_status"
fi
