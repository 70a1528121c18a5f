# Run at build time by the stamping step of cmake/Version.cmake: writes the version record's
# source when its text changes, and leaves it alone otherwise. The build time stays as it was
# while the version and the commit stay the same, so that the step running again (the same
# commit checked out again, a reset to HEAD) compiles nothing. SOURCE_DATE_EPOCH, when set, gives
# the time instead (string(TIMESTAMP) reads it), so two builds of one commit can be identical.
set(commit "unknown")
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE git_commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND git_commit)
    set(commit "${git_commit}")
  endif()
endif()

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH}
   AND old MATCHES "\\.version = \"([^\"]*)\", \\.commit = \"([^\"]*)\", \\.date = \"([^\"]*)\""
   AND CMAKE_MATCH_1 STREQUAL VERSION AND CMAKE_MATCH_2 STREQUAL commit)
  set(date "${CMAKE_MATCH_3}")
endif()

set(content "// Generated at build time by cmake/Stamp.cmake.
#include \"version/stamp.hpp\"

namespace version {

Info Stamped() {
    return {.version = \"${VERSION}\", .commit = \"${commit}\", .date = \"${date}\"};
}

}  // namespace version
")
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
