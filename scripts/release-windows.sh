#!/usr/bin/env bash
# Makes the Windows release archive tavolin-agent-<version>-windows-x64.zip from a whole, optimised
# Windows build (the README's "The Windows executable" makes one in build-windows-release): the
# executable, the licences of everything it links, and a short README for installing.
# WINDOWS_BUILD_DIR (default build-windows-release) names the build, OUT_DIR (default dist) where
# the archive goes; the last line printed is the archive's path. The build of scripts/test-windows.sh
# (build-windows) is refused: it compiles the product at -Og for CI's time, and the archive is what
# Windows users run, so it is optimised as the Linux Release is.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${WINDOWS_BUILD_DIR:-$top/build-windows-release}")"
out="$(realpath -m "${OUT_DIR:-$top/dist}")"
exe="$build/bin/tavolin-agent.exe"
cache="$build/CMakeCache.txt"

how_to_build="Build one as the README's \"The Windows executable\" shows:
  cmake -S . -B build-windows-release -G Ninja -DCMAKE_BUILD_TYPE=Release \\
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTAV_WINDOWS_DEPS=\"\$(scripts/windows-deps.sh | tail -n1)\" \\
    -DTAV_UIA_HEADERS=\"\$(scripts/uia-headers.sh | tail -n1)\"
  cmake --build build-windows-release
and run this script again (WINDOWS_BUILD_DIR names another such build)."
if ! command -v zip >/dev/null 2>&1; then
  echo "release-windows: zip is not installed; install it as root (apt-get install zip) and run this script again" >&2
  exit 1
fi
if [[ ! -f "$cache" ]]; then
  echo "release-windows: $build is not a configured build. $how_to_build" >&2
  exit 1
fi
# A value of the build's cache (empty when it is not set).
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
build_type="$(cached CMAKE_BUILD_TYPE)"
# The optimisation the build compiles the product with: the last -O option of the language's flags
# and of its build type's, as the compilers read them (none is -O0).
optimisation() {
  local flag level=-O0
  for flag in $(cached "CMAKE_$1_FLAGS") $(cached "CMAKE_$1_FLAGS_${build_type^^}"); do
    [[ "$flag" == -O* ]] && level="$flag"
  done
  echo "$level"
}
cxx_level="$(optimisation CXX)"
c_level="$(optimisation C)"
if [[ "${build_type,,}" != release || ! "$cxx_level" =~ ^-O[23]$ || ! "$c_level" =~ ^-O[23]$ ]]; then
  echo "release-windows: $build is not an optimised build: build type \"$build_type\", C++ at $cxx_level, C at $c_level.
The archive is what Windows users run: it needs a Release build at -O2 or -O3, as the Linux Release is
(scripts/test-windows.sh builds at -Og for the tests only). $how_to_build" >&2
  exit 1
fi
deps="$(cached TAV_WINDOWS_DEPS)"
if [[ -z "$deps" || ! -f "$deps/versions.txt" ]]; then
  echo "release-windows: $build was not configured with the Windows libraries (TAV_WINDOWS_DEPS)" >&2
  exit 1
fi
if [[ ! -f "$exe" ]]; then
  echo "release-windows: $exe is missing; build it with: cmake --build $build" >&2
  exit 1
fi
version="$(sed -n 's/^inline constexpr std::string_view kAgentVersion = "\(.*\)";/\1/p' \
  "$top/src/agent/cli/command_line.h")"
name="tavolin-agent-$version-windows-x64"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/licenses"
cp "$exe" "$stage/$name/"
# What is linked into the executable: the libraries built from Debian's sources, the header and
# source libraries compiled in, and the mingw-w64 runtime.
cp "$deps"/licenses/*.txt "$stage/$name/licenses/"
cp "$deps/versions.txt" "$stage/$name/licenses/windows-libraries-versions.txt"
cp "$top/third_party/quickjs/LICENSE" "$stage/$name/licenses/quickjs.txt"
for package in libboost1.81-dev libfmt-dev libspdlog-dev nlohmann-json3-dev libtomlplusplus-dev \
               libhowardhinnant-date-dev libz-mingw-w64-dev mingw-w64-x86-64-dev gcc-mingw-w64-base; do
  copyright="/usr/share/doc/$package/copyright"
  if [[ -f "$copyright" ]]; then
    cp "$copyright" "$stage/$name/licenses/$package.txt"
  fi
done
cat >"$stage/$name/README.txt" <<TEXT
tavolin-agent $version for Windows (64-bit)

The test-runner agent of a Tavolin test server, as one program. To install it as the Windows
service "tavolin-agent", open an elevated prompt (Run as administrator) in this folder and run:

  tavolin-agent.exe install --server-url https://tests.example.com --enrollment-token-file token.txt

It copies itself to %ProgramFiles%\\Tavolin, keeps its configuration (agent.toml), its state and
logs\\agent.log in %ProgramData%\\tavolin-agent, and starts the service. Without
--enrollment-token-file the token is taken from TAVOLIN_ENROLLMENT_TOKEN or asked for.
"tavolin-agent.exe uninstall" removes the service and the program and keeps the data folder;
"uninstall --purge" removes that too. "tavolin-agent.exe --help" lists every command.

Browser tests use the installed Chrome or Edge (found through the App Paths registry keys), or the
browser that TAVOLIN_CHROMIUM names. HTTPS servers are checked against the certificates that
Windows trusts.

The licences of the libraries compiled into the program are in the licenses folder.
TEXT
mkdir -p "$out"
archive="$out/$name.zip"
rm -f "$archive"
(cd "$stage" && TZ=UTC zip -q -X -r "$archive" "$name")
echo "release-windows: $(du -h "$archive" | cut -f1) in $archive" >&2
echo "$archive"
