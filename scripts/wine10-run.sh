#!/usr/bin/env bash
# Runs one Windows program under wine 10, in the Debian 13 root of scripts/wine10-root.sh (made
# first when it is missing), for what Debian 12's wine 8 does not implement. The checkout, the
# program's folder and the prefix's folder appear inside the root at their own paths, so that
# Unix paths in arguments stay valid; the program runs in the current folder when the root sees it
# (else in the checkout). Its output and exit status are the program's.
#
#   scripts/wine10-run.sh <program.exe> [arguments...]
#
# WINE10_PREFIX names the wine prefix (default: <Windows build folder>/wine10-prefix, the build
# folder being WINDOWS_BUILD_DIR or build-windows; made on first use). A DISPLAY from outside is
# used when set (the X socket folder is shared with the root); without one, an Xvfb of its own is
# started inside the root. WINEDEBUG and WINEDLLOVERRIDES pass through (default: -all, and no Mono
# or Gecko). Everything started inside (the wine server, services, Xvfb) ends with the program:
# the run has its own process namespace. Needs root (mount namespaces and chroot).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ "${1:-}" != --inside ]]; then
  if (($# < 1)); then
    echo "usage: scripts/wine10-run.sh <program.exe> [arguments...]" >&2
    exit 2
  fi
  if [[ "$(id -u)" != 0 ]]; then
    echo "wine10-run: run this script as root (it uses mount namespaces and chroot)" >&2
    exit 1
  fi
  root="$("$top/scripts/wine10-root.sh" | tail -n1)"
  # Private mounts that vanish with the run, and a process namespace whose end stops every
  # process started in it.
  exec unshare --mount --pid --fork --kill-child --propagation private "${BASH_SOURCE[0]}" --inside "$root" "$@"
fi

shift
root="$1"
program="$(realpath "$2")"
shift 2
build="${WINDOWS_BUILD_DIR:-$top/build-windows}"
prefix="$(realpath -m "${WINE10_PREFIX:-$build/wine10-prefix}")"
mkdir -p "$prefix"

# Shows a host folder inside the root at its own path, unless a folder shown already holds it.
shown=()
show() {
  local path="$1"
  for done_path in "${shown[@]}"; do
    [[ "$path" == "$done_path" || "$path" == "$done_path"/* ]] && return 0
  done
  mkdir -p "$root$path"
  mount --bind "$path" "$root$path"
  shown+=("$path")
}
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
# A /tmp of the run's own: the wine server's socket and Xvfb's files are not shared with other runs.
mount -t tmpfs tmpfs "$root/tmp"
show "$top"
show "$(dirname "$program")"
show "$(dirname "$prefix")"
if [[ -n "${DISPLAY:-}" && -d /tmp/.X11-unix ]]; then
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
fi
folder="$PWD"
[[ -d "$root$folder" ]] || folder="$top"

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export HOME=/root

# shellcheck disable=SC2016  # expanded inside the root
exec chroot "$root" /bin/bash -c '
  set -uo pipefail
  export PATH=/usr/lib/wine:/usr/bin:/bin
  folder="$1"; program="$2"; shift 2
  if [[ -z "${DISPLAY:-}" ]]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>/tmp/wine10-run-display >/dev/null 2>&1 &
    for _ in $(seq 100); do [[ -s /tmp/wine10-run-display ]] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 /tmp/wine10-run-display)"
  fi
  wineserver -p 2>/dev/null || true
  # A new prefix is set up here, so that its first-run output does not mix with the output of the program.
  [[ -f "$WINEPREFIX/system.reg" ]] || wine64 wineboot -i >/dev/null 2>&1
  cd "$folder"
  wine64 "$program" "$@"
  status=$?
  wineserver -k 2>/dev/null || true
  exit "$status"
' wine10-run "$folder" "$program" "$@"
