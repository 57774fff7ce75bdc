#!/usr/bin/env bash
# The UI Automation client headers (uiautomationclient.h, uiautomationcore.h, uiautomationcoreapi.h)
# for the cross build. Debian 12's mingw-w64 ships them with the identifiers only, without the
# interfaces; Debian 13's mingw-w64-common has them whole, and everything they include is in
# Debian 12's. The package is fetched once with apt inside the Debian 13 root of
# scripts/wine10-root.sh (made first when it is missing), and only these headers and the package's
# copyright are kept, in a cache folder outside the checkout:
#   ${TAV_UIA_HEADERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-agent/uia-headers}
# which holds include/, copyright and version.txt and is reused as it is by every later run. The
# last line printed is the include folder (the build's TAV_UIA_HEADERS). Needs root the first time.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${TAV_UIA_HEADERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-agent/uia-headers}"
headers=(uiautomationclient.h uiautomationcore.h uiautomationcoreapi.h)

say() { echo "uia-headers: $*" >&2; }

if [[ -f "$cache/version.txt" ]]; then
  echo "$cache/include"
  exit 0
fi
if [[ "$(id -u)" != 0 ]]; then
  say "$cache is not made yet; run this script as root to make it"
  exit 1
fi

root="$("$top/scripts/wine10-root.sh" | tail -n1)"
work="$(mktemp -d "$root/var/tmp/uia-headers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# apt downloads as its own user, which must be able to write there.
chmod 777 "$work"
# apt inside the root checks the archive's signatures; its mounts vanish with the namespace.
unshare --mount --propagation private /bin/bash -c '
  set -euo pipefail
  root="$1" folder="$2"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  chroot "$root" /bin/bash -c "apt-get update -qq && cd \"$folder\" && apt-get download -qq mingw-w64-common"
' uia-headers "$root" "${work#"$root"}" >&2

deb="$(find "$work" -maxdepth 1 -name 'mingw-w64-common_*_all.deb' | head -n1)"
if [[ -z "$deb" ]]; then
  say "apt did not download mingw-w64-common"
  exit 1
fi
dpkg-deb -x "$deb" "$work/tree"
rm -rf "$cache.new"
mkdir -p "$cache.new/include"
for header in "${headers[@]}"; do
  cp "$work/tree/usr/share/mingw-w64/include/$header" "$cache.new/include/"
done
cp "$work/tree/usr/share/doc/mingw-w64-common/copyright" "$cache.new/copyright"
dpkg-deb -f "$deb" Package Version >"$cache.new/version.txt"
rm -rf "$cache"
mv "$cache.new" "$cache"
say "$(tr '\n' ' ' <"$cache/version.txt")ready in $cache"
echo "$cache/include"
