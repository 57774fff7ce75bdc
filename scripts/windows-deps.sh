#!/usr/bin/env bash
# The libraries that the Windows executable links and Debian ships for mingw-w64 only as sources:
# ICU, OpenSSL, RE2, libjpeg-turbo and libdeflate. Each is built once, static, for
# x86_64-w64-mingw32 (the POSIX thread model, as the project's toolchain file uses) from Debian 12's
# source package of the version the Linux build links, into a cache folder outside the checkout:
#   ${TAV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-agent/windows-deps}/<key>
# where the key is a hash of the source versions and of this script. A finished folder holds
# include/, lib/, licenses/ and versions.txt and is reused as it is by every later run; a run that
# was cut short leaves nothing that looks finished. The last line printed is the folder.
# JOBS (default: the processor count) limits the compile jobs. Needs root the first time (deb-src
# entries, build tools); later runs only read the cache.
set -euo pipefail

script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
jobs="${JOBS:-$(nproc)}"
cache="${TAV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-agent/windows-deps}"
triple=x86_64-w64-mingw32
started=$SECONDS

say() { echo "windows-deps: $*" >&2; }

# The source package and version of each library as the Linux build links it.
declare -A binary_of=([icu]=libicu72 [openssl]=libssl3 [re2]=libre2-9 [libjpeg-turbo]=libjpeg62-turbo
                      [libdeflate]=libdeflate0)
names=(icu openssl re2 libjpeg-turbo libdeflate)
declare -A version
for name in "${names[@]}"; do
  version[$name]="$(dpkg-query -W -f='${source:Version}' "${binary_of[$name]}" 2>/dev/null || true)"
  if [[ -z "${version[$name]}" ]]; then
    say "${binary_of[$name]} is not installed: run scripts/install-deps.sh first"
    exit 1
  fi
done

key_of() {
  { for name in "${names[@]}"; do echo "$name ${version[$name]}"; done; cat "$script"; } | sha256sum | cut -c1-16
}
key="$(key_of)"
if [[ -f "$cache/$key/versions.txt" ]]; then
  say "reusing $cache/$key"
  echo "$cache/$key"
  exit 0
fi

if [[ "$(id -u)" != 0 ]]; then
  say "$cache/$key is not built yet; run this script as root to build it"
  exit 1
fi

tools=(dpkg-dev icu-devtools unicode-data nasm perl python3 make cmake ninja-build
       gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix)
missing=()
for package in "${tools[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  say "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
    "${missing[@]}" >&2
fi

# Source entries for the mirrors the machine already uses (deb822 and one-line forms).
if ! grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  say "adding deb-src entries for the configured mirrors"
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/tavolin-deb-src.sources
  fi
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/tavolin-deb-src.list
  fi
  apt-get update -qq
fi

work="$cache/work-$key"
rm -rf "$work"
mkdir -p "$work/src" "$work/stage/include" "$work/stage/lib" "$work/stage/licenses"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"

# The exact version when the mirror still has its source; a security update that has since been
# replaced is gone from it, and then the newest source of the same upstream series is taken.
fetch() {
  local name="$1" wanted="${version[$1]}"
  if (cd "$work/src" && apt-get source -qq "$name=$wanted" >/dev/null 2>&1); then
    return
  fi
  local upstream="${wanted#*:}"
  upstream="${upstream%%-*}"
  local series="${upstream%.*}"
  local candidate
  for candidate in $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -rV); do
    local candidate_upstream="${candidate#*:}"
    if [[ "${candidate_upstream%.*}" == "$series" || "${candidate_upstream%%-*}" == "$series".* ]] &&
       (cd "$work/src" && apt-get source -qq "$name=$candidate" >/dev/null 2>&1); then
      say "$name $wanted has no source on the mirror; took $candidate"
      version[$name]="$candidate"
      return
    fi
  done
  say "no source of $name $wanted (or of its upstream series) on the mirror"
  exit 1
}
for name in "${names[@]}"; do fetch "$name"; done
say "sources unpacked after $((SECONDS - started)) s"
source_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

cc="$triple-gcc-posix"
cxx="$triple-g++-posix"
flags="-O2 -DNDEBUG"

# ICU: only the common library (case mapping, character properties, IDNA; nothing of i18n is
# used), and a data library that holds only what those services load at run time (the UTS #46
# normalisation table; the properties, case and NFC tables are compiled into the code). Debian's
# icu-devtools stand in for a host build of ICU: configure only needs to be told where its tools
# are, and the data package is made with them directly.
icu="$(source_dir icu)/source"
icu_version="$(sed -n 's/^#define U_ICU_VERSION_SHORT "\(.*\)"/\1/p' "$icu/common/unicode/uvernum.h")"
mkdir -p "$work/icu-host/config" "$work/icu-build/lib" "$work/icu-data"
cat >"$work/icu-host/config/icucross.mk" <<EOF
CROSS_ICU_VERSION=$icu_version
TOOLEXEEXT=
TOOLBINDIR=/usr/sbin
TOOLLIBDIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
INVOKE=
EOF
: >"$work/icu-host/config/icucross.inc"
(cd "$work/icu-build" &&
   CC="$cc" CXX="$cxx" CFLAGS="$flags" CXXFLAGS="$flags" CPPFLAGS="-DU_STATIC_IMPLEMENTATION" \
   "$icu/configure" --host=$triple --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
     --with-cross-build="$work/icu-host" --enable-static --disable-shared --disable-tools \
     --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex \
     --with-data-packaging=static >"$work/icu-configure.log" 2>&1) ||
  { tail -n 40 "$work/icu-configure.log" >&2; exit 1; }
make -C "$work/icu-build/common" -j"$jobs" >"$work/icu-make.log" 2>&1 ||
  { tail -n 40 "$work/icu-make.log" >&2; exit 1; }
icu_data="icudt${icu_version}l"
echo uts46.nrm >"$work/icu-data/items.txt"
(cd "$work/icu-data" &&
   /usr/sbin/icupkg -tl -s "$icu/data/in" -a items.txt new "$icu_data.dat" &&
   /usr/sbin/genccode -a gcc-mingw64 -e "icudt$icu_version" -d . "$icu_data.dat" &&
   "$cc" -c -o "$icu_data.o" "${icu_data}_dat.S" &&
   $triple-ar rcs "$stage/lib/libicudata.a" "$icu_data.o")
# The mingw build names its static archive libsicuuc.a.
cp "$work/icu-build/lib/libsicuuc.a" "$stage/lib/libicuuc.a"
mkdir -p "$stage/include/unicode"
cp "$icu"/common/unicode/*.h "$stage/include/unicode/"
cp "$icu/../LICENSE" "$stage/licenses/icu.txt"
say "ICU built after $((SECONDS - started)) s"

# OpenSSL: its configuration folder is where the agent is installed, so that no path of this
# machine is baked into the program, and only administrators can change what it reads there.
# No dynamic engines or modules: everything is in the two archives.
openssl="$(source_dir openssl)"
(cd "$openssl" &&
   ./Configure mingw64 no-shared no-module no-dso no-tests --cross-compile-prefix=$triple- \
     "--prefix=C:/Program Files/Tavolin" "--openssldir=C:/Program Files/Tavolin/ssl" >"$work/openssl-configure.log" 2>&1 &&
   make -j"$jobs" build_libs >"$work/openssl-make.log" 2>&1) ||
  { tail -n 40 "$work/openssl-configure.log" "$work/openssl-make.log" >&2 || true; exit 1; }
cp "$openssl/libssl.a" "$openssl/libcrypto.a" "$stage/lib/"
cp -R "$openssl/include/openssl" "$stage/include/"
cp "$openssl/LICENSE.txt" "$stage/licenses/openssl.txt"
say "OpenSSL built after $((SECONDS - started)) s"

# RE2: its Unicode tables are generated from Debian's unicode-data, as Debian's own build does.
re2="$(source_dir re2)"
make -C "$re2" -j"$jobs" REBUILD_TABLES=1 CXX="$cxx" AR=$triple-ar CXXFLAGS="$flags" \
  obj/libre2.a >"$work/re2-make.log" 2>&1 || { tail -n 40 "$work/re2-make.log" >&2; exit 1; }
cp "$re2/obj/libre2.a" "$stage/lib/"
mkdir -p "$stage/include/re2"
cp "$re2"/re2/{re2.h,set.h,stringpiece.h,filtered_re2.h} "$stage/include/re2/"
cp "$re2/LICENSE" "$stage/licenses/re2.txt"
say "RE2 built after $((SECONDS - started)) s"

cmake_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
             -DCMAKE_C_COMPILER="$cc" -DCMAKE_RC_COMPILER=$triple-windres -DCMAKE_C_FLAGS_RELEASE="$flags")

# libjpeg-turbo: the libjpeg 6.2 interface the Linux build links, with its SIMD code (nasm).
jpeg="$(source_dir libjpeg-turbo)"
cmake -S "$jpeg" -B "$work/jpeg-build" "${cmake_cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DCMAKE_INSTALL_PREFIX="$work/jpeg-install" >"$work/jpeg.log" 2>&1 &&
  cmake --build "$work/jpeg-build" --parallel "$jobs" --target jpeg-static >>"$work/jpeg.log" 2>&1 ||
  { tail -n 40 "$work/jpeg.log" >&2; exit 1; }
cp "$work/jpeg-build/libjpeg.a" "$stage/lib/"
cp "$jpeg"/{jpeglib.h,jmorecfg.h,jerror.h} "$work/jpeg-build/jconfig.h" "$stage/include/"
cp "$jpeg/LICENSE.md" "$stage/licenses/libjpeg-turbo.txt"
say "libjpeg-turbo built after $((SECONDS - started)) s"

# libdeflate: the library alone (for Windows its Makefile names the static archive
# libdeflatestatic.lib).
deflate="$(source_dir libdeflate)"
make -C "$deflate" -j"$jobs" CC="$cc" AR=$triple-ar CFLAGS="$flags" libdeflatestatic.lib >"$work/deflate.log" 2>&1 ||
  { tail -n 40 "$work/deflate.log" >&2; exit 1; }
cp "$deflate/libdeflatestatic.lib" "$stage/lib/libdeflate.a"
cp "$deflate/libdeflate.h" "$stage/include/"
cp "$deflate/COPYING" "$stage/licenses/libdeflate.txt"
say "libdeflate built after $((SECONDS - started)) s"

# The key names the versions asked for; versions.txt the ones built (a replaced security update
# takes its series' newest).
for name in "${names[@]}"; do echo "$name ${version[$name]}"; done >"$stage/versions.txt"
rm -rf "${cache:?}/$key"
mv "$stage" "$cache/$key"
say "built $cache/$key in $((SECONDS - started)) s"
echo "$cache/$key"
