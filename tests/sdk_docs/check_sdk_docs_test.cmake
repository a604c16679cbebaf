# Script mode (cmake -P): builds the documentation of one small header per
# case with the project's Doxyfile (only its input and output replaced) and
# the build's own step, and expects its verdict.
#   BUILD     cmake/build_sdk_docs.cmake
#   DOXYGEN   the doxygen program
#   DOXYFILE  the project's configured Doxyfile
#   WORK      an empty folder to use
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD DOXYGEN DOXYFILE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_sdk_docs_test.cmake: ${var} is not set")
  endif()
endforeach()

# The documented part every case's header starts with.
set(documented [=[
/// @file
/// A fixture.
#pragma once
namespace quillon {
/// A documented class.
class Documented {
 public:
  /// A documented member.
  /// @param value what it takes.
  /// @throws std::invalid_argument never.
  void call(int value);

 private:
  int undocumented_private_ = 0;
};
/// A documented call.
int documented_call();
]=])

# run_case(NAME EXPECT TEXT): the header's documented part, then TEXT, built;
# EXPECT is "ok" or a text the failure must show.
function(run_case name expect text)
  set(root "${WORK}/${name}")
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/src/fixture.h" "${documented}${text}\n}  // namespace quillon\n")
  file(WRITE "${root}/Doxyfile" "@INCLUDE = \"${DOXYFILE}\"\nINPUT = \"${root}/src/fixture.h\"\n"
    "OUTPUT_DIRECTORY = \"${root}/out\"\nUSE_MDFILE_AS_MAINPAGE =\n"
    "STRIP_FROM_PATH = \"${root}/src\"\nSTRIP_FROM_INC_PATH = \"${root}/src\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${DOXYGEN} -DDOXYFILE=${root}/Doxyfile
    -DOUTPUT=${root}/out -DSTAMP=${root}/out/html.stamp -P ${BUILD}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: the documentation build failed:\n${out}${err}")
    endif()
    if(NOT EXISTS "${root}/out/html/classquillon_1_1Documented.html" OR EXISTS "${root}/out/html/jquery.js")
      message(FATAL_ERROR "${name}: no class page, or doxygen's scripts left in the HTML")
    endif()
  else()
    if(rc EQUAL 0)
      message(FATAL_ERROR "${name}: the documentation build passed; expected a failure naming ${expect}")
    endif()
    string(FIND "${out}${err}" "${expect}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the failure does not name ${expect}:\n${out}${err}")
    endif()
  endif()
  message(STATUS "${name}: ${expect}")
endfunction()

run_case(documented_with_private_members ok "")
run_case(undocumented_free_function "undocumented_call" "int undocumented_call();")
run_case(undocumented_class "quillon::Undocumented is not documented"
  "class Undocumented {\n public:\n  /// Documented.\n  int value = 0;\n};")
run_case(undocumented_public_member "member_without_words" [=[
/// Documented, one member not.
struct Partly {
  /// Documented.
  int with_words = 0;
  int member_without_words = 0;
};]=])
run_case(undocumented_constant "LIMIT_WITHOUT_WORDS" "inline constexpr int LIMIT_WITHOUT_WORDS = 3;")
run_case(parameter_that_does_not_exist "no_such_parameter" [=[
/// Documented, with a parameter the call does not have.
/// @param no_such_parameter nothing.
void misdocumented(int value);]=])
