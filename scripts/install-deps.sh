#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
# Debian packages come from apt-get (as root); the QuickJS sources come from the npm registry
# (scripts/quickjs-sources.sh).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build ccache g++ clang-16 libclang-rt-16-dev lld-16 clang-tidy-16 clang-format-16 pkg-config
  libboost1.81-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev libicu-dev
  libhowardhinnant-date-dev tzdata libpng-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev
  libspdlog-dev libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium ca-certificates patch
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

"$top/scripts/quickjs-sources.sh"
