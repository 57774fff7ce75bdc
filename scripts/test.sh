#!/usr/bin/env bash
# The one command: install what is missing, check the format of src, tests and bench, build the
# product and every test suite with clang under ASan+UBSan (scripts/test-sanitize.sh), check the
# changed files with clang-tidy, run every test there (unit, browser, end-to-end, the fuzz seeds),
# then cross-build with mingw-w64 and run the Windows build's tests under wine
# (scripts/test-windows.sh). CI runs exactly this. JOBS (default: all cores) may be set from
# outside; extra arguments go to ctest.
# One Linux build serves every suite: building the product a second time, optimised for the browser
# and end-to-end tests, cost a 2-core machine a quarter of an hour of the command's 45 minutes. The
# optimised build that users and the benchmarks get is built by hand (README, "Building by hand").
# The builds print only what their compilers say (ninja --quiet) and the tests only what fails
# (GTEST_BRIEF), so that the end of a red run, where it failed, stays short enough to read.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$top/build-sanitize}"
jobs="${JOBS:-$(nproc)}"
export JOBS="$jobs" SANITIZE_BUILD_DIR="$build"

"$top/scripts/install-deps.sh"
# The format check first, as it takes seconds; its verdict waits until the tests have run, so that
# a formatting slip does not hide what the build and the tests say.
format_status=0
"$top/scripts/format.sh" --check || format_status=$?
log_size="$(stat -c %s "$build/.ninja_log" 2>/dev/null || echo 0)"
# What the Linux build cost is printed however the rest ends, so a slow build shows even on a red
# run; the Windows build's cost is printed after it.
later=""
finish() {
  local status=$?
  if [[ -n "$later" ]]; then kill -- "-$later" 2>/dev/null || true; fi
  "$top/scripts/build-cost.sh" "$build" 5 "$log_size" || true
  if ((status != 0)); then echo "test: FAILED (exit status $status); the stage that failed says why above" >&2; fi
}
trap finish EXIT
# The CPU time a stage took (user and system, of every compiler, linker and test it ran), which a
# busy machine changes less than the steps' durations.
cpu_mark() {
  local file
  file="$(mktemp)"
  times >"$file"
  read -r cpu_user cpu_sys < <(awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, part, "m"); sub(/s$/, "", part[2]); value[i] = part[1] * 60 + part[2] }
    print value[1], value[2] }' "$file")
  rm -f "$file"
}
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
rm -f "$build/.build-cpu"
cpu_mark
user_before="$cpu_user" sys_before="$cpu_sys"
stage "Linux build" env PART=build "$top/scripts/test-sanitize.sh"
cpu_mark
awk -v u0="$user_before" -v s0="$sys_before" -v u1="$cpu_user" -v s1="$cpu_sys" \
  'BEGIN { printf "%.1f %.1f\n", u1 - u0, s1 - s0 }' >"$build/.build-cpu"
# The Windows build runs from here on beside clang-tidy and the tests, at idle priority
# (SCHED_IDLE): the browser tests wait on Chromium much of the time, and the build then takes the
# cores that they leave, never one that a test wants. Its output is printed once it ends; the job
# has a process group of its own, so that an early end of this script ends it too.
later_log="$build/windows-build.log"
set -m
(
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || true
  stage "Windows build" env PART=build "$top/scripts/test-windows.sh"
) >"$later_log" 2>&1 &
later=$!
set +m
"$top/scripts/tidy.sh" "$build"
stage "Linux tests" env PART=tests "$top/scripts/test-sanitize.sh" "$@"
later_status=0
wait "$later" || later_status=$?
later=""
cat "$later_log"
if ((later_status != 0)); then
  echo "test: the Windows build failed (above)" >&2
  exit "$later_status"
fi
stage "Windows tests" env PART=tests "$top/scripts/test-windows.sh"
if ((format_status != 0)); then
  echo "test: the tests passed, but the format check failed (above)" >&2
  exit "$format_status"
fi
