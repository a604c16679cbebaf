# Binaries hold no path of this checkout or build tree, so two clean builds of
# one checkout in two folders give the same bytes: source paths (in
# std::source_location, assertions and debug information) become relative to
# the checkout, the build folder becomes "build". The last matching map wins,
# so the build folder, usually inside the checkout, comes second.
if(NOT MSVC)
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()
# The PE header's time stamp would differ between two links of the same code.
if(WIN32 AND NOT MSVC)
  add_link_options("LINKER:--no-insert-timestamp")
endif()
