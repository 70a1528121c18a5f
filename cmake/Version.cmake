# The version record (version, commit, UTC build time) is a small generated source of the
# version package, compiled into the executables alone: a new stamp relinks them and nothing
# else. The stamping step runs when git's HEAD moves (HEAD and its reflog are its inputs), and
# rewrites the source only when the record changes, so a build with nothing changed does no
# work. Outside a git checkout the commit is "unknown" and the step runs once.
set(VOPSEL_STAMP_SOURCE ${PROJECT_BINARY_DIR}/generated/version_stamp.cpp)
set(stamp_checked ${PROJECT_BINARY_DIR}/generated/version_stamp.checked)
set(stamp_inputs ${PROJECT_SOURCE_DIR}/cmake/Stamp.cmake)
set(stamp_git "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND IS_DIRECTORY "${git_dir}")
    set(stamp_git ${GIT_EXECUTABLE})
    # HEAD changes when another branch is checked out, its reflog at every commit, reset and
    # checkout. Without a reflog (core.logAllRefUpdates off) a commit on the branch is seen at
    # the next checkout or configure.
    foreach(file HEAD logs/HEAD)
      if(EXISTS "${git_dir}/${file}")
        list(APPEND stamp_inputs "${git_dir}/${file}")
      endif()
    endforeach()
  endif()
endif()

# The source is a byproduct, so Ninja restats it: when the step leaves it untouched, nothing
# that compiles it runs again. The marker records that the step has seen the inputs.
add_custom_command(
  OUTPUT ${stamp_checked}
  BYPRODUCTS ${VOPSEL_STAMP_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DGIT=${stamp_git}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${VOPSEL_STAMP_SOURCE}
    -P ${PROJECT_SOURCE_DIR}/cmake/Stamp.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp_checked}
  DEPENDS ${stamp_inputs}
  COMMENT "Checking the version stamp"
  VERBATIM)
# An object library, whose one source lives in the build tree; the layer test's package table
# counts it as part of the version package.
add_library(vopsel_version_stamp OBJECT ${VOPSEL_STAMP_SOURCE} ${stamp_checked})
target_link_libraries(vopsel_version_stamp PRIVATE vopsel_version)
