# Script mode (cmake -P): checks every include of the sources against the
# folders' rules, and fails on one that a folder may not reach.
#   RULES       a file with one line per folder: the folder (relative to
#               SOURCE_DIR), then every folder its files may include from
#               (itself among them), separated by ';'
#   SOURCE_DIR  the root the includes are written from (src/)
#   STAMP       optional: written when every include keeps the rules
# Includes are written from SOURCE_DIR ("common_lib/logging/logger.h"); the
# generated qx_build_settings.h belongs to the base folder, and a folder's
# internal/ subfolder (headers that its installed headers include, but no
# consumer should) to the folder itself. The rules come
# from the build itself (src/CMakeLists.txt writes them from the folders'
# targets), so the folders' dependencies have one home: their CMakeLists.
cmake_minimum_required(VERSION 3.25)
foreach(var RULES SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_include_rules.cmake: ${var} is not set")
  endif()
endforeach()

# A relative path names a folder below the one the check runs in (script
# mode sets CMAKE_CURRENT_BINARY_DIR to it).
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
get_filename_component(RULES "${RULES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
file(STRINGS "${RULES}" rule_lines)
set(folders)
foreach(line IN LISTS rule_lines)
  list(POP_FRONT line folder)
  list(APPEND folders "${folder}")
  set(allowed_${folder} "${folder}" ${line})
endforeach()

# The folder of a path relative to SOURCE_DIR, or "" when it is none of the
# folders.
function(folder_of path out)
  get_filename_component(dir "${path}" DIRECTORY)
  string(REGEX REPLACE "/internal$" "" dir "${dir}")
  if(path STREQUAL "qx_build_settings.h")
    set(dir "common_lib/base")
  endif()
  if(dir IN_LIST folders)
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp"
  "${SOURCE_DIR}/*.mm")
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "no sources below ${SOURCE_DIR}")
endif()
set(faults)
foreach(source IN LISTS sources)
  folder_of("${source}" folder)
  if(folder STREQUAL "")
    list(APPEND faults "${source}: lies in no folder of the rules")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*(include|import)[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*(include|import)[ \t]*\"([^\"]*)\".*$" "\\2" path "${line}")
    folder_of("${path}" target)
    if(target STREQUAL "")
      list(APPEND faults "${source}: includes \"${path}\", which is no header of a folder (write includes from src/)")
    elseif(NOT target IN_LIST allowed_${folder})
      string(REPLACE ";" ", " reach "${allowed_${folder}}")
      list(APPEND faults "${source}: includes \"${path}\": ${folder} may not reach ${target} (it may reach ${reach})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "${count} include(s) break the folders' rules:\n  ${faults}")
endif()
if(DEFINED STAMP)
  file(WRITE "${STAMP}" "")
endif()
