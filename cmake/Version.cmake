# Stamps the commit and the UTC build time into build_info.hpp at every build, so the
# version line names what was actually compiled; outside a git checkout the commit is
# "unknown".
add_custom_target(vopsel_stamp
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUTPUT=${PROJECT_BINARY_DIR}/generated/stamp.hpp
    -P ${PROJECT_SOURCE_DIR}/cmake/Stamp.cmake
  BYPRODUCTS ${PROJECT_BINARY_DIR}/generated/stamp.hpp
  COMMENT "Stamping commit and build date")
