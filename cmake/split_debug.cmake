# cmake -DPROGRAM=<built program> -DSTRIPPED=<stripped copy to write>
#       -DDEBUG_ROOT=<folder> -DOBJCOPY=<objcopy> -P split_debug.cmake
# Writes the program's debug information to
# DEBUG_ROOT/.build-id/<first two hex digits>/<rest>.debug, where gdb looks
# for it below /usr/lib/debug, and a stripped copy that points to it (as
# Debian's packages do: no .comment or .note section, build ID kept). The
# program in the build tree is left as it is.
get_filename_component(name "${PROGRAM}" NAME)
get_filename_component(out_dir "${STRIPPED}" DIRECTORY)
set(work "${out_dir}/${name}.split")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

# The build ID: the note's descriptor after its 16-byte header
# (name size, descriptor size, type, "GNU\0").
execute_process(COMMAND "${OBJCOPY}" -O binary --only-section=.note.gnu.build-id
  "${PROGRAM}" "${work}/build-id" COMMAND_ERROR_IS_FATAL ANY)
file(READ "${work}/build-id" note HEX)
string(LENGTH "${note}" note_length)
if(note_length LESS 34)
  message(FATAL_ERROR "${PROGRAM} has no build ID (link with --build-id)")
endif()
string(SUBSTRING "${note}" 32 -1 build_id)
string(SUBSTRING "${build_id}" 0 2 id_dir)
string(SUBSTRING "${build_id}" 2 -1 id_file)

# A build of the program before this one left its own debug file.
if(EXISTS "${out_dir}/${name}.debug-file")
  file(READ "${out_dir}/${name}.debug-file" previous)
  file(REMOVE "${previous}")
endif()
set(debug_file "${DEBUG_ROOT}/.build-id/${id_dir}/${id_file}.debug")
file(MAKE_DIRECTORY "${DEBUG_ROOT}/.build-id/${id_dir}")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug --compress-debug-sections
  "${PROGRAM}" "${debug_file}" COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${out_dir}/${name}.debug-file" "${debug_file}")

# --add-gnu-debuglink names the file without its folder and records its CRC.
file(COPY_FILE "${debug_file}" "${work}/${id_file}.debug")
execute_process(COMMAND "${OBJCOPY}" --strip-unneeded --remove-section=.comment
  --remove-section=.note --add-gnu-debuglink=${work}/${id_file}.debug
  "${PROGRAM}" "${STRIPPED}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${work}")
