# The layering check on a small tree of rooms (tests/cmake/rooms): the tree
# as it stands builds; each slip of the table below, added to it, fails the
# build with exactly one line naming the file, the include and the rooms.
#
#   cmake -DCORVEX_SOURCE_DIR=<project> -DWORK_DIR=<scratch> -DGENERATOR=<generator>
#         [-DMAKE_PROGRAM=<program>] -P check_rooms_test.cmake
cmake_minimum_required(VERSION 3.25)

set(fixture ${CORVEX_SOURCE_DIR}/tests/cmake/rooms)
set(tree ${WORK_DIR}/tree)
set(build ${WORK_DIR}/build)

# Each slip: the file added, the include it holds, the line the check prints.
set(slips
  "src/runtime/slip_up.h|#include \"xml/rules.h\"|src/runtime/slip_up.h: includes xml/rules.h of fixture_xml, which fixture_runtime does not declare"
  "src/legacy/slip_side.h|#include \"devices/device.h\"|src/legacy/slip_side.h: includes devices/device.h of fixture_devices, which fixture_legacy does not declare"
  "src/xml/slip_not_yet.h|#include \"legacy/not_written_yet.h\"|src/xml/slip_not_yet.h: includes legacy/not_written_yet.h of fixture_legacy, which fixture_xml does not declare"
  "src/xml/slip_sim.h|#include \"sim/model.h\"|src/xml/slip_sim.h: includes sim/model.h of fixture_sim, which fixture_xml does not declare"
  "sim/slip_library.h|#include \"platform/files.h\"|sim/slip_library.h: includes platform/files.h of fixture_platform, which fixture_sim does not declare"
  "src/devices/slip_os.h|#include <windows.h>|src/devices/slip_os.h: includes windows.h, neither a standard C++ header nor a declared library header (fixture_devices reaches the operating system through the platform layer)"
  "sim/slip_os.h|#include <sys/stat.h>|sim/slip_os.h: includes sys/stat.h, neither a standard C++ header nor a declared library header (fixture_sim reaches the operating system through the platform layer)"
)

include(${CMAKE_CURRENT_LIST_DIR}/scratch_tree.cmake)

# Builds the check in the scratch tree; sets <result> and <output>.
function(build_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target corvex_room_check
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${fixture}/ DESTINATION ${tree})
configure_scratch_tree(${tree} ${build})

build_check(code out)
if(NOT code EQUAL 0)
  fail("the fixture as it stands fails the check:\n" ${out})
endif()

set(expected "")
foreach(slip ${slips})
  string(REPLACE "|" ";" fields "${slip}")
  list(GET fields 0 file)
  list(GET fields 1 include)
  list(GET fields 2 line)
  file(WRITE ${tree}/${file} "#pragma once\n${include}\n")
  list(APPEND expected "${line}")
endforeach()
build_check(code out)
if(code EQUAL 0)
  fail("the build passed with every slip in the tree:\n" ${out})
endif()
string(REGEX MATCHALL "[^\n]*: includes [^\n]*" printed "${out}")
list(SORT expected)
list(SORT printed)
if(NOT printed STREQUAL expected)
  string(REPLACE ";" "\n  " expected "${expected}")
  string(REPLACE ";" "\n  " printed "${printed}")
  fail("the check printed\n  " ${printed} "\nand should have printed\n  " ${expected})
endif()
