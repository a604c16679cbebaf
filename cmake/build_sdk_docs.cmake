# Script mode (cmake -P), run by the quillon_sdk_docs target: builds the
# SDK's HTML afresh with doxygen and checks it.
#   DOXYGEN DOXYFILE OUTPUT STAMP
# doxygen fails on a warning (the configuration makes warnings errors); its
# own scripts are deleted, as no page loads them (the header and footer load
# none), so that the documentation embeds no JavaScript library.
foreach(var DOXYGEN DOXYFILE OUTPUT STAMP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "build_sdk_docs.cmake: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${OUTPUT}/html")
file(REMOVE "${STAMP}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${DOXYGEN}" "${DOXYFILE}" RESULT_VARIABLE rc
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "the SDK's reference documentation has warnings (doxygen: ${rc}):\n${out}${err}")
endif()
file(GLOB scripts "${OUTPUT}/html/*.js")
if(scripts)
  file(REMOVE ${scripts})
endif()
file(GLOB pages "${OUTPUT}/html/*.html")
if(NOT pages)
  message(FATAL_ERROR "doxygen wrote no HTML into ${OUTPUT}/html")
endif()
foreach(page IN LISTS pages)
  file(STRINGS "${page}" loads REGEX "<script")
  if(loads)
    message(FATAL_ERROR "${page} loads a script: ${loads}")
  endif()
endforeach()
file(TOUCH "${STAMP}")
