# Writes OUTPUT, a header defining TAV_BUILD_ID as the commit that SOURCE_DIR is checked out at (12
# hex digits, with "-dirty" when tracked files differ from it), run at every build. The header is
# rewritten only when the text changes, so an unchanged commit rebuilds nothing. The checkout may
# belong to another user than the build's (a CI clone): git is told to trust it for this question.
execute_process(COMMAND git -c safe.directory=* rev-parse --short=12 HEAD
                WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE build_id OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR build_id STREQUAL "")
  set(build_id "unknown")
else()
  execute_process(COMMAND git -c safe.directory=* diff --quiet HEAD --
                  WORKING_DIRECTORY "${SOURCE_DIR}" ERROR_QUIET RESULT_VARIABLE changed)
  if(changed EQUAL 1)
    string(APPEND build_id "-dirty")
  endif()
endif()
set(text "// Generated at build time: the commit this program is built from.\n#pragma once\n#define TAV_BUILD_ID \"${build_id}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
