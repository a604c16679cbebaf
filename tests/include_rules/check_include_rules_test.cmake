# Script mode (cmake -P): runs the include check on small trees made here,
# each with one fault or none, and expects its verdict.
#   CHECK  cmake/check_include_rules.cmake
#   WORK   an empty folder to use
cmake_minimum_required(VERSION 3.25)
foreach(var CHECK WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_include_rules_test.cmake: ${var} is not set")
  endif()
endforeach()

# Three folders: base reaches nothing, low reaches base, high both.
set(rules "common_lib/base\ncommon_lib/low;common_lib/base\ncommon_lib/high;common_lib/low;common_lib/base\n")

# run_case(NAME EXPECT FILE TEXT [FILE TEXT ...]): a tree of the files of
# every tree (below) and these, checked; EXPECT is "ok" or a text the
# failure must show.
function(run_case name expect)
  set(root "${WORK}/${name}")
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/rules.txt" "${rules}")
  file(WRITE "${root}/src/common_lib/base/base.h" "#pragma once\n")
  file(WRITE "${root}/src/common_lib/low/low.h" "#pragma once\n#include \"common_lib/base/base.h\"\n")
  file(WRITE "${root}/src/common_lib/high/high.cpp"
    "#include \"common_lib/low/low.h\"\n#include <vector>\n#include \"qx_build_settings.h\"\n")
  set(files ${ARGN})
  while(files)
    list(POP_FRONT files file text)
    file(WRITE "${root}/src/${file}" "${text}")
  endwhile()
  execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=${root}/rules.txt -DSOURCE_DIR=${root}/src
    -DSTAMP=${root}/stamp -P "${CHECK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " said "${out}${err}")
  string(REGEX REPLACE " +" " " said "${said}")
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0 OR NOT EXISTS "${root}/stamp")
      message(SEND_ERROR "${name}: expected the tree to pass, the check said: ${said}")
    endif()
  else()
    if(rc EQUAL 0 OR EXISTS "${root}/stamp")
      message(SEND_ERROR "${name}: expected a failure, the check passed")
    else()
      string(FIND "${said}" "${expect}" at)
      if(at EQUAL -1)
        message(SEND_ERROR "${name}: expected \"${expect}\", the check said: ${said}")
      endif()
    endif()
  endif()
endfunction()

run_case(every_include_allowed ok)
run_case(upward_include "common_lib/low/low.cpp: includes \"common_lib/high/high.h\": common_lib/low may not reach common_lib/high (it may reach common_lib/low, common_lib/base)"
  common_lib/low/low.cpp "#include \"common_lib/low/low.h\"\n  #  include \"common_lib/high/high.h\"\n"
  common_lib/high/high.h "#pragma once\n")
run_case(include_reaching_past_its_own_folder "common_lib/base/base.cpp: includes \"common_lib/low/low.h\": common_lib/base may not reach common_lib/low"
  common_lib/base/base.cpp "#include \"common_lib/low/low.h\"\n")
run_case(objective_cpp_import "common_lib/low/keys.mm: includes \"common_lib/high/high.h\""
  common_lib/low/keys.mm "#import \"common_lib/high/high.h\"\n")
# A folder's internal/ headers are the folder's own: reached as the folder is.
run_case(internal_headers_belong_to_their_folder ok
  common_lib/low/internal/detail.h "#pragma once\n#include \"common_lib/base/base.h\"\n"
  common_lib/high/uses.cpp "#include \"common_lib/low/internal/detail.h\"\n")
run_case(internal_headers_keep_their_folders_rules "common_lib/base/b.cpp: includes \"common_lib/low/internal/detail.h\": common_lib/base may not reach common_lib/low"
  common_lib/low/internal/detail.h "#pragma once\n"
  common_lib/base/b.cpp "#include \"common_lib/low/internal/detail.h\"\n")
run_case(include_not_written_from_the_root "common_lib/high/more.cpp: includes \"low.h\", which is no header of a folder"
  common_lib/high/more.cpp "#include \"low.h\"\n")
run_case(file_outside_every_folder "common_lib/stray.cpp: lies in no folder of the rules"
  common_lib/stray.cpp "int stray;\n")
run_case(every_fault_is_listed "2 include(s) break the folders' rules"
  common_lib/base/a.cpp "#include \"common_lib/high/high.h\"\n"
  common_lib/low/b.cpp "#include \"common_lib/high/high.h\"\n"
  common_lib/high/high.h "#pragma once\n")
# A tree without sources is a wrong folder, not a clean tree.
set(root "${WORK}/no_sources")
file(REMOVE_RECURSE "${root}")
file(WRITE "${root}/rules.txt" "${rules}")
file(MAKE_DIRECTORY "${root}/src")
execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=${root}/rules.txt -DSOURCE_DIR=${root}/src -P "${CHECK}"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "no sources below")
  message(SEND_ERROR "no_sources: expected a failure, the check said (${rc}): ${err}")
endif()
# A relative folder is taken below the folder the check runs in.
execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=rules.txt -DSOURCE_DIR=src -P "${CHECK}"
  WORKING_DIRECTORY "${WORK}/upward_include" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "common_lib/low may not reach common_lib/high")
  message(SEND_ERROR "relative folders: expected the upward include, the check said (${rc}): ${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
