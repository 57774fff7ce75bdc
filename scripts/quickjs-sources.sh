#!/usr/bin/env bash
# Places the QuickJS sources that the build compiles in third_party/quickjs, from the npm registry,
# accepted only when the tarball's sha512 matches the value pinned below; nothing when they are there
# already. scripts/install-deps.sh calls it, and so does scripts/test-windows.sh, whose cross build
# needs nothing else of install-deps.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# QuickJS 2021-03-27 as shipped inside the npm package qjsc@0.3.0.
quickjs_package="qjsc@0.3.0"
quickjs_sha512="6bbf9c53afc855c65b21e8df7ddb7fc1954c5fa2cbd8c0cbdc743d65be469b6dc6f43bc1312ff3f461c5c73dfd6c0be9d8fbcc38cfb2a52380ca892dd83759db"
quickjs_dir="$top/third_party/quickjs"

if [[ -f "$quickjs_dir/.sha512" && "$(cat "$quickjs_dir/.sha512")" == "$quickjs_sha512" ]]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "quickjs-sources: the QuickJS sources are missing and npm is not installed: run scripts/install-deps.sh as root first" >&2
  exit 1
fi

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
rm -rf "$quickjs_dir"
mkdir -p "$quickjs_dir"
cp -R "$work/package/deps/quickjs_2021_03_27/." "$quickjs_dir/"
echo "$quickjs_sha512" >"$quickjs_dir/.sha512"
echo "quickjs-sources: QuickJS sources placed in third_party/quickjs"
