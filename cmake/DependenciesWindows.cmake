# The Windows build's libraries. Debian has no mingw builds of Boost, fmt, spdlog, nlohmann-json,
# date, toml++ or GoogleTest, but all of them are headers (GoogleTest comes as sources): the
# cross build reads them from the host's /usr/include through a folder of links that holds just
# them, so that no glibc header is ever found. ICU, OpenSSL, RE2, libjpeg-turbo and libdeflate come
# from the folder that scripts/windows-deps.sh builds, named by TAV_WINDOWS_DEPS: with it the build
# is whole (every library and tavolin-agent.exe); without it only the Windows layer and the
# portable libraries under it are built, with a Windows facility (BCrypt) for hashing and random
# bytes.
set(TAV_WINDOWS_DEPS "" CACHE PATH "The folder of the static Windows libraries (scripts/windows-deps.sh)")
if(TAV_WINDOWS_DEPS)
  set(TAV_WINDOWS_LAYER_ONLY OFF)
  if(NOT EXISTS "${TAV_WINDOWS_DEPS}/versions.txt")
    message(FATAL_ERROR "TAV_WINDOWS_DEPS=${TAV_WINDOWS_DEPS} holds no finished build of scripts/windows-deps.sh")
  endif()
else()
  set(TAV_WINDOWS_LAYER_ONLY ON)
endif()
find_package(Threads REQUIRED)

# The UI Automation client headers: Debian 12's mingw-w64 declares none of the client interfaces,
# so scripts/uia-headers.sh takes them from Debian 13's mingw-w64-common into a cache folder (its
# default place is looked at when the option is not given). They come before the toolchain's own.
set(TAV_UIA_HEADERS "" CACHE PATH "The folder of the UI Automation client headers (scripts/uia-headers.sh)")
if(NOT TAV_UIA_HEADERS)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(uia_default "$ENV{XDG_CACHE_HOME}/tavolin-agent/uia-headers/include")
  else()
    set(uia_default "$ENV{HOME}/.cache/tavolin-agent/uia-headers/include")
  endif()
  if(EXISTS "${uia_default}/uiautomationclient.h")
    set(TAV_UIA_HEADERS "${uia_default}" CACHE PATH "" FORCE)
  endif()
endif()
if(NOT EXISTS "${TAV_UIA_HEADERS}/uiautomationclient.h")
  message(FATAL_ERROR "the UI Automation client headers are missing: run scripts/uia-headers.sh and pass "
                      "its last line as TAV_UIA_HEADERS")
endif()
include_directories(BEFORE SYSTEM "${TAV_UIA_HEADERS}")

set(host_headers "${PROJECT_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
set(host_folders boost nlohmann fmt spdlog date gtest gmock)
if(NOT TAV_WINDOWS_LAYER_ONLY)
  list(APPEND host_folders toml++)
endif()
foreach(folder IN LISTS host_folders)
  if(NOT EXISTS "/usr/include/${folder}")
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps.sh first")
  endif()
  file(CREATE_LINK "/usr/include/${folder}" "${host_headers}/${folder}" SYMBOLIC)
endforeach()

add_library(tav_host_headers INTERFACE)
target_include_directories(tav_host_headers SYSTEM INTERFACE "${host_headers}")

add_library(nlohmann_json INTERFACE)
target_link_libraries(nlohmann_json INTERFACE tav_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from the sources Debian ships for this purpose.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(part gtest gtest_main gmock gmock_main)
  target_compile_options(${part} PRIVATE -w)
  if(NOT TARGET GTest::${part})
    add_library(GTest::${part} ALIAS ${part})
  endif()
endforeach()

# binutils' ar writes an archive's symbol index, and CMake's ranlib step writes it again: over the
# large objects here each pass takes seconds. The archive is written without one (S), and ranlib
# makes it once. (Set here: CMake's Windows platform module sets its own after the toolchain file.)
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcS <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qS <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# The test programs are linked with lld (lld-16, which scripts/install-deps.sh installs): GNU ld took
# a minute or more over each of the largest, lld a second. Debian's g++ for mingw-w64 runs the GNU
# linker it was configured with, whatever -fuse-ld says, so the driver reaches lld through
# mingw-lld/collect2 (-B). Their threads' stacks keep GNU ld's 2 MB (lld reserves 1 MB): a script may
# take 1 MiB of its thread's stack before the engine stops it. The programs that ship keep GNU ld,
# as lld puts the delay-load tables of tav_delay_imports in a read-only section.
set(TAV_TEST_LINK_OPTIONS "-B${PROJECT_SOURCE_DIR}/cmake/mingw-lld/" "-Wl,--stack,2097152")

# Every program is linked statically, so wine (and a Windows machine) runs it without the mingw
# runtime DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 is the oldest system the agent supports; Asio needs at least Windows 7's API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 UNICODE _UNICODE
                        WIN32_LEAN_AND_MEAN NOMINMAX)
# A PE object holds at most 32767 sections unless the assembler writes the big-object form, and g++
# gives each inline function and template instance a section of its own: a unity batch of tests at
# -O0 has more ("too many sections", then "file too big"). Every C and C++ unit gets the big form,
# whatever the build's optimisation or cached flags; it only widens the objects' symbol records.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wa,-mbig-obj>)

add_subdirectory(third_party/fmt_spdlog)
target_link_libraries(tav_fmt PUBLIC tav_host_headers)

add_library(tav_date INTERFACE)
target_link_libraries(tav_date INTERFACE tav_host_headers)
add_library(tav::date ALIAS tav_date)

add_library(tav_boost INTERFACE)
target_link_libraries(tav_boost INTERFACE tav_host_headers Threads::Threads ws2_32 mswsock)
target_compile_definitions(tav_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
add_library(tav::boost ALIAS tav_boost)

if(TAV_WINDOWS_LAYER_ONLY)
  return()
endif()

# The libraries of scripts/windows-deps.sh, as the targets the Linux build finds. They are static:
# ICU's headers must not declare its functions as imported from a DLL.
function(tav_windows_library target archive)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${TAV_WINDOWS_DEPS}/lib/${archive}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${TAV_WINDOWS_DEPS}/include")
  target_link_libraries(${target} INTERFACE ${ARGN})
endfunction()
tav_windows_library(ICU::data libicudata.a)
tav_windows_library(ICU::uc libicuuc.a ICU::data)
target_compile_definitions(ICU::uc INTERFACE U_STATIC_IMPLEMENTATION)
tav_windows_library(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 user32 advapi32 bcrypt)
tav_windows_library(OpenSSL::SSL libssl.a OpenSSL::Crypto)
tav_windows_library(PkgConfig::RE2 libre2.a Threads::Threads)
tav_windows_library(JPEG::JPEG libjpeg.a)
tav_windows_library(PkgConfig::LIBDEFLATE libdeflate.a)
# zlib is Debian's own mingw build (libz-mingw-w64-dev), its static archive.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
add_library(PkgConfig::TOMLPP INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::TOMLPP INTERFACE tav_host_headers)
