# quillon_check_no_build_paths(FILES <file>... FOLDERS <folder>...): fails the
# build when a shipped file names a folder of the build machine: one of
# FOLDERS (the checkout, the build tree, the dependency cache) or a folder
# that only exists where something was built (/var/cache/quillon-*, /tmp,
# /home, /root), written with / or \, in 8-bit or UTF-16 text (at even
# offsets, where binaries keep it). Debug information is meant to keep such
# paths: run this on the stripped files.
function(quillon_check_no_build_paths)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "FILES;FOLDERS")
  set(alternatives "[/\\\\](var[/\\\\]cache[/\\\\]quillon-|tmp[/\\\\]|home[/\\\\]|root[/\\\\])")
  foreach(folder IN LISTS arg_FOLDERS)
    if(folder STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${folder}")
    # The folder itself, not a longer name that starts the same.
    string(APPEND alternatives "|${escaped}([^A-Za-z0-9._-]|$)")
  endforeach()
  set(found "")
  foreach(file IN LISTS arg_FILES)
    foreach(encoding IN ITEMS UTF-8 UTF-16LE)
      file(STRINGS "${file}" hits ENCODING ${encoding} REGEX "${alternatives}")
      foreach(hit IN LISTS hits)
        string(APPEND found "\n  ${file}: ${hit}")
      endforeach()
    endforeach()
  endforeach()
  if(NOT found STREQUAL "")
    message(FATAL_ERROR "shipped files name folders of the build machine:${found}")
  endif()
endfunction()

# Script mode: cmake -DFILES=<file;...> -DFOLDERS=<folder;...> -P check_build_paths.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quillon_check_no_build_paths(FILES ${FILES} FOLDERS ${FOLDERS})
endif()
