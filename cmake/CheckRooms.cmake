# Checks every #include line of every room against the room table that
# corvex_check_rooms (cmake/Rooms.cmake) writes:
#   - a header of a room is included only by that room and by rooms that
#     declared it (linked it, directly or through public links);
#   - a room marked NO_OS_HEADERS includes, between angle brackets, only
#     standard C++ headers and the declared outside-library headers.
# An include is resolved as the compiler would: a quoted name first beside
# the including file, then below each include root. Names that resolve to no
# file of a room (the public API header, outside libraries) are not rooms.
#
#   cmake -DROOM_TABLE=<table> -DSOURCE_DIR=<project> -P CheckRooms.cmake
#
# Prints one line per slip and fails when there is any.
cmake_minimum_required(VERSION 3.25)

include(${ROOM_TABLE})

# The room folder that holds a file (relative to SOURCE_DIR): the longest
# room folder that is a prefix of it; empty when none is.
function(room_of path out)
  set(best "")
  foreach(folder ${ROOMS})
    string(FIND "${path}" "${folder}/" position)
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" best_length)
    if(position EQUAL 0 AND length GREATER best_length)
      set(best "${folder}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The file an include names, relative to SOURCE_DIR: the first candidate
# that exists (a quoted name beside the including file, then below each
# include root); for a name that exists nowhere, the first candidate below an
# include root that lies in a room's folder (a header the room does not have
# yet still belongs to it); empty when the name is no file of the project.
function(resolve_include including_dir name quoted out)
  set(candidates "")
  if(quoted)
    list(APPEND candidates "${including_dir}/${name}")
  endif()
  set(below_roots "")
  foreach(root ${INCLUDE_ROOTS})
    set(candidate "${root}/${name}")
    cmake_path(NORMAL_PATH candidate)
    list(APPEND candidates "${candidate}")
    list(APPEND below_roots "${candidate}")
  endforeach()
  foreach(candidate ${candidates})
    if(EXISTS "${SOURCE_DIR}/${candidate}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${candidate}")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  foreach(candidate ${below_roots})
    room_of("${candidate}" room)
    if(room)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(slips "")
foreach(room ${ROOMS})
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.hpp
       ${SOURCE_DIR}/${room}/*.cpp)
  list(SORT files)
  foreach(file ${files})
    room_of("${file}" owner)
    if(NOT owner STREQUAL room)
      continue()  # a file of a room nested in this one's folder
    endif()
    get_filename_component(dir "${file}" DIRECTORY)
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${includes})
      if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(name "${CMAKE_MATCH_2}")
      set(quoted OFF)
      if(CMAKE_MATCH_1 STREQUAL "\"")
        set(quoted ON)
      endif()
      resolve_include("${dir}" "${name}" ${quoted} target)
      if(target)
        room_of("${target}" target_room)
        if(target_room AND NOT target_room STREQUAL room AND NOT target_room IN_LIST SEES_${room})
          list(APPEND slips "${file}: includes ${name} of ${ROOM_${target_room}}, which ${ROOM_${room}} does not declare")
        endif()
      elseif(NO_OS_HEADERS_${room} AND name MATCHES "[./]" AND NOT name IN_LIST LIBRARY_HEADERS)
        list(APPEND slips "${file}: includes ${name}, neither a standard C++ header nor a declared library header (${ROOM_${room}} reaches the operating system through the platform layer)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(slips)
  list(LENGTH slips count)
  foreach(slip ${slips})
    message("${slip}")
  endforeach()
  message(FATAL_ERROR "${count} include(s) break the layering of the rooms: declare the dependency (the DEPS "
                      "of the room in CMake) where the room may use the other, or move the code to the room it belongs in")
endif()
