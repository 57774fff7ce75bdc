# shellcheck shell=bash
# Sourced by the scripts that build (scripts/test-sanitize.sh, scripts/test-windows.sh), with `top`
# set to the checkout.
# ccache: paths under the checkout are hashed relative to it, so a fresh clone elsewhere (CI) hits
# the entries that a developer's checkout left. That holds for the Windows build only: every unit of
# the sanitizer build reads the libraries' or the tests' precompiled header, which a fresh checkout
# makes anew (ccache keeps no precompiled header whose source cmake has just written), so there
# only rebuilds within one checkout hit. The precompiled headers need the sloppiness (ccache
# cannot see the macros they define, and they are newer than the build's start); the compilers
# themselves refuse a precompiled header that does not fit. The depend mode keys a result on the
# compiler's own dependency file: without it, every miss (all of them in a fresh cache) ran the
# preprocessor over the unit once more before compiling it.
export CCACHE_BASEDIR="${top:?}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_DEPEND=true
