# Small helpers so that each folder declares its library or test suite in one call.

set(TAV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TAV_UNITY_BUILD)
  # g++ takes the sources that a unity batch includes for headers, and then reports every class of
  # a source that holds a type of its anonymous namespace, which is right in a source file. The
  # file-by-file build (-DTAV_UNITY_BUILD=OFF) and clang keep the check for real headers.
  list(APPEND TAV_WARNINGS -Wno-subobject-linkage)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 reports Asio's coroutine frame allocator as a mismatched new/delete pair, a known
  # false positive of its coroutine lowering.
  list(APPEND TAV_WARNINGS -Wno-mismatched-new-delete)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 inlines std::string's replace/append/concatenation paths (at -O3, and at -O2 once the
    # precompiled headers change what it inlines) and then warns about overlapping, overflowing or
    # out-of-bounds copies on branches that cannot run (GCC bugs 105329, 105545, 105651). The code
    # is fine; only this compiler loses these checks.
    list(APPEND TAV_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
    # At -O3 it also reports the header node of a moved-from std::map inside an aggregate as maybe
    # uninitialized (GCC bug 107138); the other compilers keep the check.
    list(APPEND TAV_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()

# tav_unity_sources(<out var> <target> <sources>...)
# The sources of a target of ours as unity batches: generated files that each include up to
# TAV_UNITY_BATCH_SIZE of the sources (tav_library sets it to TAV_LIBRARY_UNITY_BATCH_SIZE), so
# that the headers the files of a folder share (the record kit, nlohmann, Asio, GoogleTest) are
# parsed, and their inline code generated, once per batch instead of once per file. Small batches keep a unit's memory and an edit's rebuild small. The
# files of a batch share one translation unit: helpers at namespace scope need names of their own
# within a folder, also inside anonymous namespaces.
# CMake's own UNITY_BUILD names the sources by absolute paths, which differ between two checkouts
# and so defeat ccache across them (a CI clone would not reuse a developer's cache); these batches
# name them relative to the top folder (the target gets it as an include folder), and ccache's
# CCACHE_BASEDIR makes that path relative too.
function(tav_unity_sources out target)
  list(LENGTH ARGN count)
  if(NOT TAV_UNITY_BUILD OR count LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  list(SORT ARGN)
  set(lines)
  foreach(source IN LISTS ARGN)
    tav_unity_line(line "${source}")
    list(APPEND lines "${line}")
  endforeach()
  tav_write_unity_batches(batches "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity" ${target} ${TAV_UNITY_BATCH_SIZE} ${lines})
  # The sources stay in the target, for IDEs, without being compiled on their own.
  set_source_files_properties(${ARGN} PROPERTIES HEADER_FILE_ONLY ON)
  set(${out} ${batches} ${ARGN} PARENT_SCOPE)
endfunction()

# tav_unity_line(<out var> <source> [<data folder>])
# The lines of a batch that include <source>: by its path from the top folder (absolute when it lies
# outside it), inside a definition of TAV_TEST_DATA_DIR when a data folder is given.
function(tav_unity_line out source)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
  if(relative MATCHES "^\\.\\./")
    set(relative "${source}")
  endif()
  set(line "#include \"${relative}\"\n")
  if(ARGC GREATER 2 AND ARGV2)
    set(line "#define TAV_TEST_DATA_DIR \"${ARGV2}\"\n${line}#undef TAV_TEST_DATA_DIR\n")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# tav_write_unity_batches(<out var> <path prefix> <what> <size> <lines>...)
# Writes the batches <path prefix>_<n>.cpp, each of the next <size> of <lines> (tav_unity_line), and
# gives their paths.
function(tav_write_unity_batches out prefix what size)
  set(batches)
  set(text "")
  set(in_batch 0)
  list(LENGTH ARGN left)
  foreach(line IN LISTS ARGN)
    string(APPEND text "${line}")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR left "${left} - 1")
    if(in_batch EQUAL size OR left EQUAL 0)
      list(LENGTH batches index)
      set(batch "${prefix}_${index}.cpp")
      file(CONFIGURE OUTPUT "${batch}" CONTENT "// Generated: a unity batch of ${what}.\n${text}\n" @ONLY)
      list(APPEND batches "${batch}")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# tav_join_shared_batches(<target> <group property> <sources>...)
# With TAV_UNITY_ACROSS_FOLDERS: the sources of <target> are compiled in batches that several
# folders share instead of in the target itself (where they stay, for IDEs); <target> joins the
# group named by the global property, and the first call defers the making of every group's batches
# to the end of the configuration, when each member's settings are known.
function(tav_join_shared_batches target group)
  set_source_files_properties(${ARGN} PROPERTIES HEADER_FILE_ONLY ON)
  set_property(TARGET ${target} PROPERTY TAV_SHARED_BATCH_SOURCES ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ${group} ${target})
  get_property(deferred GLOBAL PROPERTY TAV_SHARED_BATCHES_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY TAV_SHARED_BATCHES_DEFERRED ON)
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tav_make_library_batches)
  endif()
endfunction()

# The size of batches that share <count> files evenly among as few batches of up to <limit> as hold
# them (70 files by 32: three of 24, not two of 32 and one of 6).
function(tav_even_batch_size out count limit)
  math(EXPR batches "(${count} + ${limit} - 1) / ${limit}")
  if(batches LESS 1)
    set(batches 1)
  endif()
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  set(${out} ${size} PARENT_SCOPE)
endfunction()

# Gives <batches> (a target that compiles the sources of <members>) the settings that each member
# would have compiled its own sources with: the members' own include folders, definitions and
# options, what they link (for the usage requirements; the members themselves link <batches>), and
# the targets that they wait for (generated headers).
function(tav_shared_batches_take_settings batches)
  foreach(member IN LISTS ARGN)
    target_include_directories(${batches} PRIVATE $<TARGET_PROPERTY:${member},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${batches} PRIVATE $<TARGET_PROPERTY:${member},COMPILE_DEFINITIONS>)
    target_compile_options(${batches} PRIVATE $<TARGET_PROPERTY:${member},COMPILE_OPTIONS>)
    get_target_property(libraries ${member} LINK_LIBRARIES)
    if(libraries)
      list(REMOVE_ITEM libraries ${batches})
      target_link_libraries(${batches} PRIVATE ${libraries})
    endif()
    get_target_property(waits ${member} MANUALLY_ADDED_DEPENDENCIES)
    if(waits)
      add_dependencies(${batches} ${waits})
    endif()
  endforeach()
endfunction()

# The shared batches of each system's libraries: `tav_<system>_batches`, a static library that every
# library of src/<system> links (a cycle of static libraries, which CMake lists twice on a link line).
function(tav_make_library_batches)
  get_property(systems GLOBAL PROPERTY TAV_LIBRARY_SYSTEMS)
  list(REMOVE_DUPLICATES systems)
  foreach(system IN LISTS systems)
    get_property(members GLOBAL PROPERTY TAV_LIBRARY_SYSTEM_${system})
    set(sources)
    foreach(member IN LISTS members)
      get_target_property(own ${member} TAV_SHARED_BATCH_SOURCES)
      list(APPEND sources ${own})
    endforeach()
    set(target tav_${system}_batches)
    add_library(${target} STATIC)
    list(SORT sources)
    set(lines)
    foreach(source IN LISTS sources)
      tav_unity_line(line "${source}")
      list(APPEND lines "${line}")
    endforeach()
    list(LENGTH lines count)
    tav_even_batch_size(size ${count} ${TAV_LIBRARY_UNITY_BATCH_SIZE})
    tav_write_unity_batches(batches "${PROJECT_BINARY_DIR}/${target}_unity" ${target} ${size} ${lines})
    target_sources(${target} PRIVATE ${batches})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    tav_shared_batches_take_settings(${target} ${members})
    tav_apply_warnings(${target})
    if(TAV_LIBRARY_PCH)
      tav_library_pch_owner(pch)
      target_link_libraries(${target} PRIVATE tav::boost)
      target_compile_options(${target} PRIVATE -pthread)
      target_precompile_headers(${target} REUSE_FROM ${pch})
    endif()
  endforeach()
endfunction()

# The sources of one system. A file named *_win32.cpp is compiled for Windows only, *_posix.cpp
# for the others only; the files a folder lists in TAV_POSIX_SOURCES (set before its tav_library or
# tav_test call) are POSIX-bound too and stay out of the Windows build, where a *_win32.cpp file
# beside them does their work.
function(tav_select_platform_sources out)
  set(kept)
  foreach(source IN LISTS ARGN)
    get_filename_component(file_name "${source}" NAME)
    if(WIN32)
      if(file_name MATCHES "_posix(_test)?\\.cpp$" OR file_name IN_LIST TAV_POSIX_SOURCES)
        continue()
      endif()
    elseif(file_name MATCHES "_win32(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND kept "${source}")
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(tav_apply_warnings target)
  target_compile_options(${target} PRIVATE ${TAV_WARNINGS})
  if(TAV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tav_library(<name> [NO_PCH] [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [OWN_UNITS <files>...])
# A static library `tav_<name>` (alias `tav::<name>`) from the .cpp files of the calling folder.
# Headers are included from src/ (`#include "base/error.h"`). OWN_UNITS names the files that must
# stay translation units of their own in a unity build (say, two files that configure a header
# library differently). NO_PCH keeps the library off the shared precompiled header (TAV_LIBRARY_PCH).
function(tav_library name)
  cmake_parse_arguments(ARG "NO_PCH" "" "DEPS;PRIVATE_DEPS;OWN_UNITS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  tav_select_platform_sources(sources ${sources})
  if(sources)
    add_library(tav_${name} STATIC)
    set(own_units)
    foreach(file IN LISTS ARG_OWN_UNITS)
      list(APPEND own_units "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endforeach()
    list(REMOVE_ITEM sources ${own_units})
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "/.*" "" system "${folder}")
    if(TAV_UNITY_ACROSS_FOLDERS AND TAV_UNITY_BUILD AND NOT ARG_NO_PCH AND sources AND NOT system MATCHES "^\\.")
      # Compiled in the system's shared batches (tav_make_library_batches); the library links them.
      tav_join_shared_batches(tav_${name} TAV_LIBRARY_SYSTEM_${system} ${sources})
      set_property(GLOBAL APPEND PROPERTY TAV_LIBRARY_SYSTEMS ${system})
      target_link_libraries(tav_${name} PUBLIC tav_${system}_batches)
    else()
      set(TAV_UNITY_BATCH_SIZE ${TAV_LIBRARY_UNITY_BATCH_SIZE})
      tav_unity_sources(sources tav_${name} ${sources})
    endif()
    target_sources(tav_${name} PRIVATE ${sources} ${own_units})
    target_include_directories(tav_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(tav_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tav_apply_warnings(tav_${name})
    if(TAV_LIBRARY_PCH AND NOT ARG_NO_PCH)
      # The shared header holds Asio, so each unit gets Asio's definitions, and -pthread as the
      # header was made with it (clang refuses a header made with other language options).
      tav_library_pch_owner(pch)
      target_link_libraries(tav_${name} PRIVATE tav::boost)
      target_compile_options(tav_${name} PRIVATE -pthread)
      target_precompile_headers(tav_${name} REUSE_FROM ${pch})
    endif()
  else()
    add_library(tav_${name} INTERFACE)
    target_include_directories(tav_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(tav_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tav::${name} ALIAS tav_${name})
endfunction()

# The unoptimised sanitizer build (scripts/test-sanitize.sh) spends most of a library unit's time in
# its front end, and a third of it parsing the headers that every library shares: there one
# precompiled copy of them serves every library (TAV_LIBRARY_PCH). The optimised builds keep none
# (see below).
option(TAV_LIBRARY_PCH "Precompile the headers that the libraries share, once for all of them" OFF)
set(TAV_LIBRARY_PCH_HEADERS
  <boost/outcome/result.hpp> <boost/outcome/try.hpp> <fmt/format.h>
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional> <string> <string_view>
  <utility> <variant> <vector>
  [["base/json/nlohmann.h"]] <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/as_tuple.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/io_context.hpp>
  <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/ip/tcp.hpp> <boost/beast/http.hpp>
)

# A target of its own that makes the precompiled header of HEADERS, with the include folders and
# definitions of LIBRARIES, the include folders INCLUDES and the compile OPTIONS, from a generated
# unit STUB that says what it serves (WHOSE); the targets that use the header reuse it.
function(tav_pch_owner target)
  cmake_parse_arguments(ARG "" "STUB;WHOSE" "LIBRARIES;INCLUDES;OPTIONS;HEADERS" ${ARGN})
  if(NOT TARGET ${target})
    file(CONFIGURE OUTPUT "${ARG_STUB}" CONTENT "// Generated: owns the ${ARG_WHOSE} precompiled headers.\n")
    add_library(${target} OBJECT "${ARG_STUB}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
    target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
    tav_apply_warnings(${target})
  endif()
endfunction()

# The target that owns the libraries' precompiled headers; every library reuses it.
function(tav_library_pch_owner out)
  tav_pch_owner(tav_library_pch STUB "${PROJECT_BINARY_DIR}/src/tav_library_pch.cpp" WHOSE "libraries'"
                LIBRARIES tav::boost fmt::fmt nlohmann_json::nlohmann_json
                INCLUDES "${PROJECT_SOURCE_DIR}/src" OPTIONS -pthread
                HEADERS ${TAV_LIBRARY_PCH_HEADERS})
  set(${out} tav_library_pch PARENT_SCOPE)
endfunction()

# Headers that nearly every test parses: one precompiled copy serves all test folders. (The
# libraries have none: at -O3 their units spend their time in code generation, and a precompiled
# header per library cost more to build than it saved.)
set(TAV_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <boost/outcome/result.hpp> <boost/outcome/try.hpp> <fmt/format.h>
  <algorithm> <cstdint> <filesystem> <map> <memory> <optional> <string> <string_view> <utility>
  <variant> <vector>
  [["base/json/nlohmann.h"]] <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/as_tuple.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/io_context.hpp>
  <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/ip/tcp.hpp> <boost/beast/http.hpp>
)
# The test kit's headers stay out: a force-included `tav::testing` would make `testing::` inside
# `namespace tav` name ours instead of GoogleTest's.
# In the sanitizer build (TAV_LIBRARY_PCH) the header also holds the product headers that the
# heaviest test folders parse: clang spent 3 to 12 s of a test unit's 10 to 35 s on them (the cases'
# and service's state, the test document model), once in each unit. The g++ builds keep them out,
# the Windows test build's shared library header too: g++ loads a precompiled header whole, and with
# them the header took 78 s to make instead of 21 s, while a test unit gained 5% or lost 9%.
set(TAV_TEST_PCH_PRODUCT_HEADERS
  [["agent/cases/case_dispatch.h"]] [["agent/service/monitor_upload.h"]] [["agent/service/monitor_runs.h"]]
  [["agent/runs/engines.h"]] [["spec/file/loader.h"]] [["spec/objects/compiled_test.h"]]
  [["runner/live/live_board.h"]]
)

# Some dependencies (RE2's pkg-config) compile their users with -pthread, which defines _REENTRANT;
# g++ refuses a precompiled header made without a macro the unit has, so every test unit and the
# header itself get it.
# Test code is compiled at -O0 in the optimised builds: at -O3 its units spent most of their time
# in code generation that a test never needs (at -O1 still a sixth of the test units' compile time),
# while the libraries under test keep their build type's level (the header must be made at the level
# of its users). TAV_TEST_OPTIMIZE sets that level (the Windows build of the tests uses -Og,
# scripts/test-windows.sh).
set(TAV_TEST_OPTIMIZE -O0 CACHE STRING "Optimisation of the test code in the optimised builds")
set(TAV_TEST_OPTIONS -pthread $<$<NOT:$<CONFIG:Debug>>:${TAV_TEST_OPTIMIZE}>)

# The target that owns the test header precompilation. Every test folder reuses it, so its compile
# options and definitions must be the ones all test folders share.
function(tav_test_pch_owner out)
  set(headers ${TAV_TEST_PCH_HEADERS})
  if(TAV_LIBRARY_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND headers ${TAV_TEST_PCH_PRODUCT_HEADERS})
  endif()
  tav_pch_owner(tav_test_pch STUB "${PROJECT_BINARY_DIR}/tests/tav_test_pch.cpp" WHOSE "tests'"
                LIBRARIES tav::testing GTest::gmock GTest::gtest OPTIONS ${TAV_TEST_OPTIONS}
                HEADERS ${headers})
  set(${out} tav_test_pch PARENT_SCOPE)
endfunction()

# tav_test(<name> [DEPS <targets>...] [LABELS <labels>...] [TIMEOUT <seconds>])
# The *_test.cpp files of the calling folder, as the object library `<name>`. Every test program
# costs a link against GoogleTest and the libraries and a discovery run, so all folders of
# tests/<lib>/** with the same labels join one GoogleTest executable, `<lib>_test_suite`
# (`<lib>_<labels>_test_suite` for labels other than the default `unit`), registered with CTest
# one test per case. Each folder keeps its own
# TAV_TEST_DATA_DIR (its source folder), dependencies and definitions; `<name>` stays the target that folder-level
# calls (tav_fuzzer, target_compile_definitions, add_dependencies) name.
function(tav_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  tav_select_platform_sources(sources ${sources})
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # No browser runs under wine (Debian has no Windows Chromium): the Windows build has no browser
  # test program.
  if(WIN32 AND "browser" IN_LIST ARG_LABELS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" lib "${folder}")
  list(JOIN ARG_LABELS _ label_key)
  if(label_key STREQUAL "unit")
    set(suite ${lib}_test_suite)
  else()
    set(suite ${lib}_${label_key}_test_suite)
  endif()

  add_library(${name} OBJECT)
  set(shared_batches OFF)
  if(TAV_UNITY_ACROSS_FOLDERS AND TAV_UNITY_BUILD)
    set(shared_batches ON)
  endif()
  # TAV_TEST_DATA_DIR only for the folders whose files name it: an absolute path on the command
  # line makes every unit of a folder differ between two checkouts, and ccache then misses them
  # all in a fresh clone (cmake is to be run again when a folder first uses it). In shared batches
  # the batch defines it before the folder's files.
  file(GLOB own_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(file IN LISTS own_files)
    file(STRINGS "${file}" names_data_dir REGEX "TAV_TEST_DATA_DIR" LIMIT_COUNT 1)
    if(names_data_dir)
      if(shared_batches)
        set_property(TARGET ${name} PROPERTY TAV_TEST_DATA_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      else()
        target_compile_definitions(${name} PRIVATE TAV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      break()
    endif()
  endforeach()
  if(shared_batches)
    # Compiled in the batches of its test program (tav_make_test_suite).
    set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
    set_property(TARGET ${name} PROPERTY TAV_SHARED_BATCH_SOURCES ${sources})
  else()
    tav_unity_sources(sources ${name} ${sources})
  endif()
  target_sources(${name} PRIVATE ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} tav::testing GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${TAV_TEST_OPTIONS})
  tav_apply_warnings(${name})
  tav_test_pch_owner(pch)
  target_precompile_headers(${name} REUSE_FROM ${pch})

  get_property(suites GLOBAL PROPERTY TAV_TEST_SUITES)
  if(NOT suites)
    # The suites are made once every folder has declared its part (the top folder owns them, as
    # CTest's discovery step must be added where its program is defined).
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tav_make_test_suites)
  endif()
  if(NOT suite IN_LIST suites)
    set_property(GLOBAL APPEND PROPERTY TAV_TEST_SUITES ${suite})
    set_property(GLOBAL PROPERTY TAV_SUITE_${suite}_LABELS "${ARG_LABELS}")
    set_property(GLOBAL PROPERTY TAV_SUITE_${suite}_DIR "${PROJECT_SOURCE_DIR}/tests/${lib}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TAV_SUITE_${suite}_PARTS ${name})
  get_property(timeout GLOBAL PROPERTY TAV_SUITE_${suite}_TIMEOUT)
  if(NOT timeout OR ARG_TIMEOUT GREATER timeout)
    set_property(GLOBAL PROPERTY TAV_SUITE_${suite}_TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

function(tav_make_test_suites)
  get_property(suites GLOBAL PROPERTY TAV_TEST_SUITES)
  foreach(suite IN LISTS suites)
    tav_make_test_suite(${suite})
  endforeach()
endfunction()

# The shared batches of a test program's folders: `<suite>_batches`, an object library of batches
# of up to TAV_UNITY_BATCH_SIZE files (the seed replays of the folders' fuzz entry points among
# them). A folder's file that reads TAV_TEST_DATA_DIR is included inside its folder's definition.
function(tav_make_test_batches suite)
  set(target ${suite}_batches)
  set(lines)
  foreach(part IN LISTS ARGN)
    get_target_property(files ${part} TAV_SHARED_BATCH_SOURCES)
    get_target_property(replays ${part} TAV_SHARED_BATCH_REPLAYS)
    get_target_property(data_dir ${part} TAV_TEST_DATA_DIR)
    if(replays)
      list(APPEND files ${replays})
    endif()
    foreach(source IN LISTS files)
      tav_unity_line(line "${source}" "${data_dir}")
      list(APPEND lines "${line}")
    endforeach()
  endforeach()
  list(LENGTH lines count)
  tav_even_batch_size(size ${count} ${TAV_UNITY_BATCH_SIZE})
  tav_write_unity_batches(batches "${PROJECT_BINARY_DIR}/tests/${target}_unity" ${suite} ${size} ${lines})
  add_library(${target} OBJECT ${batches})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  tav_shared_batches_take_settings(${target} ${ARGN})
  target_compile_options(${target} PRIVATE ${TAV_TEST_OPTIONS})
  tav_apply_warnings(${target})
  tav_test_pch_owner(pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  target_link_libraries(${suite} PRIVATE ${target})
endfunction()

function(tav_make_test_suite suite)
  get_property(parts GLOBAL PROPERTY TAV_SUITE_${suite}_PARTS)
  get_property(labels GLOBAL PROPERTY TAV_SUITE_${suite}_LABELS)
  get_property(timeout GLOBAL PROPERTY TAV_SUITE_${suite}_TIMEOUT)
  get_property(dir GLOBAL PROPERTY TAV_SUITE_${suite}_DIR)
  add_executable(${suite})
  target_link_libraries(${suite} PRIVATE ${parts})
  if(TAV_UNITY_ACROSS_FOLDERS AND TAV_UNITY_BUILD)
    tav_make_test_batches(${suite} ${parts})
  endif()
  if(TAV_TEST_LINK_OPTIONS)
    target_link_options(${suite} PRIVATE ${TAV_TEST_LINK_OPTIONS})
  endif()
  set_target_properties(${suite} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  tav_apply_warnings(${suite})
  if(CMAKE_CROSSCOMPILING)
    # Listing the cases would start wine at build time: the cross build runs each suite whole
    # (scripts/test-windows.sh, or CTest through the toolchain's emulator).
    add_test(NAME ${suite} COMMAND ${suite} WORKING_DIRECTORY "${dir}")
    set_tests_properties(${suite} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
    return()
  endif()
  if(TAV_SANITIZE)
    # An instrumented program of several hundred megabytes takes a noticeable part of a second to
    # start: one start for each of some 1,900 cases cost a 2-core machine minutes. The cases run in
    # shards instead (googletest's own split, by environment), a few processes per suite, so that
    # CTest still spreads a suite over the cores. A report of undefined behaviour ends the program,
    # so its shard fails with the case's stack. The time-out that tells a hung shard from a slow one
    # allows for the instrumented, unoptimised cases (the heaviest took over 120 s on a loaded
    # machine) and for the share of the suite that each shard holds.
    math(EXPR timeout "${timeout} * 9")
    set(shards 8)
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${suite}/${index} COMMAND ${suite} WORKING_DIRECTORY "${dir}")
      set_tests_properties(${suite}/${index} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    endforeach()
    return()
  endif()
  gtest_discover_tests(${suite}
    WORKING_DIRECTORY "${dir}"
    PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
    DISCOVERY_TIMEOUT 60)
endfunction()

# tav_library_group(<lib> <own-deps>...)
# For src/<lib>: the files directly in the folder form `tav_<lib>_common` (when there are any), every
# subfolder with a CMakeLists.txt adds its own `tav_<lib>_<sub>` library, and `tav::<lib>` is the one
# target that users link, holding them all. Per-folder libraries keep builds parallel and layering
# visible; the rest of the project only ever names `tav::<lib>`. A subfolder named win32 is built
# for Windows only, those named in TAV_NOT_ON_WINDOWS for the other systems only.
function(tav_library_group lib)
  set(parts)
  file(GLOB own_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(own_sources)
    tav_library(${lib}_common DEPS ${ARGN})
    list(APPEND parts tav::${lib}_common)
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    get_filename_component(sub "${child}" NAME)
    if((WIN32 AND sub IN_LIST TAV_NOT_ON_WINDOWS) OR (NOT WIN32 AND sub STREQUAL "win32"))
      continue()
    endif()
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
      list(APPEND parts tav::${lib}_${sub})
    endif()
  endforeach()
  add_library(tav_${lib} INTERFACE)
  target_link_libraries(tav_${lib} INTERFACE ${parts} ${ARGN})
  add_library(tav::${lib} ALIAS tav_${lib})
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt (on Windows, less the
# ones named in TAV_NOT_ON_WINDOWS; a folder named win32 only on Windows).
function(tav_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    get_filename_component(sub "${child}" NAME)
    if((WIN32 AND sub IN_LIST TAV_NOT_ON_WINDOWS) OR (NOT WIN32 AND sub STREQUAL "win32"))
      continue()
    endif()
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# tav_fuzzer(<name> SOURCE <file> TEST <test target> [CORPUS <dir>] DEPS <targets>...)
# A libFuzzer entry point (LLVMFuzzerTestOneInput) in <file>. Every build replays its committed seed
# inputs (CORPUS, default fuzz/corpus) as a test case of <test target>; with TAV_FUZZ (clang) it also
# becomes the fuzzer executable <name>, which scripts/fuzz.sh builds and runs. A test target may hold
# several entry points.
function(tav_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;TEST;CORPUS" "DEPS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS fuzz/corpus)
  endif()
  set(harness "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE}")
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
  set(replay "${CMAKE_CURRENT_BINARY_DIR}/${name}_seed_replay.cpp")
  file(CONFIGURE OUTPUT "${replay}" CONTENT [=[
// Generated: replays the seed inputs of @name@ as a test.
#define LLVMFuzzerTestOneInput @name@_one_input
#include "@harness@"
#undef LLVMFuzzerTestOneInput
#include "testing/fuzz_replay.h"
TEST(FuzzSeeds, @name@) { tav::testing::replay_fuzz_corpus("@corpus@", &@name@_one_input); }
]=] @ONLY)
  if(TAV_UNITY_ACROSS_FOLDERS AND TAV_UNITY_BUILD)
    set_property(TARGET ${ARG_TEST} APPEND PROPERTY TAV_SHARED_BATCH_REPLAYS "${replay}")
  else()
    target_sources(${ARG_TEST} PRIVATE "${replay}")
  endif()
  if(TAV_FUZZ)
    add_executable(${name} "${harness}")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    tav_apply_warnings(${name})
    # What scripts/fuzz.sh runs: the program, then the folder of its seeds.
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers/${name}" CONTENT "$<TARGET_FILE:${name}>\n${corpus}\n")
  endif()
endfunction()

# tav_delay_imports(<target> <library>...)
# Links <target> (a Windows executable) against delay-load forms of the system import libraries
# named (user32, ole32, ...): their DLLs are loaded at the first call into them instead of before
# main. Under wine, user32 and the DLLs that pull it in (gdi32, ole32, crypt32, dwmapi, the WinRT
# ones) cost over 10 ms at every start even when nothing calls them, as in `--version`. The forms
# are made once at configure time from the toolchain's own import libraries (cmake/delay-import.sh)
# and sit in a folder searched before the system's, so that `-l<library>` finds them for this
# target only.
function(tav_delay_imports target)
  # Made again when the script changes.
  file(SHA1 "${PROJECT_SOURCE_DIR}/cmake/delay-import.sh" script_hash)
  string(SUBSTRING "${script_hash}" 0 12 script_hash)
  set(folder "${CMAKE_BINARY_DIR}/delay-imports-${script_hash}")
  file(MAKE_DIRECTORY "${folder}")
  find_program(TAV_DLLTOOL NAMES ${TAV_MINGW_TRIPLE}-dlltool REQUIRED)
  foreach(library IN LISTS ARGN)
    set(output "${folder}/lib${library}.a")
    if(EXISTS "${output}")
      continue()
    endif()
    find_library(import_${library} NAMES lib${library}.a REQUIRED NO_CACHE)
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/cmake/delay-import.sh" ${CMAKE_NM} ${TAV_DLLTOOL} ${CMAKE_AR}
                            "${import_${library}}" "${output}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE "${folder}")
endfunction()
