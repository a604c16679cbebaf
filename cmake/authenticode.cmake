# Authenticode signatures (osslsigncode) for the Windows packaging scripts
# (cmake -P: make_msi.cmake, make_sdk_zip.cmake). Signing is on when a
# certificate is given, as a build setting (cmake -D..., passed on by the
# packaging targets) or, when that is empty, as an environment variable of
# the same name at build time:
#
#   QUILLON_SIGN_CERTIFICATE    a PKCS#12 file (.p12, .pfx) holding the key and
#                               the certificate chain, or a PEM file with the
#                               certificate and its chain
#   QUILLON_SIGN_KEY            with a PEM certificate: its private key (PEM);
#                               empty with a PKCS#12 file
#   QUILLON_SIGN_PASSWORD_FILE  a file holding the password of the key or of
#                               the PKCS#12 file, alone (a line end after it
#                               is allowed)
#   QUILLON_SIGN_PASSWORD       environment only: the password itself
#
# The password never appears on a command line: osslsigncode reads it from
# the file, or from a pipe the environment variable is written into. No
# password: neither of the two. The signing time is SOURCE_DATE_EPOCH as the
# build is started with, else the time of the checkout's last commit, so two
# builds of one commit sign alike (RSA PKCS#1 v1.5 signatures are
# deterministic), and no time-stamp server is asked.
#
# quillon_authenticode_setup(): reads the settings, checks the files they
#   name, and sets QUILLON_SIGNING (TRUE or FALSE) in the caller's scope.
#   Call it first, before anything changes SOURCE_DATE_EPOCH.
# quillon_authenticode_sign_pe_files(FOLDER): signs every .exe and .dll below
#   FOLDER that has no signature yet; one that has one (Microsoft's
#   WebView2Loader.dll) keeps its own.
# quillon_authenticode_sign(FILE): signs FILE (a PE file or an MSI) in place.

macro(_quillon_sign_setting name)
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    set(${name} "$ENV{${name}}")
  endif()
endmacro()

function(quillon_authenticode_setup)
  foreach(name QUILLON_SIGN_CERTIFICATE QUILLON_SIGN_KEY QUILLON_SIGN_PASSWORD_FILE)
    _quillon_sign_setting(${name})
    set(${name} "${${name}}" PARENT_SCOPE)
  endforeach()
  if(QUILLON_SIGN_CERTIFICATE STREQUAL "")
    if(NOT QUILLON_SIGN_KEY STREQUAL "")
      message(FATAL_ERROR "QUILLON_SIGN_KEY is set, but no QUILLON_SIGN_CERTIFICATE")
    endif()
    set(QUILLON_SIGNING FALSE PARENT_SCOPE)
    return()
  endif()
  foreach(name QUILLON_SIGN_CERTIFICATE QUILLON_SIGN_KEY QUILLON_SIGN_PASSWORD_FILE)
    if(NOT "${${name}}" STREQUAL "" AND NOT EXISTS "${${name}}")
      message(FATAL_ERROR "${name}: no file ${${name}}")
    endif()
  endforeach()
  file(READ "${QUILLON_SIGN_CERTIFICATE}" head LIMIT 64)
  if(head MATCHES "-----BEGIN" AND QUILLON_SIGN_KEY STREQUAL "")
    message(FATAL_ERROR "QUILLON_SIGN_CERTIFICATE is a PEM file: name its private key in QUILLON_SIGN_KEY")
  endif()
  find_program(QUILLON_OSSLSIGNCODE osslsigncode)
  if(NOT QUILLON_OSSLSIGNCODE)
    message(FATAL_ERROR "a signing certificate is given, but osslsigncode is not installed: run scripts/setup_windows.sh")
  endif()
  set(time "$ENV{SOURCE_DATE_EPOCH}")
  if(time STREQUAL "")
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT time MATCHES "^[0-9]+$")
    message(FATAL_ERROR "signing needs a signing time: set SOURCE_DATE_EPOCH (no commit found in ${SOURCE_DIR})")
  endif()
  set(QUILLON_SIGN_TIME "${time}" PARENT_SCOPE)
  set(QUILLON_OSSLSIGNCODE "${QUILLON_OSSLSIGNCODE}" PARENT_SCOPE)
  set(QUILLON_SIGNING TRUE PARENT_SCOPE)
endfunction()

# _quillon_le OUT HEX: the unsigned little-endian number of the bytes HEX.
function(_quillon_le out hex)
  string(LENGTH "${hex}" length)
  set(value "")
  while(length GREATER 0)
    math(EXPR length "${length} - 2")
    string(SUBSTRING "${hex}" ${length} 2 byte)
    string(APPEND value "${byte}")
  endwhile()
  math(EXPR value "0x${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# _quillon_pe_signed FILE OUT: OUT is TRUE when the PE file FILE holds an
# Authenticode signature (its certificate table is not empty); a file that
# is no PE file stops the build.
function(_quillon_pe_signed file out)
  file(READ "${file}" dos LIMIT 64 HEX)
  string(SUBSTRING "${dos}" 0 4 mz)
  if(NOT mz STREQUAL "4d5a")
    message(FATAL_ERROR "${file} is no PE file")
  endif()
  string(SUBSTRING "${dos}" 120 8 hex) # e_lfanew at 0x3c
  _quillon_le(pe "${hex}")
  # The signature "PE\0\0", the COFF header (20 bytes), the optional
  # header's magic: its data directories start at 96 (PE32) or 112 (PE32+);
  # the certificate table is the fifth (offset 32), its size after its offset.
  file(READ "${file}" header OFFSET ${pe} LIMIT 200 HEX)
  string(SUBSTRING "${header}" 0 8 signature)
  string(SUBSTRING "${header}" 48 4 magic)
  if(NOT signature STREQUAL "50450000" OR NOT magic MATCHES "^(0b01|0b02)$")
    message(FATAL_ERROR "${file} is no PE file")
  endif()
  if(magic STREQUAL "0b02")
    set(size_at 172) # 24 + 112 + 32 + 4
  else()
    set(size_at 156) # 24 + 96 + 32 + 4
  endif()
  math(EXPR size_at "${size_at} * 2")
  string(SUBSTRING "${header}" ${size_at} 8 hex)
  _quillon_le(size "${hex}")
  if(size GREATER 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(quillon_authenticode_sign file)
  if(QUILLON_SIGN_KEY STREQUAL "")
    set(key -pkcs12 "${QUILLON_SIGN_CERTIFICATE}")
  else()
    set(key -certs "${QUILLON_SIGN_CERTIFICATE}" -key "${QUILLON_SIGN_KEY}")
  endif()
  # An MSI's signature covers its streams' metadata too (the
  # MsiDigitalSignatureEx stream), not only their content.
  set(extended)
  if(file MATCHES "\\.[mM][sS][iI]$")
    set(extended -add-msi-dse)
  endif()
  set(command "${QUILLON_OSSLSIGNCODE}" sign ${key} -h sha256 -n "Quillon download client"
    ${extended} -time "${QUILLON_SIGN_TIME}" -in "${file}" -out "${file}.signed")
  file(REMOVE "${file}.signed")
  if(NOT QUILLON_SIGN_PASSWORD_FILE STREQUAL "")
    execute_process(COMMAND ${command} -readpass "${QUILLON_SIGN_PASSWORD_FILE}"
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  elseif(DEFINED ENV{QUILLON_SIGN_PASSWORD})
    # The shell writes the variable (its builtin printf: no other process
    # sees it) into the pipe osslsigncode reads the password from.
    execute_process(COMMAND sh -c "printf %s \"$QUILLON_SIGN_PASSWORD\" | \"$@\" -readpass /dev/stdin"
      sh ${command}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  else()
    execute_process(COMMAND ${command}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT status EQUAL 0 OR NOT EXISTS "${file}.signed")
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "osslsigncode could not sign ${file} (${status}):\n${output}")
  endif()
  file(RENAME "${file}.signed" "${file}")
  get_filename_component(name "${file}" NAME)
  message(STATUS "Signed ${name}")
endfunction()

function(quillon_authenticode_sign_pe_files folder)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.([eE][xX][eE]|[dD][lL][lL])$")
      continue()
    endif()
    _quillon_pe_signed("${file}" signed)
    if(signed)
      file(RELATIVE_PATH name "${folder}" "${file}")
      message(STATUS "${name} keeps the signature it came with")
    else()
      quillon_authenticode_sign("${file}")
    endif()
  endforeach()
endfunction()
