#!/usr/bin/env bash
# Makes the delay-load form of one import library of the mingw-w64 toolchain (tav_delay_imports in
# TavHelpers.cmake): every function the library imports, from every DLL it names, called through
# the delay-load helper of the C runtime instead of bound before main.
#   cmake/delay-import.sh <nm> <dlltool> <ar> <import library> <output library>
set -euo pipefail
nm="$1" dlltool="$2" ar="$3" import="$4" output="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The DLL names as the library spells them, by their lowercase file name.
declare -A dll_of
while read -r dll; do
  [[ -n "$dll" ]] && dll_of["${dll,,}"]="$dll"
done < <("$dlltool" --identify "$import")

# Each function sits in a member lib<dll>sNNNNN.o of its own, as __imp_<function>; the names are
# gathered by DLL.
"$nm" "$import" 2>/dev/null | awk -v work="$work" '
  /^lib.*s[0-9]+\.o:$/ { dll = $0; sub(/^lib/, "", dll); sub(/s[0-9]+\.o:$/, "", dll); dll = tolower(dll); next }
  /\.o:$/ { dll = ""; next }
  $2 == "I" && $3 ~ /^__imp_/ && dll != "" { print substr($3, 7) > (work "/" dll ".names") }'

mri="CREATE $work/all.a"
for names in "$work"/*.names; do
  stem="$(basename "$names" .names)"
  { echo "LIBRARY \"${dll_of[$stem.dll]:-$stem.dll}\""; echo EXPORTS; sort -u "$names"; } >"$work/$stem.def"
  "$dlltool" --output-delaylib "$work/lib$stem.a" --def "$work/$stem.def"
  mri+=$'\n'"ADDLIB $work/lib$stem.a"
done
printf '%s\nSAVE\nEND\n' "$mri" | "$ar" -M
mv "$work/all.a" "$output"
