# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) after it has
# installed each component into its staging folder: quillon-cli ships
# /var/lib/quillon, the folder the data folder lives in on Linux, so that
# dpkg knows it and its mode (0755, root's): root, or the local service
# running as root, writes there; every user reads. It sits outside the
# /usr prefix of the rest, so no install() rule can place it without
# `cmake --install` making it on the build machine as well.
file(GLOB _quillon_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/cli")
if(NOT _quillon_staged)
  message(FATAL_ERROR "no staging folder of quillon-cli in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(folder var var/lib var/lib/quillon)
  file(MAKE_DIRECTORY "${_quillon_staged}/${folder}")
  file(CHMOD "${_quillon_staged}/${folder}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
