# A room is one folder of sources built as one static library. Sources are
# picked up from the folder, so adding a file needs no edit here.
#
#   corvex_room(<target> <folder> [DEPS <targets>...])
#
# A room without sources yet becomes an interface library, so that rooms
# above it can already name it. A room sees the headers of the rooms it links
# and of what they link publicly, nothing else (corvex_check_rooms), and it
# includes no operating-system header.
set(_corvex_rooms_dir ${CMAKE_CURRENT_LIST_DIR})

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
  corvex_declare_room(${target} ${folder} NO_OS_HEADERS)
endfunction()

# Names the folder that holds a target's sources and headers, for the
# layering check. Targets not made by corvex_room (the platform layer, the
# simulator, the product library, the host) declare their folder here.
#
#   corvex_declare_room(<target> <folder> [NO_OS_HEADERS])
#
# <folder> is absolute or relative to the current source folder; a folder
# inside another room's folder belongs to its own room.
function(corvex_declare_room target folder)
  cmake_parse_arguments(ARG "NO_OS_HEADERS" "" "" ${ARGN})
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
  set_property(GLOBAL APPEND PROPERTY CORVEX_ROOMS ${target})
  set_target_properties(${target} PROPERTIES CORVEX_ROOM_FOLDER "${folder}"
                                             CORVEX_ROOM_NO_OS_HEADERS "${ARG_NO_OS_HEADERS}")
endfunction()

# The headers a room may include: its own and those of every room it links,
# directly or through what those link publicly. A link that is only a link
# (PRIVATE on a static library, $<LINK_ONLY:...>) passes no headers on.
function(_corvex_room_headers_seen target out)
  set(seen "")
  set(pending "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(direct ${target} ${property})
    if(direct)
      list(APPEND pending ${direct})
    endif()
  endforeach()
  set(visited "")
  while(pending)
    list(POP_FRONT pending item)
    if(item MATCHES "^\\$<" OR NOT TARGET "${item}" OR item IN_LIST visited)
      continue()
    endif()
    list(APPEND visited ${item})
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(folder ${item} CORVEX_ROOM_FOLDER)
    if(folder)
      list(APPEND seen ${folder})
    endif()
    get_target_property(public ${item} INTERFACE_LINK_LIBRARIES)
    if(public)
      list(APPEND pending ${public})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Writes the room table (each room's folder, the folders whose headers it
# may include, whether it may include operating-system headers) and checks
# every #include line of every room against it on each build: an include of
# a room the including room did not declare fails the build.
#
#   corvex_check_rooms(INCLUDE_ROOTS <folders>... LIBRARY_HEADERS <headers>...)
#
# INCLUDE_ROOTS are the folders, relative to the project, that quoted
# includes are resolved against; LIBRARY_HEADERS are the headers of outside
# libraries that rooms without operating-system headers may include.
function(corvex_check_rooms)
  cmake_parse_arguments(ARG "" "" "INCLUDE_ROOTS;LIBRARY_HEADERS" ${ARGN})
  get_property(rooms GLOBAL PROPERTY CORVEX_ROOMS)
  set(table "# Written by corvex_check_rooms (cmake/Rooms.cmake).\n")
  string(APPEND table "set(INCLUDE_ROOTS \"${ARG_INCLUDE_ROOTS}\")\n")
  string(APPEND table "set(LIBRARY_HEADERS \"${ARG_LIBRARY_HEADERS}\")\n")
  set(folders "")
  set(sources "")
  foreach(room ${rooms})
    get_target_property(folder ${room} CORVEX_ROOM_FOLDER)
    get_target_property(no_os ${room} CORVEX_ROOM_NO_OS_HEADERS)
    _corvex_room_headers_seen(${room} seen)
    list(APPEND folders ${folder})
    string(APPEND table "set(ROOM_${folder} \"${room}\")\n")
    string(APPEND table "set(SEES_${folder} \"${seen}\")\n")
    string(APPEND table "set(NO_OS_HEADERS_${folder} \"${no_os}\")\n")
    file(GLOB_RECURSE room_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h
         ${PROJECT_SOURCE_DIR}/${folder}/*.hpp ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${room_sources})
  endforeach()
  string(APPEND table "set(ROOMS \"${folders}\")\n")
  set(table_file ${CMAKE_BINARY_DIR}/corvex_rooms.cmake)
  file(CONFIGURE OUTPUT ${table_file} CONTENT "${table}" @ONLY)
  set(stamp ${CMAKE_BINARY_DIR}/corvex_rooms.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOM_TABLE=${table_file} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -P ${_corvex_rooms_dir}/CheckRooms.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${table_file} ${_corvex_rooms_dir}/CheckRooms.cmake
    COMMENT "Checking the includes of every room against its declared dependencies"
    VERBATIM)
  add_custom_target(corvex_room_check ALL DEPENDS ${stamp})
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
