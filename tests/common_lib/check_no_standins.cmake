# Checks that each product binary holds none of the stand-ins' code, and that
# the same check does find each stand-in in the binaries built with them (the
# test CA setting of the development trust included, and its permission of
# plain http:// to a cloud stand-in on loopback: the product always requires
# https://).
#   cmake -DNM=<nm> -DPRODUCTS=<binary;binary> -DCONTROLS=<binary;binary> [-DMARK_SET=engine]
#         -P check_no_standins.cmake
# The marks: the stand-ins' own namespace and that of the test hooks
# (Quillon::testing), and the texts only the stand-ins hold:
# the DPAPI and keychain stand-ins' files and variables, the FIPS bootstrap
# stand-in's switch variable, the system-root stand-in's variable and folder,
# the macOS host stand-in's variables, the development cloud trust's
# variables, and the development platform's announcement.
cmake_minimum_required(VERSION 3.25)
# A mark "symbols:<text>" is looked for in the binary's symbols.
set(SYMBOL_MARKS "symbols:quillon::standin::" "symbols:quillon::testing::")
set(TEXT_MARKS
  "QUILLON_DPAPI_STANDIN|dpapi_standin"
  "QUILLON_KEYCHAIN_STANDIN|keychain_standin"
  "QUILLON_TESSEL_FIPS_STANDIN"
  "QUILLON_STANDIN_SYSTEM_ROOT|standin-system-root"
  "QUILLON_STANDIN_KERNEL_RELEASE|QUILLON_STANDIN_TOOLS_DIR"
  "QUILLON_DEV_CLOUD_CA_FILE"
  "QUILLON_DEV_CLOUD_PLAIN_HTTP"
  "the development platform \\(development trust settings\\)")
# MARK_SET=engine: the Windows window's stand-in WebView2 engine
# (tests/ui/webview2_standin), by the DLL's own name that its export table
# holds, for the Windows build's products and the loader shipped beside them.
set(ENGINE_MARKS "webview2_standin")
if(MARK_SET STREQUAL "engine")
  set(MARKS ${ENGINE_MARKS})
else()
  set(MARKS ${SYMBOL_MARKS} ${TEXT_MARKS})
endif()

# standin_traces(binary mark out): what of one mark the binary holds.
function(standin_traces binary mark out)
  set(found)
  if("${mark}" MATCHES "^symbols:(.*)$")
    set(symbol_mark "${CMAKE_MATCH_1}")
    execute_process(COMMAND ${NM} -C ${binary} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm failed on ${binary}")
    endif()
    string(REGEX MATCHALL "[^\n]*${symbol_mark}[^\n]*" found "${symbols}")
  else()
    file(STRINGS ${binary} found REGEX "${mark}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

foreach(mark IN LISTS MARKS)
  set(seen FALSE)
  foreach(control IN LISTS CONTROLS)
    standin_traces(${control} "${mark}" traces)
    if(traces)
      set(seen TRUE)
    endif()
  endforeach()
  if(NOT seen)
    message(FATAL_ERROR "the check sees \"${mark}\" in none of ${CONTROLS}, which link the stand-ins")
  endif()
  foreach(product IN LISTS PRODUCTS)
    standin_traces(${product} "${mark}" traces)
    if(traces)
      list(JOIN traces "\n  " listing)
      message(FATAL_ERROR "${product} holds stand-in code:\n  ${listing}")
    endif()
  endforeach()
endforeach()
message(STATUS "${PRODUCTS}: no stand-in code")
