#!/usr/bin/env bash
# Usage: check-no-fakes.sh <nm> <program>
# Fails when <program> holds a test fake. The scripted stand-ins of the tests live under tests/
# (tests/platform/fakes, tests/desktop/fakes and the suites' own), in libraries that only the test
# programs link; this check keeps it so, as one stray link or a fake put back under src would ship
# the tests' machinery to users without any test noticing. A fake symbol is one of the program's own
# (its demangled name mentions the namespace `tav`) whose name holds an identifier that starts with
# `Fake` or `Scripted` and a capital letter, the names of every fake class and record
# (FakeMachine, FakeWindowScript, ...), or a namespace `fakes`: a vtable, a member, a template made
# for one. Runtime libraries have names of that form of their own (AddressSanitizer's FakeStack).
# The test `no_fakes_in_agent` (tests/CMakeLists.txt) runs it on tavolin-agent; the Windows program is
# stripped of its symbols, and links the same libraries.
set -euo pipefail

if (($# != 2)); then
  echo "usage: check-no-fakes.sh <nm> <program>" >&2
  exit 2
fi
nm="$1"
program="$2"
symbols="$(mktemp)"
trap 'rm -f "$symbols"' EXIT
"$nm" -C --defined-only "$program" >"$symbols"
if [[ ! -s "$symbols" ]]; then
  echo "check-no-fakes: $program has no symbols to check" >&2
  exit 1
fi
fakes="$(grep -E '(^|[^A-Za-z0-9_])((Fake|Scripted)[A-Z]|fakes::)' "$symbols" | grep -F 'tav::' || true)"
if [[ -n "$fakes" ]]; then
  echo "check-no-fakes: $program holds $(wc -l <<<"$fakes") symbols of test fakes, among them:" >&2
  head -n 20 <<<"$fakes" >&2
  exit 1
fi
echo "check-no-fakes: no fake among the $(wc -l <"$symbols") symbols of $program"
