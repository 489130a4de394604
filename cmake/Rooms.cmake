# A room is one folder of sources built as one static library. Sources are
# picked up from the folder, so adding a file needs no edit here.
#
#   corvex_room(<target> <folder> [DEPS <targets>...])
#
# A room without sources yet becomes an interface library, so that rooms
# above it can already name it.
function(corvex_room target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(posix|win32|module)/")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One GoogleTest program per room: every *.cpp below <folder>.
#
#   corvex_room_tests(<program> <folder> [LABEL <label>] [LABELS <label>...] DEPS <targets>...)
#
# LABEL and LABELS add up; without either the program is labelled unit.
function(corvex_room_tests program folder)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(labels ${ARG_LABEL} ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  add_executable(${program} ${sources})
  target_link_libraries(${program} PRIVATE ${ARG_DEPS} corvex_test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${program} PRIVATE
    CORVEX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests"
    CORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${program} COMMAND ${program} --gtest_brief=1)
  set_tests_properties(${program} PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()
