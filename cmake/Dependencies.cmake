# Every library the project uses comes from Debian 12's packages (scripts/install-deps.sh), except
# QuickJS, whose sources the same script places in third_party/quickjs.

if(WIN32)
  include(cmake/DependenciesWindows.cmake)
  return()
endif()

find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# toml++ is compiled header-only into the TOML readers; the shared library is kept for the
# benchmark that measures bare toml++ parsing.
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# Start-up: every shared library costs the agent its loading and symbol relocation each time it
# starts (ICU, OpenSSL and RE2 alone were most of 10 ms against 5 ms for an empty program). Where
# Debian ships the static archive, the programs link that instead. fmt, spdlog and toml++ come as
# shared libraries only: fmt and spdlog are compiled from their implementation headers into static
# libraries of ours (third_party/fmt_spdlog, which defines fmt::fmt and spdlog::spdlog), toml++
# header-only into the TOML readers; of date only the header-only calendar is used. The executable
# also links the C++ runtime statically (src/agent), so that no symbol of it is looked up at start.
# ICU's data stays in its archive too: linked against the shared data library, the static ICU code
# would copy the whole 30 MB table into the program at start. bench/startup.sh measures the effect.
function(tav_link_static_archive target archive)
  find_library(path NAMES "${archive}" NO_CACHE)
  if(NOT path)
    message(STATUS "${archive} not found: ${target} stays a shared library")
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    # pkg-config targets name their library files in the link interface.
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${path}" ${ARGN})
    return()
  endif()
  set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION "${path}")
  get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
  if(configurations)
    foreach(configuration IN LISTS configurations)
      set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION_${configuration} "${path}")
    endforeach()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
endfunction()
tav_link_static_archive(ICU::i18n libicui18n.a ICU::uc)
tav_link_static_archive(ICU::uc libicuuc.a ICU::data Threads::Threads ${CMAKE_DL_LIBS})
tav_link_static_archive(ICU::data libicudata.a)
tav_link_static_archive(OpenSSL::SSL libssl.a OpenSSL::Crypto)
tav_link_static_archive(OpenSSL::Crypto libcrypto.a Threads::Threads ${CMAKE_DL_LIBS})
tav_link_static_archive(PkgConfig::RE2 libre2.a Threads::Threads)
tav_link_static_archive(ZLIB::ZLIB libz.a)
tav_link_static_archive(PkgConfig::LIBDEFLATE libdeflate.a)
tav_link_static_archive(JPEG::JPEG libjpeg.a)
# Shared libraries that a program does not use are not loaded at all; -O1 makes the linker build
# smaller symbol hash tables for the loader.
add_link_options(LINKER:--as-needed LINKER:-O1)
# The static archives bring tens of thousands of relative relocations (a position-independent
# program's own pointers); packed, the loader reads a table a fraction of the size. The programs
# then need glibc 2.36 or newer, which Debian 12 has.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TAV_LINKER_PACKS_RELOCATIONS)
if(TAV_LINKER_PACKS_RELOCATIONS)
  add_link_options(LINKER:-z,pack-relative-relocs)
endif()

add_subdirectory(third_party/fmt_spdlog)

# Howard Hinnant's date: its civil calendar, which is header-only. Zone names are checked against
# the system's tz files directly, so the tz library (and the shared C++ runtime it loads) stays out.
add_library(tav_date INTERFACE)
add_library(tav::date ALIAS tav_date)

# Boost.Outcome, Asio and Beast are header-only here; Asio is used with its own thread support.
add_library(tav_boost INTERFACE)
target_link_libraries(tav_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(tav_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
# Clang keeps the address of a thread-local variable across a coroutine's suspension, so a coroutine
# resumed on another thread of the runtime reads the first thread's Asio frame cache and corrupts it.
# Asio then reaches its thread-local state through pthread keys, which clang cannot cache.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(tav_boost INTERFACE BOOST_ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)
endif()
add_library(tav::boost ALIAS tav_boost)
