#!/usr/bin/env bash
# The Linux build of the tests: the product and every test suite (unit, browser, end-to-end), built
# with clang and AddressSanitizer + UndefinedBehaviorSanitizer (-DTAV_SANITIZE=ON) in their own build
# folder, and run. Every fuzz entry point's seeds run in it too: each suite replays the seed inputs
# of the entry points beside its tests (FuzzSeeds.<name>, see tav_fuzzer in cmake/TavHelpers.cmake),
# so each input of every corpus passes the sanitizers. The browser suites drive Chromium (not
# instrumented) from the instrumented runner; the end-to-end suites run the instrumented agent.
# -O0, the libraries and the tests alike, and assertions stay on. Clang takes 2.6 times as long over
# an instrumented unit at -O1 as at -O0, which costs the build more than the slower tests do. No
# debug information: line tables made a unit 10 to 17% slower to build, and the reports name each
# frame's function without them (from the symbol table).
# SANITIZE_BUILD_DIR (default build-sanitize) and JOBS (default: all cores) may be set from outside;
# extra arguments go to ctest. PART=build only builds, PART=tests only runs what such a build left
# (scripts/test.sh runs clang-tidy and starts the Windows build between the two).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$top/build-sanitize}"
jobs="${JOBS:-$(nproc)}"
started=$SECONDS
part="${PART:-all}"

if [[ "$part" != tests ]]; then
  source "$top/scripts/ccache-env.sh"
  flags="-O0"
  # At -O0 a library unit spends most of its time in the front end, a third of it parsing the headers
  # that all libraries share: one precompiled copy of them serves every library (TAV_LIBRARY_PCH).
  # lld links the instrumented suites in a fraction of what GNU ld takes over them (minutes of the
  # stage on two cores): lld-16 by its own name, as a plain ld.lld may be an older one that does not
  # know every option the build links with. The programs are not position-independent: a
  # position-independent one of several hundred megabytes spent up to half of each start (0.1 to
  # 0.5 s of processor time) relocating itself.
  # The sources batch across folders (TAV_UNITY_ACROSS_FOLDERS, CMakeLists.txt), up to 48 files a
  # batch: the libraries in 13 units instead of 56, the tests in 15 instead of 95. The
  # largest unit takes clang about 3 GB.
  # glibc's allocator asks for transparent huge pages for clang's memory (where the system gives them
  # on request): a unit then takes a third of the page faults and about 8% less time.
  export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
  CC=clang-16 CXX=clang++-16 cmake --log-level=WARNING -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAV_SANITIZE=ON -DTAV_UNITY_ACROSS_FOLDERS=ON -DTAV_UNITY_BATCH_SIZE=48 -DTAV_LIBRARY_UNITY_BATCH_SIZE=48 \
    -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" -DTAV_TEST_OPTIMIZE=-O0 -DTAV_LIBRARY_PCH=ON \
    -DCMAKE_EXE_LINKER_FLAGS="--ld-path=ld.lld-16 -no-pie"
  # Only what cmake warns of and the compilers say: the steps themselves are hundreds of lines that
  # would bury an error.
  cmake --build "$build" --parallel "$jobs" -- --quiet
  echo "test-sanitize: built after $((SECONDS - started)) s"
fi
[[ "$part" == build ]] && exit 0

# A report of undefined behaviour ends the test program, with its stack, symbolised where it can be.
source "$top/scripts/sanitizer-env.sh"
# Leak checking is on (ASan's default): a leak fails the test program.
# Each suite runs as eight shards of its cases (tav_make_test_suite in cmake/TavHelpers.cmake), named
# <suite>/<index>; one case runs by hand with --gtest_filter on its suite's program. A shard prints
# only its failing cases (GTEST_BRIEF), and those in full.
export GTEST_BRIEF=1
# Chromium refuses to start as root without this; the browser tests read it.
if [[ "$(id -u)" == 0 ]]; then export TAVOLIN_NO_SANDBOX="${TAVOLIN_NO_SANDBOX:-true}"; fi
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" "$@"
echo "test-sanitize: done after $((SECONDS - started)) s"
