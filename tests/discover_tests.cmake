# Lists the tests of one test executable, which may hold the test files of a
# whole subsystem, and writes a CTest file that adds each test under the name
# of its own file (FILE.Suite.Test) with that file's properties.
#
# Run as a script (cmake -D... -P, after the link) or included from the
# executable's include file when ctest starts. Takes:
#   TEST_EXECUTABLE   the executable;
#   TEST_EXECUTOR     what starts it (empty, or Wine's wrapper), a list;
#   TEST_WORKING_DIR  where its tests run;
#   FILE_PROPERTIES   a CMake file that sets, for each test file NAME of the
#                     executable, qh_test_properties_NAME (a property list);
#   CTEST_FILE        the file to write;
#   RUN_PATH_PREFIX   what makes a path of this machine one the executable
#                     sees (Z: under Wine), or empty.
# A test's name follows GoogleTest's module: values and types pretty-printed,
# DISABLED_ dropped from the name and made a property.
cmake_minimum_required(VERSION 3.25)

foreach(required TEST_EXECUTABLE TEST_WORKING_DIR FILE_PROPERTIES CTEST_FILE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "discover_tests.cmake needs ${required}")
  endif()
endforeach()
include("${FILE_PROPERTIES}")

set(json_listing "${CTEST_FILE}.listing.json")
file(REMOVE "${json_listing}")
# The text listing carries the printed parameters; the JSON one, each test's
# source file.
execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
          "--gtest_output=json:${RUN_PATH_PREFIX}${json_listing}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${json_listing}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

# Suite.Test (as GoogleTest filters name it) -> the name of its file.
file(READ "${json_listing}" json)
file(REMOVE "${json_listing}")
string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count GREATER 0)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(s RANGE ${last_suite})
    string(JSON suite_name GET "${json}" testsuites ${s} name)
    string(JSON test_count LENGTH "${json}" testsuites ${s} testsuite)
    math(EXPR last_test "${test_count} - 1")
    foreach(t RANGE ${last_test})
      string(JSON test_name GET "${json}" testsuites ${s} testsuite ${t} name)
      string(JSON test_file GET "${json}" testsuites ${s} testsuite ${t} file)
      get_filename_component(test_file "${test_file}" NAME_WE)
      string(MD5 key "${suite_name}.${test_name}")
      set(file_of_${key} "${test_file}")
    endforeach()
  endforeach()
endif()

function(quoted_arguments out)
  set(text "")
  foreach(arg ${ARGN})
    if(arg MATCHES "[^-./:a-zA-Z0-9_]")
      string(APPEND text " [==[${arg}]==]")
    else()
      string(APPEND text " ${arg}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Square brackets would end a bracket argument or split a list: the output is
# parsed with them replaced, and they are put back in each name.
string(REPLACE "[" "__qh_osb" output "${output}")
string(REPLACE "]" "__qh_csb" output "${output}")
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" output "${output}")

set(script "")
set(suite "")
foreach(line ${output})
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    # A suite: "Suite." or "Prefix/Suite/0.  # TypeParam = int".
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    if(line MATCHES "#")
      string(REGEX REPLACE "/.*" "" pretty_suite "${line}")
      string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "<\\1>" type_parameter "${line}")
    else()
      set(pretty_suite "${suite}")
      set(type_parameter "")
    endif()
    string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
    continue()
  endif()
  string(STRIP "${line}" test)
  if(test MATCHES "#")
    string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" pretty_test "${test}")
  else()
    set(pretty_test "${test}")
  endif()
  string(REGEX REPLACE "^DISABLED_" "" pretty_test "${pretty_test}")
  string(REGEX REPLACE " +#.*" "" test "${test}")
  set(filter "${suite}.${test}")
  string(REPLACE "__qh_osb" "[" filter "${filter}")
  string(REPLACE "__qh_csb" "]" filter "${filter}")
  string(MD5 key "${filter}")
  if(NOT DEFINED file_of_${key})
    message(FATAL_ERROR "${TEST_EXECUTABLE}: no source file listed for ${filter}")
  endif()
  set(file "${file_of_${key}}")
  if(NOT DEFINED qh_test_properties_${file})
    message(FATAL_ERROR "${TEST_EXECUTABLE}: ${filter} is in ${file}, which is not one of its test files")
  endif()
  set(name "${file}.${pretty_suite}.${pretty_test}${type_parameter}")
  string(REPLACE "__qh_osb" "[" name "${name}")
  string(REPLACE "__qh_csb" "]" name "${name}")
  set(guard "=")
  while(name MATCHES "]${guard}]")
    string(APPEND guard "=")
  endwhile()
  set(name "[${guard}[${name}]${guard}]")
  quoted_arguments(command ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" "--gtest_filter=${filter}"
                   --gtest_also_run_disabled_tests)
  string(APPEND script "add_test(${name}${command})\n")
  if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
    string(APPEND script "set_tests_properties(${name} PROPERTIES DISABLED TRUE)\n")
  endif()
  quoted_arguments(properties WORKING_DIRECTORY "${TEST_WORKING_DIR}" SKIP_REGULAR_EXPRESSION
                   "\\[  SKIPPED \\]" ${qh_test_properties_${file}})
  string(APPEND script "set_tests_properties(${name} PROPERTIES${properties})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
