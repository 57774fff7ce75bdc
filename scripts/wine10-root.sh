#!/usr/bin/env bash
# Prepares a Debian 13 (trixie) root with wine 10 and Xvfb, for running the desktop worker under a
# wine that creates the UI Automation client (Debian 12's wine 8 has none). The root is made once
# with mmdebstrap from Debian's archive (about 5 minutes and 260 MB) into a cache folder outside
# the checkout and reused when it is there; the cross build itself stays on the host.
#
#   scripts/wine10-root.sh            prints the root's path, making it first when it is missing
#   scripts/wine10-root.sh --shell    runs a shell inside the root (the checkout at the same path)
#
# WINE10_ROOT_CACHE may name the cache folder (default: ~/.cache/tavolin-agent/wine10-root). Root
# is needed to make the root and to enter it (chroot).
set -euo pipefail

cache="${WINE10_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-agent/wine10-root}"
suite=trixie
mirror="${WINE10_ROOT_MIRROR:-http://deb.debian.org/debian}"
# 64-bit wine only: the agent is a 64-bit program.
packages=(wine64 xvfb xauth)
# A root is complete once this file is written, as the last step of making it.
done_marker="$cache/.tavolin-wine10-root"

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ "$(id -u)" != 0 ]]; then
  echo "wine10-root: run this script as root (it uses mmdebstrap and chroot)" >&2
  exit 1
fi

if [[ ! -f "$done_marker" ]]; then
  if ! command -v mmdebstrap >/dev/null; then
    echo "wine10-root: installing mmdebstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
      mmdebstrap
  fi
  # A half-made root from an interrupted run is made again from nothing.
  rm -rf "$cache"
  mkdir -p "$(dirname "$cache")"
  started=$SECONDS
  echo "wine10-root: making a Debian $suite root with wine in $cache"
  mmdebstrap --variant=apt --architectures=amd64 --components=main \
    --aptopt='APT::Install-Recommends "false"' \
    --include="$(IFS=,; echo "${packages[*]}")" \
    "$suite" "$cache" "$mirror"
  chroot "$cache" dpkg-query -W -f='wine64 ${Version}\n' wine64 > "$done_marker.new"
  mv "$done_marker.new" "$done_marker"
  echo "wine10-root: $(cat "$done_marker") ready after $((SECONDS - started)) s ($(du -sh "$cache" | cut -f1))"
fi

if [[ "${1:-}" == "--shell" ]]; then
  # The checkout appears at its own path inside the root, so that build paths stay valid.
  mkdir -p "$cache$top" "$cache/proc" "$cache/dev"
  mount --bind "$top" "$cache$top"
  mount -t proc proc "$cache/proc"
  mount --rbind /dev "$cache/dev"
  cleanup() {
    umount -l "$cache/dev" 2>/dev/null || true
    umount "$cache/proc" 2>/dev/null || true
    umount "$cache$top" 2>/dev/null || true
  }
  trap cleanup EXIT
  chroot "$cache" /bin/bash -c "cd '$top' && exec /bin/bash"
else
  echo "$cache"
fi
