# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) when every
# component is in its staging folder (after package_data_folder.cmake): the
# SPDX document of each package, made from what its staging folder holds,
# goes into it as /usr/share/doc/<package>/<package>.spdx.json. Its time is
# SOURCE_DATE_EPOCH's, so the packages stay the same from build to build.
list(GET CPACK_QUILLON_INVENTORY 0 _quillon_python)
list(GET CPACK_QUILLON_INVENTORY 1 _quillon_script)
list(GET CPACK_QUILLON_INVENTORY 2 _quillon_facts)
list(GET CPACK_QUILLON_INVENTORY 3 _quillon_licence_ref)
list(GET CPACK_QUILLON_INVENTORY 4 _quillon_namespace)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _quillon_arch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(_quillon_pair IN LISTS CPACK_QUILLON_PACKAGES)
  string(REPLACE "=" ";" _quillon_pair "${_quillon_pair}")
  list(GET _quillon_pair 0 _quillon_component)
  list(GET _quillon_pair 1 _quillon_package)
  set(_quillon_stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${_quillon_component}")
  if(NOT IS_DIRECTORY "${_quillon_stage}")
    message(FATAL_ERROR "no staging folder of ${_quillon_package} in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  endif()
  set(_quillon_doc "${_quillon_stage}/usr/share/doc/${_quillon_package}/${_quillon_package}.spdx.json")
  execute_process(COMMAND "${_quillon_python}" "${_quillon_script}" spdx --facts "${_quillon_facts}"
    --stage "${_quillon_stage}" --kind deb --namespace "${_quillon_namespace}" --name "${_quillon_package}"
    --version "${CPACK_QUILLON_DEB_VERSION}" --product-version "${CPACK_QUILLON_VERSION}"
    --file-name "${_quillon_package}_${CPACK_QUILLON_DEB_VERSION}_${_quillon_arch}.deb"
    --licence-ref "${_quillon_licence_ref}" --out "${_quillon_doc}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${_quillon_doc}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
