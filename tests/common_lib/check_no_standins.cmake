# Checks that a product binary holds none of the stand-ins' code, and that
# the same check does find it in a binary built with the stand-ins (the test
# CA setting of the development trust included).
#   cmake -DNM=<nm> -DPRODUCT=<binary> -DCONTROLS=<binary;binary> -P check_no_standins.cmake
set(SYMBOL_MARK "quillon::standin::")
set(TEXT_MARK "QUILLON_(KEYCHAIN|DPAPI)_STANDIN|QUILLON_STANDIN_|keychain_standin|dpapi_standin|QUILLON_DEV_CLOUD_CA_FILE")

function(standin_traces binary out)
  execute_process(COMMAND ${NM} -C ${binary} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${binary}")
  endif()
  string(REGEX MATCHALL "[^\n]*${SYMBOL_MARK}[^\n]*" found_symbols "${symbols}")
  file(STRINGS ${binary} found_texts REGEX "${TEXT_MARK}")
  set(${out} ${found_symbols} ${found_texts} PARENT_SCOPE)
endfunction()

foreach(control IN LISTS CONTROLS)
  standin_traces(${control} traces)
  if(NOT traces)
    message(FATAL_ERROR "the check sees no stand-in in ${control}, which links one")
  endif()
endforeach()

standin_traces(${PRODUCT} traces)
if(traces)
  list(JOIN traces "\n  " listing)
  message(FATAL_ERROR "${PRODUCT} holds stand-in code:\n  ${listing}")
endif()
message(STATUS "${PRODUCT} holds no stand-in code")
