# shellcheck shell=bash
# Sourced by the scripts that run programs built with ASan+UBSan (scripts/test-sanitize.sh,
# scripts/fuzz.sh).
# A report of undefined behaviour ends the program, with its stack; the reports name functions and
# lines when an llvm-symbolizer is at hand (clang's runtime does not find Debian's through its
# versioned link).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then
    ASAN_SYMBOLIZER_PATH="$(readlink -f "$(command -v "$symbolizer")")"
    export ASAN_SYMBOLIZER_PATH
    break
  fi
done
