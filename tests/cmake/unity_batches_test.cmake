# The unity batches of a small tree, built again after each edit of the
# table below: the build alone (no configure by hand) must take apart the two
# files the edit keeps from sharing a batch, and pass; with the edit undone
# the next build gives the tree its first batches back. A configure with
# nothing changed keeps every batch and reads no file again.
#
#   cmake -DCORVEX_SOURCE_DIR=<project> -DWORK_DIR=<scratch> -DGENERATOR=<generator>
#         [-DMAKE_PROGRAM=<program>] -P unity_batches_test.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${WORK_DIR}/tree)
set(build ${WORK_DIR}/build)

# The tree: one library of three files, of which a_total.cpp includes
# shared.h and the two others keep a function to themselves.
set(tree_files CMakeLists.txt src/shared.h src/a_total.cpp src/b_half.cpp src/c_twice.cpp)
set(text_CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(unity_fixture LANGUAGES CXX)
set(CORVEX_UNITY_BUILD ON)
include(${CORVEX_SOURCE_DIR}/cmake/Unity.cmake)
add_library(fixture STATIC src/a_total.cpp src/b_half.cpp src/c_twice.cpp)
corvex_unity(fixture)
]=])
set(text_src/shared.h [=[
#pragma once

int total(int value);
]=])
set(text_src/a_total.cpp [=[
#include "shared.h"

int total(int value) { return value + 1; }
]=])
set(text_src/b_half.cpp [=[
// A piece of the fixture.

namespace {

int half(int value) { return value / 2; }

}  // namespace

int fromHalf() { return half(4); }
]=])
set(text_src/c_twice.cpp [=[
// A piece of the fixture.

namespace {

int twice(int value) { return 2 * value; }

}  // namespace

int fromTwice() { return twice(3); }
]=])

# Each edit: the file it rewrites, the two files it keeps apart, the new
# text. In one batch each of them fails the build
# (redefinition, or a call that turns ambiguous).
set(edits same_private_name redeclared_name private_macro declared_by_header declared_after_an_attribute)
set(edit_same_private_name_file c_twice.cpp)
set(edit_same_private_name_apart b_half.cpp c_twice.cpp)
set(edit_same_private_name_text [=[
// A piece of the fixture.

namespace {

int half(int value) { return value >> 1; }
int twice(int value) { return 2 * value; }

}  // namespace

int fromTwice() { return twice(half(3)); }
]=])
set(edit_redeclared_name_file c_twice.cpp)
set(edit_redeclared_name_apart b_half.cpp c_twice.cpp)
set(edit_redeclared_name_text [=[
// A piece of the fixture.

int half(int value);

namespace {

int twice(int value) { return 2 * value; }

}  // namespace

int fromTwice() { return twice(half(3)); }
]=])
set(edit_private_macro_file a_total.cpp)
set(edit_private_macro_apart a_total.cpp b_half.cpp)
set(edit_private_macro_text [=[
#include "shared.h"

#define half(value) ((value) / 2)

int total(int value) { return half(value) + 1; }
]=])
set(edit_declared_by_header_file shared.h)
set(edit_declared_by_header_apart a_total.cpp b_half.cpp)
set(edit_declared_by_header_text [=[
#pragma once

int total(int value);
int half(int value);
]=])

set(edit_declared_after_an_attribute_file shared.h)
set(edit_declared_after_an_attribute_apart a_total.cpp b_half.cpp)
set(edit_declared_after_an_attribute_text [=[
#pragma once

int total(int value);
[[nodiscard]] int half(int value);
]=])

include(${CMAKE_CURRENT_LIST_DIR}/scratch_tree.cmake)

function(build what)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    fail("the build ${what} fails:\n" "${out}" "${err}")
  endif()
endfunction()

# The batches the build compiles, in <out>: file=batch for each file.
function(batches out)
  file(READ ${build}/build.ninja ninja)
  string(REGEX MATCHALL "Unity/unity_batch[0-9]+_cxx\\.cxx\\.o" objects "${ninja}")
  list(REMOVE_DUPLICATES objects)
  set(found "")
  foreach(object IN LISTS objects)
    string(REGEX MATCH "batch[0-9]+" batch "${object}")
    file(STRINGS ${build}/CMakeFiles/fixture.dir/Unity/unity_${batch}_cxx.cxx includes REGEX "#include")
    foreach(include IN LISTS includes)
      string(REGEX MATCH "[a-z_]+\\.cpp" file "${include}")
      list(APPEND found "${file}=${batch}")
    endforeach()
  endforeach()
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The batch of <file> in the batches <list>, in <out>.
function(batch_of list file out)
  list(FILTER list INCLUDE REGEX "^${file}=")
  string(REGEX REPLACE "^[^=]*=" "" batch "${list}")
  set(${out} "${batch}" PARENT_SCOPE)
endfunction()

# The readings the tree keeps, each with its time, in <out>.
function(kept_readings out)
  file(GLOB entries ${build}/CMakeFiles/corvex_unity/facts/*)
  set(found "")
  foreach(entry IN LISTS entries)
    file(TIMESTAMP ${entry} time "%s%f")
    list(APPEND found "${entry}@${time}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
foreach(file IN LISTS tree_files)
  file(WRITE ${tree}/${file} "${text_${file}}")
endforeach()
configure_scratch_tree(${tree} ${build})
build("of the tree as it stands")
batches(first)
if(NOT first MATCHES "c_twice")
  fail("no batches built: ${first}")
endif()

kept_readings(readings)
configure_scratch_tree(${tree} ${build})
batches(again)
kept_readings(readings_again)
if(NOT again STREQUAL first)
  fail("a configure with nothing changed moved files: ${first} became ${again}")
endif()
if(NOT readings_again STREQUAL readings)
  fail("a configure with nothing changed read files again:\n  ${readings}\nbecame\n  ${readings_again}")
endif()

foreach(edit IN LISTS edits)
  set(file ${edit_${edit}_file})
  set(text "${edit_${edit}_text}")
  list(GET edit_${edit}_apart 0 one)
  list(GET edit_${edit}_apart 1 other)
  batch_of("${first}" ${one} one_before)
  batch_of("${first}" ${other} other_before)
  if(NOT one_before STREQUAL other_before)
    fail("${edit}: ${one} and ${other} are apart before the edit (${first}): the edit proves nothing")
  endif()

  file(WRITE ${tree}/src/${file} "${text}")
  build("after the edit ${edit}")
  batches(edited)
  batch_of("${edited}" ${one} one_after)
  batch_of("${edited}" ${other} other_after)
  if(one_after STREQUAL "" OR one_after STREQUAL other_after)
    fail("${edit}: after the edit of ${file} the build has ${one} and ${other} in one batch: ${edited}")
  endif()

  file(WRITE ${tree}/src/${file} "${text_src/${file}}")
  build("with the edit ${edit} undone")
  batches(undone)
  if(NOT undone STREQUAL first)
    fail("${edit}: with the edit undone the batches are ${undone}, not ${first}")
  endif()
endforeach()
