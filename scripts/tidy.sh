#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on the .cpp files changed since a base commit.
# Usage: tidy.sh [build dir] [base commit]. The base defaults to where this branch left origin/main,
# or to the previous commit when there is no origin/main. The build dir must hold a configured
# build (compile_commands.json). Fails when clang-tidy reports anything.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
cd "$top"

if [[ $# -ge 2 ]]; then
  base="$2"
elif git rev-parse --verify --quiet origin/main >/dev/null; then
  base="$(git merge-base HEAD origin/main)"
elif git rev-parse --verify --quiet HEAD~1 >/dev/null; then
  base="HEAD~1"
else
  echo "tidy: no base commit to compare with; nothing to check"
  exit 0
fi

tidy=""
for candidate in clang-tidy-16 clang-tidy-14 clang-tidy; do
  if command -v "$candidate" >/dev/null 2>&1; then tidy="$candidate"; break; fi
done
if [[ -z "$tidy" ]]; then
  echo "tidy: clang-tidy not found; run scripts/install-deps.sh as root to install clang-tidy-16" >&2
  exit 1
fi
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "tidy: $build/compile_commands.json is missing; configure the build first (cmake -S . -B $build)" >&2
  exit 1
fi

# Files deleted or renamed away since the base are skipped; third-party code is not ours to lint.
# The Windows sources have no entry in this build's compile database: the cross build checks them.
mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' \
                       ':!src/platform/win32/*' |
                     while read -r file; do [[ -f "$file" ]] && echo "$file"; done)
if ((${#files[@]} == 0)); then
  echo "tidy: no .cpp file changed since $base"
  exit 0
fi
echo "tidy: $tidy on ${#files[@]} file(s) changed since $base"

# The build may be g++'s: its precompiled headers are unreadable to clang, so the files are checked
# without them (the header text itself is still included by each file); clang does not know some of
# g++'s warning options; and the build's -Werror must not turn a compiler warning into a tidy
# failure (the build reports those itself).
database="$(mktemp -d)"
trap 'rm -rf "$database"' EXIT
sed -E 's# -include [^ ]*/cmake_pch\.hxx##g; s# -Winvalid-pch##g' "$build/compile_commands.json" \
  >"$database/compile_commands.json"
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -P "${JOBS:-$(nproc)}" -n 4 "$tidy" -p "$database" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error || status=$?
if ((status != 0)); then
  echo "tidy: findings above; fix them or, for a false report, add NOLINT(<check>) with the reason" >&2
  exit 1
fi
