# Script mode (cmake -P), run by the quillon_msi target: stages the installed
# programs, splits their debug information off, and builds the MSI with wixl.
#   BUILD_DIR VERSION PROGRAMS COMPONENTS CLIENT SHORTCUT_NAME WXS WIXL OBJCOPY
foreach(var BUILD_DIR VERSION PROGRAMS COMPONENTS CLIENT SHORTCUT_NAME WXS OBJCOPY)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_msi.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT WIXL)
  message(FATAL_ERROR "wixl (Debian package wixl) is not installed: run scripts/setup_windows.sh")
endif()

set(work "${BUILD_DIR}/packaging")
set(stage "${work}/msi-stage")
set(debug "${work}/debug/Quillon-${VERSION}-win64-debug")
set(out "${BUILD_DIR}/packages")
file(REMOVE_RECURSE "${stage}" "${work}/debug")
file(MAKE_DIRECTORY "${debug}" "${out}")

foreach(component IN LISTS COMPONENTS)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}"
    --component ${component}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# objcopy writes the time of the run into a PE or COFF header unless
# SOURCE_DATE_EPOCH names one: 0, as the linker leaves it
# (--no-insert-timestamp), so the output is the same on every run.
set(ENV{SOURCE_DATE_EPOCH} 0)
# The programs ship stripped; their debug information goes into one file per
# program, which a debugger finds by the link the program keeps to it.
foreach(program IN LISTS PROGRAMS)
  set(exe "${stage}/bin/${program}.exe")
  execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${exe}" "${debug}/${program}.exe.debug"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${OBJCOPY}" --strip-all
    "--add-gnu-debuglink=${program}.exe.debug" "${exe}"
    WORKING_DIRECTORY "${debug}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(msi "${out}/Quillon-${VERSION}-win64.msi")
# wixl takes the files' names relative to its working folder only.
execute_process(COMMAND "${WIXL}" --arch x64 -D "Version=${VERSION}" -D "SourceDir=."
  -D "Client=${CLIENT}" -D "ShortcutName=${SHORTCUT_NAME}" -o "${msi}" "${WXS}"
  WORKING_DIRECTORY "${stage}/bin"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
# wixl warns through GLib about attributes it ignores; only its status counts.
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl failed (${status}):\n${errors}")
endif()

# The debug information, as a ZIP of fixed file times.
file(GLOB debug_files RELATIVE "${work}/debug" "${debug}/*")
list(SORT debug_files)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${out}/Quillon-${VERSION}-win64-debug.zip"
  --format=zip "--mtime=1980-01-01 00:00:00 UTC" ${debug_files}
  WORKING_DIRECTORY "${work}/debug"
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Built ${msi}")
