# Small helpers so that each folder declares its library or test suite in one call.

set(TAV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 reports Asio's coroutine frame allocator as a mismatched new/delete pair, a known
  # false positive of its coroutine lowering.
  list(APPEND TAV_WARNINGS -Wno-mismatched-new-delete)
endif()

function(tav_apply_warnings target)
  target_compile_options(${target} PRIVATE ${TAV_WARNINGS})
  if(TAV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tav_library(<name> [DEPS <targets>...])
# A static library `tav_<name>` (alias `tav::<name>`) from the .cpp files of the calling folder.
# Headers are included from src/ (`#include "base/error.h"`).
function(tav_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(tav_${name} STATIC ${sources})
    target_include_directories(tav_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(tav_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tav_apply_warnings(tav_${name})
  else()
    add_library(tav_${name} INTERFACE)
    target_include_directories(tav_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(tav_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tav::${name} ALIAS tav_${name})
endfunction()

# tav_test(<name> [DEPS <targets>...] [LABELS <labels>...])
# A GoogleTest executable `<name>` from the *_test.cpp files of the calling folder, registered with
# CTest one test per case. LABELS defaults to `unit`.
function(tav_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tav::testing GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TAV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  tav_apply_warnings(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# tav_library_group(<lib> <own-deps>...)
# For src/<lib>: the files directly in the folder form `tav_<lib>_common` (when there are any), every
# subfolder with a CMakeLists.txt adds its own `tav_<lib>_<sub>` library, and `tav::<lib>` is the one
# target that users link, holding them all. Per-folder libraries keep builds parallel and layering
# visible; the rest of the project only ever names `tav::<lib>`.
function(tav_library_group lib)
  set(parts)
  file(GLOB own_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(own_sources)
    tav_library(${lib}_common DEPS ${ARGN})
    list(APPEND parts tav::${lib}_common)
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      get_filename_component(sub "${child}" NAME)
      add_subdirectory("${child}")
      list(APPEND parts tav::${lib}_${sub})
    endif()
  endforeach()
  add_library(tav_${lib} INTERFACE)
  target_link_libraries(tav_${lib} INTERFACE ${parts} ${ARGN})
  add_library(tav::${lib} ALIAS tav_${lib})
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt.
function(tav_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# tav_fuzzer(<name> SOURCE <file> TEST <test target> [CORPUS <dir>] DEPS <targets>...)
# A libFuzzer entry point (LLVMFuzzerTestOneInput) in <file>. Every build replays its committed seed
# inputs (CORPUS, default fuzz/corpus) as a test case of <test target>; with TAV_FUZZ (clang) it also
# becomes the fuzzer executable <name>. A test target may hold several entry points.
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
  target_sources(${ARG_TEST} PRIVATE "${replay}")
  if(TAV_FUZZ)
    add_executable(${name} "${harness}")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    tav_apply_warnings(${name})
  endif()
endfunction()
