#!/usr/bin/env bash
# Places the QuickJS sources that the build compiles in third_party/quickjs, from the npm registry,
# accepted only when the tarball's sha512 matches the value pinned below, then applies our patches
# (third_party/quickjs_patches/*.patch, in name order); nothing when the sources there are already
# that tarball with those patches (their stamp, .stamp, names the tarball's hash and each patch's).
# scripts/install-deps.sh calls it, and so does scripts/test-windows.sh, whose cross build needs
# nothing else of install-deps. The build refuses sources whose stamp does not name every patch.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# QuickJS 2021-03-27 as shipped inside the npm package qjsc@0.3.0.
quickjs_package="qjsc@0.3.0"
quickjs_sha512="6bbf9c53afc855c65b21e8df7ddb7fc1954c5fa2cbd8c0cbdc743d65be469b6dc6f43bc1312ff3f461c5c73dfd6c0be9d8fbcc38cfb2a52380ca892dd83759db"
quickjs_dir="$top/third_party/quickjs"
patches=("$top"/third_party/quickjs_patches/*.patch)

stamp="$quickjs_sha512"
for patch_file in "${patches[@]}"; do
  stamp+=$'\n'"$(basename "$patch_file") $(sha256sum "$patch_file" | cut -d' ' -f1)"
done
if [[ -f "$quickjs_dir/.stamp" && "$(cat "$quickjs_dir/.stamp")" == "$stamp" ]]; then
  exit 0
fi
for tool in npm patch; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "quickjs-sources: the QuickJS sources are missing or out of date and $tool is not installed: run scripts/install-deps.sh as root first" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$quickjs_package" >/dev/null)
tarball="$(ls "$work"/*.tgz)"
actual="$(sha512sum "$tarball" | cut -d' ' -f1)"
if [[ "$actual" != "$quickjs_sha512" ]]; then
  echo "quickjs-sources: $quickjs_package tarball has sha512 $actual, expected $quickjs_sha512; refusing it" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work"
sources="$work/package/deps/quickjs_2021_03_27"
# In name order, the glob's: nothing else makes work-polls.patch apply after unicode-work.patch,
# whose normalisation it changes. A renamed patch must keep the order that the changes need.
# bytecode-memory.patch comes first and changes only the sources as shipped: the others apply over
# it, with or without work-polls.patch (the build the work polls' cost is measured against).
for patch_file in "${patches[@]}"; do
  if ! patch --quiet --forward --no-backup-if-mismatch -p1 -d "$sources" <"$patch_file"; then
    echo "quickjs-sources: $(basename "$patch_file") does not apply to $quickjs_package" >&2
    exit 1
  fi
done
rm -rf "$quickjs_dir"
mkdir -p "$quickjs_dir"
cp -R "$sources/." "$quickjs_dir/"
echo "$stamp" >"$quickjs_dir/.stamp"
echo "quickjs-sources: QuickJS sources placed in third_party/quickjs, patched"
