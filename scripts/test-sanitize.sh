#!/usr/bin/env bash
# The sanitizer stage of the tests: the unit tests of base, core, platform, spec, desktop, runner and
# agent, built with clang and AddressSanitizer + UndefinedBehaviorSanitizer (-DTAV_SANITIZE=ON) in
# their own build folder, and run. Every fuzz entry point's seeds run in it too: each suite replays
# the seed inputs of the entry points beside its tests (FuzzSeeds.<name>, see tav_fuzzer in
# cmake/TavHelpers.cmake), so each input of every corpus passes the sanitizers. The browser and
# end-to-end suites stay out (they drive Chromium and the agent's process; the unit tests reach the
# same code under the sanitizers at a fraction of the build).
# -O0 with line tables only, the libraries and the tests alike: the sanitizers' reports name the file
# and line, and assertions stay on. Clang takes 2.6 times as long over an instrumented unit at -O1
# as at -O0, which costs the build more than the slower tests do.
# SANITIZE_BUILD_DIR (default build-sanitize) and JOBS (default: all cores) may be set from outside;
# extra arguments go to ctest.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$top/build-sanitize}"
jobs="${JOBS:-$(nproc)}"
started=$SECONDS

suites=(base_test_suite core_test_suite platform_test_suite spec_test_suite desktop_test_suite runner_test_suite
        agent_test_suite)

export CCACHE_BASEDIR="$top"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
flags="-O0 -gline-tables-only"
CC=clang-16 CXX=clang++-16 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" -DTAV_TEST_OPTIMIZE=-O0
cmake --build "$build" --parallel "$jobs" --target "${suites[@]}"
echo "test-sanitize: built after $((SECONDS - started)) s"

# A report of undefined behaviour ends the test program, with its stack; the reports name functions
# and lines when an llvm-symbolizer is at hand (clang's runtime does not find Debian's through its
# versioned link).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH="$(readlink -f "$(command -v "$symbolizer")")"
    break
  fi
done
# Leak checking is off: tests that stop their runtime with tasks still suspended (the service's,
# with the agent client and its TLS context; a page loop's child-frame attachment) have those
# tasks' frames reported as leaked. To turn on once every such task ends with its runtime.
export ASAN_OPTIONS="detect_leaks=0"
# Cases left out of this stage, each for a reason of its own:
# - FindTemplate.ANarrowTemplateOverManyPositionsIsSearchedAtHalfSizeToo and
#   PdfText.StopsACraftedDocumentAtItsWorkLimit: the search must end within its 5 s share, and the
#   crafted PDF must reach its work limit before the read's 3 s share; the unoptimised instrumented
#   code is too slow for either.
# - ScriptHost.LimitsEndHostileScripts: it moves the deadline 50 ms after the start and expects the
#   script itself to be interrupted; instrumented, the engine is often still installing its prelude
#   then, and the run ends with "script engine: InternalError: interrupted" instead.
excluded='^(FindTemplate\.ANarrowTemplateOverManyPositionsIsSearchedAtHalfSizeToo|PdfText\.StopsACraftedDocumentAtItsWorkLimit|ScriptHost\.LimitsEndHostileScripts)$'
# The suites' cases carry the label `unit`; the folder's other programs (browser, e2e) are not built
# here, and their placeholders carry no label.
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" -L '^unit$' -E "$excluded" "$@"
echo "test-sanitize: done after $((SECONDS - started)) s"
