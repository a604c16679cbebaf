# Script mode (cmake -P), run by the quillon_sdk_zip target: installs the SDK
# component of a Windows build into a folder named after the version and
# packs it as a ZIP.
#   BUILD_DIR VERSION OBJCOPY
foreach(var BUILD_DIR VERSION OBJCOPY)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_sdk_zip.cmake: ${var} is not set")
  endif()
endforeach()

set(name "Quillon-SDK-${VERSION}-win64")
set(work "${BUILD_DIR}/packaging/sdk-stage")
set(out "${BUILD_DIR}/packages")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}" "${out}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${work}/${name}"
  --component sdk
  COMMAND_ERROR_IS_FATAL ANY)

# objcopy writes the time of the run into a PE or COFF header unless
# SOURCE_DATE_EPOCH names one: 0, as the linker leaves it
# (--no-insert-timestamp), so the output is the same on every run.
set(ENV{SOURCE_DATE_EPOCH} 0)
# The libraries lose their debug sections (the programs' debug information
# ships in its own ZIP); archive members keep no time stamp or owner.
file(GLOB_RECURSE libraries "${work}/${name}/*.a" "${work}/${name}/*.obj" "${work}/${name}/*.o")
foreach(library IN LISTS libraries)
  execute_process(COMMAND "${OBJCOPY}" --strip-debug --enable-deterministic-archives "${library}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${work}" "${work}/${name}/*")
list(SORT files)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${out}/${name}.zip" --format=zip
  "--mtime=1980-01-01 00:00:00 UTC" ${files}
  WORKING_DIRECTORY "${work}"
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Built ${out}/${name}.zip")
