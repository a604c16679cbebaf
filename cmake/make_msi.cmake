# Script mode (cmake -P), run by the quillon_msi target: stages the installed
# programs, splits their debug information off, checks that what ships names
# no folder of the build machine, signs what it stages when given a
# certificate (cmake/authenticode.cmake), and builds the MSI with wixl (then
# signs it too).
#   SOURCE_DIR BUILD_DIR MINGW_PREFIX VERSION PROGRAMS COMPONENTS CLIENT
#   SHORTCUT_NAME WXS WIXL OBJCOPY INVENTORY (python3, inventory.py, facts, SPDX namespace)
#   [QUILLON_SIGN_CERTIFICATE ...]
foreach(var SOURCE_DIR BUILD_DIR MINGW_PREFIX VERSION PROGRAMS COMPONENTS CLIENT SHORTCUT_NAME WXS OBJCOPY
    INVENTORY)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_msi.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT WIXL)
  message(FATAL_ERROR "wixl (Debian package wixl) is not installed: run scripts/setup_windows.sh")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake")
quillon_authenticode_setup()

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
# (The inventory below is dated by the caller's SOURCE_DATE_EPOCH.)
set(caller_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} 0)
# The programs, and OpenSSL's openssl.exe and fips.dll built with them, ship
# stripped; their debug information goes into one file per binary, which a
# debugger finds by the link the binary keeps to it. (fips.dll's checksum is
# taken on the target machine, of the file as shipped.)
set(binaries openssl.exe fips.dll)
foreach(program IN LISTS PROGRAMS)
  list(APPEND binaries "${program}.exe")
endforeach()
foreach(binary IN LISTS binaries)
  set(file "${stage}/bin/${binary}")
  execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${file}" "${debug}/${binary}.debug"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${OBJCOPY}" --strip-all
    "--add-gnu-debuglink=${binary}.debug" "${file}"
    WORKING_DIRECTORY "${debug}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The inventory, from what is staged: the SPDX document Quillon.spdx.json
# and the licence texts of the components in licenses/, both installed
# into the installation folder (the installer's part for them is made
# here: licences.wxi). The document holds no checksum of a binary: signing
# changes their bytes after this.
list(GET INVENTORY 0 python)
list(GET INVENTORY 1 inventory)
list(GET INVENTORY 2 facts)
list(GET INVENTORY 3 namespace)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${caller_epoch}"
  "${python}" "${inventory}" spdx --facts "${facts}" --stage "${stage}/bin" --kind msi --namespace "${namespace}"
  --name Quillon-win64 --version "${VERSION}" --product-version "${VERSION}"
  --file-name "Quillon-${VERSION}-win64.msi" --licence-ref "${SOURCE_DIR}/packaging/linux/copyright"
  --out "${stage}/bin/Quillon.spdx.json"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${python}" "${inventory}" licences --facts "${facts}" --stage "${stage}/bin"
  --out "${stage}/bin/licenses"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${python}" "${inventory}" wxi --stage "${stage}/bin" --spdx Quillon.spdx.json
  --licences licenses --out "${work}/licences.wxi"
  COMMAND_ERROR_IS_FATAL ANY)

# What the installer ships names no folder of this machine (the debug ZIP
# may: it is not installed).
include("${CMAKE_CURRENT_LIST_DIR}/check_build_paths.cmake")
file(GLOB_RECURSE shipped LIST_DIRECTORIES false "${stage}/bin/*")
quillon_check_no_build_paths(FILES ${shipped} FOLDERS "${SOURCE_DIR}" "${BUILD_DIR}" "${MINGW_PREFIX}")

# Every EXE and DLL that ships is signed before it goes into the MSI.
if(QUILLON_SIGNING)
  quillon_authenticode_sign_pe_files("${stage}")
endif()

set(msi "${out}/Quillon-${VERSION}-win64.msi")
# wixl takes the files' names relative to its working folder only.
execute_process(COMMAND "${WIXL}" --arch x64 -I "${work}" -D "Version=${VERSION}" -D "SourceDir=."
  -D "Client=${CLIENT}" -D "ShortcutName=${SHORTCUT_NAME}" -o "${msi}" "${WXS}"
  WORKING_DIRECTORY "${stage}/bin"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
# wixl warns through GLib about attributes it ignores; only its status counts.
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl failed (${status}):\n${errors}")
endif()
if(QUILLON_SIGNING)
  quillon_authenticode_sign("${msi}")
endif()

# The debug information, as a ZIP of fixed file times.
file(GLOB debug_files RELATIVE "${work}/debug" "${debug}/*")
list(SORT debug_files)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${out}/Quillon-${VERSION}-win64-debug.zip"
  --format=zip "--mtime=1980-01-01 00:00:00 UTC" ${debug_files}
  WORKING_DIRECTORY "${work}/debug"
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Built ${msi}")
