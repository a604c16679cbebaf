# Script mode (cmake -P), run by the quillon_sdk_zip target: installs the SDK
# component of a Windows build into a folder named after the version and
# packs it as a ZIP; given a certificate, its EXEs and DLLs are signed
# (cmake/authenticode.cmake).
#   SOURCE_DIR BUILD_DIR MINGW_PREFIX VERSION OBJCOPY INVENTORY (python3, inventory.py, facts, SPDX namespace)
#   [QUILLON_SIGN_CERTIFICATE ...]
foreach(var SOURCE_DIR BUILD_DIR MINGW_PREFIX VERSION OBJCOPY INVENTORY)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_sdk_zip.cmake: ${var} is not set")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake")
quillon_authenticode_setup()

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
# (The inventory below is dated by the caller's SOURCE_DATE_EPOCH.)
set(caller_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} 0)
# The libraries lose their debug sections (the programs' debug information
# ships in its own ZIP); archive members keep no time stamp or owner.
file(GLOB_RECURSE libraries "${work}/${name}/*.a" "${work}/${name}/*.obj" "${work}/${name}/*.o")
foreach(library IN LISTS libraries)
  execute_process(COMMAND "${OBJCOPY}" --strip-debug --enable-deterministic-archives "${library}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# OpenSSL's programs ship stripped, as in the installer (fips.dll's checksum
# is taken on the target machine, of the file as shipped).
file(GLOB binaries "${work}/${name}/bin/*.exe" "${work}/${name}/bin/*.dll")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${OBJCOPY}" --strip-all "${binary}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The inventory, from what is staged: the SPDX document and the licence
# texts of the components in share/doc/quillon-sdk (no checksum of a
# binary in it: signing changes their bytes after this).
set(doc "${work}/${name}/share/doc/quillon-sdk")
list(GET INVENTORY 0 python)
list(GET INVENTORY 1 inventory)
list(GET INVENTORY 2 facts)
list(GET INVENTORY 3 namespace)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${caller_epoch}"
  "${python}" "${inventory}" spdx --facts "${facts}" --stage "${work}/${name}" --kind zip --namespace "${namespace}"
  --name Quillon-SDK-win64 --version "${VERSION}" --product-version "${VERSION}" --file-name "${name}.zip"
  --licence-ref "${SOURCE_DIR}/packaging/linux/copyright" --out "${doc}/Quillon-SDK.spdx.json"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${python}" "${inventory}" licences --facts "${facts}" --stage "${work}/${name}"
  --out "${doc}/licenses"
  COMMAND_ERROR_IS_FATAL ANY)

# Nothing in the SDK, text or binary, names a folder of this machine.
include("${CMAKE_CURRENT_LIST_DIR}/check_build_paths.cmake")
file(GLOB_RECURSE shipped LIST_DIRECTORIES false "${work}/${name}/*")
quillon_check_no_build_paths(FILES ${shipped}
  FOLDERS "${SOURCE_DIR}" "${BUILD_DIR}" "${MINGW_PREFIX}")
if(QUILLON_SIGNING)
  quillon_authenticode_sign_pe_files("${work}/${name}")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${work}" "${work}/${name}/*")
list(SORT files)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${out}/${name}.zip" --format=zip
  "--mtime=1980-01-01 00:00:00 UTC" ${files}
  WORKING_DIRECTORY "${work}"
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Built ${out}/${name}.zip")
