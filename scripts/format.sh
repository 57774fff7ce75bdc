#!/usr/bin/env bash
# Formats the project's C++ files (src, tests, bench) with clang-format-16 and .clang-format.
# Usage: format.sh [--check] [files...]
#   --check  changes nothing; lists every file whose text differs from its formatted form and
#            fails if there is one (scripts/test.sh runs this, so CI fails on unformatted code).
# Without files, every tracked .h and .cpp file under src, tests and bench; third-party code is
# not ours to format.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi

format=""
# One version only: the versions differ in what they produce for the same .clang-format.
if command -v clang-format-16 >/dev/null 2>&1; then format=clang-format-16; fi
if [[ -z "$format" ]]; then
  echo "format: clang-format-16 not found; run scripts/install-deps.sh as root to install it" >&2
  exit 1
fi

if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp')
fi
if ((${#files[@]} == 0)); then
  echo "format: no file to format"
  exit 0
fi

if ((check == 0)); then
  printf '%s\0' "${files[@]}" | xargs -0 -P "${JOBS:-$(nproc)}" -n 32 "$format" -i
  exit 0
fi
# --dry-run --Werror: a file that would change is an error; each is named, with its first
# differences, so the list says what to run `scripts/format.sh` on.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -P "${JOBS:-$(nproc)}" -n 32 "$format" --dry-run --Werror --ferror-limit=1 2>"$log" || status=$?
if ((status != 0)); then
  mapfile -t differing < <(grep -oE '^[^ :]+\.(h|cpp):[0-9]+:[0-9]+: error' "$log" | cut -d: -f1 | sort -u)
  printf 'format: not formatted: %s\n' "${differing[@]}" >&2
  echo "format: ${#differing[@]} file(s) differ from .clang-format; run scripts/format.sh to format them" >&2
  exit 1
fi
echo "format: ${#files[@]} file(s) formatted as .clang-format says"
