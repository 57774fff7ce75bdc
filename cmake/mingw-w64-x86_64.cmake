# Cross-building the Windows layer and the portable libraries with Debian's mingw-w64 (g++ 12, the
# POSIX thread model, which std::thread and std::mutex need):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs are linked statically (no libstdc++ or winpthread DLL beside them), so wine runs
# them from the build folder as they are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAV_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TAV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAV_MINGW_TRIPLE}-windres)
# lld links the programs (lld-16, which scripts/install-deps.sh installs): GNU ld took a minute or
# more over each of the largest test programs, lld a fraction of that. The driver reaches it through
# mingw-lld/collect2, as it ignores -fuse-ld. The threads' stacks keep GNU ld's 2 MB (lld reserves
# 1 MB): a script may take 1 MiB of its thread's stack before the engine stops it.
set(TAV_MINGW_LINK "-B${CMAKE_CURRENT_LIST_DIR}/mingw-lld/ -Wl,--stack,2097152")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TAV_MINGW_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TAV_MINGW_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${TAV_MINGW_LINK}")

set(CMAKE_FIND_ROOT_PATH /usr/${TAV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run through wine (scripts/test-windows.sh keeps one wine server alive for all of them).
find_program(TAV_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TAV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAV_WINE})
endif()
