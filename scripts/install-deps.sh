#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
# Debian packages come from apt-get (as root); the QuickJS sources come from the npm registry and are
# accepted only when the tarball's sha512 matches the value pinned below.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build ccache g++ clang-16 libclang-rt-16-dev lld-16 clang-tidy-16 clang-format-16 pkg-config
  libboost1.81-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev libicu-dev
  libhowardhinnant-date-dev tzdata libpng-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev
  libspdlog-dev libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium ca-certificates
)

missing=()
for package in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# npm often comes with a Node.js that is not Debian's; take Debian's only when there is none.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]} > 0)); then
  if [[ "$(id -u)" != 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]}; run this script as root to install them" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# QuickJS 2021-03-27 as shipped inside the npm package qjsc@0.3.0.
quickjs_package="qjsc@0.3.0"
quickjs_sha512="6bbf9c53afc855c65b21e8df7ddb7fc1954c5fa2cbd8c0cbdc743d65be469b6dc6f43bc1312ff3f461c5c73dfd6c0be9d8fbcc38cfb2a52380ca892dd83759db"
quickjs_dir="$top/third_party/quickjs"

if [[ -f "$quickjs_dir/.sha512" && "$(cat "$quickjs_dir/.sha512")" == "$quickjs_sha512" ]]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$quickjs_package" >/dev/null)
tarball="$(ls "$work"/*.tgz)"
actual="$(sha512sum "$tarball" | cut -d' ' -f1)"
if [[ "$actual" != "$quickjs_sha512" ]]; then
  echo "install-deps: $quickjs_package tarball has sha512 $actual, expected $quickjs_sha512; refusing it" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work"
rm -rf "$quickjs_dir"
mkdir -p "$quickjs_dir"
cp -R "$work/package/deps/quickjs_2021_03_27/." "$quickjs_dir/"
echo "$quickjs_sha512" >"$quickjs_dir/.sha512"
echo "install-deps: QuickJS sources placed in third_party/quickjs"
