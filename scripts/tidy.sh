#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on the .cpp files changed since a base commit, or on
# every .cpp file of src, tests and bench.
# Usage: tidy.sh [build dir] [base commit | --all]
# The base defaults to the commit recorded in .ci/tidy-base (the last commit whose whole tree passed;
# the lead moves it forward), so that a fresh clone in CI checks what a developer's checkout checks;
# without that file, to where this branch left origin/main. When the base is not in the clone (a
# shallow clone), every file is checked rather than none. The build dir must hold a configured build
# (compile_commands.json). Fails when clang-tidy reports anything.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
cd "$top"

base=""
if [[ $# -ge 2 ]]; then
  base="$2"
elif [[ -s .ci/tidy-base ]]; then
  base="$(tr -d '[:space:]' <.ci/tidy-base)"
elif git rev-parse --verify --quiet origin/main >/dev/null; then
  base="$(git merge-base HEAD origin/main)"
else
  echo "tidy: no .ci/tidy-base and no origin/main; checking every file" >&2
  base="--all"
fi
if [[ "$base" != "--all" ]] && ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "tidy: base commit $base is not in this clone (shallow?); checking every file" >&2
  base="--all"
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

# Files deleted or renamed away since the base are skipped; third-party code is not ours to lint;
# fuzz harnesses are compiled through their generated seed replays and are skipped.
if [[ "$base" == "--all" ]]; then
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' | grep -v '/fuzz/' || true)
  what="every file"
else
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' |
                       grep -v '/fuzz/' | while read -r file; do [[ -f "$file" ]] && echo "$file"; done || true)
  what="the files changed since $base"
fi
if ((${#files[@]} == 0)); then
  echo "tidy: no .cpp file changed since $base"
  exit 0
fi
echo "tidy: $tidy on ${#files[@]} file(s): $what"

# The files are checked without the build's precompiled headers: g++'s are unreadable to clang, and
# clang's would keep the headers they hold from the checks (each file includes what it uses, as the
# builds without them need); clang does not know some of
# g++'s warning options; and the build's -Werror must not turn a compiler warning into a tidy
# failure (the build reports those itself). A unity build compiles generated batch files
# (<target>_unity_N.cpp, each including a few sources by their path from the top folder); every
# source of a batch gets the batch's command so that clang-tidy checks it on its own.
database="$(mktemp -d)"
trap 'rm -rf "$database"' EXIT
sed -E 's# -Xclang -include-pch -Xclang [^ ]*/cmake_pch\.hxx\.pch##g; s# -Xclang -include -Xclang [^ ]*/cmake_pch\.hxx##g
        s# -include [^ ]*/cmake_pch\.hxx##g; s# -Winvalid-pch##g' "$build/compile_commands.json" |
  awk -v top="$top" '
    function flush(   line, n, parts, source, command, extra) {
      if (file ~ /_unity_[0-9]+\.cpp$/) {
        extra = ""
        while ((getline line < file) > 0) {
          # The shared batches of a test program define TAV_TEST_DATA_DIR before a folder that uses it.
          if (line ~ /^#define TAV_TEST_DATA_DIR "/) {
            split(line, parts, "\"")
            extra = " -DTAV_TEST_DATA_DIR=\\\\\\\"" parts[2] "\\\\\\\""
            continue
          }
          if (line ~ /^#undef TAV_TEST_DATA_DIR/) { extra = ""; continue }
          if (line !~ /^#include "/) continue
          split(line, parts, "\"")
          source = top "/" parts[2]
          command = cmd
          if (extra != "" && (n = index(command, " -c ")) > 0) command = substr(command, 1, n - 1) extra substr(command, n)
          n = index(command, file)
          if (n > 0) command = substr(command, 1, n - 1) source substr(command, n + length(file))
          emit(dir, command, source)
        }
        close(file)
      } else if (file != "") {
        emit(dir, cmd, file)
      }
      dir = ""; cmd = ""; file = ""
    }
    function emit(d, c, f) {
      printf "%s{\n  \"directory\": \"%s\",\n  \"command\": \"%s\",\n  \"file\": \"%s\"\n}", (count++ ? ",\n" : ""), d, c, f
    }
    BEGIN { print "[" }
    /^  "directory": "/ { dir = $0; sub(/^  "directory": "/, "", dir); sub(/",?$/, "", dir) }
    /^  "command": "/ { cmd = $0; sub(/^  "command": "/, "", cmd); sub(/",?$/, "", cmd) }
    /^  "file": "/ { file = $0; sub(/^  "file": "/, "", file); sub(/",?$/, "", file) }
    /^}/ { flush() }
    END { print "\n]" }
  ' >"$database/compile_commands.json"
# Files this build does not compile (the Windows sources) have no flags to check them with.
mapfile -t files < <(for file in "${files[@]}"; do
                       grep -qF "\"file\": \"$top/$file\"" "$database/compile_commands.json" && echo "$file"
                     done || true)
if ((${#files[@]} == 0)); then
  echo "tidy: none of the changed files is compiled by this build"
  exit 0
fi
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -P "${JOBS:-$(nproc)}" -n 4 "$tidy" -p "$database" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error || status=$?
if ((status != 0)); then
  echo "tidy: findings above; fix them or, for a false report, add NOLINT(<check>) with the reason" >&2
  exit 1
fi
