# The project's version is in the binary as a line that strings(1) shows.
#   cmake -DBINARY=<monitor> -DVERSION=<version> -P version_test.cmake
file(STRINGS "${BINARY}" found REGEX "^meeting-monitor ${VERSION}$")
if(NOT found)
  message(FATAL_ERROR "no \"meeting-monitor ${VERSION}\" in ${BINARY}")
endif()
message(STATUS "found: ${found}")
