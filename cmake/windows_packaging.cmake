# Windows packaging: the version resource of the shipped programs, the
# installer (an MSI built by wixl, Debian's msitools) and the debug
# information of the shipped programs as a ZIP beside it.
#
#   cmake --build --preset windows-release --target quillon_msi
#
# writes <build>/packages/Quillon-<version>-win64.msi and
# Quillon-<version>-win64-debug.zip;
#
#   cmake --build --preset windows-release --target quillon_sdk_zip
#
# writes <build>/packages/Quillon-SDK-<version>-win64.zip (the install
# component "sdk", cmake/install.cmake: the library, the static libraries and
# headers it was built with, OpenSSL's FIPS module and a toolchain file for
# Debian's MinGW-w64; docs/windows_installer.md). Everything takes its version from
# project() (PROJECT_VERSION).
#
# Given a code-signing certificate (QUILLON_SIGN_CERTIFICATE and the settings
# beside it, here or in the environment at build time; cmake/authenticode.cmake),
# both sign every EXE and DLL they ship, and the MSI itself.

# quillon_version_resource(TARGET DESCRIPTION): a VERSIONINFO resource for
# TARGET's executable, compiled by the toolchain's windres. It holds the
# version and names only: no date, no path.
function(quillon_version_resource target description)
  set(QUILLON_RC_NAME "${target}")
  set(QUILLON_RC_FILE_NAME "${target}.exe")
  set(QUILLON_RC_DESCRIPTION "${description}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# quillon_windows_packages(): the installer target, once the programs are
# known (call after add_subdirectory(src)).
function(quillon_windows_packages)
  find_program(QUILLON_WIXL wixl)
  set(QUILLON_SIGN_CERTIFICATE "" CACHE FILEPATH
    "Authenticode: PKCS#12 file, or PEM certificate chain (empty: environment, else unsigned)")
  set(QUILLON_SIGN_KEY "" CACHE FILEPATH "Authenticode: the PEM private key of a PEM certificate")
  set(QUILLON_SIGN_PASSWORD_FILE "" CACHE FILEPATH "Authenticode: file holding the key's password")
  set(signing)
  foreach(name QUILLON_SIGN_CERTIFICATE QUILLON_SIGN_KEY QUILLON_SIGN_PASSWORD_FILE)
    list(APPEND signing "-D${name}=${${name}}")
  endforeach()
  set(programs QuillonCLI)
  set(components cli)
  set(client no)
  if(TARGET QuillonClient)
    list(APPEND programs QuillonClient)
    list(APPEND components client)
    set(client yes)
  endif()
  # The shortcut's name has its home in the program's constants.
  file(STRINGS "${PROJECT_SOURCE_DIR}/src/common_lib/base/qx_client_params.h" shortcut
    REGEX "QX_CLIENT_SHORTCUT_NAME = \"")
  string(REGEX REPLACE ".*QX_CLIENT_SHORTCUT_NAME = \"([^\"]+)\".*" "\\1" shortcut "${shortcut}")
  if(NOT shortcut)
    message(FATAL_ERROR "no QX_CLIENT_SHORTCUT_NAME in qx_client_params.h")
  endif()
  add_custom_target(quillon_msi
    COMMAND ${CMAKE_COMMAND}
      "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
      "-DMINGW_PREFIX=${QUILLON_MINGW_PREFIX}"
      "-DVERSION=${PROJECT_VERSION}"
      "-DPROGRAMS=${programs}"
      "-DCOMPONENTS=${components}"
      "-DCLIENT=${client}"
      "-DSHORTCUT_NAME=${shortcut}"
      "-DWXS=${PROJECT_SOURCE_DIR}/packaging/windows/quillon.wxs"
      "-DWIXL=${QUILLON_WIXL}"
      "-DOBJCOPY=${CMAKE_OBJCOPY}"
      "-DINVENTORY=${QUILLON_PYTHON3};${QUILLON_INVENTORY};${QUILLON_INVENTORY_FACTS};${QUILLON_SPDX_NAMESPACE}"
      ${signing}
      -P "${PROJECT_SOURCE_DIR}/cmake/make_msi.cmake"
    COMMENT "Windows installer Quillon-${PROJECT_VERSION}-win64.msi"
    VERBATIM)
  add_dependencies(quillon_msi ${programs})

  add_custom_target(quillon_sdk_zip
    COMMAND ${CMAKE_COMMAND}
      "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
      "-DMINGW_PREFIX=${QUILLON_MINGW_PREFIX}"
      "-DVERSION=${PROJECT_VERSION}"
      "-DOBJCOPY=${CMAKE_OBJCOPY}"
      "-DINVENTORY=${QUILLON_PYTHON3};${QUILLON_INVENTORY};${QUILLON_INVENTORY_FACTS};${QUILLON_SPDX_NAMESPACE}"
      ${signing}
      -P "${PROJECT_SOURCE_DIR}/cmake/make_sdk_zip.cmake"
    COMMENT "Windows SDK Quillon-SDK-${PROJECT_VERSION}-win64.zip"
    VERBATIM)
  add_dependencies(quillon_sdk_zip quillon_common quillon_sdk_common quillon_platform quillon_program_entry)
  if(TARGET quillon_sdk_docs)
    add_dependencies(quillon_sdk_zip quillon_sdk_docs)
  endif()

  # For scripts that take a build folder (scripts/test_windows_packages.sh).
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/quillon-version.txt" CONTENT "${PROJECT_VERSION}\n")
endfunction()
